// Folder words, home folders, relative paths, shortened commands, hosts, MCP
// tools and command phrases; the user's home is /home/ana and a session of the
// day taught /Users/bo.

#include "quelt_local/today/folder_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::today {
namespace {

// A numbered session whose server folder is `folder` and local folder `cwd`.
Json taught(const std::string& folder, const std::string& cwd) {
    // Learning compares the two folders: what is left of `cwd` once the part after `~` is taken
    // off its end is the home.
    return Json{{"n", 1}, {"agent", Json{{"folder", folder}}}, {"local", Json{{"cwd", cwd}}}};
}

class FolderWords : public ::testing::Test {
protected:
    // The trailing slash is deliberate. Homes are compared and listed without it, so the tests
    // expect `/home/ana`.
    test_support::ScopedEnvironment home{"HOME", "/home/ana/"};
    // Taking `/code/app` off `/Users/bo/code/app/` leaves `/Users/bo`, the second home that the
    // tests below rely on.
    void SetUp() override { learn_homes(Json::array({taught("~/code/app", "/Users/bo/code/app/")})); }
    // Learned homes outlive the fixture object, so they would otherwise leak into the next test.
    void TearDown() override { forget_homes(); }
};

TEST_F(FolderWords, HomesListTheOwnHomeFirstOnce) {
    EXPECT_EQ(homes(), (std::vector<std::string>{"/home/ana", "/Users/bo"}));
    // The first record teaches the user's own home, which is not listed again, and the repeated
    // `/srv/bo` appears once. `/Users/bo` has to be taught anew here because each call replaces
    // what was learned before.
    learn_homes(Json::array({taught("~/x", "/home/ana/x"), taught("~/code/app", "/Users/bo/code/app"),
                             taught("~/y", "/srv/bo/y"), taught("~/y", "/srv/bo/y")}));
    EXPECT_EQ(homes(), (std::vector<std::string>{"/home/ana", "/Users/bo", "/srv/bo"}));
    forget_homes();
    // Forgetting drops learned homes only; the one from HOME remains.
    EXPECT_EQ(homes(), (std::vector<std::string>{"/home/ana"}));
}

TEST_F(FolderWords, OnlyAHomeRelativeFolderThatTheWorkingFolderEndsWithTeaches) {
    const std::vector<Json> teach_nothing{
        taught("~/a", "/a"),             // the home would be empty
        taught("~/a", "/ba"),            // must end with "/a"
        taught("/srv/a", "/srv/a"),      // not written relative to a home
        taught("~/a", "rel/a"),          // working folder not absolute
        Json{{"agent", nullptr}, {"local", Json{{"cwd", "/u/a"}}}},
        Json{{"agent", Json{{"folder", "~/a"}}}, {"local", nullptr}},
        Json("not a record"),
    };
    for (const auto& entry : teach_nothing) {
        learn_homes(Json::array({entry}));
        // `/Users/bo` from SetUp is gone too: a call that teaches nothing still clears the earlier
        // homes.
        EXPECT_EQ(homes(), (std::vector<std::string>{"/home/ana"})) << entry.dump();
    }
    learn_homes(Json("not a list"));
    EXPECT_EQ(homes(), (std::vector<std::string>{"/home/ana"}));
}

TEST_F(FolderWords, WhereWords) {
    struct Case {
        Json cwd;
        Json project;
        std::string words;
    };
    // Home and temporary folders are recognised before the last part of the path is used as a
    // name. A home wins over any project, but a temporary folder gives way to a project name
    // unless that is merely the folder's own name, as with `/tmp/x` and "x". Matching goes by
    // whole path parts, so `/home/ann` is not the home and `/private/tmpfiles` is not temporary.
    // Null, false and 0 count as absent, and `/` has no last part to show.
    const std::vector<Case> cases{
        {Json(), Json(), "an unknown folder"},
        {Json(), Json("  api "), "api"},
        {Json(false), Json(0), "an unknown folder"},
        {Json("/home/ana"), Json("proj"), "your home folder"},
        {Json("~"), Json(), "your home folder"},
        {Json("~/code/"), Json(), "code"},
        {Json("/Users/bo/"), Json(), "your home folder"},
        {Json("/tmp/x"), Json(), "a temporary folder"},
        {Json("/tmp/x"), Json("x"), "a temporary folder"},
        {Json("/tmp/x"), Json("api"), "api"},
        {Json("/tmp"), Json(), "a temporary folder"},
        {Json("/private/var/folders/ab/T/x"), Json(), "a temporary folder"},
        {Json("/private/tmpfiles"), Json(), "tmpfiles"},
        {Json("/home/ann/code/app/"), Json(), "app"},
        {Json("/"), Json(), "an unknown folder"},
        {Json("/"), Json("web"), "web"},
        {Json("relative"), Json(), "relative"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(where_words(item.cwd, item.project), item.words) << item.cwd.dump() << " " << item.project.dump();
    EXPECT_EQ(where_words(), "an unknown folder");
}

TEST_F(FolderWords, WhereWordsOfATildeFolderWithNoKnownHome) {
    // Set on top of the fixture's HOME and put back at the end of the test; an empty value counts
    // as no HOME.
    test_support::ScopedEnvironment no_home("HOME", "");
    test_support::ScopedEnvironment no_user("USER", "no-such-user-here");
    // With no HOME the user database answers; only when it has no home either
    // is "~" unknown. Either way the folder is not mistaken for a name.
    const std::string words = where_words(Json("~"), Json("proj"));
    EXPECT_TRUE(words == "your home folder" || words == "proj") << words;
}

TEST_F(FolderWords, RelativePath) {
    struct Case {
        Json path;
        std::string cwd;
        std::string relative;
    };
    // The working folder is tried first, then the homes, and otherwise the path stays as it is. A
    // path equal to the working folder would become empty, so it is written from the home instead:
    // `~/code/app`. `/Users/bob` only shares letters with `/Users/bo` and is left alone.
    const std::vector<Case> cases{
        {Json("/Users/bo/code/app/src/a.py"), "/Users/bo/code/app", "src/a.py"},
        {Json("/Users/bo/code/app"), "/Users/bo/code/app", "~/code/app"},
        {Json("/Users/bo/notes.txt"), "/Users/bo/code/app", "~/notes.txt"},
        {Json("/Users/bob/x"), "/Users/bo/code", "/Users/bob/x"},
        {Json("/home/ana"), "", "~"},
        {Json("/etc/hosts"), "/", "etc/hosts"},
        {Json("/home/ana/p/q"), "/home/ana/p/", "q"},
        {Json(), "/x", ""},
        {Json(false), "", ""},
    };
    for (const auto& item : cases)
        EXPECT_EQ(relative_path(item.path, item.cwd), item.relative) << item.path.dump() << " in " << item.cwd;
}

TEST_F(FolderWords, ShortenRewritesOnlyWholeFoldersInsideFreeText) {
    struct Case {
        std::string text;
        std::string cwd;
        std::string shortened;
    };
    // A folder is replaced only where it stands alone: a letter before it, even a non-ASCII one,
    // or `.bak` after it blocks the change, while quotes, brackets, `=`, `;` and `|` do not. The
    // working folder goes first, so `app/a` becomes `a`, and `app2/b` still gets the home form. In
    // `/w//w/x` the first `/w/` is removed and the remaining `/w/x` is not scanned again.
    const std::vector<Case> cases{
        {"cat /Users/bo/code/app/src/a.py", "/Users/bo/code/app", "cat src/a.py"},
        {"ls /Users/bo /Users/bob", "", "ls ~ /Users/bob"},
        {"x=/home/ana/y", "", "x=~/y"},
        {"(cd /home/ana)", "", "(cd ~)"},
        {"echo '/home/ana'; cd \"/home/ana\"|x&", "", "echo '~'; cd \"~\"|x&"},
        {"a/home/ana/b", "", "a/home/ana/b"},
        {"/home/ana.bak", "", "/home/ana.bak"},
        {"\u00e9/home/ana", "", "\u00e9/home/ana"},
        {"cp /Users/bo/code/app/a /Users/bo/code/app2/b", "/Users/bo/code/app", "cp a ~/code/app2/b"},
        {"cd /Users/bo/code/app", "/Users/bo/code/app/", "cd ~/code/app"},
        {"/w//w/x", "/w", "/w/x"},
        {"/home/ana\n", "", "~\n"},
        {"", "/w", ""},
    };
    for (const auto& item : cases)
        EXPECT_EQ(shorten(Json(item.text), item.cwd), item.shortened) << item.text << " in " << item.cwd;
    EXPECT_EQ(shorten(Json()), "");
}

TEST_F(FolderWords, ABackslashHomeShortensOnlyWhereASlashOrTheEndFollows) {
    test_support::ScopedEnvironment profile("HOME", "C:\\Users\\ann");
    // No homes are learned anew after HOME changes, so homes() has to read the variable at each
    // call. The checks below mean nothing unless this holds.
    ASSERT_EQ(homes().front(), "C:\\Users\\ann");
    EXPECT_EQ(shorten(Json("dir C:\\Users\\ann")), "dir ~");
    EXPECT_EQ(shorten(Json("type C:\\Users\\ann/a.txt")), "type ~/a.txt");
    // A backslash after the home does not count as the end of the folder, so nothing is shortened.
    EXPECT_EQ(shorten(Json("type C:\\Users\\ann\\a.txt")), "type C:\\Users\\ann\\a.txt");
}

TEST_F(FolderWords, LineCounts) {
    EXPECT_EQ(line_counts(Json{{"added", 3}, {"removed", 1}}), " (+3 \u22121)");
    EXPECT_EQ(line_counts(Json{{"lines", {{"added", 10}, {"removed", 0}}}}), " (+10 \u22120)");
    // The nested `lines` object takes precedence field by field: 7 replaces the outer 3, while
    // `removed` is missing there and stays 1.
    EXPECT_EQ(line_counts(Json{{"added", 3}, {"removed", 1}, {"lines", {{"added", 7}}}}), " (+7 \u22121)");
    // Both counts must be whole numbers. One that is text or a fraction suppresses the whole
    // phrase instead of half of it.
    EXPECT_EQ(line_counts(Json{{"added", "3"}, {"removed", 1}}), "");
    EXPECT_EQ(line_counts(Json{{"added", 3.5}, {"removed", 1}}), "");
    EXPECT_EQ(line_counts(Json::object()), "");
    EXPECT_EQ(line_counts(Json("text")), "");
}

TEST_F(FolderWords, HostOf) {
    const std::string long_text = "see ftp://files.example/" + std::string(80, 'a');
    // The host ends at the first `/` or `#`, and a port is kept. The text must begin with a scheme
    // made of letters, so a leading word or `git+ssh` returns it unchanged, as does an empty host.
    EXPECT_EQ(host_of(Json("ftp://files.example/a/b?x=1")), "files.example");
    EXPECT_EQ(host_of(Json("ws://localhost:8080/x")), "localhost:8080");
    EXPECT_EQ(host_of(Json("https://h.example#frag")), "h.example");
    EXPECT_EQ(host_of(Json("see ftp://files.example/a")), "see ftp://files.example/a");
    EXPECT_EQ(host_of(Json("git+ssh://host.example/x")), "git+ssh://host.example/x");
    EXPECT_EQ(host_of(Json("http:///x")), "http:///x");
    // Text without a host is limited to 60 characters: 59 of the original and the ellipsis.
    EXPECT_EQ(host_of(Json(long_text)), long_text.substr(0, 59) + "\u2026");
    EXPECT_EQ(host_of(Json()), "");
}

TEST_F(FolderWords, McpPhrase) {
    EXPECT_EQ(mcp_phrase("mcp__github__create_issue", Json("x")), "used github: create_issue");
    // The name is split at the first `__` after the server, so later ones stay in the tool's name.
    EXPECT_EQ(mcp_phrase("mcp__srv__a__b", Json("")), "used srv: a__b");
    // With no tool part to show, the summary is used, and if that is empty or null, the raw name.
    EXPECT_EQ(mcp_phrase("mcp__x", Json("summary text")), "used summary text");
    EXPECT_EQ(mcp_phrase("mcp_tool", Json("")), "used mcp_tool");
    EXPECT_EQ(mcp_phrase("mcp_tool", Json()), "used mcp_tool");
    EXPECT_EQ(mcp_phrase("x", Json(std::string(70, 's'))), "used " + std::string(59, 's') + "\u2026");
}

TEST_F(FolderWords, CommandPhrase) {
    const auto action = [](const std::string& summary, const Json& outcome) {
        return Json{{"tool", "Bash"}, {"summary", summary}, {"outcome", outcome}};
    };
    // A non-zero exit is reported as failed with its code and exit 0 as done. Other outcomes are
    // quoted as they are, and a null one leaves out the arrow.
    EXPECT_EQ(command_phrase(action("git push origin main", "exit 1"), 80),
              "$ git push origin main \u2192 failed (exit 1)");
    EXPECT_EQ(command_phrase(action("git push origin main", "pushed main"), 80),
              "$ git push origin main \u2192 pushed main");
    EXPECT_EQ(command_phrase(action("git push origin main", "exit 0"), 80), "$ git push origin main \u2192 done");
    EXPECT_EQ(command_phrase(action("git push origin main", nullptr), 80), "$ git push origin main");
    EXPECT_EQ(command_phrase(action("ls -la /home/ana/x", "exit 0"), 80), "$ ls -la ~/x");
    // Whitespace is collapsed before cutting, giving `npm test --watch`. A limit of 10 keeps 9
    // characters, including the space, plus the ellipsis; the leading `$ ` is not counted.
    EXPECT_EQ(command_phrase(action("npm  test\n  --watch", nullptr), 10), "$ npm test \u2026");
    EXPECT_EQ(command_phrase(Json{{"summary", nullptr}}, 10), "$ ");
}

}  // namespace
}  // namespace quelt_local::today
