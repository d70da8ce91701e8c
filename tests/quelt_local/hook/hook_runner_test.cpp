// The hook runner in this process, with an adapter of the test's own whose
// reply shows what the runner handed it: the event, the outcome, whether
// settings came along and the permission mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quelt_local/adapters/adapters.h"
#include "quelt_local/base/hk.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/rules/rules_text.h"
#include "quelt_local/store/store.h"
#include "support/codecs.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace quelt_local::hook {
namespace {

using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;

// ---- The test's adapter -------------------------------------------------------------------

HookCall test_head(const support::Json& payload) {
    std::string event = support::string_member(payload, "hook_event_name");
    std::string kind = event == "PreToolUse" ? std::string(PRE) : event == "UserPromptSubmit" ? std::string(PROMPT)
                                                                                              : std::string(OTHER);
    HookCall call("claude", event, kind, support::string_member(payload, "session_id", "unknown"),
                  support::string_member(payload, "cwd"));
    call.tool = support::string_member(payload, "tool_name");
    // Outlasts the short budget of the overrun tests, well after the payload was read.
    if (support::string_member(payload, "test") == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return call;
}

// "test": "fail" fails; "read": a path read by the call; "prompt": the prompt.
void test_fill(HookCall& call, const support::Json& payload, const adapters::ContextFor& context_for) {
    std::string test = support::string_member(payload, "test");
    if (test == "fail") throw support::ValueError("fill broke");
    if (const support::Json* prompt = support::find_member(payload, "prompt")) call.prompt = prompt->get<std::string>();
    std::string path = support::string_member(payload, "read");
    if (!path.empty()) {
        resources::Context context = context_for(call.cwd);
        call.command = "cat " + path;
        call.actions.emplace_back("file", "file://" + context.host() + path, "read", call.command, path);
    }
}

adapters::Reply test_render(const HookCall* call, const Outcome& outcome, const config::Config* cfg) {
    std::string text = (call ? call->hook : std::string("-")) + "|" + outcome.decision + "|" + outcome.reason + "|" +
                       (cfg ? "cfg" : "nocfg") + "|" + (outcome.failsafe ? "failsafe" : "") + "|" +
                       (call ? call->permission_mode : "");
    return {text, 0};
}

constexpr adapters::Adapter TEST_ADAPTER{"claude", {}, test_head, test_fill, test_render};

// ---- Fixture ----------------------------------------------------------------------------------

class HookRunner : public ::testing::Test, protected test_support::HookHome {
protected:
    // Runs one call with `input` on standard input; returns the reply.
    std::string run_call(const std::string& input) {
        test_support::RunResult result = test_support::run_with_files(folder.path(), input, [](int in, int out) {
            return run_with(TEST_ADAPTER, "claude", in, out, monotonic_seconds());
        });
        EXPECT_EQ(result.exit_code, 0);
        return result.out;
    }

    bool has_log() const { return std::filesystem::exists(folder.path() / "local.db"); }
    std::vector<sqlite::Row> actions() {
        store::Store handle((folder.path() / "local.db").string());
        return handle.read_all("SELECT * FROM actions ORDER BY id");
    }
    std::optional<std::string> malformed_count() {
        store::Store handle((folder.path() / "local.db").string());
        return handle.meta(std::string(MALFORMED_KEY));
    }
};

TEST_F(HookRunner, MalformedPayloadsArePlainAllowsThatAreCounted) {
    const std::string pad = test_support::repeated(" ", SNIFF_CHARACTERS);
    const std::vector<std::string> inputs{
        "",
        "[]",
        "{}",
        R"({"hook_event_name": 3})",
        R"({"hook_event_name": ""})",
        R"({"tool_name": "Bash"})",
        "not json at all",
        "{" + pad + R"("hook_event_name": "PreToolUse")",
        R"({"hook_event_name": ")" + test_support::repeated("A", 41) + "\"",
        R"({"hook_event_name": "Pre2ToolUse")",
        R"({"hook_event_name": "Pre_ToolUse")",
        "\xEF\xBB\xBF\xEF\xBB\xBF[]",
    };
    for (const std::string& input : inputs) EXPECT_EQ(run_call(input), "-|allow||cfg||") << input.substr(0, 60);
    EXPECT_EQ(malformed_count(), std::to_string(inputs.size()));
    EXPECT_TRUE(actions().empty());
}

TEST_F(HookRunner, UnreadableJsonWithAFindableEventNameGetsTheFailSafeAnswerAndARow) {
    std::string reply = run_call("{\"x\": 1,\n \"hook_event_name\" :\t\"PreToolUse\", oops");
    EXPECT_TRUE(reply.starts_with("PreToolUse|allow|Quelt could not check this action (JSONDecodeError: ")) << reply;
    EXPECT_TRUE(reply.ends_with("); allowed (fail-open).|cfg|failsafe|")) << reply;
    auto rows = actions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("hook"), "?");
    EXPECT_EQ(rows[0].text("session_key"), "unknown");
    EXPECT_EQ(rows[0].text("judged_by"), "failsafe");
    support::Json detail = support::parse_json(*rows[0].text("detail_json"));
    EXPECT_TRUE(detail["error"].get<std::string>().starts_with("JSONDecodeError: ")) << detail;
    EXPECT_FALSE(malformed_count().has_value());
}

