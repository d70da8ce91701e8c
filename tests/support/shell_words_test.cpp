// Splitting and quoting words the way a POSIX shell reads them.
#include "support/shell_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace support {
namespace {

using Words = std::vector<std::string>;

TEST(ShellWords, PosixQuoteAndSplit) {
    EXPECT_EQ(posix_quote(""), "''");
    EXPECT_EQ(posix_quote("/usr/local/bin/quelt"), "/usr/local/bin/quelt");
    EXPECT_EQ(posix_quote("a b"), "'a b'");
    EXPECT_EQ(posix_quote("it's"), R"('it'"'"'s')");
    EXPECT_EQ(posix_split(R"(a 'b c' "d \" \e" f\ g '' x"y"z)"),
              (Words{"a", "b c", R"(d " \e)", "f g", "", "xyz"}));
    EXPECT_EQ(posix_split("  \t\n"), Words{});
    EXPECT_EQ(posix_split("a 'b"), std::nullopt);
    EXPECT_EQ(posix_split("a \"b"), std::nullopt);
    EXPECT_EQ(posix_split("a \\"), std::nullopt);
    for (const std::string word : {"/My Tools/quelt", "it's", "", "a\"b\\c"}) {
        EXPECT_EQ(posix_split(posix_quote(word) + " x"), (Words{word, "x"})) << word;
    }
}

}  // namespace
}  // namespace support
