// The session state probe: git counts and branch on real temporary
// repositories, the branch read from a repository's files, development
// servers from lsof and ps listings, and the time zone.
#include "quelt_local/session_state/session_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "contracts/event_checks.h"
#include "support/json.h"
#include "support/process.h"
#include "test_support/git.h"
#include "test_support/helpers.h"

namespace quelt_local::session_state {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;
using test_support::write_file;
using test_support::git;

// A repository on branch main with two commits and no remote.
void make_repository(const fs::path& folder) {
    // The branch is named here because git's default name depends on the user's configuration, and
    // the tests expect main.
    git(folder, {"init", "-q", "-b", "main"});
    write_file(folder / "a.txt", "a\n");
    write_file(folder / "b.txt", "b\n");
    git(folder, {"add", "."});
    git(folder, {"commit", "-q", "-m", "one"});
    write_file(folder / "c.txt", "c\n");
    git(folder, {"add", "."});
    git(folder, {"commit", "-q", "-m", "two"});
}

// A runner that answers from a table keyed by the command's words after the
// safe git start ("rev-parse --show-toplevel", "lsof -nP ...").
Runner table_runner(std::map<std::string, std::optional<std::string>> answers) {
    // The runner owns its table, so it stays usable after table_runner() has returned.
    return [answers = std::move(answers)](const std::vector<std::string>& argv,
                                          const std::optional<std::string>&) -> std::optional<std::string> {
        // A git command starts with four words that are left out of the key: git itself and three
        // more. Other programs keep their name in the key.
        std::size_t first = argv.front() == "git" ? 4 : 0;
        std::string key;
        for (std::size_t index = first; index < argv.size(); ++index) key += (key.empty() ? "" : " ") + argv[index];
        // The map is sorted, so of two prefixes that both fit, the shorter one answers. Keep
        // prefixes distinct, as with the two rev-list entries below.
        for (const auto& [prefix, answer] : answers)
            if (key.starts_with(prefix)) return answer;
        // A command not in the table looks the same as one whose answer is empty in the table: the
        // probe gets no output.
        return std::nullopt;
    };
}

TEST(SessionState, TheProbeCountsChangesNamesTheBranchAndCountsUnpushedCommits) {
    TemporaryFolder folder;
    // git prints the top of a work tree with links resolved, and a temporary folder can lie behind
    // a link, so the test uses the resolved path from the start.
    const fs::path repository = fs::canonical(folder.path());
    make_repository(repository);
    write_file(repository / "a.txt", "changed\n");
    write_file(repository / "b.txt", "changed\n");
    // An untracked file counts too: two changed files and this one make the 3 below.
    write_file(repository / "new.txt", "new\n");
    // Without a remote nothing can be pushed, so nothing counts as not pushed.
    EXPECT_EQ(git_state(repository.string()), (support::Json{{"uncommitted", 3}, {"branch", "main"}}));
    // The remote's folder does not exist and nothing was fetched from it, so no remote branch is
    // known and both commits count as unpushed.
    git(repository, {"remote", "add", "origin", (repository / "nowhere").string()});
    const support::Json state = git_state(repository.string());
    EXPECT_EQ(state, (support::Json{{"uncommitted", 3}, {"branch", "main"}, {"unpushed", 2}}));
    // head_branch() reads the repository's files instead of asking git, and the two have to agree.
    EXPECT_EQ(head_branch((repository).string()), "main");

    const std::optional<support::Json> record = read(repository.string());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["uncommitted"], 3);
    EXPECT_NO_THROW(contracts::check_session_state(*record));

    // A detached HEAD keeps the counts but names no branch.
    git(repository, {"checkout", "-q", "--detach"});
    const support::Json detached = git_state(repository.string());
    EXPECT_FALSE(detached.contains("branch"));
    // Detaching stays on the same commit, so the same two commits are still unpushed.
    EXPECT_EQ(detached["unpushed"], 2);
    EXPECT_FALSE(head_branch(repository.string()).has_value());
}