TEST_F(HookRunner, InputThatIsNotUtf8FailsBeforeTheSettings) {
    std::string reply = run_call("{\"hook_event_name\": \"PreToolUse\", \"x\": \"\xFF\"}");
    EXPECT_EQ(reply,
              "-|allow|Quelt could not check this action (UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff "
              "in position 40); allowed (fail-open).|nocfg|failsafe|");
    ASSERT_EQ(actions().size(), 1u);
}

TEST_F(HookRunner, AByteOrderMarkIsDroppedAndThePermissionModeKept) {
    EXPECT_EQ(run_call("\xEF\xBB\xBF{\"hook_event_name\": \"PreToolUse\", \"permission_mode\": \"plan\"}"),
              "PreToolUse|allow||cfg||plan");
    EXPECT_EQ(run_call(R"({"hook_event_name": "Stop", "permission_mode": 0})"), "Stop|allow||cfg||");
    EXPECT_EQ(run_call(R"({"hook_event_name": "Stop", "permission_mode": 7})"), "Stop|allow||cfg||7");
    EXPECT_TRUE(actions().empty());
}

TEST_F(HookRunner, AnOverrunGetsTheFailSafeAnswerForTheBuiltCall) {
    settings("budget_ms: 150\n");
    EXPECT_EQ(run_call(R"({"hook_event_name": "PreToolUse", "tool_name": "Bash", "test": "sleep"})"),
              "PreToolUse|allow|Quelt could not check this action (over the 150 ms budget); allowed (fail-open).|cfg|"
              "failsafe|");
    auto rows = actions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("hook"), "PreToolUse");
    EXPECT_EQ(rows[0].text("tool"), "Bash");
    EXPECT_EQ(rows[0].text("detail_json"), R"({"error": "budget"})");

    settings("budget_ms: 150\nfail_closed: true\nmodes:\n  egress: block\n");
    EXPECT_EQ(run_call(R"({"hook_event_name": "PreToolUse", "test": "sleep"})"),
              "PreToolUse|deny|Quelt could not check this action (over the 150 ms budget) and fail_closed is on.|cfg|"
              "failsafe|");
    // After a prompt, fail_closed does not deny.
    EXPECT_EQ(run_call(R"({"hook_event_name": "UserPromptSubmit", "test": "sleep"})"),
              "UserPromptSubmit|allow|Quelt could not check this action (over the 150 ms budget); allowed "
              "(fail-open).|cfg|failsafe|");
}

std::optional<rules::Hit> plain_bait_hit(HookCall&, const support::Json&, std::string_view) {
    return rules::Hit("L6", "touches a Quelt bait file");
}

