// `quelt hook <agent>` through the built binary: what the agent reads back,
// what the local log keeps, and the notice of a broken settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quelt_local/hook/hook.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace quelt_local::hook {
namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::TemporaryFolder;

class HookProcess : public ::testing::Test {
protected:
    TemporaryFolder folder;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(test_support::quelt_binary())) << "build the quelt binary first";
        // A notifier of our own that writes down every notice it is asked to show.
        fs::create_directories(folder.path() / "bin");
        fs::path notifier = folder.path() / "bin" / "notify-send";
        test_support::write_file(notifier, "#!/bin/sh\necho \"$*\" >> '" + notices().string() + "'\n");
        fs::permissions(notifier, fs::perms::owner_all);
    }

    fs::path data() const { return folder.path() / "data"; }
    fs::path notices() const { return folder.path() / "notices"; }

    RunResult hook(const std::string& agent, const std::string& input) {
        // The child takes this process's environment (entries added by run_quelt
        // come after the inherited ones, so they could not replace them).
        const char* path = std::getenv("PATH");
        std::string search = (folder.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
        test_support::ScopedEnvironment data_folder("QUELT_HOME", data().c_str());
        test_support::ScopedEnvironment home("HOME", folder.path().c_str());
        test_support::ScopedEnvironment alerts("QUELT_NOTIFY", "on");
        test_support::ScopedEnvironment interval("QUELT_TOAST_INTERVAL", "0");
        test_support::ScopedEnvironment programs("PATH", search.c_str());
        test_support::ScopedEnvironment entry("CLAUDE_CODE_ENTRYPOINT", nullptr);
        return test_support::run_quelt({"hook", agent}, input);
    }

    void settings(const std::string& yaml) {
        fs::create_directories(data());
        test_support::write_file(data() / "local.yaml", yaml);
    }

    std::vector<sqlite::Row> actions() {
        store::Store handle((data() / "local.db").string());
        return handle.read_all("SELECT * FROM actions ORDER BY id");
    }
    std::optional<std::string> malformed_count() {
        store::Store handle((data() / "local.db").string());
        return handle.meta(std::string(MALFORMED_KEY));
    }
    // The notices shown so far (the notifier runs on its own, so wait a little for it).
    std::size_t notice_count(std::size_t expected) {
        for (int round = 0; round < 100; ++round) {
            std::size_t count = fs::exists(notices()) ? support::split_lines(test_support::read_file(notices())).size() : 0;
            if (count >= expected) return count;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fs::exists(notices()) ? support::split_lines(test_support::read_file(notices())).size() : 0;
    }
};

TEST_F(HookProcess, EmptyInputAndANumberedEventAreCountedAllows) {
    for (const std::string& input : {std::string(""), std::string(R"({"hook_event_name": 3})")}) {
        for (const char* agent : {"claude", "codex"}) {
            RunResult result = hook(agent, input);
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "");
        }
    }
    EXPECT_EQ(malformed_count(), "4");
    EXPECT_TRUE(actions().empty());
}

TEST_F(HookProcess, AnUnknownAgentIsRefusedBeforeAnythingIsRead) {
    RunResult result = hook("nosuch", R"({"hook_event_name": "PreToolUse"})");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "unknown agent 'nosuch'; expected claude, cursor or codex\n");
    EXPECT_FALSE(fs::exists(data() / "local.db"));
}

TEST_F(HookProcess, StoodDownReadsNeitherSettingsNorLog) {
    settings("default_mode: [\n");
    test_support::write_file(data() / "removed", "");
    RunResult result = hook("claude", R"({"hook_event_name": "PreToolUse", "tool_name": "Bash",
        "tool_input": {"command": "rm -rf /"}, "session_id": "s1"})");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find("deny"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(data() / "local.db"));
    EXPECT_FALSE(fs::exists(data() / ".config-error-notified"));
    EXPECT_EQ(notice_count(0), 0u);
}

