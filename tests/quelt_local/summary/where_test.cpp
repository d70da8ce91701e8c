/*
 * Checks how paths are shortened for display and how words are recognised as paths or hosts. The
 * fixture builds a real folder tree with a repository in it, because `Where` looks for repository
 * tops on disk, and its helper makes a `Where` from a working folder and a home. Tests then ask
 * for displayed paths, move the working folder with `at` and read the repository found. The last
 * two tests need no folders and call the free functions directly.
 */
#include "quelt_local/summary/where.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quelt_local/resources/tables.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

using test_support::TemporaryFolder;

// A repository at <temporary>/w/proj, with the home folder <temporary>/home/u.
class WhereTest : public ::testing::Test {
protected:
    WhereTest() {
        // The empty ".git" folder is enough to make "proj" a repository top, and creating it also
        // creates "w" and "proj".
        std::filesystem::create_directories(top() / "w" / "proj" / ".git");
        std::filesystem::create_directories(top() / "w" / "proj" / "sub");
    }
    std::string top_text() const { return folder_.path().string(); }
    std::filesystem::path top() const { return folder_.path(); }
    Where where(const std::string& cwd, const std::string& home) const {
        return Where(resources::Context("devbox", cwd, home));
    }

    TemporaryFolder folder_;
};

// Absolute paths are normalised and then cut at a base only on a whole folder name, so "/proj"
// does not shorten "/project/x" and the home "u" does not match "u2". Relative words keep their
// inner form and lose only a leading "./", except "./" itself and the "..." patterns.
TEST_F(WhereTest, PathDisplay) {
    const std::string w = top_text() + "/w";
    const std::string home = top_text() + "/home/u";
    const Where shortener = where(w + "/proj", home);
    const std::string long_path = "/" + std::string(199, 'x');
    const struct {
        std::string word;
        std::string shown;
    } rows[] = {
        {"", ""},
        {"$HOME/.config/tool.yml", "~/.config/tool.yml"},
        {"${HOME}/.ssh", "~/.ssh"},
        {"~/.ssh", "~/.ssh"},
        {"https://example.com/$HOME/x", "https://example.com/~/x"},
        {"./src/a.py", "src/a.py"},
        {"./", "./"},
        {"./cmd/...", "./cmd/..."},
        {"./...", "./..."},
        {"../lib/x.py", "../lib/x.py"},
        {"src/./a", "src/./a"},
        {w + "/proj/src/a.py", "src/a.py"},
        {w + "/proj", "proj"},
        {w + "/proj/", "proj"},
        {w + "/project/x", w + "/project/x"},
        {w + "/proj/../other//x/.", w + "/other/x"},
        {home + "/notes/todo.md", "~/notes/todo.md"},
        {home, "~"},
        {top_text() + "/home/u2/x", top_text() + "/home/u2/x"},
        {long_path, "…" + long_path.substr(41)},
    };
    for (const auto& row : rows) EXPECT_EQ(shortener.path(row.word), row.shown) << row.word;
    // The path has 200 characters; cutting the first 41 leaves 159, and the ellipsis makes 160.
    // The size is in bytes, where the ellipsis takes more than one, so it is added separately.
    EXPECT_EQ(shortener.path(long_path).size(), std::string("…").size() + 159);
}

TEST_F(WhereTest, BasesAndMoves) {
    const std::string proj = top_text() + "/w/proj";
    const std::string home = top_text() + "/home/u";
    const Where inside = where(proj + "/sub", home);
    // Both the working folder and the repository top serve as bases, the working folder first:
    // otherwise this would read "sub/a".
    EXPECT_EQ(inside.path(proj + "/sub/a"), "a");
    EXPECT_EQ(inside.path(proj + "/README.md"), "README.md");
    // `at` moves the working folder; an empty one falls back to the context's.
    EXPECT_EQ(inside.at(proj).path(proj + "/sub/a"), "sub/a");
    EXPECT_EQ(inside.at("").cwd(), proj + "/sub");
    // The home folder is never a base; a trailing "/" of the home is dropped.
    std::filesystem::create_directories(top() / "home" / "u");
    const Where at_home = where(home, home + "/");
    EXPECT_EQ(at_home.path(home + "/notes/todo.md"), "~/notes/todo.md");
    // With "/" as the working folder nothing is cut, since "etc/hosts" would no longer look
    // absolute.
    EXPECT_EQ(where("/", home).path("/etc/hosts"), "/etc/hosts");
}

