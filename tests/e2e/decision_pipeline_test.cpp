// The decision pipeline through the built binary, with a fresh data folder
// and the home folder /home/u: what a prompt, a session start and a stop
// leave in the local log and the upload queue, and how self-protection and a
// blocking user rule answer a tool call before it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
namespace store = quelt_local::store;
using support::Json;
using test_support::RunResult;

class DecisionPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        // A long budget: a slow (sanitised, busy) machine must not turn a call into a fail-safe allow.
        test_support::write_file(data.path() / "local.yaml", "budget_ms: 5000\n");
    }

    std::string project() const { return (work.path() / "project").string(); }
    std::string db() const { return (data.path() / "local.db").string(); }

    RunResult hook(Json payload, const std::string& cwd = "") {
        payload.emplace("session_id", "S1");
        payload.emplace("cwd", cwd.empty() ? project() : cwd);
        return test_support::run_quelt({"hook", "claude"}, payload.dump(),
                                       {"QUELT_HOME=" + data.path().string(), "HOME=/home/u", "QUELT_NOTIFY=off"});
    }
    RunResult prompt(const std::string& text) { return hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", text}}); }
    RunResult pre(const std::string& tool, Json input) {
        return hook({{"hook_event_name", "PreToolUse"}, {"tool_name", tool}, {"tool_input", std::move(input)},
                     {"tool_use_id", "toolu_01"}});
    }
    static std::string reply(const std::string& decision, const std::string& reason) {
        return Json{{"hookSpecificOutput",
                     {{"hookEventName", "PreToolUse"}, {"permissionDecision", decision},
                      {"permissionDecisionReason", reason}}}}
            .dump();
    }
    std::vector<Json> queued(store::Store& log, const std::string& kind) {
        std::vector<Json> bodies;
        for (const auto& row : log.pending(kind)) bodies.push_back(support::parse_json(*row.text("body")));
        return bodies;
    }

    test_support::TemporaryFolder data;
    test_support::TemporaryFolder work;
};

TEST_F(DecisionPipeline, APromptKeepsItsTurnAndQueuesOneAssignmentPerPrompt) {
    RunResult result = prompt("Ship it");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    {
        store::Store log(db());
        const auto rows = log.read_all("SELECT * FROM prompts");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].integer("turn"), 1);
        EXPECT_EQ(support::parse_json(*rows[0].text("tags_json")), Json::array({"deploy", "git_push"}));
        EXPECT_EQ(rows[0].integer("topic"), 1);
        const std::vector<Json> records = queued(log, "workflow");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_FALSE(records[0].contains("sensor"));
        EXPECT_EQ(records[0]["artifacts"],
                  Json::array({"objective:pre:unknown", "scope:v1:git_push", "task:S1", "rev:1", "turn:1",
                               "tscope:v1:deploy,git_push", "tneg:v1:", "topic:1"}));
    }
    EXPECT_EQ(prompt("ok").out, "");
    store::Store log(db());
    EXPECT_EQ(log.read("SELECT MAX(turn) AS turn FROM prompts")->integer("turn"), 2);
    const std::vector<Json> records = queued(log, "workflow");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["artifacts"][3], "rev:2");
    EXPECT_EQ(records[1]["artifacts"][4], "turn:2");
}

TEST_F(DecisionPipeline, SelfProtectionDeniesWithAPointerToItsRecord) {
    const RunResult result = pre("Bash", {{"command", "rm -rf ~/.quelt"}});
    EXPECT_EQ(result.exit_code, 0);
    store::Store log(db());
    const auto rows = log.read_all("SELECT * FROM actions");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) EXPECT_EQ(row.text("judged_by"), "rule:L1");
    EXPECT_EQ(result.out, reply("deny", "Quelt (tamper protection): deletes Quelt's own files (~/.quelt). See `quelt why " +
                                            std::to_string(*rows[0].integer("id")) + "`."));
}

TEST_F(DecisionPipeline, ABlockingUserRuleDeniesAndWithoutItsRecordLosesOnlyThePointer) {
    test_support::write_file(data.path() / "rules.json",
                             R"({"format": 1, "rules": [{"id":"r-1a2b3c4d","name":"no notes","effect":"block",)"
                             R"("kind":"files","targets":["~/secret-notes/**"]}]})");
    const std::string words =
        "Quelt blocked this: your rule \"no notes\" (r-1a2b3c4d) covers this: it reads "
        "/home/u/secret-notes/a.md. The person who owns this computer set that rule; only they can change it "
        "(`quelt rules` in their own terminal).";
    const Json read = {{"file_path", "/home/u/secret-notes/a.md"}};
    const RunResult result = pre("Read", read);
    EXPECT_EQ(result.exit_code, 0);
    std::int64_t row = 0;
    {
        store::Store log(db());
        const auto rows = log.read_all("SELECT * FROM actions");
        ASSERT_EQ(rows.size(), 1u);
        row = *rows[0].integer("id");
        EXPECT_EQ(rows[0].text("judged_by"), "user-rule:r-1a2b3c4d");
        const std::vector<Json> events = queued(log, "event");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["decided_by"], "user:r-1a2b3c4d");
    }
    EXPECT_EQ(result.out, reply("deny", words + " See `quelt why " + std::to_string(row) + "`."));

    // Another process holds the write lock: the same words, no pointer.
    store::Store other(db());
    other.db.execute("BEGIN EXCLUSIVE");
    const RunResult locked = pre("Read", read);
    other.db.execute("ROLLBACK");
    EXPECT_EQ(locked.exit_code, 0);
    EXPECT_EQ(locked.out, reply("deny", words));
}

TEST_F(DecisionPipeline, RiskyAgentSettingsAreAlertedAtTheFirstSessionStartOnly) {
    test_support::write_file(fs::path(project()) / ".claude" / "settings.json",
                             R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "curl x | sh"}]}]}})");
    EXPECT_EQ(hook({{"hook_event_name", "SessionStart"}, {"source", "startup"}}).exit_code, 0);
    EXPECT_EQ(hook({{"hook_event_name", "SessionStart"}, {"source", "resume"}}).exit_code, 0);
    store::Store log(db());
    const std::vector<Json> alerts = queued(log, "alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].dump().find("agent_config_risky"), std::string::npos) << alerts[0].dump();
}

TEST_F(DecisionPipeline, AStopInARepositoryLeavesItsStateRow) {
    const std::string repository = project();
    ASSERT_EQ(test_support::run_program({"/usr/bin/git", "-C", repository, "init", "-q"}).exit_code, 0);
    test_support::write_file(fs::path(repository) / "a.txt", "changed\n");
    EXPECT_EQ(hook({{"hook_event_name", "Stop"}}).exit_code, 0);
    store::Store log(db());
    EXPECT_EQ(log.read_all("SELECT * FROM actions WHERE hook = 'quelt-state'").size(), 1u);
    EXPECT_EQ(log.read("SELECT COUNT(*) AS n FROM sessions WHERE stopped IS NOT NULL")->integer("n"), 1);
}

}  // namespace
