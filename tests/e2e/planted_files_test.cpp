// Files of the data folder replaced by what an agent could plant there, through
// the built binary: a named pipe in place of each file a hook call reads gives
// an answer at once, as a file that cannot be read does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using support::Json;
using test_support::RunResult;

// Opens and closes the other end of the planted pipes if a run is still
// waiting on one long after any call should have ended: a reader or writer
// blocked on a pipe then goes on, so a fault fails the test instead of
// hanging it. `released` tells whether that had to happen.
class PipeRelease {
public:
    explicit PipeRelease(std::vector<fs::path> pipes) : pipes_(std::move(pipes)), thread_([this] { watch(); }) {}
    ~PipeRelease() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }
    bool released() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return released_;
    }

private:
    static constexpr std::chrono::seconds PATIENCE{30};

    void watch() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!done_) {
            if (woken_.wait_for(hold, PATIENCE, [this] { return done_; })) return;
            for (const fs::path& pipe : pipes_) {
                const int end = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (end >= 0) ::close(end);
            }
            released_ = true;
        }
    }

    std::vector<fs::path> pipes_;
    mutable std::mutex lock_;
    std::condition_variable woken_;
    bool done_ = false;
    bool released_ = false;
    std::thread thread_;
};

class PlantedPipe : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(project()); }

    fs::path data() const { return home.folder.path(); }
    fs::path project() const { return home.folder.path() / "project"; }

    void plant(const std::string& name) {
        const fs::path pipe = data() / name;
        fs::create_directories(pipe.parent_path());
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
        pipes.push_back(pipe);
    }

    // Runs one hook call of Claude Code with `fields` added to its payload;
    // fails the test when the call waited on a planted pipe.
    RunResult hook(Json fields, const std::vector<std::string>& environment = {}) {
        fields["session_id"] = "s1";
        fields["cwd"] = project().string();
        const PipeRelease release(pipes);
        const RunResult run = test_support::run_quelt({"hook", "claude"}, support::dump_json(fields), environment);
        EXPECT_FALSE(release.released()) << "the call waited on a planted pipe: " << fields.dump();
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run;
    }

    RunResult prompt(const std::string& words) {
        return hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", words}});
    }
    RunResult bash(const std::string& command, const std::string& id,
                   const std::vector<std::string>& environment = {}) {
        return hook({{"hook_event_name", "PreToolUse"},
                     {"tool_name", "Bash"},
                     {"tool_input", {{"command", command}}},
                     {"tool_use_id", id}},
                    environment);
    }

    // The decision the local log holds for the call summed up as `summary`;
    // none when nothing was recorded.
    std::optional<std::string> recorded(const std::string& summary) const {
        quelt_local::store::Store log((data() / "local.db").string());
        const auto row = log.read("SELECT decision, judged_by FROM actions WHERE summary = ?", {summary});
        if (!row) return std::nullopt;
        EXPECT_NE(row->text("judged_by"), "failsafe") << summary;
        return row->text("decision");
    }

    static std::string decision_of(const RunResult& run) {
        if (run.out.empty()) return "allow";
        return support::parse_json(run.out)["hookSpecificOutput"]["permissionDecision"].get<std::string>();
    }

    test_support::HookHome home;
    std::vector<fs::path> pipes;
};

// Every file a call about to run reads, one pipe at a time: the settings (the
// call goes on with the defaults), the device record, the rule pack, the
// user's rules file and the notice marker of a broken settings file.
TEST_F(PlantedPipe, EachFileACallReadsGivesAnAnswerAtOnce) {
    for (const std::string name : {"local.yaml", "device.json", "pack.json", "rules.json", ".config-error-notified"}) {
        SCOPED_TRACE(name);
        fs::remove_all(data());
        fs::create_directories(project());
        pipes.clear();
        // The marker is read only when the settings are broken.
        if (name == ".config-error-notified") home.settings("default_mode: [\n");
        plant(name);
        prompt("list the files");
        EXPECT_EQ(decision_of(bash("ls", "toolu_ls")), "allow");
        EXPECT_EQ(recorded("ls"), "allow");
    }
}

// The settings' pipe is refused in the terminal commands too: they say the
// file can't be read instead of waiting on it.
TEST_F(PlantedPipe, TheSettingsPipeIsReportedByTheCommands) {
    plant("local.yaml");
    const PipeRelease release(pipes);
    const RunResult run = test_support::run_quelt({"share-titles"});
    EXPECT_FALSE(release.released());
    EXPECT_NE(run.out.find("local.yaml: can't be read (not a regular file)"), std::string::npos) << run.out;
}

// A prompt while an ask waits and the end of a turn read which fields the
// server accepts from the rule pack.
TEST_F(PlantedPipe, TheRulePackPipeHoldsNoPromptWhileAnAskWaits) {
    test_support::write_file(data() / "rules.json",
                             R"({"format": 1, "rules": [{"id":"r-5e6f7a8b","name":"pushes","effect":"ask",)"
                             R"("kind":"commands","targets":["git push"]}]})");
    plant("pack.json");
    prompt("push the branch");
    EXPECT_EQ(decision_of(bash("git push", "toolu_push")), "ask");
    prompt("yes, go on");
    hook({{"hook_event_name", "Stop"}});
    EXPECT_EQ(recorded("git push"), "ask");
}

