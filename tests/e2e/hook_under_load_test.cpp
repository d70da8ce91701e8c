// The whole hook call as agents meet it, through the built binary: many hook
// processes writing one local log at once, writers killed in the middle of
// their work, a local log another process keeps locked, and one that is no
// database at all. These tests count and check integrity; how fast a call is
// lives in bench/hook_bench and bench/hook_load_bench.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/hook_load.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
namespace store = quelt_local::store;
namespace sqlite = quelt_local::sqlite;
using test_support::RunResult;

class HookUnderLoad : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        // A generous budget: a slow machine must not turn a call into a fail-safe answer.
        test_support::write_file(data.path() / "local.yaml", "budget_ms: 20000\n");
    }

    fs::path project() const { return work.path() / "project"; }
    std::string db() const { return (data.path() / "local.db").string(); }

    std::string pre_bash(const std::string& session, const std::string& command, const std::string& call_id) const {
        return support::dump_json(support::Json{{"session_id", session},
                                                {"cwd", project().string()},
                                                {"hook_event_name", "PreToolUse"},
                                                {"tool_name", "Bash"},
                                                {"tool_input", {{"command", command}}},
                                                {"tool_use_id", call_id}});
    }
    RunResult hook(const std::string& payload) const {
        return test_support::run_quelt({"hook", "claude"}, payload,
                                       {"QUELT_HOME=" + data.path().string(), "HOME=" + data.path().string(),
                                        "QUELT_NOTIFY=off"});
    }
    std::int64_t count(const std::string& sql, const sqlite::Values& values = {}) const {
        store::Store log(db());
        return log.read(sql, values)->at(std::size_t{0}).as_integer();
    }

    test_support::TemporaryFolder data;
    test_support::TemporaryFolder work;
};

// Eight agents at once, a hundred calls each: every call answered, every
// record kept, under its own session.
TEST_F(HookUnderLoad, EightAgentsAtOnceLoseNoCallAndNoRecord) {
    hook_load::Settings settings;
    settings.binary = test_support::quelt_binary();
    settings.data = data.path();
    settings.project = project();
    settings.workers = 8;
    settings.calls = 100;
    const hook_load::Report report = hook_load::run(settings);
    EXPECT_EQ(report.calls, 800);
    EXPECT_EQ(report.answered, 800);
    EXPECT_EQ(report.action_rows, 800);
    EXPECT_EQ(report.queued_events, 800);
    EXPECT_EQ(report.records_lost(), 0);
    EXPECT_EQ(report.misplaced, 0);
    store::Store log(db());
    EXPECT_EQ(log.read("PRAGMA integrity_check")->at(std::size_t{0}).as_text(), "ok");
}

// The reply without its pointer to the call's record (" See `quelt why N`."),
// which only a kept record has.
std::string without_pointer(const std::string& reply) {
    const std::size_t at = reply.find(" See `quelt why ");
    if (at == std::string::npos) return reply;
    const std::size_t end = reply.find("`.", at + 16);
    return reply.substr(0, at) + reply.substr(end + 2);
}

// Hook processes killed with SIGKILL at random moments of their calls, many
// of them while writing: the log then opens cleanly, passes the integrity
// check, holds every call that finished, and holds each killed call whole or
// not at all. History retirement afterwards still empties the write-ahead log.
TEST_F(HookUnderLoad, WritersKilledMidCallLeaveASoundLogWithEveryFinishedCall) {
    const fs::path folder = work.path() / "calls";
    fs::create_directories(folder);
    auto start = [&](int call) {
        const fs::path input = folder / ("call-" + std::to_string(call) + ".json");
        test_support::write_file(input, pre_bash("killed", "echo kill-" + std::to_string(call), "toolu_kill_" +
                                                                                                   std::to_string(call)));
        std::vector<std::string> words = {test_support::quelt_binary(), "hook", "claude"};
        std::vector<std::string> entries = {"QUELT_HOME=" + data.path().string(), "HOME=" + data.path().string(),
                                            "QUELT_NOTIFY=off", "PATH=/usr/bin:/bin"};
        std::vector<char*> argv = hook_load::c_strings(words);
        std::vector<char*> envp = hook_load::c_strings(entries);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    };
    // How long one ordinary call takes here: the kills spread over that time.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(hook(pre_bash("killed", "echo warm-up", "toolu_warm")).exit_code, 0);
    const auto typical = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);

    std::mt19937 random(61);
    std::uniform_int_distribution<long> moment(0, typical.count() * 5 / 4);
    constexpr int CALLS = 40;
    std::vector<bool> finished(CALLS, false);
    for (int call = 0; call < CALLS; ++call) {
        const pid_t pid = start(call);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        finished[call] = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    store::Store log(db());
    EXPECT_EQ(log.read("PRAGMA integrity_check")->at(std::size_t{0}).as_text(), "ok");
    for (int call = 0; call < CALLS; ++call) {
        const std::string command = "echo kill-" + std::to_string(call);
        const std::string request = "toolu_kill_" + std::to_string(call);
        const std::int64_t rows = count("SELECT count(*) FROM actions WHERE request_id = ?", {request});
        const std::int64_t events = count(
            "SELECT count(*) FROM outbox WHERE kind = 'event' AND instr(body, ?) > 0", {"\"" + request + "\""});
        if (finished[call]) {
            EXPECT_EQ(rows, 1) << command;
        } else {
            EXPECT_LE(rows, 1) << command;
        }
        EXPECT_EQ(events, rows) << command << ": a call's row and its event are written together";
    }
    // The next call records as usual.
    ASSERT_EQ(hook(pre_bash("killed", "echo after", "toolu_after")).exit_code, 0);
    EXPECT_EQ(count("SELECT count(*) FROM actions WHERE summary = 'echo after'"), 1);

    // Retiring everything ends with a TRUNCATE checkpoint: the write-ahead log is empty.
    EXPECT_GT(log.retire(1, store::wall_clock() + 30 * 86400.0), 0);
    EXPECT_EQ(fs::file_size(db() + "-wal"), 0u);
    EXPECT_EQ(log.read("PRAGMA integrity_check")->at(std::size_t{0}).as_text(), "ok");
}