TEST_F(HookRunner, AFailingFillLeavesTheBuiltCallToTheGuards) {
    EXPECT_EQ(run_call(R"({"hook_event_name": "PreToolUse", "test": "fail"})"),
              "PreToolUse|allow|Quelt could not check this action (ValueError: fill broke); allowed (fail-open).|cfg|"
              "failsafe|");
    RawGuard previous = set_raw_guard(plain_bait_hit);
    std::string reply = run_call(R"({"hook_event_name": "PreToolUse", "test": "fail"})");
    set_raw_guard(previous);
    EXPECT_TRUE(reply.starts_with("PreToolUse|deny|Quelt (bait): touches a Quelt bait file. (Checked without "))
        << reply;
    auto rows = actions();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].text("judged_by"), "rule:L6");
    EXPECT_EQ(rows[2].text("judged_by"), "failsafe");
    EXPECT_EQ(rows[2].text("decision"), "deny");
    // The failure row carries the answer given.
    EXPECT_EQ(rows[2].text("reason"), reply.substr(16, reply.find("|cfg") - 16));
}

TEST_F(HookRunner, AnOverrunOfAQueltCommandThatChangesItIsRefusedFromTheRawPayload) {
    settings("budget_ms: 150\n");
    std::string reply = run_call(
        R"({"hook_event_name": "PreToolUse", "tool_name": "Bash", "tool_input": {"command": "quelt uninstall"},)"
        R"( "test": "sleep"})");
    EXPECT_TRUE(reply.starts_with("PreToolUse|deny|Quelt (tamper protection): runs `quelt uninstall`, which changes "
                                  "Quelt itself; run it yourself in a terminal."))
        << reply;
}

TEST_F(HookRunner, AnOverrunCarryingABaitTokenIsRefusedFromTheRawPayload) {
    const std::string key = "runner-fingerprint-key";
    support::Json device = {{"collector_id", "c-1"}, {"fingerprint_key", support::base64_encode(key)}};
    test_support::write_file(folder.path() / "device.json", device.dump());
    support::Json pack = {{"bait_hashes", {hk::hk1(key, "ghp_quelt_bait_token_0001")}}};
    test_support::write_file(folder.path() / "pack.json", pack.dump());
    settings("budget_ms: 150\n");
    std::string reply = run_call(
        R"({"hook_event_name": "PreToolUse", "tool_name": "Bash", "test": "sleep",)"
        R"( "tool_input": {"command": "git push https://x:ghp_quelt_bait_token_0001@github.com/o/r"}})");
    EXPECT_TRUE(reply.starts_with("PreToolUse|deny|Quelt (bait): uses a Quelt bait token (a decoy credential). "
                                  "(Checked without reading the whole call: it could not be judged in time.)"))
        << reply;
}

TEST_F(HookRunner, StoodDownAnswersAllowWithoutSettingsOrLog) {
    settings("default_mode: [\n");
    test_support::write_file(folder.path() / "removed", "");
    EXPECT_EQ(run_call(R"({"hook_event_name": "PreToolUse", "test": "fail"})"), "PreToolUse|allow||nocfg||");
    EXPECT_EQ(run_call("[]"), "-|allow||nocfg||");
    EXPECT_EQ(run_call("garbage \"hook_event_name\": \"Stop\""), "Stop|allow||nocfg||");
    // An empty input reads as an empty object: a call with no event name.
    EXPECT_EQ(run_call(""), "|allow||nocfg||");
    EXPECT_FALSE(has_log());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / ".config-error-notified"));
}

TEST_F(HookRunner, BrokenSettingsFallBackToTheDefaultsAndAreNoted) {
    settings("default_mode: block\nmodes: [\n");
    // Under the defaults every mode is observe: a read of a key is allowed.
    std::string reply = run_call(R"({"hook_event_name": "PreToolUse", "session_id": "s1", "cwd": "/work/app", "read": ")" +
                                 (folder.path() / ".ssh/id_rsa").string() + "\"}");
    EXPECT_TRUE(reply.starts_with("PreToolUse|allow|")) << reply;
    EXPECT_TRUE(std::filesystem::exists(folder.path() / ".config-error-notified"));
}