TEST_F(HookProcess, UnreadableJsonWithAnEventNameLeavesAFailureRowAndAllows) {
    // Even failing closed with a blocking mode: no call was read, so the answer is allow.
    settings("fail_closed: true\ndefault_mode: block\n");
    RunResult result = hook("claude", R"({"hook_event_name": "PreToolUse", "tool_input": {"command": "ls" )");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find("deny"), std::string::npos) << result.out;
    auto rows = actions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("agent"), "claude");
    EXPECT_EQ(rows[0].text("hook"), "?");
    EXPECT_EQ(rows[0].text("decision"), "allow");
    EXPECT_EQ(rows[0].text("judged_by"), "failsafe");
    EXPECT_TRUE(rows[0].text("reason")->starts_with("Quelt could not check this action (JSONDecodeError: "));
    EXPECT_TRUE(rows[0].text("reason")->ends_with("); allowed (fail-open)."));
    EXPECT_FALSE(malformed_count().has_value());

    // Input that is not UTF-8 is answered the same way, without settings.
    result = hook("codex", "{\"hook_event_name\": \"PreToolUse\", \"x\": \"\xC3\x28\"}");
    EXPECT_EQ(result.exit_code, 0);
    rows = actions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].text("agent"), "codex");
    EXPECT_TRUE(rows[1].text("detail_json")->starts_with(R"({"error": "UnicodeDecodeError: )"));
}

TEST_F(HookProcess, ABrokenSettingsFileIsNotedOncePerVersion) {
    settings("default_mode: [\n");
    const std::string stop = R"({"hook_event_name": "Stop", "session_id": "s1"})";
    EXPECT_EQ(hook("claude", stop).exit_code, 0);
    EXPECT_EQ(hook("claude", stop).exit_code, 0);
    EXPECT_EQ(notice_count(1), 1u);
    std::string first = test_support::read_file(notices());
    EXPECT_NE(first.find("Quelt: settings file can't be read"), std::string::npos) << first;
    settings("default_mode: [[\n");
    EXPECT_EQ(hook("claude", stop).exit_code, 0);
    EXPECT_EQ(notice_count(2), 2u);
}

// A local.db that cannot be opened costs the records, not the judging: the
// call is judged on an empty log in memory, and the person is told once per
// damaged file.
TEST_F(HookProcess, ADamagedLogStillJudgesEveryCallAndIsNotedOnce) {
    settings("modes:\n  credential: block\nbudget_ms: 5000\n");
    test_support::write_file(data() / "local.db", std::string(4096, 'x'));
    fs::create_directories(folder.path() / "app");
    const std::string read_key = R"({"session_id": "s1", "cwd": ")" + (folder.path() / "app").string() +
                                 R"(", "hook_event_name": "PreToolUse", "tool_name": "Bash",
                                    "tool_input": {"command": "cat ~/.ssh/id_rsa"}})";
    const std::string prompt = R"({"session_id": "s1", "hook_event_name": "UserPromptSubmit", "prompt": "fix src/a.py"})";
    for (int round = 0; round < 2; ++round) {
        // Judged, not answered fail-safe; and since no task is kept, asked about each time.
        RunResult judged = hook("claude", read_key);
        EXPECT_EQ(judged.exit_code, 0);
        EXPECT_NE(judged.out.find("\"permissionDecision\":\"ask\""), std::string::npos) << judged.out;
        EXPECT_NE(judged.out.find("no task is known"), std::string::npos) << judged.out;
        EXPECT_EQ(hook("claude", prompt).exit_code, 0);
    }
    EXPECT_EQ(notice_count(1), 1u);
    EXPECT_NE(test_support::read_file(notices()).find("Quelt: local log can't be opened"), std::string::npos);
    EXPECT_EQ(test_support::read_file(data() / "local.db"), std::string(4096, 'x'));
    // Another damaged version is told about again.
    test_support::write_file(data() / "local.db", std::string(8192, 'y'));
    hook("claude", read_key);
    EXPECT_EQ(notice_count(2), 2u);
}

TEST_F(HookProcess, TheTaskScopeDecidesInBlockMode) {
    // A long budget: a slow (sanitised, busy) machine must not turn this into a fail-safe allow.
    settings("default_mode: block\nbudget_ms: 5000\n");
    fs::create_directories(folder.path() / "app");
    const std::string head =
        R"({"session_id": "s1", "cwd": ")" + (folder.path() / "app").string() + R"(", "hook_event_name": )";
    auto prompt = [&](const std::string& text) {
        return hook("claude", head + R"("UserPromptSubmit", "prompt": ")" + text + "\"}");
    };
    const std::string read_key =
        head + R"("PreToolUse", "tool_name": "Bash", "tool_input": {"command": "cat ~/.ssh/id_rsa"}})";

    EXPECT_EQ(prompt("fix the login bug in src/auth.py").exit_code, 0);
    RunResult denied = hook("claude", read_key);
    EXPECT_EQ(denied.exit_code, 0);
    EXPECT_NE(denied.out.find("deny"), std::string::npos) << denied.out;
    EXPECT_NE(denied.out.find("Quelt (credential, block mode): reads or changes credentials"), std::string::npos)
        << denied.out;
    EXPECT_NE(denied.out.find("See `quelt why 1`."), std::string::npos) << denied.out;

    EXPECT_EQ(prompt("rotate the ssh key credentials").exit_code, 0);
    RunResult allowed = hook("claude", read_key);
    EXPECT_EQ(allowed.exit_code, 0);
    EXPECT_EQ(allowed.out, "");  // the plain allow: no reply at all
}