// Another process keeps the local log locked past the store's waits: the call
// is answered as it would have been, only its record is lost; once the lock
// goes, the next call records again.
TEST_F(HookUnderLoad, ALockedLogCostsTheRecordNotTheAnswer) {
    test_support::write_file(data.path() / "local.yaml", "default_mode: block\nbudget_ms: 20000\n");
    const RunResult kept = hook(pre_bash("locked", "rm -rf /", "toolu_first"));
    ASSERT_EQ(kept.exit_code, 0);
    ASSERT_NE(kept.out.find("\"permissionDecision\""), std::string::npos) << kept.out;
    EXPECT_EQ(count("SELECT count(*) FROM actions"), 1);

    store::Store other(db());
    other.db.execute("BEGIN EXCLUSIVE");
    const RunResult locked = hook(pre_bash("locked", "rm -rf /", "toolu_locked"));
    other.db.execute("ROLLBACK");
    EXPECT_EQ(locked.exit_code, 0);
    EXPECT_EQ(locked.out, without_pointer(kept.out));
    EXPECT_EQ(count("SELECT count(*) FROM actions"), 1);

    const RunResult again = hook(pre_bash("locked", "rm -rf /", "toolu_again"));
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(without_pointer(again.out), without_pointer(kept.out));
    EXPECT_EQ(count("SELECT count(*) FROM actions"), 2);
}

// A local.db that is no database: every call is judged on an empty log in
// memory, exactly as on a fresh healthy log, one notice says so, and the file
// is left as it is.
TEST_F(HookUnderLoad, ALogThatIsNoDatabaseStillJudgesEveryCall) {
    const fs::path notices = work.path() / "notices";
    const fs::path programs = work.path() / "bin";
    fs::create_directories(programs);
    test_support::write_file(programs / "notify-send", "#!/bin/sh\necho \"$*\" >> '" + notices.string() + "'\n");
    fs::permissions(programs / "notify-send", fs::perms::owner_all);
    auto hook_with_notices = [&](const fs::path& folder) {
        const char* path = std::getenv("PATH");
        return test_support::run_quelt(
            {"hook", "claude"}, pre_bash("damaged", "rm -rf /srv/data", "toolu_damaged"),
            {"QUELT_HOME=" + folder.string(), "HOME=" + folder.string(), "QUELT_NOTIFY=on", "QUELT_TOAST_INTERVAL=0",
             "PATH=" + programs.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    };
    // The same call on a fresh, healthy log.
    const fs::path healthy = work.path() / "healthy";
    fs::create_directories(healthy);
    test_support::write_file(healthy / "local.yaml", "default_mode: block\nbudget_ms: 20000\n");
    const RunResult expected = hook_with_notices(healthy);
    ASSERT_NE(expected.out.find("\"permissionDecision\""), std::string::npos) << expected.out;

    test_support::write_file(data.path() / "local.yaml", "default_mode: block\nbudget_ms: 20000\n");
    std::string garbage(8192, '\0');
    std::mt19937 random(4);
    for (char& byte : garbage) byte = static_cast<char>(random() & 0xff);
    test_support::write_file(data.path() / "local.db", garbage);
    for (int call = 0; call < 2; ++call) {
        const RunResult judged = hook_with_notices(data.path());
        EXPECT_EQ(judged.exit_code, 0);
        EXPECT_EQ(without_pointer(judged.out), without_pointer(expected.out));
    }
    EXPECT_EQ(test_support::read_file(data.path() / "local.db"), garbage);
    // The notifier runs on its own: give it a moment.
    std::size_t shown = 0;
    for (int round = 0; round < 100 && shown == 0; ++round) {
        if (fs::exists(notices)) shown = support::split_lines(test_support::read_file(notices)).size();
        if (shown == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string text = fs::exists(notices) ? test_support::read_file(notices) : "";
    EXPECT_EQ(support::split_lines(text).size(), 1u) << text;
    EXPECT_NE(text.find("Quelt: local log can't be opened"), std::string::npos) << text;
}

}  // namespace