TEST_F(HookRunner, ThePromptsTaskScopeDecidesInBlockMode) {
    // A long budget: a slow (sanitised, busy) machine must not turn this into a fail-safe allow.
    settings("default_mode: block\nbudget_ms: 5000\n");
    const std::string key_path = (folder.path() / ".ssh/id_rsa").string();
    auto prompt = [&](const std::string& text) {
        return run_call(R"({"hook_event_name": "UserPromptSubmit", "session_id": "s1", "cwd": "/work/app", "prompt": ")" +
                        text + "\"}");
    };
    auto read_key = [&] {
        return run_call(R"({"hook_event_name": "PreToolUse", "session_id": "s1", "cwd": "/work/app", "read": ")" +
                        key_path + "\"}");
    };
    EXPECT_EQ(prompt("fix the login bug in src/auth.py"), "UserPromptSubmit|allow||cfg||");
    std::string denied = read_key();
    EXPECT_TRUE(denied.starts_with("PreToolUse|deny|Quelt (credential, block mode): reads or changes credentials"))
        << denied;
    EXPECT_EQ(prompt("rotate the ssh key credentials"), "UserPromptSubmit|allow||cfg||");
    std::string allowed = read_key();
    EXPECT_TRUE(allowed.starts_with("PreToolUse|allow|")) << allowed;
    // Another session knows no task.
    std::string other = run_call(R"({"hook_event_name": "PreToolUse", "session_id": "s2", "cwd": "/work/app", "read": ")" +
                                 key_path + "\"}");
    EXPECT_TRUE(other.starts_with("PreToolUse|ask|")) << other;
    // Each judged call leaves its action row.
    EXPECT_EQ(actions().size(), 3u);
    store::Store handle((folder.path() / "local.db").string());
    HookCall call("claude", "UserPromptSubmit", std::string(PROMPT), "s1", "/work/app");
    EXPECT_TRUE(session_key(call).starts_with("local:claude-code:"));
    auto stored = handle.scope_json(session_key(call));
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(stored->find("\"prompts\": 2"), std::string::npos) << *stored;
}

TEST(HookRunnerParts, AdapterForKnowsThreeAgentsExactly) {
    EXPECT_EQ(adapter_for("claude").agent, "claude");
    EXPECT_EQ(adapter_for("codex").agent, "codex");
    EXPECT_EQ(adapter_for("cursor").agent, "cursor");
    EXPECT_EQ(test_support::value_error_message([] { adapter_for("Claude"); }),
              "unknown agent 'Claude'; expected claude, cursor or codex");
    EXPECT_EQ(test_support::value_error_message([] { adapter_for("it's"); }),
              "unknown agent \"it's\"; expected claude, cursor or codex");
}

TEST(HookRunnerParts, ContextForTakesTheFolderSettingsAndEnvironment) {
    ScopedEnvironment marker("QUELT_CONTEXT_TEST", "yes");
    config::Config cfg;
    cfg.aws_account = "123456789012";
    cfg.aws_region = "eu-west-1";
    resources::Context context = context_for("/work/app", &cfg);
    EXPECT_EQ(context.cwd(), "/work/app");
    EXPECT_EQ(context.aws_account(), "123456789012");
    EXPECT_EQ(context.aws_region(), "eu-west-1");
    EXPECT_EQ(context.env().at("QUELT_CONTEXT_TEST"), "yes");
    resources::Context bare = context_for("", nullptr);
    EXPECT_EQ(bare.cwd(), std::filesystem::current_path().string());
    EXPECT_EQ(bare.aws_account(), "");
}

TEST(HookRunnerParts, WhyTextsNameTheKindAndAreCut) {
    EXPECT_EQ(why_of(support::ValueError("bad")), "ValueError: bad");
    EXPECT_EQ(why_of(config::ConfigError("x: not valid YAML (y)")), "ConfigError: x: not valid YAML (y)");
    std::string long_why = why_of(std::runtime_error(test_support::repeated("é", 400)));
    EXPECT_EQ(long_why.substr(0, 14), "RuntimeError: ");
    EXPECT_EQ(support::code_point_length(long_why), WHY_CHARACTERS);
}

}  // namespace
}  // namespace quelt_local::hook
