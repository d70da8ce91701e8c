/*
 * Checks which paths count as stored credentials and how paths are compared and resolved. The
 * first tests are tables run through expect_cases; they cover POSIX paths with exact comparison,
 * Windows forms with case ignored, and agents' logins, which follow the platform. The RealPaths
 * tests build a folder with links and loops on disk and check realpath, its per-call memory and
 * its cache against it. pairs and any_pair build on realpath, so that a rule can see both the path
 * as written and the place it leads to.
 */
#include "quelt_local/judge/credentials.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "contracts/user_rules_case.h"
#include "support/errors.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::judge;

// The views point at string literals in the tables, which outlive the call that reads them.
struct CredentialCase {
    std::string_view path;
    std::string_view home;
    bool expected;
};

// The failure message names both path and home, because the same path can get different answers
// for different homes.
void expect_cases(std::initializer_list<CredentialCase> cases) {
    for (const CredentialCase& item : cases) {
        EXPECT_EQ(is_credential_path(item.path, item.home), item.expected)
            << item.path << " with home " << support::quoted(item.home);
    }
}

TEST(CredentialPath, PosixHomeFolders) {
    // In .ssh everything counts except names known to be public, such as id_ed25519.pub,
    // known_hosts and config. The folder itself counts as well. Matching stops at folder
    // boundaries, so gcloudx is not gcloud, and without a home folder these places cannot be
    // recognised, as the last row shows.
    expect_cases({
        {"/home/u/.ssh/id_ed25519", "/home/u", true},
        {"/home/u/.ssh/authorized_keys", "/home/u", true},
        {"/home/u/.ssh/id_ed25519.pub", "/home/u", false},
        {"/home/u/.ssh/known_hosts", "/home/u", false},
        {"/home/u/.ssh/config", "/home/u", false},
        {"/home/u/.ssh", "/home/u", true},
        {"/home/u/.aws", "/home/u", true},
        {"/home/u/.aws/credentials", "/home/u/", true},
        {"/home/u/.config/gcloud/x.db", "/home/u", true},
        {"/home/u/.config/gcloudx/x", "/home/u", false},
        {"/home/u/Library/Keychains/login.keychain-db", "/home/u", true},
        {"/home/u", "/home/u", false},
        {"/home/u/.netrc", "/home/u", true},
        {"/home/u/.vault-token", "/home/u", true},
        {"/home/u/.SSH/id", "/home/u", false},  // exact comparison
        {"/home/other/.netrc", "/home/u", false},
        {"/home/u/.netrc", "", false},
    });
}

TEST(CredentialPath, SecretNamesAnywhere) {
    // These names count wherever they are, with or without a home. Templates such as .env.example
    // are let off only by their exact ending: .env.example.bak counts again.
    expect_cases({
        {"/srv/app/.env", "/home/u", true},
        {"/srv/app/.env.local", "/home/u", true},
        {"/srv/app/.env.example.bak", "/home/u", true},
        {"/srv/app/.env.example", "/home/u", false},
        {"/srv/app/.env.defaults", "/home/u", false},
        {"/srv/app/server.pem", "", true},
        {"/tmp/terraform.tfstate.backup", "/home/u", true},
        {"/opt/x/kubeconfig", "/home/u", true},
        {"relative\\dir\\id_rsa", "", true},  // the name follows the last slash or backslash
    });
}

TEST(CredentialPath, ProcessEnvironment) {
    // The last part must be exactly environ; the process number before it may be missing.
    expect_cases({
        {"/proc/4242/environ", "/home/u", true},
        {"/proc/self/environ", "", true},
        {"/proc/environ", "", true},
        {"/proc/4242/environment", "/home/u", false},
    });
}

