/*
 * Pins how the arguments of sed, awk, grep and rg are sorted into paths, other words and
 * exclusions, and how those exclusions decide whether a search can reach a protected entry. The
 * argument list goes through parse_text_tool, walk_filter turns the result into a ReachIn, and its
 * reaches method is asked about a compiled rule and a starting folder. The component-level
 * matching of globs is also tested directly through excluded.
 */
#include "quelt_local/protect/text_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/protect/rules.h"
#include "support/text.h"

namespace quelt_local::protect {
namespace {

using Words = std::vector<std::string>;

// Rows fill these fields by position, so a new field belongs at the end; one placed earlier would
// shift the values of existing rows.
struct ParseCase {
    std::string kind;
    Words args;
    // Holds files named through options as well as plain operands, such as pats from grep -f pats.
    Words paths;
    // Patterns, scripts and option values that are not files. A glob is kept here as typed, with
    // its leading !, even when it also lands in excl.
    Words aside;
    // For rg only a glob starting with ! excludes, and the mark is removed: !*.pem becomes *.pem,
    // while *.py adds nothing.
    Words excl = {};
    bool files = false;
    // Records the option and not the tool's default: rg x walks folders yet leaves this false.
    bool recursive = false;
    bool follow = false;
    bool null = false;
};

// The first operand is the pattern or script unless an option already supplied one. So in grep -e
// x -f pats a b both a and b are paths, while in grep -A 3 x f the 3 is used up by -A and x
// becomes the pattern. After -- a dash word such as -x is an operand.
TEST(ParseTextTool, Cases) {
    const ParseCase cases[] = {
        {"sed", {"-i", "", "s/a/b/", "f"}, {"f"}, {"s/a/b/"}},
        {"sed", {"-i.bak", "s/a/b/", "f"}, {"f"}, {"s/a/b/"}},
        {"sed", {"-ni", "x", "f"}, {"f"}, {"x"}},
        {"sed", {"-n", "-e", "p", "f", "g"}, {"f", "g"}, {"p"}},
        {"sed", {"-f", "script.sed", "f"}, {"script.sed", "f"}, {}},
        {"sed", {"--expression=p", "f"}, {"f"}, {"p"}},
        {"sed", {"--null", "x"}, {}, {"x"}, {}, false, false, false, true},
        {"awk", {"-F:", "{print $1}", "/etc/passwd"}, {"/etc/passwd"}, {":", "{print $1}"}},
        {"awk", {"-ifile.awk", "-e", "x", "f"}, {"file.awk", "f"}, {"x"}},
        {"awk", {"--recursive", "x"}, {}, {"x"}, {}, false, true},
        {"grep", {"-r", "secret", "."}, {"."}, {"secret"}, {}, false, true},
        {"grep", {"-R", "x"}, {}, {"x"}, {}, false, true, true},
        {"grep", {"-rn", "--exclude-dir=.git", "x", "dir"}, {"dir"}, {".git", "x"}, {".git"}, false, true},
        {"grep", {"-A3", "x", "f"}, {"f"}, {"3", "x"}},
        {"grep", {"-A", "3", "x", "f"}, {"f"}, {"3", "x"}},
        {"grep", {"--", "-x", "f"}, {"f"}, {"-x"}},
        {"grep", {"-", "f"}, {"f"}, {"-"}},
        {"grep", {"--color", "always", "x", "f"}, {"x", "f"}, {"always"}},
        {"grep", {"--color=always", "x", "f"}, {"f"}, {"x"}},
        {"grep", {"", "f"}, {}, {"f"}},
        {"grep", {"--exclude-from", "ex.txt", "x", "."}, {"ex.txt", "."}, {"x"}},
        {"grep", {"--include=*.py", "x", "."}, {"."}, {"*.py", "x"}},
        {"grep", {"-e", "x", "-f", "pats", "a", "b"}, {"pats", "a", "b"}, {"x"}},
        {"grep", {"--dereference-recursive", "x"}, {}, {"x"}, {}, false, true, true},
        {"grep", {"-m"}, {}, {""}},  // a value missing at the end is empty
        {"rg", {"", "f"}, {"f"}, {""}},
        {"rg", {"x"}, {}, {"x"}},
        {"rg", {"--files"}, {}, {}, {}, true},
        {"rg", {"--files", "-0"}, {}, {}, {}, true, false, false, true},
        {"rg", {"-g", "!secrets/**", "x"}, {}, {"!secrets/**", "x"}, {"secrets/**"}},
        {"rg", {"--iglob=!*.pem", "x"}, {}, {"!*.pem", "x"}, {"*.pem"}},
        {"rg", {"-g", "*.py", "x"}, {}, {"*.py", "x"}},
        {"rg", {"-tpy", "x"}, {}, {"py", "x"}},
        {"rg", {"-L", "x"}, {}, {"x"}, {}, false, false, true},
        {"rg", {"--follow", "x"}, {}, {"x"}, {}, false, false, true},
        {"rg", {"--ignore-file", "ig", "x", "d"}, {"ig", "d"}, {"x"}},
    };
    for (const ParseCase& c : cases) {
        const ParsedTool parsed = parse_text_tool(c.kind, c.args);
        const std::string label = c.kind + " " + testing::PrintToString(c.args);
        EXPECT_EQ(parsed.paths, c.paths) << label;
        EXPECT_EQ(parsed.aside, c.aside) << label;
        EXPECT_EQ(parsed.excl, c.excl) << label;
        EXPECT_EQ(parsed.files, c.files) << label;
        EXPECT_EQ(parsed.recursive, c.recursive) << label;
        EXPECT_EQ(parsed.follow, c.follow) << label;
        EXPECT_EQ(parsed.null, c.null) << label;
    }
}

// The result is the kind that parse_text_tool expects; an empty string means the program is not
// one of these tools.
TEST(TextToolKind, Table) {
    EXPECT_EQ(text_tool_kind("gsed"), "sed");
    EXPECT_EQ(text_tool_kind("nawk"), "awk");
    EXPECT_EQ(text_tool_kind("zgrep"), "grep");
    EXPECT_EQ(text_tool_kind("rg"), "rg");
    EXPECT_EQ(text_tool_kind("cat"), "");
}

// xargs is found as the sixth word but not as the seventh, so the search covers a limited number
// of leading words. Names are compared whole and with case, after any folder is removed.
TEST(FeedsReader, Cases) {
    for (const char* stage : {"while read f", "read x", "for f in", "xargs cat", " /usr/bin/xargs -0 cat", " parallel cat",
                              "a b c d e xargs"}) {
        EXPECT_TRUE(feeds_reader(support::split_white_space(stage))) << stage;
    }
    for (const char* stage : {"a b c d e f xargs", "Xargs cat", "grep x", "", "whiles"}) {
        EXPECT_FALSE(feeds_reader(support::split_white_space(stage))) << stage;
    }
}

// The entry ~/proj/secrets/key.pem (home /home/u) compiled for the root /home/u/proj.
Rule key_entry() {
    config::Config cfg;
    cfg.protected_paths.emplace_back("~/proj/secrets/key.pem", "block");
    // The rule is copied out before the temporary result of compile_rules is destroyed.
    return compile_rules(cfg, "/home/u/proj", "/home/u")->rules.at(0);
}

TEST(WalkFilter, AlwaysWithoutExclusionsOrWhenFollowingLinks) {
    const Rule rule = key_entry();
    EXPECT_TRUE(walk_filter("grep", parse_text_tool("grep", {"-r", "x", "."}), "/home/u", "").reaches(rule, "/home/u/proj"));
    // With -R a link may lead into the folder under another name, so the excluded name cannot rule
    // the entry out.
    EXPECT_TRUE(walk_filter("grep", parse_text_tool("grep", {"-R", "--exclude-dir=secrets", "x", "."}), "/home/u", "")
                    .reaches(rule, "/home/u/proj"));
}

TEST(WalkFilter, GrepExcludedFolder) {
    const Rule rule = key_entry();
    const ReachIn reach =
        walk_filter("grep", parse_text_tool("grep", {"-r", "--exclude-dir=secrets", "x", "/home/u/proj"}), "/home/u", "");
    // From this folder the entry is secrets/key.pem, and its first component matches the excluded
    // name.
    EXPECT_FALSE(reach.reaches(rule, "/home/u/proj"));
    EXPECT_FALSE(reach.reaches(rule, "/home/u/proj/secrets"));  // its own name, seen from the current folder
    // The entry does not lie under this folder, so the exclusion settles nothing and the answer
    // stays true.
    EXPECT_TRUE(reach.reaches(rule, "/home/u/other"));
}

TEST(WalkFilter, AnchoredGlobsOnlyForRg) {
    const Rule rule = key_entry();
    const ReachIn rg = walk_filter("rg", parse_text_tool("rg", {"-g", "!proj/secrets", "x", "/home/u"}), "/home/u", "");
    EXPECT_FALSE(rg.reaches(rule, "/home/u"));
    // grep compares --exclude-dir with single names, so a glob containing a slash matches no
    // component here.
    const ReachIn grep =
        walk_filter("grep", parse_text_tool("grep", {"-r", "--exclude-dir=proj/secrets", "x", "/home/u"}), "/home/u", "");
    EXPECT_TRUE(grep.reaches(rule, "/home/u"));
}

// A pattern entry has no single path to hold against the exclusions, so even !* does not rule it
// out.
TEST(WalkFilter, PatternEntriesAreAlwaysReached) {
    config::Config cfg;
    cfg.protected_paths.emplace_back("~/proj/*.pem", "block");
    const Rule rule = compile_rules(cfg, "/home/u/proj", "/home/u")->rules.at(0);
    const ReachIn reach = walk_filter("rg", parse_text_tool("rg", {"-g", "!*", "x"}), "/home/u", "");
    EXPECT_TRUE(reach.reaches(rule, "/home/u/proj"));
}

TEST(Excluded, GlobForms) {
    // Paths are passed as components: relative starts at the searched folder, full at the root,
    // and here is the current folder. Taking here off full leaves proj/secrets/key.pem, which is
    // how the rg glob proj/secrets matches although relative lacks proj.
    const Words relative = {"secrets", "key.pem"};
    const Words full = {"home", "u", "proj", "secrets", "key.pem"};
    const Words here = {"home", "u"};
    struct Case {
        std::string kind;
        std::string glob;
        bool excludes;
    };
    const Case cases[] = {
        {"rg", "SECRETS/**", true},
        {"rg", "secrets/*", true},
        {"rg", "*.pem", true},
        {"rg", "proj/secrets", true},  // anchored, seen from the current folder
        {"rg", "proj/other", false},
        {"rg", "/", false},
        {"rg", "/*", true},
        {"rg", "/**", true},
        {"rg", "  ", false},
        {"grep", "/", false},
        {"grep", "/**", false},
        {"grep", "proj/secrets", false},
        {"grep", "key.pem", true},
        {"grep", "other", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(excluded(c.kind, {c.glob}, relative, full, here), c.excludes) << c.kind << " " << c.glob;
    }
    // Outside the current folder only the relative form counts.
    EXPECT_FALSE(excluded("rg", {"proj/secrets"}, relative, full, Words{"srv"}));
}

}  // namespace
}  // namespace quelt_local::protect
