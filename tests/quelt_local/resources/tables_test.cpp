#include "quelt_local/resources/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/operands.h"
#include "support/regex.h"

namespace quelt_local::resources {
namespace {

TEST(Tables, SizesAndMembers) {
    EXPECT_EQ(SEPARATORS.size(), 9U);
    EXPECT_EQ(REDIRECTS.size(), 8U);
    EXPECT_EQ(PREFIXES.size(), 15U);
    EXPECT_EQ(PREFIX_VALUED.size(), 12U);
    EXPECT_EQ(READERS.size(), 39U);
    EXPECT_EQ(DELETERS.size(), 6U);
    EXPECT_EQ(WRITERS.size(), 8U);
    EXPECT_EQ(COPIERS.size(), 4U);
    EXPECT_TRUE(READERS.contains("md5"));
    EXPECT_TRUE(READERS.contains("md5sum"));
    EXPECT_TRUE(READERS.contains("."));
    EXPECT_TRUE(WRITERS.contains("install"));
    EXPECT_FALSE(READERS.contains("Cat"));
    EXPECT_FALSE(SEPARATORS.contains(">&"));
}

TEST(Tables, WrapperOptionsAndOperands) {
    for (const std::string_view wrapper : {"builtin", "command", "nohup"}) {
        EXPECT_TRUE(prefix_valued(wrapper).empty()) << wrapper;
    }
    EXPECT_TRUE(contains(prefix_valued("sudo"), "--other-user"));
    EXPECT_TRUE(contains(prefix_valued("gtimeout"), "--signal"));
    EXPECT_EQ(prefix_operands("timeout"), 1);
    EXPECT_EQ(prefix_operands("gtimeout"), 1);
    EXPECT_EQ(prefix_operands("sudo"), 0);
    EXPECT_EQ(prefix_operands("xargs"), 0);
}

TEST(Tables, ReaderValuedKeepsItsOrder) {
    const std::vector<std::string_view> expected = {"-e", "-f", "-n", "-c", "-m", "-A", "-B", "-C",
                                                    "--max-count", "--lines", "--bytes", "-t", "-g", "--glob",
                                                    "--type", "-k"};
    EXPECT_EQ(std::vector<std::string_view>(READER_VALUED.begin(), READER_VALUED.end()), expected);
}

TEST(Tables, EveryReaderHasItsOwnValueOptions) {
    for (const std::string_view reader : READERS) {
        bool found = false;
        reader_program_valued(reader, found);
        EXPECT_TRUE(found) << reader;
    }
    bool found = true;
    EXPECT_TRUE(reader_program_valued("git", found).empty());
    EXPECT_FALSE(found);
}

TEST(Tables, LimitsAreSeparateConstants) {
    EXPECT_EQ(PARSE_MAX, 65536U);
    EXPECT_EQ(MAX_INNER_CHARS, 65536U);
    EXPECT_EQ(MAX_HEREDOCS, 32U);
    EXPECT_EQ(MAX_LOOP_WORDS, 32U);
    EXPECT_NE(static_cast<const void*>(&PARSE_MAX), static_cast<const void*>(&MAX_INNER_CHARS));
    EXPECT_EQ(MAX_NEST_DEPTH, 3);
    EXPECT_EQ(MAX_INNER_COMMANDS, 64U);
    EXPECT_EQ(MAX_PUSH_BRANCHES, 50U);
}

TEST(Tables, PlatformFlagSeamRestores) {
    const bool before = is_win();
    {
        const ScopedPlatformFlag outer(!before);
        EXPECT_EQ(is_win(), !before);
        {
            const ScopedPlatformFlag inner(before);
            EXPECT_EQ(is_win(), before);
        }
        EXPECT_EQ(is_win(), !before);
    }
    EXPECT_EQ(is_win(), before);
}

// The hand-written host-and-port test agrees with the pattern it stands for.
TEST(Tables, HostPortPatternAgreesWithItsMatcher) {
    const support::Regex pattern{std::string(HOST_PORT)};
    for (const std::string word :
         {"devbox:8080", "devbox:5432/app", "a.b-c_d:1", "h\u00e9te:\u0661\u0662", "x:1/", "devbox:http", "a/b:80",
          ":80", "host:", "host:80x", "host:80:90", "h st:80", "\u00b2:1", "a:\u00b2", "-:9", "_._:0/x/y", "x:1 /",
          "host:8080\n"}) {
        EXPECT_EQ(is_host_port(word), pattern.match(word).has_value()) << word;
    }
}

}  // namespace
}  // namespace quelt_local::resources
