/*
 * Runs check_action and the helpers beneath it against a real project tree in a temporary folder.
 * The fixture's check() sends one action through check_action with the project root and a fixed
 * home; tests that vary the folder test, the reach test or the note flag call compile_rules first
 * and then check_one. Wildcard tests look at expand() alone and at the hit that follows from its
 * paths. Paths are compared as exact strings, so the fixture's resolved base folder matters to
 * most expectations.
 */
#include "quelt_local/protect/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/helpers.h"

namespace quelt_local::protect {
namespace {

namespace fs = std::filesystem;
using config::Config;
using resources::Action;
using resources::Detail;

const std::string USER_HOME = "/home/u";

// Sets just the two protection lists and leaves the rest of Config at its defaults. Both vectors
// are taken by value and moved in.
Config entries(std::vector<config::ProtectedPath> list, std::vector<std::string> exceptions = {}) {
    Config cfg;
    cfg.protected_paths = std::move(list);
    cfg.protected_exceptions = std::move(exceptions);
    return cfg;
}

// The path goes in twice, once behind "file:" as the resource text and once as the action's own
// path. An action built without the latter gives no finding, as KindsAndHeredocData shows.
Action file_action(const std::string& path, const std::string& verb, const std::string& kind = "file",
                   Detail detail = {}) {
    return Action(kind, "file:" + path, verb, "", path, std::nullopt, std::move(detail));
}

// A project at <tmp>/app holding the folder secrets/ with a few files.
class ProjectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may itself lie behind a link. Since candidates() adds the real
        // place of a path, an unresolved base would make the exact path comparisons below fail.
        base = fs::canonical(folder.path()).string();
        app = base + "/app";
        fs::create_directories(app + "/secrets/public");
        test_support::write_file(app + "/secrets/key.pem", "k");
        test_support::write_file(app + "/notes.txt", "n");
    }
    std::optional<Hit> check(const Action& action, const Config& cfg) { return check_action(action, cfg, app, USER_HOME); }

    test_support::TemporaryFolder folder;
    std::string base;
    std::string app;
    // The usual settings: one relative entry, anchored at app, in block mode and with a reason
    // that the messages quote.
    const Config block = entries({config::ProtectedPath("secrets", "block", "client data")});
};

TEST_F(ProjectFixture, TouchesByVerb) {
    const std::string key = app + "/secrets/key.pem";
    // Hit's arguments are the entry as written, the path, the mode, the reason and the decision,
    // followed by the listing and inside flags, both left false here.
    EXPECT_EQ(check(file_action(key, "read"), block),
              Hit("secrets", key, "block", "client data", "deny"));
    EXPECT_EQ(check(file_action(key, "read"), block)->message(),
              "this touches a protected path: " + key + " is covered by your protected entry 'secrets' (client data)");
    // An entry given without a mode asks, and without a reason its message ends after the quoted
    // entry, with no brackets.
    const Config ask = entries({config::ProtectedPath("secrets")});
    EXPECT_EQ(check(file_action(key, "write"), ask)->decision, "ask");
    EXPECT_EQ(check(file_action(key, "write"), ask)->message(),
              "this touches a protected path: " + key + " is covered by your protected entry 'secrets'");
    // run.sh is not on disk. A path below the entry is covered by its name, whether or not the
    // file exists.
    EXPECT_EQ(check(file_action(app + "/secrets/run.sh", "execute", "exec"), block)->decision, "deny");
    EXPECT_EQ(check(file_action(key, "delete"), block)->decision, "deny");
    // These verbs give no finding even on a covered path.
    for (const char* verb : {"egress", "auth", "grant"}) EXPECT_FALSE(check(file_action(key, verb), block)) << verb;
    EXPECT_FALSE(check(file_action(app + "/notes.txt", "read"), block));
}

