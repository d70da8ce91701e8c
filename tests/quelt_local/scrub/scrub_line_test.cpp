#include "quelt_local/scrub/scrub_line.h"

#include <gtest/gtest.h>

namespace quelt_local::scrub {
namespace {

using LineValues = std::set<std::string>;

struct ScrubCase {
    const char* line;
    LineValues values;
    LineValues secrets;
    const char* expected;
};

TEST(ScrubLine, Cases) {
    const ScrubCase cases[] = {
        {"open /repo/src/app.py", {"/repo/src", "/repo/src/app.py"}, {}, "open <arg>"},
        {"commit update the login page", {"update the login page", "login"}, {}, "commit update the <arg> page"},
        {"deploy prod to production", {"prod"}, {}, "deploy <arg> to production"},
        {"x prod-eu app.prod prod/x a@prod prod_1 prodé éprod", {"prod"}, {},
         "x prod-eu app.prod prod/x a@prod prod_1 prodé éprod"},
        {"(prod) prod, \"prod\"", {"prod"}, {}, "(<arg>) <arg>, \"<arg>\""},
        {"load mydata.csv", {"data.csv"}, {}, "load my<arg>"},
        {"echo Hunter2x", {"hunter2x"}, {}, "echo Hunter2x"},
        {"echo HUNTER2X", {}, {"hunter2x"}, "echo <arg>"},
        {"x AbCdEf123456 ABCDEF123456", {}, {"AbCdEf123456"}, "x <arg> <arg>"},
        {"", {"abcd"}, {}, ""},
        {"nothing here", {}, {}, "nothing here"},
        {"edit /home/user/projects/si… (2 files)", {"/home/user/projects/site/index.html"}, {},
         "edit <arg>… (2 files)"},
        {"read …ng/path/to/file.txt", {"/very/long/path/to/file.txt"}, {}, "read …<arg>"},
        {"read /very… and …e.txt", {"/very/long/path/to/file.txt"}, {}, "read /very… and …e.txt"},
        {"read abcdef…", {"abcdefg"}, {}, "read abcdef…"},
        {"read abcdef…", {"abcdefgh"}, {}, "read <arg>…"},
        {"copy /srv/data/arch… to …/2024/report.pdf", {"/srv/data/archive/2024/report.pdf"}, {},
         "copy <arg>… to …<arg>"},
        {"x /srv/data/arch…/2024/report.pdf", {"/srv/data/archive/2024/report.pdf"}, {},
         "x <arg>…/2024/report.pdf"},
        {"x zababab…", {"abababcdefgh"}, {}, "x z<arg>…"},
        // A value over several lines stands in a one-line summary with blanks.
        {"send first line second line", {"first line\n  second line"}, {}, "send <arg>"},
        {"send FIRST LINE X", {}, {"first line\tx"}, "send <arg>"},
    };
    for (const ScrubCase& c : cases) EXPECT_EQ(scrub(c.line, c.values, c.secrets), c.expected) << c.line;
}

TEST(ScrubLine, KeepList) {
    EXPECT_EQ(scrub("run app.py in /repo", {"app.py", "/repo"}, {}, {"app.py --help", ""}), "run app.py in <arg>");
    EXPECT_EQ(scrub("run t0k3n-1", {"t0k3n-1"}, {"t0k3n-1"}, {"t0k3n-1"}), "run <arg>");
}

TEST(ScrubLine, CutsKeepEveryEllipsis) {
    EXPECT_EQ(truncated("a… b…", "abcdefghij"), "a… b…");
    EXPECT_EQ(truncated("abcdefg…abcdefg…", "abcdefghij"), "<arg>…<arg>…");
    EXPECT_EQ(truncated("no mark", "abcdefghij"), "no mark");
}

}  // namespace
}  // namespace quelt_local::scrub
