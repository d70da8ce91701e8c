/*
 * Covers how a path as typed in a command becomes one absolute, normal form. home_rest and
 * user_home deal with the home prefixes, win_norm and posix_norm fold dots and slashes, and
 * abspath brings these together with the folders of a Context. The abspath tables set the platform
 * flag first, so both rule sets are checked on whatever system runs the tests.
 */
#include "quelt_local/resources/pathnorm.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(HomeRest, TakesTheRestAfterAHomePrefix) {
    // A home prefix must end the word or be followed by a forward slash. So $HOMEDIR/x, ~dev/x and
    // ~\x give nullopt, while a bare ~ gives an empty rest, which still counts as a match.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"~", ""},
        {"~/src/a.py", "/src/a.py"},
        {"$HOME/.ssh/config", "/.ssh/config"},
        {"${HOME}", ""},
        {"${HOME}/x", "/x"},
        {"$HOMEDIR/x", std::nullopt},
        {"~dev/x", std::nullopt},
        {"~\\x", std::nullopt},
        {"x/~", std::nullopt},
    };
    for (const auto& [path, rest] : cases) EXPECT_EQ(home_rest(path), rest) << path;
}

TEST(WinNorm, NormalisesWindowsAndPosixSpellings) {
    // ".." stops at a drive root, so C:\..\.. is C:/, but a share name is not protected:
    // \\server\share\..\x loses share and gives //server/x. A drive without a slash, as in
    // C:foo\bar, is read from the drive root.
    const Pairs cases = {
        {"C:\\Users\\Me\\..\\x", "C:/Users/x"},
        {"c:", "C:/"},
        {"c:\\", "C:/"},
        {"C:foo\\bar", "C:/foo/bar"},
        {"C:\\..\\..", "C:/"},
        {"\\\\?\\C:\\Temp\\", "C:/Temp"},
        {"\\\\.\\PhysicalDrive0", "PhysicalDrive0"},
        {"\\\\server\\share\\a\\..\\b", "//server/share/b"},
        {"\\\\server\\share\\..\\x", "//server/x"},
        {"/usr//local/./bin/", "/usr/local/bin"},
        {"a/../../b", "../b"},
        {"", "."},
        {"///x/../y", "/y"},
        {"ä:\\x", "Ä:/x"},
        {"1:\\x", "1:/x"},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(win_norm(path), normal) << path;
}

TEST(PosixNorm, FoldsPieces) {
    // Exactly two leading slashes are kept, while three fold to one. ".." is dropped at the root
    // but kept at the front of a relative path.
    const Pairs cases = {
        {"", "."},         {"/", "/"},       {"//", "//"},         {"///", "/"},        {"//a//b/", "//a/b"},
        {"a/./b/../c", "a/c"}, {"../..", "../.."}, {"/../x", "/x"}, {"a/..", "."},       {"./", "."},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(posix_norm(path), normal) << path;
}

TEST(IsWinAbs, DrivePathsAndBackslashShares) {
    for (const std::string path : {"C:\\x", "c:/x", "C:\\", "Ä:/x", "\\\\server\\share", "\\\\"}) {
        EXPECT_TRUE(is_win_abs(path)) << path;
    }
    // The drive needs a letter, a colon and a slash of either kind. A share counts only with
    // backslashes, so //server/share is refused.
    for (const std::string path : {"C:", "C:x", "C|\\x", "//server/share", "1:/x", "/c/x", "", "\\x"}) {
        EXPECT_FALSE(is_win_abs(path)) << path;
    }
}

TEST(Abspath, WindowsRulesWithWindowsFolders) {
    const ScopedPlatformFlag windows(true);
    const Context context("devbox", "C:\\proj", "C:\\Users\\me");
    // /c/tools/t.exe turns into a drive path, but /c alone and /etc/hosts stay as they are.
    // D:data.csv and c: lack a slash after the colon and are joined to the working folder like
    // plain names.
    const Pairs cases = {
        {"~/x", "C:/Users/me/x"},
        {"$HOME", "C:/Users/me"},
        {"${HOME}/.aws/credentials", "C:/Users/me/.aws/credentials"},
        {"src\\app.py", "C:/proj/src/app.py"},
        {"../other/y", "C:/other/y"},
        {"", "C:/proj"},
        {"/c/tools/t.exe", "C:/tools/t.exe"},
        {"/c", "/c"},
        {"/etc/hosts", "/etc/hosts"},
        {"D:data.csv", "C:/proj/D:data.csv"},
        {"\\\\nas\\docs\\f.txt", "//nas/docs/f.txt"},
        {"//?/C:/x", "C:/x"},
        {"~dev/x", "C:/proj/~dev/x"},
        {"~\\x", "C:/proj/~/x"},
        {"$HOME\\x", "C:/proj/$HOME/x"},
        {"%USERPROFILE%\\x", "C:/proj/%USERPROFILE%/x"},
        {"c:", "C:/proj/c:"},
        {"d:\\data", "D:/data"},
    };
    for (const auto& [path, absolute] : cases) EXPECT_EQ(abspath(path, context), absolute) << path;
}

TEST(Abspath, WindowsRulesWithPosixFolders) {
    const ScopedPlatformFlag windows(true);
    const Context context("devbox", "/home/u/w", "/home/u");
    // With POSIX folders C:x becomes C:/x, unlike D:data.csv in the table above, and \rooted
    // starts at the root.
    const Pairs cases = {
        {"notes.md", "/home/u/w/notes.md"},
        {"..", "/home/u"},
        {"../../../..", "/"},
        {"~/a", "/home/u/a"},
        {"C:x", "C:/x"},
        {"sub\\dir\\f", "/home/u/w/sub/dir/f"},
        {"\\rooted", "/rooted"},
    };
    for (const auto& [path, absolute] : cases) EXPECT_EQ(abspath(path, context), absolute) << path;
    // An empty working folder acts as the root.
    const Context empty("devbox", "", "/home/u");
    EXPECT_EQ(abspath("notes.md", empty), "/notes.md");
    EXPECT_EQ(abspath("", empty), "/");
}

TEST(Abspath, WindowsJoinOnAShareFolder) {
    const ScopedPlatformFlag windows(true);
    EXPECT_EQ(abspath("x", Context("h", "//server/share", "/")), "//server/share/x");
    // The trailing slash of the folder must not be doubled in the join.
    EXPECT_EQ(abspath("x", Context("h", "//server/share/dir/", "/")), "//server/share/dir/x");
}

TEST(Abspath, PosixRules) {
    const ScopedPlatformFlag posix(false);
    const Context context("devbox", "/home/u/w", "/home/u");
    // Here a backslash is an ordinary character, so src\app.py stays one name under the working
    // folder. Absolute Windows spellings are still recognised: C:\x\..\y folds to C:/y. Four steps
    // up from the three levels of /home/u/w stop at /.
    const Pairs cases = {
        {"notes.md", "/home/u/w/notes.md"},
        {"..", "/home/u"},
        {"../../../..", "/"},
        {"~/a", "/home/u/a"},
        {"$HOME/.ssh/id_rsa", "/home/u/.ssh/id_rsa"},
        {"", "/home/u/w"},
        {"./a//b/../c", "/home/u/w/a/c"},
        {"/c/tools/t.exe", "/c/tools/t.exe"},
        {"C:x", "/home/u/w/C:x"},
        {"C:\\x\\..\\y", "C:/y"},
        {"src\\app.py", "/home/u/w/src\\app.py"},
        {"\\\\nas\\docs\\f.txt", "//nas/docs/f.txt"},
        {"//host/share/f", "//host/share/f"},
        {"~\\x", "/home/u/w/~\\x"},
    };
    for (const auto& [path, absolute] : cases) EXPECT_EQ(abspath(path, context), absolute) << path;
    // A Windows working folder brings in the Windows join even with the flag off.
    EXPECT_EQ(abspath("x", Context("devbox", "C:\\proj", "/home/u")), "C:/proj/x");
    EXPECT_EQ(abspath("notes.md", Context("devbox", "", "/home/u")), "/notes.md");
}

TEST(Abspath, PlatformFlagDefaultsToTheBuild) { EXPECT_EQ(is_win(), IS_WIN); }

// The account database: the current account is known by name.
TEST(UserHome, ExpandsAKnownAccount) {
    const ScopedPlatformFlag posix(false);
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // getpwuid may return shared static storage that a later lookup overwrites, so name and home
    // are copied before user_home is called.
    const std::string name = entry->pw_name;
    const std::string home = entry->pw_dir;
    if (home.empty()) GTEST_SKIP() << "the current account has no home folder";
    EXPECT_EQ(user_home("~" + name), home);
    EXPECT_EQ(user_home("~" + name + "/x"), home + "/x");
    EXPECT_EQ(user_home("~" + name + "/"), home + "/");
    // The Context home differs on purpose: a result under /elsewhere would mean the account name
    // was ignored.
    const Context context("devbox", "/w", "/elsewhere");
    EXPECT_EQ(abspath("~" + name + "/a/../b", context), posix_norm(home + "/b"));
}

TEST(UserHome, RefusesUnknownAndMalformedNames) {
    const ScopedPlatformFlag posix(false);
    // ~ and ~/x name no account and are left to home_rest; the others are unknown or hold
    // characters that are refused.
    for (const std::string path : {"~", "~/x", "~no-such-account-quelt/x", "~a b", "~a$b", "~a\\b"}) {
        EXPECT_EQ(user_home(path), std::nullopt) << path;
    }
    const Context context("devbox", "/w", "/home/u");
    // An unknown account is no error: the word is treated as a plain folder name under the working
    // folder.
    EXPECT_EQ(abspath("~no-such-account-quelt/x", context), "/w/~no-such-account-quelt/x");
}

TEST(UserHome, NeverExpandsOnWindows) {
    const ScopedPlatformFlag windows(true);
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // The account exists, so nullopt here can only come from the Windows flag.
    EXPECT_EQ(user_home(std::string("~") + entry->pw_name), std::nullopt);
}

}  // namespace
}  // namespace quelt_local::resources