TEST_F(WhereTest, TheRepositoryTopsAskedAreRememberedPerCall) {
    const std::string proj = top_text() + "/w/proj";
    const std::string home = top_text() + "/home/u";
    // A repository inside the project, and folders far below it.
    std::filesystem::create_directories(top() / "w" / "proj" / "vendor" / "lib" / ".git");
    const Where at_top = where(proj, home);
    // This call comes first so that the top of "proj" has already been asked for when the nested
    // repository is looked up below.
    EXPECT_EQ(at_top.path(proj + "/README.md"), "README.md");
    // Asked from below a folder already asked, the folders between are still looked at.
    const Where in_lib = at_top.at(proj + "/vendor/lib/src");
    EXPECT_EQ(in_lib.repository_root(), proj + "/vendor/lib");
    EXPECT_EQ(at_top.at(proj + "/sub/a/b").repository_root(), proj);
    // The ".." is resolved before the search, so it starts in "vendor/lib/x", a folder that does
    // not exist on disk.
    EXPECT_EQ(at_top.at(proj + "/sub/../vendor/lib/x/").repository_root(), proj + "/vendor/lib");
    // The search goes upward only: "w" holds a repository but is not inside one. This needs the
    // temporary folder itself to lie outside any repository.
    EXPECT_EQ(where(top_text() + "/w/", home).repository_root(), std::nullopt);
    // Thousands of folders deeper, each below the last, outside any repository.
    Where deep = where(top_text() + "/home", home);
    std::string folder = top_text() + "/home";
    // Each level adds two characters, so the path grows by 6000 and passes the usual Linux limit
    // of 4096 bytes. The lookup must still answer "none" rather than throw.
    for (int level = 0; level < 3000; ++level) {
        folder += "/a";
        deep = deep.at(folder);
        EXPECT_FALSE(deep.repository_root().has_value());
    }
    EXPECT_EQ(deep.path(proj + "/sub/x"), proj + "/sub/x");
}

TEST_F(WhereTest, WindowsRules) {
    // Declared first so that the Windows rules are already on when the context and the paths are
    // handled.
    const resources::ScopedPlatformFlag windows(true);
    const Where shortener(resources::Context("devbox", "C:\\Users\\me\\proj", "C:\\Users\\me"));
    EXPECT_EQ(shortener.path("C:\\Users\\me\\proj\\src\\a.py"), "src/a.py");
    EXPECT_EQ(shortener.path("C:/Users/me/proj"), "proj");
    EXPECT_EQ(shortener.path("C:\\Users\\me\\notes.txt"), "~/notes.txt");
    EXPECT_EQ(shortener.path("D:\\data\\..\\x"), "D:/x");
    // A relative word keeps its backslashes; the absolute ones above come out with "/".
    EXPECT_EQ(shortener.path("src\\a.py"), "src\\a.py");
}

TEST(IsPathish, Words) {
    for (const std::string word : {"src/main.py", "main.py", ".env", ".", "..", "/", "~/.ssh", "*.txt", "C:/Users",
                                   "1.2", "/Users/me/My Files/a b.txt"}) {
        EXPECT_TRUE(is_pathish(word)) << word;
    }
    // The element type is spelled out because the placeholder entry is built as a `std::string`
    // while the others are literals.
    for (const std::string& word : std::vector<std::string>{"", "-", "--force", std::string(resources::SUBST_PLACEHOLDER) + "_0", "build",
                                   "Makefile", "~", "db:5432", "api:8080/health", "name=value",
                                   "archive.verylongext", "C:\\Users\\me", "/a;b"}) {
        EXPECT_FALSE(is_pathish(word)) << word;
    }
    // At 303 characters with a space inside, this is refused, although the short path with spaces
    // above is accepted.
    EXPECT_FALSE(is_pathish("~/" + std::string(150, 'a') + " " + std::string(150, 'b')));
}

// A port is dropped when it is the default of the scheme or 0: 443 goes with https but stays with
// http. Without a scheme the port stays as written, "0080" included. A broken IPv6 bracket gives
// no host instead of an error.
TEST(Host, Words) {
    const struct {
        std::string word;
        std::optional<std::string> host;
    } rows[] = {
        {"https://example.com:443/x", "example.com"},
        {"https://example.com:8443/x", "example.com:8443"},
        {"http://example.com:443/x", "example.com:443"},
        {"https://example.com:0/x", "example.com"},
        {"file:///etc/hosts", std::nullopt},
        {"localhost:3000", "localhost:3000"},
        {"git@github.com:22", "github.com:22"},
        {"example.com/path", "example.com"},
        {"localhost:0080", "localhost:0080"},
        {"server", std::nullopt},
        {"10.0.0", std::nullopt},
        {"Example.COM", std::nullopt},
        {"example.com:dir/file", std::nullopt},
        {"http://[::1/x", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(host(row.word), row.host) << row.word;
}

}  // namespace
}  // namespace quelt_local::summary