TEST_F(ProjectFixture, ListingOnlyForBlockEntries) {
    // A listing is milder than a read: under the same block entry it asks where TouchesByVerb gets
    // "deny".
    const auto listed = check(file_action(app + "/secrets", "list"), block);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->decision, "ask");
    EXPECT_TRUE(listed->listing);
    EXPECT_EQ(listed->message(), "this lists a protected path: " + app +
                                     "/secrets is covered by your protected entry 'secrets' (client data)");
    // An ask entry lets its own folder be listed without a finding.
    EXPECT_FALSE(check(file_action(app + "/secrets", "list"), entries({config::ProtectedPath("secrets")})));
    // A listing of the folder above gives no finding, only a note when the caller asks for one.
    EXPECT_FALSE(check(file_action(app, "list"), block));
    const auto compiled = compile_rules(block, app, USER_HOME);
    // The last argument asks for names-only notes. The result is still a Hit, but with decision
    // "allow", the listing flag set and the listed folder, not the entry, as its path.
    EXPECT_EQ(check_one({app}, "list", *compiled, is_folder, ReachIn::always(), true),
              Hit("secrets", app, "block", "client data", "allow", true));
    EXPECT_EQ(check_one({app}, "list", *compiled, is_folder, ReachIn::always(), true)->message(),
              "listing passed protected secrets");
}

TEST_F(ProjectFixture, ReachingInsideAFolder) {
    // app is not covered itself, but it is a folder above app/secrets and deleting it takes the
    // entry along. The hit therefore names app and sets the inside flag.
    const auto deleted = check(file_action(app, "delete"), block);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, Hit("secrets", app, "block", "client data", "deny", false, true));
    EXPECT_EQ(deleted->message(),
              "this would reach a protected path: your protected entry 'secrets' (client data) is inside " + app);
    // Reading reaches in as deleting does, and from more than one level up: the entry lies at
    // base/app/secrets.
    EXPECT_TRUE(check(file_action(base, "read"), block));
    EXPECT_FALSE(check(file_action(app, "execute", "exec"), block));             // running does not reach in
    EXPECT_FALSE(check(file_action(app + "/missing", "delete"), block));         // nothing above the entry

    // The folder test decides: a file at that place holds nothing.
    const auto compiled = compile_rules(block, app, USER_HOME);
    auto never_a_folder = [](std::string_view) { return false; };
    EXPECT_FALSE(check_one({app}, "delete", *compiled, never_a_folder));
    // A reach test can keep an entry out of reach, and "never" keeps every one out.
    auto not_reached = ReachIn::only_when([](const Rule&, std::string_view) { return false; });
    EXPECT_FALSE(check_one({app}, "delete", *compiled, is_folder, not_reached));
    EXPECT_FALSE(check_one({app}, "delete", *compiled, is_folder, ReachIn::never()));
}

TEST_F(ProjectFixture, Exceptions) {
    const Config cfg = entries({config::ProtectedPath("secrets", "block", "client data")}, {"secrets/public"});
    EXPECT_FALSE(check(file_action(app + "/secrets/public/a.txt", "read"), cfg));
    // secrets matches the entry in full and the exception only in part, so the hole at
    // secrets/public does not free the folder around it.
    const auto whole = check(file_action(app + "/secrets", "delete"), cfg);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->decision, "deny");
    EXPECT_FALSE(whole->inside);  // the folder itself is covered, not below the exception
}

TEST_F(ProjectFixture, KindsAndHeredocData) {
    const std::string key = app + "/secrets/key.pem";
    // Same path and verb as the read that is denied above; the action's kind alone keeps these out
    // of the check.
    for (const char* kind : {"git", "egress", "mcp"}) EXPECT_FALSE(check(file_action(key, "read", kind), block)) << kind;
    // The flag's value counts, not its presence: true skips the action, false leaves it checked.
    EXPECT_FALSE(check(file_action(key, "read", "file", Detail{{"heredoc_data", true}}), block));
    EXPECT_TRUE(check(file_action(key, "read", "file", Detail{{"heredoc_data", false}}), block));
    Action without_path("file", "file:x", "read");
    EXPECT_FALSE(check(without_path, block));
    // With no entries configured, even a path that was denied before gives nothing.
    EXPECT_FALSE(check(file_action(key, "read"), Config{}));
}

