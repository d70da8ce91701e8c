/*
 * Tests the path helpers from the smallest piece upwards. Globs are first matched against one
 * segment, then against a path cut into segments, where the place of the slashes in the glob
 * decides how it applies. The rest covers telling Windows forms from POSIX ones, turning
 * backslashes, containment in a root and temporary folders. One rule runs through those: Windows
 * forms ignore case, POSIX forms keep it, and folder names are compared as whole segments.
 */
#include "quelt_local/judge/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.h"

namespace {

using namespace quelt_local::judge;

// Empty pieces are dropped, so leading, trailing and doubled slashes vanish, and "" or "/" gives
// no parts at all.
std::vector<std::string> parts_of(std::string_view path) {
    std::vector<std::string> parts;
    for (std::string& piece : support::split(path, "/")) {
        if (!piece.empty()) parts.push_back(std::move(piece));
    }
    return parts;
}

bool path_glob(std::string_view path, std::vector<std::string_view> globs) {
    const std::vector<std::string> parts = parts_of(path);
    return path_matches(parts, globs);
}

struct GlobCase {
    std::string_view segment;
    std::string_view glob;
    bool expected;
};

TEST(GlobMatch, SegmentGlobs) {
    // "*" may stand for nothing, which is why "Dockerfile." matches "Dockerfile.*". The literal
    // text around it must still be there in full: "Pulumi.yaml" has one dot, and "Pulumi.*.yaml"
    // needs two.
    const GlobCase cases[] = {
        {"Dockerfile.dev", "Dockerfile.*", true},
        {"Dockerfile.", "Dockerfile.*", true},
        {"Dockerfile", "Dockerfile.*", false},
        {"Pulumi.dev.yaml", "Pulumi.*.yaml", true},
        {"Pulumi.yaml", "Pulumi.*.yaml", false},
        {"main.tf", "*.tf", true},
        {".tf", "*.tf", true},
        {"docker-compose.yml", "docker-compose*.yml", true},
        {"docker-compose.prod.yml", "docker-compose*.yml", true},
        {"dockerfile", "Dockerfile", false},  // case counts
        {"a[b]c", "a[b]c", true},             // brackets are literal
        {"abc", "a[b]c", false},
        {"line\nbreak", "*", true},
        {"Dockerfile\n", "Dockerfile", false},  // the match ends at the segment's end, not at a line end
        {"ab", "a?", true},
        {"a", "a?", false},
        {"a\n", "a?", true},  // "?" takes a line break too
        {"aé", "a?", true},   // "?" is one character, not one byte
        {"x", "**", true},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"abcabd", "*abd", true},
        {"abcab", "a*b*b", true},
        {"abab", "*ab*ab", true},
        {"aba", "*ab*ab", false},
        {"a*b", "a*b", true},
        {"a?b", "a\\?b", false},  // no escapes: the backslash is a character of its own
    };
    for (const GlobCase& item : cases) {
        EXPECT_EQ(glob_match(item.segment, item.glob), item.expected)
            << support::quoted(item.segment) << " against " << support::quoted(item.glob);
    }
}