TEST(CredentialPath, AgentLogins) {
    expect_cases({
        {"/home/u/.claude/.credentials.json", "/home/u", true},
        {"/home/u/.claude.json", "/home/u", true},
        {"/home/u/.codex/auth.json", "/home/u", true},
        {"/home/u/.gemini/oauth.json", "/home/u", true},
        {"/home/u/.config/github-copilot/hosts.json", "/home/u", true},
        {"/home/u/.claude/settings.json", "/home/u", false},
    });
    // The agents' logins follow the platform's case rule.
    EXPECT_EQ(is_credential_path("/home/u/.Claude.json", "/home/u"), contracts::user_rules::folds_case());
    // The third argument sets the case rule directly, so both answers can be checked on one
    // platform.
    EXPECT_TRUE(is_agent_credential("/home/u/.Claude.json", "/home/u", true));
    EXPECT_FALSE(is_agent_credential("/home/u/.Claude.json", "/home/u", false));
    // The ignored case covers the home part too, and the login folder itself counts, not just
    // files in it.
    EXPECT_TRUE(is_agent_credential("/HOME/U/.GEMINI", "/home/u", true));
    EXPECT_FALSE(is_agent_credential("/home/u", "/home/u", true));
}

TEST(CredentialPath, BrowserStores) {
    // Common names such as Cookies count only under a browser's own folder, either directly in it
    // or in a profile. The same name in Documents does not, nor does a profile's Preferences.
    expect_cases({
        {"/home/u/.config/google-chrome/Default/Cookies", "/home/u", true},
        {"/home/u/.config/google-chrome/Cookies", "/home/u", true},
        {"/home/u/Library/Application Support/Google/Chrome/Default/Login Data", "/home/u", true},
        {"/home/u/.mozilla/firefox/abc.default/logins.json", "/home/u", true},
        {"/home/u/.mozilla/firefox/abc.default/key4.db", "/home/u", true},
        {"/home/u/.config/google-chrome/Default/Preferences", "/home/u", false},
        {"/home/u/Documents/Cookies", "/home/u", false},
    });
}

TEST(CredentialPath, WindowsForms) {
    // Windows rules apply when either the path or the home has a Windows form. Here the whole
    // Chrome data folder under AppData counts, including Preferences, which the POSIX table lets
    // off. Outside the home, a Cookies file counts below an AppData folder, as in
    // D:/backup/AppData/Local/X, but not in D:/profiles/Chrome.
    expect_cases({
        {"C:\\Users\\Me\\.SSH\\ID_RSA", "C:\\Users\\Me", true},
        {"C:\\Users\\Me\\.ssh\\id_rsa.pub", "C:\\Users\\Me", false},
        {"C:/Users/Me/.ssh/authorized_keys", "c:/users/me/", true},
        {"C:/Users/Me/.AWS/config", "C:/Users/Me", true},
        {"C:/Windows/System32/config/SAM", "", true},
        {"C:/Windows/System32/config/SAM", "C:/Users/Me", true},
        {"C:/Windows/System32/config/systemprofile/x", "C:/Users/Me", true},
        {"D:/ProgramData/Microsoft/Crypto/RSA/key", "C:/Users/Me", true},
        {"C:/ProgramData/ssh/ssh_host_ed25519_key", "C:/Users/Me", true},
        {"C:/ProgramData/ssh/ssh_host_ed25519_key.pub", "C:/Users/Me", true},  // a prefix match
        {"C:/Windows/System32/drivers/etc/hosts", "C:/Users/Me", false},
        {"C:/Users/Me/AppData/Local/Google/Chrome/User Data/Default/Preferences", "C:/Users/Me", true},
        {"C:/Users/Me/AppData/Roaming/WinSCP.ini", "C:/Users/Me", true},
        {"C:/Users/Me/AppData/Roaming/SomeApp/Local State", "C:/Users/Me", true},
        {"C:/Users/Me/Documents/Cookies", "C:/Users/Me", false},
        {"D:/profiles/Chrome/Default/Cookies", "C:/Users/Me", false},
        {"D:/backup/AppData/Local/X/Cookies", "C:/Users/Me", true},
        {"D:/backup/NTUSER.DAT", "C:/Users/Me", true},
        {"E:/Sysprep.inf", "", true},
        {"C:/Users/Me/.CLAUDE.json", "C:/Users/Me", true},  // agents' logins fold on Windows forms
        {"C:/Users/Me/_netrc", "C:/Users/Me", false},
        {"C:/Users/Me/.NETRC", "C:/Users/Me", true},
        {"C:/Users/Me/project/SERVER.PEM", "C:/Users/Me", true},  // secret names fold here
        {"/etc/passwd", "C:\\Users\\Me", false},                  // the Windows branch, taken for the home
        {"/proc/self/environ", "C:\\Users\\Me", false},
        {"//server/share/.env", "", true},
    });
}