TEST_F(ProjectFixture, RuleOrderAndRanks) {
    const std::string key = app + "/secrets/key.pem";
    const config::ProtectedPath asking("secrets", "ask", "first");
    const config::ProtectedPath blocking("secrets/key.pem", "block", "second");
    // Both entries cover the key. The first would ask and the second denies, so the higher
    // decision wins although it stands later in the list.
    EXPECT_EQ(check(file_action(key, "read"), entries({asking, blocking}))->reason, "second");
    const config::ProtectedPath blocking_folder("secrets", "block", "first");
    const config::ProtectedPath blocking_key("secrets/key.pem", "block", "second");
    // Equal decisions do not replace each other, so the earlier entry and its reason stay. The ask
    // pair below keeps the same rule.
    EXPECT_EQ(check(file_action(key, "read"), entries({blocking_folder, blocking_key}))->reason, "first");
    const config::ProtectedPath asking_key("secrets/key.pem", "ask", "second");
    EXPECT_EQ(check(file_action(key, "read"), entries({asking, asking_key}))->reason, "first");
}

TEST_F(ProjectFixture, LinksAreCheckedAtTheirRealPlace) {
    // By name, app/cfg matches no entry. It is found through its target, app/secrets/public, and
    // the hit reports that real path instead of the link.
    fs::create_directory_symlink(app + "/secrets/public", app + "/cfg");
    const auto hit = check(file_action(app + "/cfg", "read"), block);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->path, app + "/secrets/public");
    // The real path the action recorded comes before the local one.
    const auto recorded = check(file_action(app + "/other", "read", "file", Detail{{"real", app + "/secrets/x"}}), block);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->path, app + "/secrets/x");
    // Both arguments are the same path and it appears once, followed by the place it resolves to.
    EXPECT_EQ(candidates(app + "/cfg", app + "/cfg"), std::vector<std::string>({app + "/cfg", app + "/secrets/public"}));
    // Drive paths gain no resolved form here, so the two given paths come back in their order.
    EXPECT_EQ(candidates("C:/x/y", "C:/z"), std::vector<std::string>({"C:/x/y", "C:/z"}));
}

TEST_F(ProjectFixture, WildcardDeletes) {
    // With key.pem from SetUp this makes 61 matching files. The expansion holds exactly
    // MAX_EXPANSIONS paths, and filling that list does not count as a cut walk.
    for (int k = 0; k < 60; ++k) test_support::write_file(app + "/secrets/f" + std::to_string(k) + ".pem", "");
    const Expansion expansion = expand(app + "/secrets/*.pem");
    EXPECT_EQ(expansion.paths.size(), MAX_EXPANSIONS);
    EXPECT_FALSE(expansion.cut);
    const auto hit = check(file_action(app + "/secrets/*.pem", "delete"), block);
    ASSERT_TRUE(hit);
    // Folder order is not fixed, so which file is reported may vary. The test asks only for a
    // found file in place of the pattern.
    EXPECT_TRUE(hit->path.ends_with(".pem") && hit->path.find('*') == std::string::npos) << hit->path;
    // Nothing matches: the pattern path itself is checked, and the entry covers it.
    const auto none = check(file_action(app + "/secrets/*.nothing", "delete"), block);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->path, app + "/secrets/*.nothing");
    // A pattern above the entry reaches into it through the folders it names.
    const auto above = check(file_action(app + "/*", "delete"), block);
    ASSERT_TRUE(above);
    EXPECT_EQ(above->path, app + "/secrets");
    EXPECT_FALSE(above->inside);
}

