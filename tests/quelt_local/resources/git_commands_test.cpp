/*
 * Checks which actions a git command line is turned into. A command is split into words, its
 * leading "git" is dropped, and git_actions reads the rest against a Context that points into a
 * temporary folder. That folder starts with a hand-written .git holding a HEAD and a config, so
 * each test decides which branch and remotes are seen. Tests that rewrite the config or add refs
 * between runs depend on their order, since a run sees what is on disk at that moment.
 */
#include "quelt_local/resources/git_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/lexer.h"
#include "test_support/helpers.h"

namespace quelt_local::resources {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;
using test_support::write_file;

// The words after "git" of a command line written plainly.
std::vector<std::string> words(const std::string& command) {
    // git_actions expects the words after the program name, so "git push origin main" becomes
    // push, origin, main. The empty check must come first, because tokens[0] on an empty vector is
    // undefined.
    std::vector<std::string> tokens = lex(command);
    if (!tokens.empty() && tokens[0] == "git") tokens.erase(tokens.begin());
    return tokens;
}

class GitCommands : public ::testing::Test {
protected:
    GitCommands() {
        // A repository whose origin names host h and path acme/app, on branch main.
        write("repo/.git/HEAD", "ref: refs/heads/main\n");
        // The capital H and the .git ending matter: expected addresses read git:h/acme/app, so the
        // push tests also cover lower-casing the host and cutting the suffix.
        write("repo/.git/config",
              "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://H/acme/app.git\n");
        fs::create_directories(folder.path() / "repo/src");
        fs::create_directories(folder.path() / "home");
        fs::create_directories(folder.path() / "outside");
    }
    std::string at(const std::string& relative) const { return (folder.path() / relative).string(); }
    void write(const std::string& relative, const std::string& content) const {
        write_file(folder.path() / relative, content);
    }
    Context in(const std::string& relative) const { return Context("devbox", at(relative), at("home")); }
    std::vector<Action> run(const std::string& command, const std::string& where = "repo") const {
        return git_actions(words(command), in(where));
    }
    std::string file_address(const std::string& relative) const { return file_resource("devbox", at(relative)); }

