/*
 * Tests the parser that sorts a command's words into subcommand words, operands, flags and flag
 * values, and the function that makes a flag fit to display. The options given to Args decide how
 * many subcommand words to take and which flags swallow the next word. The summaries depend on the
 * difference between flags, which holds what was seen, and shown(), which leaves out flags that
 * took a value.
 */
#include "quelt_local/summary/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt_local::summary {
namespace {

using Words = std::vector<std::string>;

constexpr std::string_view VALUED_K[] = {"-k"};
constexpr std::string_view VALUED_P[] = {"-p"};
// Lists a flag that never takes the next word, even when long_valued lets other long flags do so.
constexpr std::string_view BOOL_FORCE[] = {"--verbose"};

// Depth 0 means no word is taken as a subcommand.
TEST(Args, Walk) {
    // A plain negative number such as -5 is neither flag nor operand and is dropped. rest_at holds
    // positions in the original words, so file is at 1 and not 0.
    const Args negative(Words{"-5", "file"}, {.depth = 0});
    EXPECT_EQ(negative.rest, Words{"file"});
    EXPECT_EQ(negative.rest_at, std::vector<std::size_t>{1});
    EXPECT_TRUE(negative.flags.empty());

    // These only resemble numbers or flags and are kept as operands.
    const Args odd(Words{"-1.5", "-3x", "-"}, {.depth = 0});
    EXPECT_EQ(odd.rest, (Words{"-1.5", "-3x", "-"}));
    EXPECT_TRUE(odd.flags.empty());

    // The first -- ends the parsing. Everything after it is kept as written, including a second
    // --.
    const Args dashes(Words{"run", "--", "-x", "--", "y"});
    EXPECT_EQ(dashes.sub, Words{"run"});
    EXPECT_EQ(dashes.after_dashes, (Words{"-x", "--", "y"}));
    EXPECT_TRUE(dashes.flags.empty());

    // A cluster stays one flag, so has() does not find -r inside -rf, yet val() can still read x
    // out of -kx.
    const Args cluster(Words{"-rf", "-kx"}, {.valued = VALUED_K});
    EXPECT_EQ(cluster.flags, (Words{"-rf", "-kx"}));
    EXPECT_FALSE(cluster.has({"-r", "-f"}));
    EXPECT_EQ(cluster.val({"-k"}), "x");
}

TEST(Args, Values) {
    // With digits attached the flag is stored as -k alone, unlike -kx above, which stays whole.
    const Args attached(Words{"-k7"}, {.valued = VALUED_K});
    EXPECT_EQ(attached.vals.at("-k"), "7");
    EXPECT_EQ(attached.flags, Words{"-k"});
    EXPECT_TRUE(attached.took.contains("-k"));
    EXPECT_TRUE(attached.shown().empty());
    EXPECT_TRUE(attached.multi.empty());

    const Args separate(Words{"-k", "7", "a"}, {.depth = 0, .valued = VALUED_K});
    EXPECT_EQ(separate.vals.at("-k"), "7");
    EXPECT_EQ(separate.rest, Words{"a"});

    // vals keeps the last value and multi keeps all of them in order. An empty value still counts
    // as a value, so --empty is not shown either.
    const Args twice(Words{"--out=a", "--out=b", "--empty="});
    EXPECT_EQ(twice.flags, (Words{"--out", "--empty"}));
    EXPECT_EQ(twice.vals.at("--out"), "b");
    EXPECT_EQ(twice.multi.at("--out"), (Words{"a", "b"}));
    EXPECT_EQ(twice.vals.at("--empty"), "");
    EXPECT_TRUE(twice.shown().empty());

    // A valued flag at the end has nothing to take, so it stays visible.
    const Args last(Words{"-k"}, {.valued = VALUED_K});
    EXPECT_FALSE(last.took.contains("-k"));
    EXPECT_EQ(last.shown(), Words{"-k"});

    // --force takes main as its value but is still shown. --no-verify and --verbose take nothing,
    // which leaves x and y as operands.
    const Args long_valued(Words{"--force", "main", "--no-verify", "x", "--verbose", "y"},
                           {.depth = 0, .bools = BOOL_FORCE, .long_valued = true});
    EXPECT_EQ(long_valued.vals.at("--force"), "main");
    EXPECT_EQ(long_valued.shown(), (Words{"--force", "--no-verify", "--verbose"}));
    EXPECT_EQ(long_valued.rest, (Words{"x", "y"}));

    // The order of the names passed to val() decides, not their order on the line: -o comes first
    // in the words, but --output is asked for first and gives b.
    const Args order(Words{"-o=a", "--output=b"});
    EXPECT_EQ(order.val({"--output", "-o"}), "b");
    EXPECT_EQ(order.val({"--missing", "-o"}), "a");
    EXPECT_EQ(order.val({"--missing"}), std::nullopt);
}

// A guess hides the flag but does not consume the word: west still lands among the subcommand
// words, and no value is recorded.
TEST(Args, GuessedLongFlag) {
    const Args guessed(Words{"--region", "west", "deploy"}, {.depth = 2, .guess = true});
    EXPECT_TRUE(guessed.took.contains("--region"));
    EXPECT_TRUE(guessed.shown().empty());
    EXPECT_EQ(guessed.sub, (Words{"west", "deploy"}));
    EXPECT_TRUE(guessed.vals.empty());

    // Some flags are exempt from guessing, so --force stays visible in front of a bare word.
    const Args kept(Words{"--force", "west"}, {.depth = 0, .guess = true});
    EXPECT_EQ(kept.shown(), Words{"--force"});
    EXPECT_EQ(kept.rest, Words{"west"});

    // A next word that looks like a path, a host or another flag is not guessed to be a value.
    for (const std::string next : {"src/a.py", "example.com", "--other"}) {
        const Args visible(Words{"--file", next}, {.guess = true});
        EXPECT_FALSE(visible.took.contains("--file")) << next;
    }
}

// The default depth is 1, so build is already an operand. A path in first place ends the search
// for subcommands, and so does a leading flag when words_after_flags is off.
TEST(Args, SubcommandWords) {
    const Args plain(Words{"run", "build"});
    EXPECT_EQ(plain.sub, Words{"run"});
    EXPECT_EQ(plain.rest, Words{"build"});
    const Args path_first(Words{"./x", "build"});
    EXPECT_TRUE(path_first.sub.empty());
    EXPECT_EQ(path_first.rest, (Words{"./x", "build"}));
    EXPECT_TRUE(Args(Words{"-v", "status"}, {.words_after_flags = false}).sub.empty());
    EXPECT_EQ(Args(Words{"-v", "status"}).sub, Words{"status"});
}

// For mysql the text attached to -p is a password. It is cut from the flag name in both cases, and
// kept in vals when -p is listed as valued.
TEST(Args, MysqlPassword) {
    const Args shown(Words{"-pSecret", "db"}, {.depth = 0, .prog = "mysql"});
    EXPECT_EQ(shown.flags, Words{"-p"});
    const Args hidden(Words{"-pSecret", "db"}, {.depth = 0, .valued = VALUED_P, .prog = "mysql"});
    EXPECT_EQ(hidden.vals.at("-p"), "Secret");
    EXPECT_TRUE(hidden.shown().empty());
    EXPECT_EQ(hidden.rest, Words{"db"});
}

TEST(Args, ShownWithKeep) {
    constexpr std::string_view valued[] = {"--region", "--message"};
    constexpr std::string_view keep[] = {"--region", "--never"};
    // Both flags took a value and would be hidden; keep brings back --region. --never is not among
    // the words, so it is not added.
    const Args words(Words{"--region", "x", "--message", "y"}, {.valued = valued});
    EXPECT_EQ(words.shown(keep), Words{"--region"});
}

// A long name is cut to 40 characters, ellipsis included: two dashes, 37 letters and the ellipsis.
// Text attached to -p is removed for mysql and mariadb, but psql keeps it. Attached values go from
// -j8 and -DNAME_X, while clusters like -xzvf and single-dash words like -target stay whole.
TEST(FlagName, DisplayNames) {
    const struct {
        std::string name;
        std::string prog;
        std::string shown;
    } rows[] = {
        // A long name is cut with an ellipsis, after any secret in it went.
        {"--" + std::string(50, 'a'), "", "--" + std::string(37, 'a') + "…"},
        {"--ghp_" + std::string(18, 'B') + std::string(18, '7') + "x", "", "--<redacted>"},
        {"-pSecret", "mariadb", "-p"},
        {"-psecret", "psql", "-psecret"},
        {"-psecret", "mysql", "-p"},
        {"-xzvf", "", "-xzvf"},
        {"-auto-approve", "", "-auto-approve"},
        {"-target", "", "-target"},
        {"-j8", "", "-j"},
        {"-DNAME_X", "", "-D"},
    };
    for (const auto& row : rows) EXPECT_EQ(flag_name(row.name, row.prog), row.shown) << row.name;
}

}  // namespace
}  // namespace quelt_local::summary