TEST(RelUnder, PathRelations) {
    // The two kinds of no match differ: empty text means the path is the base itself, while
    // nullopt means it is not below the base or one of the two is empty.
    EXPECT_EQ(rel_under("/a/b", "/a/", false), "b");
    EXPECT_EQ(rel_under("/a/", "/a", false), "");
    EXPECT_EQ(rel_under("/a", "/a/", false), "");
    EXPECT_EQ(rel_under("/ab", "/a", false), std::nullopt);
    EXPECT_EQ(rel_under("/a/b", "", false), std::nullopt);
    EXPECT_EQ(rel_under("", "/a", false), std::nullopt);
    EXPECT_EQ(rel_under("/x/y", "/", false), "x/y");
    // A base made only of slashes is the root, so it is not mistaken for an empty base once its
    // trailing slashes are gone.
    EXPECT_EQ(rel_under("/x/y", "//", false), "x/y");
    // With case ignored the rest comes back in lower case, not as it was spelled.
    EXPECT_EQ(rel_under("/A/B", "/a", true), "b");
    EXPECT_EQ(rel_under("/A/B", "/a", false), std::nullopt);
    EXPECT_EQ(rel_under("/a/./../b/", "/a", false), "./../b/");  // nothing is normalised
}

TEST(Folds, GivenRuleWinsOverThePlatform) {
    EXPECT_TRUE(folds(true));
    EXPECT_FALSE(folds(false));
    EXPECT_EQ(folds(std::nullopt), contracts::user_rules::folds_case());
}

// Gives each test its own folder tree with an absolute link, a relative link and two links that
// point at each other.
class RealPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may itself be reached through a link, as on macOS. Resolving it
        // first makes root a real path, so the expected texts can be built from it.
        root = std::filesystem::canonical(folder.path()).string();
        std::filesystem::create_directories(root + "/repo/sub");
        std::filesystem::create_directory_symlink(root + "/repo", root + "/link");
        // A relative target is read from the folder that holds the link, so this leads to
        // root/repo/sub whatever the current folder is.
        std::filesystem::create_directory_symlink("repo/sub", root + "/relative");
        // A link may point at a name that does not exist yet, which is what allows the loop to be
        // built in two steps.
        std::filesystem::create_symlink(root + "/loop-a", root + "/loop-b");
        std::filesystem::create_symlink(root + "/loop-b", root + "/loop-a");
    }
    // Owns the folder on disk, so it has to live as long as the test uses root.
    test_support::TemporaryFolder folder;
    std::string root;
};

TEST_F(RealPaths, ResolvesLinksAsFarAsThePathExists) {
    EXPECT_EQ(realpath(root + "/link/sub/file.txt"), root + "/repo/sub/file.txt");
    EXPECT_EQ(realpath(root + "/relative/x"), root + "/repo/sub/x");
    EXPECT_EQ(realpath(root + "/link/../x"), root + "/x");  // ".." after the link is taken from its target's parent
    EXPECT_EQ(realpath(root + "//repo/./sub/"), root + "/repo/sub");
    // Past the last existing folder no link can be followed, so ".." simply removes the name
    // before it.
    EXPECT_EQ(realpath(root + "/missing/a/../b"), root + "/missing/b");
    EXPECT_EQ(realpath(root + "/loop-a/x"), root + "/loop-a/x");  // a loop stays as written
    // The explicit length keeps the zero byte in the text; without it the string would end at /a.
    // Such a path is refused with an error, not cut short.
    EXPECT_THROW(realpath(std::string("/a\0b", 4)), support::ValueError);
}