TEST(SessionState, AFilterOrIncludeInTheRepositoryConfigSkipsTheStatusRun) {
    TemporaryFolder folder;
    const fs::path repository = fs::canonical(folder.path());
    make_repository(repository);
    // The clean filter configured below creates this file when it runs, so its absence shows that
    // the probe started no command from the repository's configuration.
    const fs::path marker = repository / "ran";
    // git can run a clean filter when it compares changed files for a status, so the attribute,
    // the config entry and the changed a.txt together set up that run.
    write_file(repository / ".gitattributes", "*.txt filter=x\n");
    git(repository, {"config", "filter.x.clean", "touch " + marker.string() + "; cat"});
    write_file(repository / "a.txt", "changed\n");
    const support::Json state = git_state(repository.string());
    // The key is left out and not set to 0, because 0 would claim that the work tree has no
    // changes.
    EXPECT_FALSE(state.contains("uncommitted"));
    // Naming the branch does not need file contents, so it is still answered.
    EXPECT_EQ(state["branch"], "main");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(SessionState, GitMustConfirmTheRootAsTheTopOfAWorkTree) {
    TemporaryFolder folder;
    const fs::path repository = fs::canonical(folder.path());
    make_repository(repository);
    fs::create_directories(repository / "sub");
    // The folder lies in a work tree but is not its top, so it gets no keys instead of those of
    // the repository around it.
    EXPECT_EQ(git_state((repository / "sub").string()), support::Json::object());
    // A ".git" that git refuses gives no git keys; the branch reader fails too.
    TemporaryFolder other;
    // A .git file has to hold a line that starts with "gitdir:", and this one does not.
    write_file(other.path() / ".git", "not a pointer\n");
    EXPECT_EQ(git_state(other.path().string()), support::Json::object());
    EXPECT_FALSE(head_branch(other.path().string()).has_value());
}

TEST(SessionState, TheAnswersOfGitAreCheckedBeforeTheyAreKept) {
    TemporaryFolder folder;
    // An empty .git folder is all there is on disk; the git answers come from the table.
    fs::create_directories(folder.path() / ".git");
    const std::string root = fs::canonical(folder.path()).string();
    auto state_of = [&](std::optional<std::string> status, std::optional<std::string> branch,
                        std::optional<std::string> upstream, std::optional<std::string> remotes) {
        return git_state(root, table_runner({{"rev-parse", root + "\n"},
                                             {"status", status},
                                             {"symbolic-ref", branch},
                                             {"rev-list --count @{upstream}", upstream},
                                             {"remote", "origin\n"},
                                             {"rev-list --count HEAD --not", remotes}}));
    };
    // Blank lines in the status do not count, which leaves 3. The upstream count 2 is used and the
    // 9 from the remotes is ignored.
    EXPECT_EQ(state_of("M a\n\n?? b\nM c\n\n", "main\n", "2\n", "9\n"),
              (support::Json{{"uncommitted", 3}, {"branch", "main"}, {"unpushed", 2}}));
    // An empty status is a real answer and gives 0, unlike a missing one, which gives no key.
    // Without an upstream the count against the remotes is used, and a name of 200 characters is
    // still kept.
    EXPECT_EQ(state_of("", std::string(200, 'b'), std::nullopt, "5"),
              (support::Json{{"uncommitted", 0}, {"branch", std::string(200, 'b')}, {"unpushed", 5}}));
    // One character more and the branch is dropped. An upstream answer that is not a number gives
    // no count at all: the 7 does not replace it.
    EXPECT_EQ(state_of(std::nullopt, std::string(201, 'b'), "x1", "7"), support::Json::object());
    // HEAD is not taken as the name of a branch, and neither is a name with a control character
    // such as the tab below.
    EXPECT_EQ(state_of(std::nullopt, "HEAD", std::nullopt, std::nullopt), support::Json::object());
    EXPECT_EQ(state_of(std::nullopt, "a\tb", std::nullopt, std::nullopt), support::Json::object());
    // A branch the probe keeps but the contract refuses costs the whole record.
    const std::string separator = "a\u2028b";
    EXPECT_EQ(state_of(std::nullopt, separator, std::nullopt, std::nullopt)["branch"], separator);
}

TEST(SessionState, TheBranchIsReadFromTheRepositorysFiles) {
    TemporaryFolder folder;
    const fs::path root = folder.path();
    fs::create_directories(root / "real" / "git");
    fs::create_directories(root / "work" / "deep");
    // A relative pointer counts from the folder that holds the .git file: work/../real/git is
    // real/git.
    write_file(root / "work" / ".git", "gitdir: ../real/git\n");
    write_file(root / "real" / "git" / "HEAD", "ref: refs/heads/feature/x\n");
    // The search climbs from deep to work, follows the pointer and keeps all that comes after
    // refs/heads/, including the slash in the name.
    EXPECT_EQ(head_branch((root / "work" / "deep").string()), "feature/x");
    // The same limit of 200 characters as for git's own answer.
    write_file(root / "real" / "git" / "HEAD", "ref: refs/heads/" + std::string(201, 'b') + "\n");
    EXPECT_FALSE(head_branch((root / "work").string()).has_value());
    // A HEAD that holds a commit id instead of a ref is detached, so there is no branch to name.
    write_file(root / "real" / "git" / "HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    EXPECT_FALSE(head_branch((root / "work").string()).has_value());
    // The path is right but the "gitdir:" before it is missing, so it is not followed.
    write_file(root / "work" / ".git", "../real/git\n");
    EXPECT_FALSE(head_branch((root / "work").string()).has_value());
    // A named pipe where HEAD should be is never opened for reading.
    fs::remove(root / "work" / ".git");
    fs::create_directories(root / "work" / ".git");
    // Opening a pipe for reading waits for a writer, and none ever comes here, so a reader that
    // tried would hang the test.
    ASSERT_EQ(::mkfifo((root / "work" / ".git" / "HEAD").c_str(), 0600), 0);
    EXPECT_FALSE(head_branch((root / "work").string()).has_value());
    EXPECT_FALSE(head_branch("").has_value());
}

TEST(SessionState, ListeningSocketsComeFromLsofsFieldListing) {
    // A p line sets the process for the n lines after it. The IPv4 and IPv6 listeners share
    // process and port, so they give one pair.
    EXPECT_EQ(listening_pairs("p812\nf14\nn*:5173\nn[::1]:5173\n"),
              (std::vector<std::pair<std::int64_t, int>>{{812, 5173}}));
    // The first address comes before any process line. The others have port 0, ports above 65535
    // or no port at all.
    EXPECT_TRUE(listening_pairs("n*:80\np9\nn*:0\nn*:65536\nn*:123456\nnlocalhost\n").empty());
    EXPECT_EQ(listening_pairs("p1\nn*:80\np2\nn127.0.0.1:8080\n"),
              (std::vector<std::pair<std::int64_t, int>>{{1, 80}, {2, 8080}}));
}

TEST(SessionState, ServersCountWhenTheyRunInsideTheProject) {
    // The three listings are joined by process id: lsof gives the ports, the second lsof the
    // working folders and ps the command lines. Process 12 runs in /work/app2, which only shares
    // the first letters, and 13 is inside but is no known server.
    const Runner run = table_runner({
        {"lsof -nP", "p10\nn*:5173\np11\nn*:8000\np12\nn*:3000\np13\nn*:9999\n"},
        {"lsof -a -d cwd", "p10\nn/work/app\np11\nn/work/app/api\np12\nn/work/app2\np13\nn/work/app\n"},
        {"ps -o", "10 node /work/app/node_modules/.bin/vite\n11 /usr/bin/python3 -m http.server 8000\n"
                  "12 next-server\n13 make build\n"},
    });
    EXPECT_EQ(running("/work/app", run), support::parse_json(R"([{"name": "vite", "port": 5173},
                                                                  {"name": "python http.server", "port": 8000}])"));
    // When no command answers, the result is an empty list and not an error.
    EXPECT_EQ(running("/work/app", table_runner({})), support::Json::array());
}

TEST(SessionState, CommandLinesNameTheirDevelopmentServer) {
    // The specific tool wins over the runtime that starts it: node with a path to vite is vite,
    // while plain deno counts as node. Options may stand between kubectl and port-forward.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/usr/bin/python3 -m http.server 8000", "python http.server"},
        {"node /app/node_modules/.bin/vite", "vite"},
        {"uvicorn-worker app:main", "uvicorn"},
        {"redis-server *:6379", "redis"},
        {"com.docker.backend", "docker"},
        {"deno run main.ts", "node"},
        {"kubectl -n x port-forward svc/a 8080", "kubectl port-forward"},
        {"/opt/homebrew/bin/postgres -D /data", "postgres"},
        {"puma 6.4 (tcp://0.0.0.0:3000)", "puma"},
        {"node /app/node_modules/next/dist/server/next-server", "next"},
        {"make build", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [command, name] : cases) EXPECT_EQ(tool_name(command), name) << command;
}

TEST(SessionState, APathIsInsideItsRootOnly) {
    // The root has to end at a slash in the path, so a sibling folder whose name merely starts the
    // same is outside.
    EXPECT_FALSE(inside("/work/app2", "/work/app"));
    EXPECT_TRUE(inside("/work/app/src", "/work/app/"));
    EXPECT_TRUE(inside("/work/app", "/work/app"));
    // The root folder already ends in a slash, so it must hold without a second one being looked
    // for.
    EXPECT_TRUE(inside("/anything", "/"));
}

TEST(SessionState, TheTimeZoneComesFromTheVariableTheLinkOrTheFile) {
    TemporaryFolder folder;
    const std::string none = (folder.path() / "missing").string();
    // Passes the variable, the link and the file explicitly, so the machine's own time zone cannot
    // change the result.
    const auto zone = [&](const std::string& tz, const std::string& localtime, const std::string& file) {
        const std::map<std::string, std::string> env = {{"TZ", tz}};
        return local_tz(&env, localtime, file);
    };
    // The leading colon that TZ allows is dropped, and from a path only the part after zoneinfo/
    // is kept.
    EXPECT_EQ(zone(":Europe/Paris", none, none), "Europe/Paris");
    EXPECT_EQ(zone("/usr/share/zoneinfo/America/New_York", none, none), "America/New_York");
    EXPECT_EQ(zone("UTC", none, none), "UTC");
    // UTC is accepted but CET is refused, and with neither link nor file left there is no zone.
    EXPECT_EQ(zone("CET", none, none), std::nullopt);

    const fs::path timezone = folder.path() / "timezone";
    write_file(timezone, "Europe/Berlin\n");
    // A refused variable does not end the search; the file is asked next.
    EXPECT_EQ(zone("CET", none, timezone.string()), "Europe/Berlin");
    const fs::path zones = folder.path() / "zoneinfo";
    fs::create_directories(zones / "Asia");
    write_file(zones / "posixrules", "");
    write_file(zones / "Asia" / "Tokyo", "");
    const fs::path link = folder.path() / "localtime";
    fs::create_symlink(zones / "posixrules", link);
    EXPECT_EQ(zone("", link.string(), timezone.string()), "Europe/Berlin");  // refused: the file decides
    // A link cannot be created over an existing name, so the old one goes first.
    fs::remove(link);
    fs::create_symlink(zones / "Asia" / "Tokyo", link);
    // With a usable target the link wins over the file, which still says Europe/Berlin.
    EXPECT_EQ(zone("", link.string(), timezone.string()), "Asia/Tokyo");

    EXPECT_EQ(tz_ok("  Europe/Paris \n"), "Europe/Paris");
    // 64 characters are the longest name accepted, and tz_ok() itself does not ask for a slash.
    EXPECT_EQ(tz_ok(std::string(64, 'A')), std::string(64, 'A'));
    EXPECT_FALSE(tz_ok(std::string(65, 'A')).has_value());
    EXPECT_FALSE(tz_ok("LocalTime").has_value());
    // A name with .. in it could lead out of the zone folder when used as a path, so it is
    // refused.
    EXPECT_FALSE(tz_ok("Europe/../x").has_value());
}

TEST(SessionState, GitLooksForTheRepositoryInTheWorkingFolderOnly) {
    const auto ceiling = [](const std::optional<std::string>& cwd) {
        for (const std::string& variable : command_variables("git", cwd))
            if (variable.starts_with("GIT_CEILING_DIRECTORIES=")) return variable.substr(24);
        return std::string("(none)");
    };
    // git does not climb into a ceiling folder, so naming the parent limits the search to the
    // working folder itself. The slash at the end does not change which folder is the parent.
    EXPECT_EQ(ceiling(std::string("/work/app/")), "/work");
    EXPECT_EQ(ceiling(std::string("/work")), "/");
    // The root folder has no parent and names itself.
    EXPECT_EQ(ceiling(std::string("/")), "/");
    EXPECT_EQ(ceiling(std::nullopt), "(none)");
    const std::vector<std::string> ps = command_variables("ps", std::string("/work"));
    // The ceiling is given to git only. The other two go to ps as well: LC_ALL=C keeps the output
    // in one fixed form, and GIT_OPTIONAL_LOCKS=0 matters only to git.
    EXPECT_EQ(ps, (std::vector<std::string>{"GIT_OPTIONAL_LOCKS=0", "LC_ALL=C"}));
}

TEST(SessionState, AFolderOutsideEveryRepositoryGivesNoGitKeys) {
    TemporaryFolder folder;
    std::vector<std::string> asked;
    // Notes the program name of each command and answers nothing, so the test sees what was asked,
    // not just what came out.
    const Runner run = [&asked](const std::vector<std::string>& argv, const std::optional<std::string>&) {
        asked.push_back(argv.front());
        return std::optional<std::string>();
    };
    const std::optional<support::Json> record = read(folder.path().string(), run);
    // A record may still exist, because values such as the time zone do not depend on a
    // repository, so both outcomes are allowed.
    if (record) {
        EXPECT_FALSE(record->contains("uncommitted"));
        EXPECT_FALSE(record->contains("branch"));
    }
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "git"), 0);
#ifndef _WIN32
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "lsof"), 1);  // servers are looked for in the folder itself
#endif
    // The log is emptied first. For the root folder and for an empty path not one command may run,
    // not even lsof.
    asked.clear();
    read("/", run);
    read("", run);
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace quelt_local::session_state