    TemporaryFolder folder;
};

// The expected action for a subcommand without a more specific reading: `native` is "git" and the
// subcommand, `path` the folder it works in.
Action exec(std::string resource, std::string native, std::string path) {
    return Action("exec", std::move(resource), "execute", std::move(native), std::move(path));
}

// A push names a remote branch and no local file, so the path is nullopt. A missing `detail` key
// and a false one are told apart.
Action push(std::string resource, std::optional<std::string> host, Detail detail) {
    return Action("git", std::move(resource), "write", "git push", std::nullopt, std::move(host), std::move(detail));
}

// Options before the subcommand must be stepped over together with their values, or a value would
// be taken for the subcommand. The subcommand's own spelling is kept, so Status gives "git
// Status".
TEST_F(GitCommands, GlobalOptions) {
    // No subcommand is left in these four lines, so nothing is reported; the -C even lacks its
    // value.
    EXPECT_TRUE(run("git").empty());
    EXPECT_TRUE(run("git --no-pager").empty());
    EXPECT_TRUE(run("git -C").empty());
    EXPECT_TRUE(run("git -c core.pager=cat").empty());

    EXPECT_EQ(run("git -C ../outside status"),
              (std::vector<Action>{exec(file_address("outside"), "git status", at("outside"))}));
    // Each -C is resolved against the working folder; the last one counts.
    EXPECT_EQ(run("git -C ../nowhere -C ../outside Status", "repo/src"),
              (std::vector<Action>{exec(file_address("repo/outside"), "git Status", at("repo/outside"))}));
    EXPECT_EQ(run("git -c core.pager=cat log"),
              (std::vector<Action>{exec(file_address("repo"), "git log", at("repo"))}));
    // --git-dir and --work-tree take their value after "=" or as the next word, and neither
    // changes the reported folder.
    EXPECT_EQ(run("git --git-dir=x log"), (std::vector<Action>{exec(file_address("repo"), "git log", at("repo"))}));
    EXPECT_EQ(run("git --git-dir x --work-tree y log"),
              (std::vector<Action>{exec(file_address("repo"), "git log", at("repo"))}));

    // An empty working folder: the root address and an empty path.
    const std::vector<Action> rootless = git_actions({"status"}, Context("devbox", "", at("home")));
    // git_actions is called directly because at() puts the temporary folder in front, so run()
    // cannot pass an empty working folder.
    EXPECT_EQ(rootless, (std::vector<Action>{exec("file:devbox", "git status", "")}));
}

TEST_F(GitCommands, PushNamesTheExactBranchWithItsMarks) {
    const std::vector<Action> forced = run("git push --force origin main");
    ASSERT_EQ(forced.size(), 1u);
    // The lease key is present and false: a push forced without a lease says so, while an unforced
    // push has no such key.
    EXPECT_EQ(forced[0], push("git:h/acme/app/main", "h", {{"force", true}, {"remote", "origin"}, {"lease", false}}));
    EXPECT_EQ(forced[0].detail.repr(), "{'force': True, 'remote': 'origin', 'lease': False}");

    struct Case {
        std::string command;
        bool force;
        std::optional<bool> lease;  // absent: no lease key
    };
    // The lease key appears exactly where force is true. --force-if-includes alone forces nothing,
    // but beside -f it makes lease true. A leading + or an empty source forces as an option does,
    // and --mirror does too. Shortened options are matched to the full name: --force-w is
    // --force-with-lease, while --follow-tags stays an option of its own.
    const std::vector<Case> cases = {
        {"git push origin +main", true, false},
        {"git push --force-with-lease origin main", true, true},
        {"git push --force-with-lease=main:abc origin main", true, true},
        {"git push --force-if-includes origin main", false, std::nullopt},
        {"git push -f --force-if-includes origin main", true, true},
        {"git push -d origin main", true, false},
        {"git push origin :main", true, false},  // deletes the branch, like -d
        {"git push origin main", false, std::nullopt},
        // Every spelling git takes: single letters in a cluster, long options shortened.
        {"git push -fu origin main", true, false},
        {"git push -uf origin main", true, false},
        {"git push -vd origin main", true, false},
        {"git push -o ci.skip origin main", false, std::nullopt},
        {"git push -of origin main", false, std::nullopt},  // "f" is the value of -o
        {"git push --forc origin main", true, false},
        {"git push --force-w origin main", true, true},
        {"git push --mir origin main", true, false},
        {"git push --follow-tags origin main", false, std::nullopt},
        {"git push origin -- +main", true, false},
    };
    for (const Case& item : cases) {
        const std::vector<Action> actions = run(item.command);
        ASSERT_EQ(actions.size(), 1u) << item.command;
        // The branch is main in each case, so neither a "+" or ":" nor an option's value may end
        // up in the address.
        EXPECT_EQ(actions[0].resource, "git:h/acme/app/main") << item.command;
        EXPECT_EQ(actions[0].detail.flag("force"), item.force) << item.command;
        EXPECT_EQ(actions[0].detail.flag("lease"), item.lease) << item.command;
        EXPECT_FALSE(actions[0].detail.contains("bare")) << item.command;
    }
}

TEST_F(GitCommands, PushRefspecsGiveTheirDestinationBranches) {
    // Resources come back in command order with duplicates kept, so naming main twice must give
    // two actions.
    auto resources = [&](const std::string& command) {
        std::vector<std::string> out;
        for (const Action& action : run(command)) out.push_back(action.resource);
        return out;
    };
    // The destination after the colon counts, with refs/heads/ cut off and the slash inside
    // feature/x kept.
    EXPECT_EQ(resources("git push origin HEAD:refs/heads/feature/x"),
              (std::vector<std::string>{"git:h/acme/app/feature/x"}));
    EXPECT_EQ(resources("git push origin HEAD"), (std::vector<std::string>{"git:h/acme/app/main"}));
    EXPECT_EQ(resources("git push origin @ dev"),
              (std::vector<std::string>{"git:h/acme/app/main", "git:h/acme/app/dev"}));
    EXPECT_EQ(resources("git push origin main main"),
              (std::vector<std::string>{"git:h/acme/app/main", "git:h/acme/app/main"}));
    // A refspec ending in ":" names no branch; the bare-push rules then apply
    // (no upstream here, so no branch can be told), but the push is not bare.
    const std::vector<Action> open_ended = run("git push origin main:");
    ASSERT_EQ(open_ended.size(), 1u);
    EXPECT_EQ(open_ended[0].resource, "git:h/acme/app/*");
    EXPECT_FALSE(open_ended[0].detail.contains("bare"));
    // Values of push options are no refspecs.
    EXPECT_EQ(resources("git push -o ci.skip origin main"), (std::vector<std::string>{"git:h/acme/app/main"}));
}

TEST_F(GitCommands, BarePushes) {
    // --tags names no refspec, so the push counts as bare; with no upstream configured the branch
    // becomes "*".
    std::vector<Action> tags = run("git push --tags");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0], push("git:h/acme/app/*", "h", {{"force", false}, {"remote", "origin"}, {"bare", true}}));

    // Upstream configured: the bare push goes to it.
    write("repo/.git/config",
          "[remote \"origin\"]\n\turl = https://H/acme/app.git\n[remote \"fork\"]\n\turl = git@f.example:me/app\n"
          "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n[remote]\n\tpushDefault = fork\n");
    EXPECT_EQ(run("git push"),
              (std::vector<Action>{push("git:f.example/me/app/main", "f.example",
                                        {{"force", false}, {"remote", "fork"}, {"bare", true}})}));
    // A remote named on the command line wins.
    EXPECT_EQ(run("git push origin")[0].resource, "git:h/acme/app/main");

    // Matching pushes send the branches the remote already tracks.
    write("repo/.git/config", "[remote \"origin\"]\n\turl = https://H/acme/app.git\n[push]\n\tdefault = MATCHING\n");
    // The value is matched without regard to case. No refs exist yet, so no branch can match and
    // "*" is reported; this line must stay before the writes below.
    EXPECT_EQ(run("git push")[0].resource, "git:h/acme/app/*");
    write("repo/.git/refs/heads/main", "1\n");
    write("repo/.git/refs/heads/dev", "1\n");
    // wip has no counterpart under refs/remotes/origin, so a matching push leaves it out and --all
    // takes it in.
    write("repo/.git/refs/heads/wip", "1\n");
    write("repo/.git/refs/remotes/origin/main", "1\n");
    write("repo/.git/refs/remotes/origin/dev", "1\n");
    std::vector<std::string> matched;
    for (const Action& action : run("git push")) matched.push_back(action.resource);
    EXPECT_EQ(matched, (std::vector<std::string>{"git:h/acme/app/dev", "git:h/acme/app/main"}));
    // --all sends every local branch.
    EXPECT_EQ(run("git push --all origin").size(), 3u);

    // A branch switched to earlier in the command line is the one pushed.
    write("repo/.git/config", "[remote \"origin\"]\n\turl = https://H/acme/app.git\n[push]\n\tdefault = current\n");
    // HEAD still says main, so topic can only come from the switch. It holds until the end of the
    // test, and a later run() here would see it too.
    ScopedSwitchedBranch switched(SwitchTarget{at("repo/.git"), "topic"});
    EXPECT_EQ(run("git push")[0].resource, "git:h/acme/app/topic");
}