TEST_F(ProjectFixture, ExpansionRules) {
    // The .pem file lies two folders below src, so "**" has to span several levels, and a twin
    // under .hidden shows what the walk leaves out.
    fs::create_directories(app + "/src/deep/er");
    fs::create_directories(app + "/.hidden/inner");
    test_support::write_file(app + "/src/deep/er/a.pem", "");
    test_support::write_file(app + "/.hidden/inner/b.pem", "");
    test_support::write_file(app + "/.env", "");
    // Directory iteration has no fixed order, so both sides are sorted before they are compared.
    auto sorted = [](std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_EQ(sorted(expand(app + "/*").paths),
              sorted({app + "/notes.txt", app + "/secrets", app + "/src"}));  // hidden names need a leading "."
    // The "." and ".." entries are not among the results, though the pattern would fit them.
    EXPECT_EQ(sorted(expand(app + "/.*").paths), sorted({app + "/.env", app + "/.hidden"}));
    // "**" spans any number of folders, none included, and never enters hidden ones.
    EXPECT_EQ(sorted(expand(app + "/**/*.pem").paths), sorted({app + "/secrets/key.pem", app + "/src/deep/er/a.pem"}));
    // A closing "**" gives the starting folder as well as the folders and files below it.
    EXPECT_EQ(sorted(expand(app + "/src/**").paths),
              sorted({app + "/src", app + "/src/deep", app + "/src/deep/er", app + "/src/deep/er/a.pem"}));
    EXPECT_EQ(expand(app + "/s[eo]crets/key.pem").paths, std::vector<std::string>({app + "/secrets/key.pem"}));
    // src/deep fits the first star but holds no "missing". With no match the pattern comes back
    // unchanged as the single path, so a caller still has something to check.
    EXPECT_EQ(expand(app + "/src/*/missing/*").paths, std::vector<std::string>({app + "/src/*/missing/*"}));
    EXPECT_EQ(expand(app + "/plain").paths, std::vector<std::string>({app + "/plain"}));
    // A drive path is handed back as written, not walked.
    EXPECT_EQ(expand("C:/x/*").paths, std::vector<std::string>({"C:/x/*"}));
}

TEST_F(ProjectFixture, ACutWalkStillReachesThroughItsFolder) {
    fs::create_directories(app + "/big");
    for (int k = 0; k < 30; ++k) test_support::write_file(app + "/big/f" + std::to_string(k), "");
    // The second argument limits how many entries the walk may read. big holds 30 files, so 10
    // ends it early.
    const Expansion cut = expand(app + "/big/*/zz*", 10);
    EXPECT_TRUE(cut.cut);
    // No zz* was found before the cut. The unread rest could hold one, so big, the literal folder
    // ahead of the first wildcard, stands in for it.
    EXPECT_EQ(cut.paths, std::vector<std::string>({app + "/big"}));
    // The same pattern with room for the whole walk: the files in big are no folders, nothing
    // matches, and the pattern itself is returned.
    const Expansion whole = expand(app + "/big/*/zz*", 100);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.paths, std::vector<std::string>({app + "/big/*/zz*"}));

    // Found paths come first, then the literal leading folder.
    fs::create_directories(app + "/tree");
    test_support::write_file(app + "/tree/zz0", "");
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        fs::create_directories(app + "/tree/" + name);
        for (int k = 0; k < 10; ++k) test_support::write_file(app + "/tree/" + name + "/f" + std::to_string(k), "");
    }
    // tree holds 6 entries of its own and 50 below them, so a limit of 20 reaches zz0 but not the
    // end.
    const Expansion some = expand(app + "/tree/**/zz*", 20);
    EXPECT_TRUE(some.cut);
    EXPECT_EQ(some.paths, std::vector<std::string>({app + "/tree/zz0", app + "/tree"}));

    // A delete through the unread part meets the entry below that folder.
    const auto compiled = compile_rules(entries({config::ProtectedPath("big/f7", "block")}), app, USER_HOME);
    // The last path of the cut walk is app/big, a folder above the entry big/f7. That makes the
    // hit an inside one.
    const auto hit = check_one(candidates(cut.paths.back()), "delete", *compiled, is_folder);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->inside);
    EXPECT_EQ(hit->path, app + "/big");
}

TEST(CheckAction, WildcardDeleteOverTheWholeDisk) {
    // The walk of "/" stops at the entry cap, and the root itself is reached.
    const Config cfg = entries({config::ProtectedPath("secrets", "block")});
    // The literal part ahead of the first wildcard is just "/", so a cut walk has to fall back on
    // the root.
    const Action remove = file_action("/**/zz-no-match*", "delete");
    // The last argument is the entry limit for the walk. The test reads the machine's own disk and
    // relies on it holding more than 200 entries.
    const auto hit = check_action(remove, cfg, "/home/dev/proj", USER_HOME, 200);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->decision, "deny");
    EXPECT_TRUE(hit->inside);
    EXPECT_TRUE(hit->message().ends_with("is inside /")) << hit->message();
    const Expansion walked = expand("/**/zz-no-match*", 200);
    EXPECT_TRUE(walked.cut);
    EXPECT_EQ(walked.paths.back(), "/");
}

}  // namespace
}  // namespace quelt_local::protect