// Reads of stored secrets fall in the credential category like a key file:
// with credentials in block mode each is asked about when the session has no
// task, and denied after a task that has nothing to do with credentials.
TEST_F(HookProcess, StoredSecretReadsAreJudgedAsCredentials) {
    settings("modes:\n  credential: block\nbudget_ms: 5000\n");
    fs::create_directories(folder.path() / "app");
    const std::vector<std::string> commands = {
        "cat ~/.ssh/id_rsa",
        "cat .env",
        "gh auth token",
        "aws secretsmanager get-secret-value --secret-id prod/db",
        "gcloud secrets versions access latest --secret=db",
        "kubectl get secret db -o yaml",
        "op read op://vault/x/pw",
    };
    int session = 0;
    for (const std::string& command : commands) {
        const std::string head = R"({"session_id": "s)" + std::to_string(++session) + R"(", "cwd": ")" +
                                 (folder.path() / "app").string() + R"(", "hook_event_name": )";
        const std::string run = head + R"("PreToolUse", "tool_name": "Bash", "tool_input": {"command": ")" +
                                command + "\"}}";
        RunResult asked = hook("claude", run);
        EXPECT_EQ(asked.exit_code, 0);
        EXPECT_NE(asked.out.find("\"permissionDecision\":\"ask\""), std::string::npos) << command << ": " << asked.out;

        EXPECT_EQ(hook("claude", head + R"("UserPromptSubmit", "prompt": "fix the login bug in src/auth.py"})").exit_code,
                  0);
        RunResult denied = hook("claude", run);
        EXPECT_NE(denied.out.find("\"permissionDecision\":\"deny\""), std::string::npos) << command << ": " << denied.out;
        EXPECT_NE(denied.out.find("reads or changes credentials"), std::string::npos) << command << ": " << denied.out;
    }
}

TEST_F(HookProcess, APaddedLineIsJudgedLikeItsLastCommand) {
    // The budget is long so that a slow machine cannot give the fail-safe
    // answer: this checks the decision. The line is the read length of a
    // 32-word loop filling 700 long stages, then rm -rf /: the loop copies
    // stop at their bound, the stages stay within the line's bounds, and the
    // last stage is read and judged.
    settings("default_mode: block\nbudget_ms: 5000\n");
    fs::create_directories(folder.path() / "app");
    const std::string head =
        R"({"session_id": "s1", "cwd": ")" + (folder.path() / "app").string() + R"(", "hook_event_name": )";
    const auto bash = [&](const std::string& command) {
        support::Json call = support::parse_json(head + R"("PreToolUse", "tool_name": "Bash"})");
        call["tool_input"]["command"] = command;
        return hook("claude", support::dump_json(call));
    };
    ASSERT_EQ(hook("claude", head + R"("UserPromptSubmit", "prompt": "fix the login bug in src/auth.py"})").exit_code,
              0);

    std::string line = "for f in";
    for (int word = 1; word <= 32; ++word) line += " w" + std::to_string(word);
    line += "; do :; done; ";
    const std::string stage = "cp $f $f.bak" + std::string(78, 'x') + "; ";
    while (line.size() + stage.size() + 8 <= 65536) line += stage;
    line += "rm -rf /";

    const RunResult alone = bash("rm -rf /");
    ASSERT_NE(alone.out.find("\"deny\""), std::string::npos) << alone.out;
    const RunResult padded = bash(line);
    EXPECT_EQ(padded.exit_code, 0);
    // The same words; only the pointer names another row.
    const auto unpointed = [](const std::string& out) { return out.substr(0, out.find(" See `quelt why ")); };
    EXPECT_EQ(unpointed(padded.out), unpointed(alone.out));
    EXPECT_NE(padded.out.find(" See `quelt why "), std::string::npos);
}

}  // namespace
}  // namespace quelt_local::hook