TEST(GlobMatch, LongSegmentsStayFast) {
    // A backtracking matcher would take exponential time here.
    const std::string segment(20000, 'a');
    EXPECT_FALSE(glob_match(segment, "*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(glob_match(segment + "b", "*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(PathMatches, DirectoryGlobs) {
    // A glob ending in a slash names a folder: its segments must stand next to each other anywhere
    // in the path, with at least one more segment after them.
    EXPECT_TRUE(path_glob(".github/workflows/ci.yml", {".github/workflows/"}));
    EXPECT_TRUE(path_glob("x/.github/workflows/deep/y.yml", {".github/workflows/"}));
    EXPECT_FALSE(path_glob(".github/workflows", {".github/workflows/"}));  // the folder itself
    EXPECT_FALSE(path_glob(".github/other/workflows/ci.yml", {".github/workflows/"}));
    EXPECT_TRUE(path_glob("terraform/main.tf", {"terraform/"}));
    EXPECT_FALSE(path_glob("terraform", {"terraform/"}));
    EXPECT_TRUE(path_glob("a/b/c", {"//a//"}));  // doubled slashes give no segment
    EXPECT_FALSE(path_glob("a/b/c", {"///"}));   // a glob of slashes only matches nothing
}

TEST(PathMatches, SuffixGlobs) {
    // A glob with a slash inside must match the last segments of the path, one by one and without
    // gaps, and may start at any depth.
    EXPECT_TRUE(path_glob("proj/.claude/settings.json", {".claude/settings.json"}));
    EXPECT_TRUE(path_glob(".claude/settings.json", {".claude/settings.json"}));
    EXPECT_FALSE(path_glob("settings.json", {".claude/settings.json"}));
    EXPECT_FALSE(path_glob(".claude/x/settings.json", {".claude/settings.json"}));
    EXPECT_TRUE(path_glob("proj/.claude/settings.json", {"/.claude/settings.json"}));  // no anchor
    // "**" has no special meaning here. It takes exactly one segment, "b" in the first path, so a
    // bare "c.tf" has too few segments.
    EXPECT_TRUE(path_glob("a/b/c.tf", {"**/c.tf"}));
    EXPECT_FALSE(path_glob("c.tf", {"**/c.tf"}));
}

TEST(PathMatches, NameGlobsAndEmptyInputs) {
    EXPECT_TRUE(path_glob("any/path", {"*"}));
    // An empty path has no segment to try, so even "*" fails, although glob_match("", "*") is
    // true.
    EXPECT_FALSE(path_glob("", {"*"}));
    EXPECT_FALSE(path_glob("a/b", {}));
    EXPECT_TRUE(path_glob("src/main.tf", {"Dockerfile", "*.tf"}));  // any glob of the list
    const std::vector<std::string> parts = {"x", "Dockerfile"};
    const std::vector<std::string> globs = {"*.tf", "Dockerfile"};
    EXPECT_TRUE(path_matches(parts, globs));
}

TEST(WindowsForms, IsWinpath) {
    // Two forms count: one letter, a colon and a forward slash, or two slashes with something
    // after them. "//etc/passwd" therefore counts too. "C:x" has no slash after the colon, and the
    // digit in "1:/x" is not a letter.
    for (std::string_view yes : {"C:/x", "c:\\x", "C:/", "//server/share", "//x", "//etc/passwd", "é:/x"}) {
        EXPECT_TRUE(is_winpath(yes)) << yes;
    }
    for (std::string_view no : {"C:", "C:x", "1:/x", "//", "\\\\server\\share", "/usr/bin", "", "::/x"}) {
        EXPECT_FALSE(is_winpath(no)) << no;
    }
}

TEST(WindowsForms, Wslash) {
    EXPECT_EQ(wslash("C:\\a\\b"), "C:/a/b");
    EXPECT_EQ(wslash("C:/a\\b"), "C:/a/b");
    EXPECT_EQ(wslash("\\\\srv\\share\\f"), "//srv/share/f");
    // wslash is looser than is_winpath: any single character before the colon will do, so "1:\x"
    // is turned even though "1:/x" is not a Windows path.
    EXPECT_EQ(wslash("1:\\x"), "1:/x");
    EXPECT_EQ(wslash("é:\\x"), "é:/x");  // the second character, not the second byte
    // These stay as they are because a backslash is an ordinary character in a POSIX file name,
    // and turning it would name another file.
    for (std::string_view same : {"dir\\file", "/home/u/a\\b", "\\a", "C:/a/b", ""}) {
        EXPECT_EQ(wslash(same), same);
    }
}

TEST(Inside, PosixFormsKeepCase) {
    EXPECT_TRUE(inside("/home/dev/proj", "/home/dev/proj/"));
    EXPECT_TRUE(inside("/home/dev/proj/", "/home/dev/proj"));
    EXPECT_TRUE(inside("/home/dev/proj/a/b", "/home/dev/proj"));
    // The text "/home/dev/proj" starts both paths, but "project" is a different folder, so a plain
    // prefix test would be wrong.
    EXPECT_FALSE(inside("/home/dev/project", "/home/dev/proj"));
    EXPECT_FALSE(inside("/Home/dev/proj/a", "/home/dev/proj"));
}

TEST(Inside, WindowsFormsFoldCase) {
    EXPECT_TRUE(inside("c:/users/dev/proj/a", "C:/Users/Dev/Proj"));
    EXPECT_TRUE(inside("C:\\Users\\Dev\\Proj\\a", "c:/users/dev/proj"));
    EXPECT_TRUE(inside("C:/Users/Dev/Proj", "C:\\Users\\dev\\proj\\"));
    // Full folding turns "ß" into "ss", so both sides become "strasse". Plain lower case would
    // leave them different.
    EXPECT_TRUE(inside("C:/STRASSE/x", "c:/straße"));  // full case folding
    EXPECT_FALSE(inside("C:/Users/Dev/Project", "C:/Users/Dev/Proj"));
    EXPECT_FALSE(inside("/HOME/x", "/home"));  // a POSIX root keeps case even beside Windows rules
}

TEST(Inside, RootOfSlashHoldsEveryRootedPath) {
    EXPECT_TRUE(inside("/anything/at/all", "/"));
    // The empty path counts as the root itself, while "relative" has no leading slash and so lies
    // outside.
    EXPECT_TRUE(inside("", "/"));
    EXPECT_FALSE(inside("relative", "/"));
}

TEST(TempPath, PrefixesAndWindowsFolders) {
    // The bare /tmp folder is not temporary, only what lies in it, whereas the Windows Temp folder
    // below counts by itself.
    EXPECT_FALSE(is_temp_path("/tmp"));
    EXPECT_TRUE(is_temp_path("/tmp/x"));
    EXPECT_TRUE(is_temp_path("/private/var/folders/ab/T/x"));
    EXPECT_FALSE(is_temp_path("/TMP/x"));
    EXPECT_TRUE(is_temp_path("C:/Users/dev/AppData/Local/Temp"));
    EXPECT_TRUE(is_temp_path("d:/windows/temp/x.txt"));
    EXPECT_FALSE(is_temp_path("C:/Windows/Tempest"));
    EXPECT_FALSE(is_temp_path("C:\\Windows\\Temp\\x"));  // needs forward slashes
    EXPECT_FALSE(is_temp_path(""));
    // Prefixes passed in replace the usual ones instead of adding to them, so /tmp/a is no longer
    // temporary.
    const std::string_view prefixes[] = {"/scratch/"};
    EXPECT_TRUE(is_temp_path("/scratch/a", prefixes));
    EXPECT_FALSE(is_temp_path("/tmp/a", prefixes));
}

TEST(TempPath, ExcludedFoldersAreNeverTemporary) {
    // temp_exclude() hands out one list shared by the whole process. It has to be emptied again
    // below, or later tests would inherit the exclusion. An entry covers the folder and what lies
    // under it, but not /tmp/keeper.
    temp_exclude().push_back("/tmp/keep");
    EXPECT_FALSE(is_temp_path("/tmp/keep"));
    EXPECT_FALSE(is_temp_path("/tmp/keep/a"));
    EXPECT_TRUE(is_temp_path("/tmp/keeper"));
    temp_exclude().clear();
    EXPECT_TRUE(is_temp_path("/tmp/keep/a"));
}

}  // namespace