TEST_F(GitCommands, PushOutsideARepositoryAndToUrls) {
    const std::vector<Action> outside = run("git push upstream main", "outside");
    // The temporary folder may lie inside some repository whose config could define upstream, so
    // the result is fixed only without one. The remote's name then replaces host and path.
    if (!repo_root(at("outside"))) {
        EXPECT_EQ(outside, (std::vector<Action>{push("git:upstream/main", std::nullopt,
                                                     {{"force", false}, {"remote", "upstream"}})}));
    }
    // The address uses the parsed URL, but the remote detail keeps it as typed, capital H
    // included.
    EXPECT_EQ(run("git push git@H:acme/app.git main", "outside"),
              (std::vector<Action>{push("git:h/acme/app/main", "h",
                                        {{"force", false}, {"remote", "git@H:acme/app.git"}})}));
    EXPECT_EQ(run("git push https://h:8443/acme/app main")[0].resource, "git:h/acme/app/main");
    // A remote whose URL is no git remote is named by its name.
    write("repo/.git/config", "[remote \"origin\"]\n\turl = /srv/app.git\n");
    EXPECT_EQ(run("git push origin main")[0].resource, "git:origin/main");
}

TEST_F(GitCommands, UrlReadingSubcommands) {
    // No URL stands on these command lines; origin is a configured name and gives no egress action
    // although its config has a URL.
    EXPECT_TRUE(run("git fetch").empty());
    EXPECT_TRUE(run("git pull origin main").empty());
    Action cloned("file", file_address("repo/dir"), "write", "git clone", at("repo/dir"));
    cloned.detail = {{"recursive", true}};
    EXPECT_EQ(run("git clone https://Forge.example:8443/acme/app.git dir"),
              (std::vector<Action>{
                  Action("egress", "http:forge.example", "read", "git clone", std::nullopt, "forge.example"), cloned}));
    const std::vector<Action> both = run("git fetch git@a.example:x/y https://b.example/z /local/path");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].resource, "http:a.example");
    EXPECT_EQ(both[1].resource, "http:b.example");
    EXPECT_EQ(both[1].native, "git fetch");
    EXPECT_TRUE(run("git ls-remote file:///srv/x").empty());
}

