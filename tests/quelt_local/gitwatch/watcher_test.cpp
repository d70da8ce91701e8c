/*
 * Runs scan over real git repositories and a local SQLite store, then reads what it queued in
 * outbox and remembered in git_state. The first scan of a root only stores a baseline: branch,
 * commit and the size of each remote-tracking reflog. Later scans compare HEAD with it, read what
 * was added to the reflogs, and queue an event when a session was active in that root. Most tests
 * therefore follow one order: insert a session, scan once, change the repository, scan again. The
 * time is an argument, so limits of many minutes are tested without waiting.
 */
#include "quelt_local/gitwatch/watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/digest.h"
#include "support/json.h"
#include "support/process.h"
#include "support/text.h"
#include "test_support/git.h"
#include "test_support/helpers.h"

namespace quelt_local::gitwatch {
namespace {

namespace fs = std::filesystem;
using support::Json;

// Each made reflog line starts with OLD_ID, and NEW_ID is the default commit it moves to. The new
// id goes into the event id of a push, so lines that must give different events pass their own.
const std::string OLD_ID(40, '1');
const std::string NEW_ID(40, '2');

// The expected event id: SHA-256 over the sensor and the parts joined by 0x1F, 32 digits.
std::string expected_id(const std::vector<std::string>& parts) {
    // For {"r", "push"} the hashed text is "local-git", 0x1F, "r", 0x1F, "push". The separator
    // keeps {"ab", "c"} and {"a", "bc"} from giving the same id.
    std::string text = "local-git";
    for (const std::string& part : parts) text += "\x1f" + part;
    return support::sha256_hex(text).substr(0, 32);
}

std::string git_output(const fs::path& folder, const std::vector<std::string>& words) {
    // The words go to git as separate arguments, and -C runs it in the folder without changing the
    // test's own working directory.
    std::vector<std::string> argv = {"git", "-C", folder.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    support::ProcessOptions options;
    options.timeout = 30;
    options.capture = true;
    const support::ProcessResult result = support::run_process(argv, options);
    return support::trim(result.output);
}

// One reflog line as git writes it.
std::string reflog_line(const std::string& time, const std::string& message, const std::string& new_id = NEW_ID) {
    // A tab parts the message from the fields before it. The time is passed as text so that a test
    // can write one that is no number.
    return OLD_ID + " " + new_id + " A Person <a@example.com> " + time + " +0000\t" + message + "\n";
}

void append(const fs::path& path, const std::string& text) {
    // A repository that has never fetched or pushed has no folder for remote-tracking reflogs yet.
    fs::create_directories(path.parent_path());
    // Appending leaves the earlier bytes in place, as the stored offsets need. The stream is a
    // temporary and closes at the end of the statement, so the file size is final for the next
    // line.
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// A data folder and home, the local log, and a repository made by git with
// one commit on main and a remote "origin" on a host.
class GitWatcher : public ::testing::Test {
protected:
    test_support::TemporaryFolder folder_;
    test_support::ScopedEnvironment data_{"QUELT_HOME", (folder_.path() / "data").c_str()};
    test_support::ScopedEnvironment home_{"HOME", (folder_.path() / "home").c_str()};
    store::Store store_{(folder_.path() / "local.db").string()};
    fs::path repo_ = folder_.path() / "work" / "app";
    std::string root_ = repo_.string();
    // Whole seconds, because a reflog holds no fractions: now_ - 30 written to a line and read
    // back must give the same event time.
    double now_ = std::floor(store::wall_clock());

    void SetUp() override {
        fs::create_directories(repo_ / "src");
        test_support::git(repo_, {"init", "-q", "-b", "main"});
        // Only the address is stored and nothing contacts it; it gives the expected resources
        // their host and path.
        test_support::git(repo_, {"remote", "add", "origin", "https://github.com/team/app.git"});
        commit("first");
    }

    void commit(const std::string& message) {
        // Each commit needs a changed file, since git refuses one with no changes.
        append(repo_ / "notes.txt", message + "\n");
        test_support::git(repo_, {"add", "notes.txt"});
        test_support::git(repo_, {"commit", "-q", "-m", message});
    }

    std::string head_sha() { return git_output(repo_, {"rev-parse", "HEAD"}); }

    void session(const std::string& key, const std::string& cwd, double started, double updated) {
        // Inserting the same key again replaces the row, which is how a test makes an idle session
        // active later on.
        store_.db.execute("INSERT OR REPLACE INTO sessions(session_key, agent, session, cwd, started, updated) "
                          "VALUES (?, 'claude', ?, ?, ?, ?)",
                          {key, key, cwd, started, updated});
    }

    // Ordered by id, so the rows come in the order they were queued and a test can address them by
    // position.
    std::vector<sqlite::Row> queued() { return store_.db.query("SELECT * FROM outbox ORDER BY id"); }

    Json body(const sqlite::Row& row) { return support::parse_json(row["body"].as_text()); }

    Json stored_state() {
        const std::optional<sqlite::Row> row = store_.db.query_one("SELECT state FROM git_state WHERE repo=?", {root_});
        // A root that has not been scanned yet gives a null value.
        return row ? support::parse_json(row->at("state").as_text()) : Json();
    }

    std::string iso(double seconds) { return contracts::DateTime::from_unix_seconds(seconds).iso(); }

    fs::path origin_main() { return repo_ / ".git" / "logs" / "refs" / "remotes" / "origin" / "main"; }
};

TEST_F(GitWatcher, FirstSightQueuesNothingAndStoresTheBaseline) {
    session("local:claude-code:h:s1", (repo_ / "src").string(), now_ - 100, now_ - 10);
    // This push falls within the session's active time, so only the rule about the first scan
    // keeps it from being told.
    append(origin_main(), reflog_line(std::to_string(static_cast<long long>(now_ - 20)), "update by push"));
    EXPECT_EQ(scan(store_, now_), 0);
    EXPECT_TRUE(queued().empty());
    const std::optional<sqlite::Row> row = store_.db.query_one("SELECT state FROM git_state WHERE repo=?", {root_});
    ASSERT_TRUE(row);
    const std::string size = std::to_string(fs::file_size(origin_main()));
    // Compared as text rather than as parsed JSON, which also fixes the stored form: the order of
    // the keys and the blanks after commas and colons.
    EXPECT_EQ(row->at("state").as_text(), "{\"branch\": \"main\", \"reflogs\": {\"" + origin_main().string() +
                                              "\": " + size + "}, \"sha\": \"" + head_sha() + "\"}");
}

TEST_F(GitWatcher, ANewCommitOnMainQueuesOneCommitEvent) {
    const std::string key = "local:claude-code:h:s1";
    session(key, (repo_ / "src").string(), now_ - 100, now_ - 10);
    EXPECT_EQ(scan(store_, now_), 0);
    const std::string before = head_sha();
    commit("second");
    const std::string after = head_sha();

    // The scan runs five seconds later to show that the event takes the time of the scan, not that
    // of the commit.
    EXPECT_EQ(scan(store_, now_ + 5), 1);
    const std::vector<sqlite::Row> rows = queued();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["kind"].as_text(), "event");
    EXPECT_EQ(rows[0]["session_key"].as_text(), key);
    EXPECT_EQ(rows[0]["decision"].as_text(), "allow");
    const Json event = body(rows[0]);
    EXPECT_EQ(event["action"], "execute");
    EXPECT_EQ(event["action_summary"], "git commit \u2192 main (seen in the repository)");
    // The id depends only on the root and the two commits, so the same move from before to after
    // gives the same id whenever it is seen.
    EXPECT_EQ(event["event_id"], expected_id({root_, "head", before, after}));
    EXPECT_EQ(event["resource"], "git:github.com/team/app/main");
    EXPECT_EQ(event["sensor"], "local-git");
    EXPECT_EQ(event["attribution"], "inferred");
    EXPECT_EQ(event["actor_id"], key);
    EXPECT_EQ(event["result"], "success");
    EXPECT_EQ(event["event_time"], iso(now_ + 5));
    EXPECT_EQ(event["_m"], false);
    EXPECT_EQ(stored_state()["sha"], after);

    EXPECT_EQ(scan(store_, now_ + 10), 0);  // nothing new
}

TEST_F(GitWatcher, ABranchSwitchIsOneCheckoutEvenWithACommitOnIt) {
    session("local:claude-code:h:s1", root_, now_ - 100, now_ - 10);
    EXPECT_EQ(scan(store_, now_), 0);
    // The branch and the commit both change between two scans. The change of branch decides the
    // event, and the new commit shows only in the event id and the stored state.
    test_support::git(repo_, {"checkout", "-q", "-b", "feature/x"});
    commit("on the branch");
    EXPECT_EQ(scan(store_, now_), 1);
    const std::vector<sqlite::Row> rows = queued();
    ASSERT_EQ(rows.size(), 1u);
    const Json event = body(rows[0]);
    EXPECT_EQ(event["action"], "read");
    EXPECT_EQ(event["action_summary"], "git checkout \u2192 feature/x (seen in the repository)");
    EXPECT_EQ(event["resource"], "git:github.com/team/app/feature/x");
    EXPECT_EQ(event["event_id"], expected_id({root_, "checkout", "feature/x", head_sha()}));
    EXPECT_EQ(stored_state()["branch"], "feature/x");
    EXPECT_EQ(stored_state()["sha"], head_sha());
}

TEST_F(GitWatcher, DetachedHeadIsNotToldAndABranchWithoutCommitsIsNone) {
    session("local:claude-code:h:s1", root_, now_ - 100, now_ - 10);
    EXPECT_EQ(scan(store_, now_), 0);
    test_support::git(repo_, {"checkout", "-q", "--detach"});
    commit("detached");
    // Nothing is queued without a branch, but the state still moves on, so this commit is not told
    // later.
    EXPECT_EQ(scan(store_, now_), 0);
    EXPECT_EQ(stored_state()["branch"], nullptr);
    EXPECT_EQ(stored_state()["sha"], head_sha());

    // HEAD now names a branch that has no ref, so there is no commit to report. The stored branch
    // was null, which makes this a checkout, and the missing commit enters the event id as the
    // text "None".
    test_support::git(repo_, {"symbolic-ref", "HEAD", "refs/heads/unborn"});
    EXPECT_EQ(scan(store_, now_), 1);
    const Json event = body(queued().at(0));
    EXPECT_EQ(event["event_id"], expected_id({root_, "checkout", "unborn", "None"}));
    EXPECT_EQ(stored_state()["sha"], nullptr);
}

TEST_F(GitWatcher, AChangeWithoutARecentSessionIsNeverTold) {
    // The session is one second too old to be given a change, yet recent enough for its root to be
    // scanned, as the stored commit below shows.
    session("local:claude-code:h:s1", root_, now_ - 2000, now_ - 901);  // idle for more than 900 s
    EXPECT_EQ(scan(store_, now_), 0);
    commit("nobody's");
    EXPECT_EQ(scan(store_, now_), 0);
    EXPECT_EQ(stored_state()["sha"], head_sha());
    session("local:claude-code:h:s1", root_, now_ - 2000, now_);
    EXPECT_EQ(scan(store_, now_), 0);  // the change was taken as seen
    EXPECT_TRUE(queued().empty());
}

TEST_F(GitWatcher, PushLinesBecomePushEventsOfTheSessionActiveThen) {
    const std::string early = "local:codex:h:early";
    const std::string late = "local:claude-code:h:late";
    // A session counts from 60 s before its start to 900 s after its last update. This one
    // therefore covers now_ - 3060 to now_ - 100, and the late one begins at now_ - 260, so the
    // push at now_ - 1500 fits only the early session and the push at now_ - 30 only the late one.
    session(early, root_, now_ - 3000, now_ - 1000);
    session(late, (repo_ / "src").string(), now_ - 200, now_ - 5);
    // Gives the baseline an offset above zero, so the next scan has to start in the middle of the
    // file.
    append(origin_main(), reflog_line(std::to_string(static_cast<long long>(now_ - 5000)), "fetch: fast-forward"));
    EXPECT_EQ(scan(store_, now_), 0);

    const long long at_late = static_cast<long long>(now_ - 30);
    const long long at_early = static_cast<long long>(now_ - 1500);
    // Four lines but three events: only "update by push" marks a push, and the pull is passed
    // over. The lines are queued in file order, not by their times.
    append(origin_main(), reflog_line(std::to_string(at_late), "update by push") +
                              reflog_line(std::to_string(at_late), "pull: fast-forward") +
                              reflog_line(std::to_string(at_early), "update by push", std::string(40, '3')) +
                              reflog_line("yesterday", "update by push", std::string(40, '4')));
    EXPECT_EQ(scan(store_, now_ + 1), 3);
    const std::vector<sqlite::Row> rows = queued();
    ASSERT_EQ(rows.size(), 3u);
    const Json first = body(rows[0]);
    EXPECT_EQ(rows[0]["session_key"].as_text(), late);
    EXPECT_EQ(first["action"], "write");
    EXPECT_EQ(first["resource"], "git:github.com/team/app/main");
    EXPECT_EQ(first["action_summary"], "git push \u2192 origin/main (seen in the reflog)");
    EXPECT_EQ(first["event_id"], expected_id({root_, "push", "origin/main", NEW_ID}));
    EXPECT_EQ(first["event_time"], iso(static_cast<double>(at_late)));
    EXPECT_EQ(rows[1]["session_key"].as_text(), early);  // 1500 s ago: the early session was active then
    EXPECT_EQ(body(rows[2])["event_time"], iso(now_ + 1));  // a time that is no number: the scan's
    EXPECT_EQ(rows[2]["session_key"].as_text(), late);
    // The offset covers the whole file, including the line that gave no event.
    EXPECT_EQ(stored_state()["reflogs"][origin_main().string()], fs::file_size(origin_main()));

    // The offset lost: the file is read again from its start, with the same ids.
    Json state = stored_state();
    // The branch and commit stay as they are, so only the reflog is read anew. The queue takes the
    // same three pushes again, and row 3 is the first of the repeats.
    state["reflogs"] = Json::object();
    store_.db.execute("UPDATE git_state SET state=? WHERE repo=?", {support::dump_json(state), root_});
    EXPECT_EQ(scan(store_, now_ + 1), 3);
    EXPECT_EQ(body(queued()[3])["event_id"], first["event_id"]);
}

TEST_F(GitWatcher, ANewReflogIsReadFromItsStartAndAShrunkOneNotAtAll) {
    session("local:claude-code:h:s1", root_, now_ - 100, now_ - 5);
    // Each line has 121 characters, so the baseline offset is 242. After the cut to 10, the push
    // line adds 139 and the file ends at 149, still below the offset, which is how the scan can
    // tell that it was rewritten.
    append(origin_main(), reflog_line("1", "fetch") + reflog_line("2", "fetch"));
    EXPECT_EQ(scan(store_, now_), 0);
    const std::string time = std::to_string(static_cast<long long>(now_ - 10));

    fs::resize_file(origin_main(), 10);  // rewritten shorter
    append(origin_main(), reflog_line(time, "update by push"));
    const std::uintmax_t shrunk = fs::file_size(origin_main());
    EXPECT_EQ(scan(store_, now_), 0);
    // The offset drops to the new size without the content being read, so the push in it is not
    // told, but lines added after it can be.
    EXPECT_EQ(stored_state()["reflogs"][origin_main().string()], shrunk);

    // This file has no stored offset, while its root already has a state. It must have appeared
    // since the last scan, so it is read from the start.
    const fs::path created = repo_ / ".git" / "logs" / "refs" / "remotes" / "upstream" / "feature" / "y";
    append(created, reflog_line(time, "update by push"));
    EXPECT_EQ(scan(store_, now_), 1);
    const Json event = body(queued().at(0));
    EXPECT_EQ(event["resource"], "git:upstream/feature/y");  // upstream has no URL
    EXPECT_EQ(event["action_summary"], "git push \u2192 upstream/feature/y (seen in the reflog)");
    EXPECT_EQ(event["event_id"], expected_id({root_, "push", "upstream/feature/y", NEW_ID}));
}

TEST_F(GitWatcher, APipeAtHeadIsSkippedWithoutBlocking) {
    session("local:claude-code:h:s1", root_, now_ - 100, now_ - 5);
    EXPECT_EQ(scan(store_, now_), 0);
    // mkfifo fails where a file exists, so the real HEAD has to go first. The reflog needs no
    // removal, as nothing has been pushed or fetched here.
    fs::remove(repo_ / ".git" / "HEAD");
    ASSERT_EQ(::mkfifo((repo_ / ".git" / "HEAD").c_str(), 0600), 0);
    fs::create_directories(origin_main().parent_path());
    ASSERT_EQ(::mkfifo(origin_main().c_str(), 0600), 0);
    EXPECT_EQ(scan(store_, now_), 0);
    EXPECT_EQ(stored_state()["branch"], nullptr);
    EXPECT_EQ(stored_state()["sha"], nullptr);
}

TEST_F(GitWatcher, LinkedWorktreesReportASharedPushOncePerRoot) {
    const fs::path linked = folder_.path() / "work" / "linked";
    test_support::git(repo_, {"worktree", "add", "-q", "-b", "side", linked.string()});
    session("local:claude-code:h:s1", root_, now_ - 100, now_ - 5);
    // Updated one second before the other session. Roots are scanned with the most recently active
    // first, so this fixes the order of the two rows below.
    session("local:claude-code:h:s2", linked.string(), now_ - 100, now_ - 6);
    EXPECT_EQ(scan(store_, now_), 0);
    append(origin_main(), reflog_line(std::to_string(static_cast<long long>(now_ - 10)), "update by push"));
    // Both worktrees share the reflog in the common folder, but each root keeps its own offsets.
    // The one line is thus read twice, and the root in the event id keeps the two events apart.
    EXPECT_EQ(scan(store_, now_), 2);
    const std::vector<sqlite::Row> rows = queued();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(body(rows[0])["event_id"], expected_id({root_, "push", "origin/main", NEW_ID}));
    EXPECT_EQ(body(rows[1])["event_id"], expected_id({linked.string(), "push", "origin/main", NEW_ID}));
    EXPECT_EQ(rows[1]["session_key"].as_text(), "local:claude-code:h:s2");
}

TEST_F(GitWatcher, AStoredStateThatIsNoObjectStopsTheScan) {
    session("local:claude-code:h:s1", root_, now_ - 100, now_ - 5);
    // Valid JSON of the wrong kind and text that is no JSON both raise the same error. The scan
    // does not replace such a state with a new baseline.
    store_.db.execute("INSERT INTO git_state(repo, state) VALUES (?, '[1, 2]')", {root_});
    EXPECT_THROW(scan(store_, now_), support::ValueError);
    store_.db.execute("UPDATE git_state SET state='not json' WHERE repo=?", {root_});
    EXPECT_THROW(scan(store_, now_), support::ValueError);
}

TEST_F(GitWatcher, RepositoriesAreTheFiftyMostRecentlyActiveRoots) {
    const fs::path many = folder_.path() / "many";
    // One root more than MAX_REPOS. Each is a second less recent than the one before, so r50, last
    // active at now_ - 60, is the one left out. An empty .git folder is enough to make a root.
    for (int index = 0; index < 51; ++index) {
        const fs::path root = many / ("r" + std::to_string(index));
        fs::create_directories(root / ".git");
        session("k" + std::to_string(index), root.string(), now_ - 500, now_ - 10 - index);
    }
    // The folder "deep" lies inside r0, so this session joins that root's list instead of adding a
    // root.
    session("older-of-r0", (many / "r0" / "deep").string(), now_ - 500, now_ - 400);
    // The most recent session of all; it would come first if a folder without a repository
    // counted.
    session("outside", folder_.path().string(), now_ - 500, now_ - 1);  // in no repository
    // One second outside REPO_WINDOW, so it is left out and r1 keeps a single session.
    session("stale", (many / "r1").string(), now_ - REPO_WINDOW - 500, now_ - REPO_WINDOW - 1);

    const RepositoryMap found = Watcher(store_, now_).repos();
    ASSERT_EQ(found.size(), MAX_REPOS);
    EXPECT_EQ(found[0].first, (many / "r0").string());
    // An entry holds the last update, the key and the start, and a root's entries run from the
    // latest update to the earliest.
    EXPECT_EQ(found[0].second,
              (std::vector<SessionEntry>{{now_ - 10, "k0", now_ - 500}, {now_ - 400, "older-of-r0", now_ - 500}}));
    EXPECT_EQ(found[1].second.size(), 1u);
    EXPECT_EQ(found[49].first, (many / "r49").string());
}

TEST(GitWatcherActor, TheLatestSessionActiveAroundTheTime) {
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment data{"QUELT_HOME", folder.path().c_str()};
    store::Store store{(folder.path() / "local.db").string()};
    // A fixed time is enough, because actor works on the list it is given and needs neither
    // repositories nor session rows.
    const double now = 1'800'000'000;
    Watcher watcher(store, now);
    // The two limits are tested apart: "recent" counts from now - 110, 60 s before its start, to
    // now + 800, 900 s after its last update. "older" has an early start but ends at now + 100, so
    // it answers only when "recent" does not fit.
    const std::vector<SessionEntry> sessions = {
        {now - 100, "recent", now - 50},
        {now - 800, "older", now - 5000},
    };
    // Without a time the watcher's own now is used. Both sessions fit it, and the one updated last
    // wins.
    EXPECT_EQ(watcher.actor(sessions), "recent");
    EXPECT_EQ(watcher.actor(sessions, now - 110), "recent");  // 60 s before its start still counts
    EXPECT_EQ(watcher.actor(sessions, now - 111), "older");   // 61 s before does not
    EXPECT_EQ(watcher.actor(sessions, now + 800), "recent");  // idle for 900 s
    EXPECT_EQ(watcher.actor(sessions, now + 801), std::nullopt);
    // A time that is not finite matches no session, so a damaged reflog time cannot pick one by
    // chance.
    EXPECT_EQ(watcher.actor(sessions, std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(watcher.actor(sessions, std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(watcher.actor({}, now), std::nullopt);
}

}  // namespace
}  // namespace quelt_local::gitwatch
