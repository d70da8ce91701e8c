#include "quelt_local/scrub/tidy.h"

#include <gtest/gtest.h>

namespace quelt_local::scrub {
namespace {

struct TidyCase {
    const char* line;
    std::optional<std::string> expected;
};

TEST(ScrubTidy, WorkedExamplesAndEdges) {
    const TidyCase cases[] = {
        {"git push <arg> <arg>", "git push"},
        {"curl --data=<arg> -H <arg> <arg> > <arg>", "curl"},
        {"cp → <arg>, <arg>, <arg>, +2 @ prod", "cp → +2 @ prod"},
        {"aws s3 rm → <arg> @ acct (deletes <arg>; runs <arg>; runs ls → <arg>, b)",
         "aws s3 rm → acct (runs ls → b)"},
        {"$(git rev-parse <arg>); echo <arg> | sh ← <arg>", "$(git rev-parse); echo | sh"},
        {"ssh → host (runs rm → <arg>; echo hi)", "ssh → host (runs rm; echo hi)"},
        {"<arg> <arg>", std::nullopt},
        {"cmd -o <arg>x", "cmd -o"},
        {"cat > <arg> @ ctx", "cat → ctx"},
        {"ls (a b)", "ls (a b)"},
        {"ls(<arg>)", std::nullopt},
        {"ls x(<arg>)", "ls"},
        {"echo a; $(<arg>) | wc <arg>", "echo a | wc"},
        {"$(<arg>); ls <arg>", "ls"},
        {"cmd (runs <arg> <arg>)", "cmd"},
        {"cmd (runs ls <arg>)", "cmd (runs ls)"},
        {"cmd → a  b, <arg>", "cmd → a b"},
        {"cmd (<arg>", "cmd"},
        {"cmd ( x; y <arg>", "cmd ( x; y"},
    };
    for (const TidyCase& c : cases) EXPECT_EQ(tidy(std::string(c.line)), c.expected) << c.line;
}

TEST(ScrubTidy, LinesWithoutPlaceholderStay) {
    EXPECT_EQ(tidy(std::nullopt), std::nullopt);
    EXPECT_EQ(tidy(std::string()), std::string());
    EXPECT_EQ(tidy(std::string("ls  -la  ")), std::string("ls  -la  "));
}

TEST(ScrubTidy, DeepNestingGivesNoLine) {
    std::string line;
    for (int level = 0; level < 100; ++level) line += "$(";
    line += "ls <arg>";
    for (int level = 0; level < 100; ++level) line += ")";
    EXPECT_EQ(tidy(line), std::nullopt);

    std::string shallow = "$($(ls <arg>))";
    EXPECT_EQ(tidy(shallow), std::string("$($(ls))"));
}

TEST(ScrubTidy, TopSplitAtDepthZero) {
    const auto pieces = top_split("a; b (c; d) | e", {"; ", " | "});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], (std::pair<std::string, std::string>{"", "a"}));
    EXPECT_EQ(pieces[1], (std::pair<std::string, std::string>{"; ", "b (c; d)"}));
    EXPECT_EQ(pieces[2], (std::pair<std::string, std::string>{" | ", "e"}));
}

}  // namespace
}  // namespace quelt_local::scrub