TEST_F(GitCommands, CloneAndInitWriteTheFolderOfTheNewRepository) {
    // Without a folder operand the name comes from the source: app.git/ gives app. Values of
    // options such as -b and --depth are not operands, or main would be taken for the source. With
    // --separate-git-dir the last action is the store and not the work tree.
    const struct {
        std::string command;
        std::string written;  // relative to the test folder
    } cases[] = {
        {"git clone https://h.example/acme/app.git", "repo/app"},
        {"git clone git@h.example:acme/app.git/", "repo/app"},
        {"git clone -b main --depth 1 /srv/app.bundle ../copy", "copy"},
        {"git -C .. clone x made", "made"},
        {"git clone --origin up x ../other", "other"},
        {"git init", "repo"},
        {"git init -b main ../fresh", "fresh"},
        {"git -C ../wt init .", "wt"},
        // The repository's store made apart from its work tree, and a new work tree of a repository.
        {"git init --separate-git-dir ../store x", "store"},
        {"git clone x y --separate-git-dir=../store", "store"},
        {"git worktree add ../wt", "wt"},
        {"git worktree add -b topic --lock ../wt main", "wt"},
        {"git archive -o ../out.tar HEAD", "out.tar"},
        {"git archive --output=../out.zip HEAD", "out.zip"},
        // A file git mv moves to, the last operand.
        {"git mv notes.txt ../moved.txt", "moved.txt"},
        {"git mv -f -k a b ../kept", "kept"},
    };
    for (const auto& test : cases) {
        const std::vector<Action> actions = run(test.command);
        // back() on an empty vector is undefined, so an empty result must stop the test. A clone
        // from a host puts its egress action first, hence the look at the last one.
        ASSERT_FALSE(actions.empty()) << test.command;
        EXPECT_EQ(actions.back().resource, file_address(test.written)) << test.command;
        EXPECT_EQ(actions.back().verb, "write") << test.command;
    }
}