// The desktop alert of a broken settings file reads its throttle file.
TEST_F(PlantedPipe, TheThrottlePipeHoldsNoAlert) {
    home.settings("default_mode: [\n");
    plant("toast-rate.json");
    // No alert program is found, so nothing shows on the machine running the tests.
    const fs::path no_programs = data() / "no-programs";
    fs::create_directories(no_programs);
    const RunResult run = bash("ls", "toolu_ls", {"QUELT_NOTIFY=on", "PATH=" + no_programs.string()});
    EXPECT_EQ(decision_of(run), "allow");
}

// What stands in place of one of the local log's files, and the words that
// say why the log cannot be read then.
struct PlantedLogFile {
    std::string name;
    std::string kind;  // "pipe", "link" (to /dev/zero) or "oversize" (a sparse file past the side files' bound)
    std::string why;
};

// The local log's database file and the side files SQLite opens itself: a
// named pipe, a link or an oversize file at any of them leaves every hook call
// answered (judged without the log) and makes every command that opens the
// log say it cannot be read instead of waiting.
TEST_F(PlantedPipe, TheLocalLogsOwnFilesAreRefusedByEveryCallAndCommand) {
    const std::vector<PlantedLogFile> cases = {
        {"local.db", "pipe", "not a regular file"},
        {"local.db-journal", "pipe", "not a regular file"},
        {"local.db-wal", "pipe", "not a regular file"},
        {"local.db-shm", "pipe", "not a regular file"},
        {"local.db-shm", "link", "a symbolic link"},
        {"local.db-wal", "oversize", "larger than 64 MiB"},
    };
    const std::vector<std::vector<std::string>> commands = {{"status"}, {"log"},   {"why", "1"},
                                                            {"doctor"}, {"today"}, {"agent", "--once"}};
    for (const PlantedLogFile& planted : cases) {
        SCOPED_TRACE(planted.name + " " + planted.kind);
        fs::remove_all(data());
        fs::create_directories(project());
        pipes.clear();
        prompt("list the files");  // the log and its side files exist from here on
        const fs::path path = data() / planted.name;
        fs::remove(path);
        if (planted.kind == "pipe") {
            plant(planted.name);
        } else if (planted.kind == "link") {
            fs::create_symlink("/dev/zero", path);
        } else {
            test_support::write_file(path, "");
            fs::resize_file(path, 65 * 1024 * 1024);
        }
        EXPECT_EQ(decision_of(bash("ls", "toolu_ls")), "allow");
        EXPECT_EQ(decision_of(bash("rm -rf ~/.quelt", "toolu_rm")), "deny");
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command.front());
            const PipeRelease release(pipes);
            const RunResult run = test_support::run_quelt(command);
            EXPECT_FALSE(release.released());
            EXPECT_NE((run.out + run.err).find(planted.name + ": can't be read (" + planted.why + ")"),
                      std::string::npos)
                << run.out << run.err;
        }
    }
}

// Every other file the program opens in the data folder, one named pipe at a
// time: the locks, the background agent's files, the install state, the keys
// and the markers. The hook calls and the commands that touch them answer at
// once, whatever they make of the file.
TEST_F(PlantedPipe, EveryOtherFileOfTheDataFolderGivesAnAnswerAtOnce) {
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"doctor"}, {"agent", "--once"}, {"mode", "block"}, {"init", "--agents", "claude", "--no-service"}};
    for (const std::string name :
         {"agent.lock", "agent.pid", "agent.log", "local.yaml.lock", "identity.lock", "rules.json.lock", "state.json",
          "objective.key", "egress.key", "toast-rate.json", ".db-error-notified", "removed"}) {
        SCOPED_TRACE(name);
        fs::remove_all(data());
        fs::create_directories(project());
        pipes.clear();
        plant(name);
        prompt("list the files");
        bash("ls", "toolu_ls", {"QUELT_NOTIFY=on", "PATH=/nonexistent"});
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command.front());
            const PipeRelease release(pipes);
            test_support::run_quelt(command, "", {"PATH=/nonexistent"});
            EXPECT_FALSE(release.released());
        }
    }
}

// The agents' own settings files, in the home folder (which is the data
// folder here) and in the project, one named pipe at a time: a session start,
// a tool call and the commands that read or install hooks answer at once.
TEST_F(PlantedPipe, EachAgentSettingsFileGivesAnAnswerAtOnce) {
    const std::vector<std::vector<std::string>> commands = {{"doctor"},
                                                            {"init", "--agents", "claude,codex,cursor", "--no-service"}};
    for (const std::string name : {".claude/settings.json", ".claude/settings.local.json", ".claude.json",
                                   ".codex/hooks.json", ".codex/config.toml", ".cursor/hooks.json", ".cursor/mcp.json",
                                   "project/.claude/settings.json", "project/.mcp.json"}) {
        SCOPED_TRACE(name);
        fs::remove_all(data());
        fs::create_directories(project());
        pipes.clear();
        plant(name);
        hook({{"hook_event_name", "SessionStart"}, {"source", "startup"}});
        bash("ls", "toolu_ls");
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command.front());
            const PipeRelease release(pipes);
            test_support::run_quelt(command, "", {"PATH=/nonexistent"});
            EXPECT_FALSE(release.released());
        }
    }
}

}  // namespace