TEST_F(RealPaths, ACallsLinkMemoryAnswersAsTheFileSystemDoes) {
    const std::vector<std::string> paths = {root + "/link/sub/file.txt", root + "/relative/x", root + "/link/../x",
                                            root + "/repo/sub",          root + "/missing/a/../b", root + "/loop-a/x",
                                            root + "/link",              root + "/relative"};
    std::vector<std::string> asked;
    // These answers are taken before the memory exists, so they come from the file system and can
    // serve as the measure.
    for (const std::string& path : paths) asked.push_back(realpath(path));
    {
        // The memory lasts as long as this object, so the inner block decides when it ends.
        const LinkMemoryScope memory;
        // The second round repeats each question after the memory has had a chance to store the
        // answer. The paths also share links, so one answer can draw on what another left behind.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t index = 0; index < paths.size(); ++index) EXPECT_EQ(realpath(paths[index]), asked[index]);
        }
        EXPECT_THROW(realpath(std::string("/a\0b", 4)), support::ValueError);
    }
    // Once the call is judged, a changed link is seen again.
    std::filesystem::remove(root + "/link");
    std::filesystem::create_directory_symlink(root + "/repo/sub", root + "/link");
    EXPECT_EQ(realpath(root + "/link/file.txt"), root + "/repo/sub/file.txt");
}

TEST_F(RealPaths, RelativePathsStartAtTheCurrentFolder) {
    // The current folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root + "/repo");
    EXPECT_EQ(realpath("sub/x"), root + "/repo/sub/x");
    // Empty text means the current folder itself.
    EXPECT_EQ(realpath(""), root + "/repo");
    // From repo this goes up to root and then through the link, which leads back to repo.
    EXPECT_EQ(realpath("../link"), root + "/repo");
    std::filesystem::current_path(before);
}

TEST_F(RealPaths, PairsAddTheRealPairOnlyWhenItDiffers) {
    const std::vector<PathPair> same = pairs(root + "/repo/a", root + "/repo");
    ASSERT_EQ(same.size(), 1u);
    // The path holds no link, so resolving it gives the same pair and no second one is added.
    EXPECT_EQ(same[0], (PathPair{root + "/repo/a", root + "/repo"}));

    const std::vector<PathPair> linked = pairs(root + "/link/a", root + "/repo");
    ASSERT_EQ(linked.size(), 2u);
    // The pair as written comes first and the resolved one second; any_pair relies on trying them
    // in that order.
    EXPECT_EQ(linked[1], (PathPair{root + "/repo/a", root + "/repo"}));

    // An empty base stays empty; a path that cannot be resolved keeps its one pair.
    EXPECT_EQ(pairs(root + "/link/a", "").back(), (PathPair{root + "/repo/a", ""}));
    EXPECT_EQ(pairs(std::string("/a\0b", 4), "/a").size(), 1u);
}

TEST_F(RealPaths, AnyPairResolvesOnlyWhenTheFirstPairFails) {
    int calls = 0;
    EXPECT_TRUE(any_pair(root + "/link/a", root, [&](const PathPair&) {
        ++calls;
        return true;
    }));
    // One call shows that the second pair was not tried after the first had matched.
    EXPECT_EQ(calls, 1);
    std::vector<std::string> seen;
    // The test function refuses the path as written, so the resolved pair is tried next; seen
    // records both in order.
    EXPECT_TRUE(any_pair(root + "/link/a", "", [&](const PathPair& pair) {
        seen.push_back(pair.path);
        return pair.path == root + "/repo/a";
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{root + "/link/a", root + "/repo/a"}));
}

TEST_F(RealPaths, CacheKeepsTheFirstAnswerPerText) {
    const std::string spelled = root + "/link/cached";
    EXPECT_EQ(realpath_cached(spelled), root + "/repo/cached");
    std::filesystem::remove(root + "/link");
    // The link now leads one folder deeper, so an answer from the disk would differ from the one
    // already kept.
    std::filesystem::create_directory_symlink(root + "/repo/sub", root + "/link");
    EXPECT_EQ(realpath_cached(spelled), root + "/repo/cached");   // kept from the first lookup
    EXPECT_EQ(realpath_cached(spelled + "/"), root + "/repo/sub/cached");  // another text resolves anew
}

}  // namespace