TEST_F(GitCommands, FolderActions) {
    Action removal("file", file_address("wt"), "delete", "git worktree remove", at("wt"));
    // --force adds both destructive and force; without it only recursive is left, as the check
    // after next shows.
    removal.detail = {{"recursive", true}, {"destructive", true}, {"force", true}};
    EXPECT_EQ(run("git worktree remove --force ../wt"), std::vector<Action>{removal});
    EXPECT_EQ(run("git worktree remove ../wt")[0].detail, (Detail{{"recursive", true}}));
    EXPECT_EQ(run("git worktree remove"),
              (std::vector<Action>{exec(file_address("repo"), "git worktree", at("repo"))}));
    EXPECT_EQ(run("git worktree prune")[0].native, "git worktree");

    Action reset("file", file_address("repo"), "delete", "git reset --hard", at("repo"));
    reset.detail = {{"recursive", true}, {"destructive", true}};
    EXPECT_EQ(run("git reset --hard HEAD~1"), std::vector<Action>{reset});
    EXPECT_EQ(run("git reset HEAD~1")[0].kind, "exec");

    // -n alone deletes nothing. An f anywhere in a cluster counts, as in -fdx and -xf.
    EXPECT_EQ(run("git clean -n")[0].kind, "exec");
    for (const std::string command : {"git clean -fdx", "git clean --force", "git clean -xf"}) {
        const std::vector<Action> actions = run(command);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].verb, "delete") << command;
        EXPECT_EQ(actions[0].native, "git clean") << command;
        EXPECT_TRUE(actions[0].detail.is_set("destructive")) << command;
    }

    Action checkout("file", file_address("repo"), "write", "git checkout .", at("repo"));
    checkout.detail = {{"destructive", true}};
    EXPECT_EQ(run("git checkout ."), std::vector<Action>{checkout});
    EXPECT_EQ(run("git checkout -- ."), std::vector<Action>{checkout});
    EXPECT_EQ(run("git checkout -- file.txt")[0].kind, "exec");
}

TEST_F(GitCommands, RestoreOfTheWholeTreeIsDestructiveLikeCheckout) {
    // `native` is "git restore ." for each spelling of the path, so ./, :/, .. and an absolute
    // path give the same text; only the folder differs.
    auto restore = [&](const std::string& folder) {
        Action action("file", file_address(folder), "write", "git restore .", at(folder));
        action.detail = {{"destructive", true}};
        return std::vector<Action>{action};
    };
    EXPECT_EQ(run("git restore ."), restore("repo"));
    EXPECT_EQ(run("git restore --source=HEAD~2 -- ./"), restore("repo"));
    EXPECT_EQ(run("git restore -s main ."), restore("repo"));
    EXPECT_EQ(run("git restore --staged --worktree ."), restore("repo"));
    // The top of the work tree, from a folder below it.
    EXPECT_EQ(run("git restore :/", "repo/src"), restore("repo"));
    EXPECT_EQ(run("git restore ..", "repo/src"), restore("repo"));
    EXPECT_EQ(run("git restore " + at("repo"), "repo/src"), restore("repo"));
    // A dot means the working folder, so from repo/src the action covers src and not the whole
    // work tree.
    EXPECT_EQ(run("git restore .", "repo/src"), restore("repo/src"));

    // Particular files, or only the index: an exec action.
    for (const std::string command : {"git restore file.txt", "git restore --staged .", "git restore -S :/",
                                      "git restore -s .", "git restore"}) {
        // In "git restore -s ." the dot is the value of -s, so no path is left.
        const std::vector<Action> actions = run(command);
        ASSERT_EQ(actions.size(), 1u) << command;
        EXPECT_EQ(actions[0], exec(file_address("repo"), "git restore", at("repo"))) << command;
    }
}

TEST_F(GitCommands, AddOfEverythingReadsTheCredentialFilesItStages) {
    // Of these four files two must be reported; .env.example and src/app.py are near misses that
    // must stay out.
    write("repo/.env", "TOKEN=x\n");
    write("repo/config/credentials.json", "{}\n");
    write("repo/.env.example", "TOKEN=\n");
    write("repo/src/app.py", "print(1)\n");

    // -A covers the whole work tree even from repo/src, so files above that folder are found. The
    // exec action comes first, then the files.
    const std::vector<Action> actions = run("git add -A", "repo/src");
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0], exec(file_address("repo/src"), "git add", at("repo/src")));
    Action env("file", file_address("repo/.env"), "read", "git add", at("repo/.env"));
    env.detail = {{"staged", true}};
    EXPECT_EQ(actions[1], env);
    EXPECT_EQ(actions[2].path, at("repo/config/credentials.json"));
    EXPECT_TRUE(actions[2].detail.is_set("staged"));

    // ":!.env" excludes that file, leaving the exec action and credentials.json.
    EXPECT_EQ(run("git add --all :!.env").size(), 2u);
    EXPECT_EQ(run("git add .").size(), 3u);
    EXPECT_EQ(run("git add src/app.py"),
              (std::vector<Action>{exec(file_address("repo"), "git add", at("repo"))}));
}

}  // namespace
}  // namespace quelt_local::resources
