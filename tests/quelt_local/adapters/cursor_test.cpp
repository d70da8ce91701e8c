#include "quelt_local/adapters/cursor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "quelt_local/config/config.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/tool_inputs.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace cursor = quelt_local::adapters::cursor;
using quelt_local::hook::HookCall;
using quelt_local::hook::Outcome;
using quelt_local::resources::Action;
using quelt_local::resources::Context;
using support::Json;
namespace fs = std::filesystem;

Json payload(std::string_view text) { return support::parse_json(text); }

Context context_of(std::string_view cwd) { return Context("host", std::string(cwd), "/home/ann"); }
const quelt_local::adapters::ContextFor CONTEXT_FOR = context_of;

HookCall filled(std::string_view text) {
    Json input = payload(text);
    HookCall call = cursor::head(input);
    cursor::fill(call, input, CONTEXT_FOR);
    return call;
}

HookCall call_for(std::string_view event, std::string command = "") {
    HookCall call("cursor", std::string(event), "pre", "s", "/w");
    call.command = std::move(command);
    return call;
}

Outcome outcome(std::string decision, std::string reason, bool strict = false,
                std::string_view by = quelt_local::hook::STRICT_BY_RULE) {
    Outcome result;
    result.decision = std::move(decision);
    result.reason = std::move(reason);
    result.strict_ask = strict;
    if (strict) result.strict_by = by;
    return result;
}

TEST(CursorHead, RootsWorkingFolderSessionAndTool) {
    HookCall call = cursor::head(payload(
        R"({"hook_event_name":"beforeShellExecution","workspace_roots":["",5,"C:/work/app","D:/x"],"conversation_id":"c1"})"));
    EXPECT_EQ(call.roots, (std::vector<std::string>{"C:/work/app", "D:/x"}));
    EXPECT_EQ(call.cwd, "C:/work/app");
    EXPECT_EQ(call.session, "c1");
    EXPECT_EQ(call.tool, "beforeShellExecution");
    EXPECT_EQ(call.kind, "pre");
    EXPECT_EQ(call.agent, "cursor");
    EXPECT_FALSE(call.request_id.has_value());

    call = cursor::head(payload(R"({"hook_event_name":"stop","workspace_roots":"/a","cwd":"/b"})"));
    EXPECT_TRUE(call.roots.empty());
    EXPECT_EQ(call.cwd, "/b");
    EXPECT_EQ(call.kind, "stop");

    call = cursor::head(payload(R"({"hook_event_name":"beforeMCPExecution"})"));
    EXPECT_EQ(call.tool, "mcp:");
    EXPECT_EQ(call.session, "unknown");
    EXPECT_EQ(call.cwd, "");
    EXPECT_TRUE(call.roots.empty());

    call = cursor::head(payload(R"({"hook_event_name":"beforeMCPExecution","mcp_server_name":"github"})"));
    EXPECT_EQ(call.tool, "mcp:github");

    call = cursor::head(payload(R"({"hook_event_name":7,"conversation_id":null})"));
    EXPECT_EQ(call.hook, "");
    EXPECT_EQ(call.kind, "other");
    EXPECT_EQ(call.session, "unknown");
}

TEST(CursorHead, KindsAndHooksTables) {
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"beforeSubmitPrompt", "prompt"}, {"beforeShellExecution", "pre"}, {"beforeReadFile", "pre"},
        {"beforeTabFileRead", "pre"},     {"beforeMCPExecution", "pre"},   {"afterFileEdit", "post"},
        {"subagentStart", "subagent_start"}, {"stop", "stop"},           {"afterShellExecution", "post"},
        {"afterMCPExecution", "post"},    {"sessionEnd", "other"}};
    for (const auto& [event, kind] : expected) {
        Json input = Json::object();
        input["hook_event_name"] = event;
        EXPECT_EQ(cursor::head(input).kind, kind) << event;
    }
    const quelt_local::adapters::Adapter& adapter = quelt_local::adapters::cursor_adapter();
    EXPECT_EQ(adapter.agent, "cursor");
    ASSERT_EQ(adapter.hooks.size(), cursor::KINDS.size());
    for (std::size_t i = 0; i < cursor::KINDS.size(); ++i) {
        EXPECT_EQ(adapter.hooks[i].event, cursor::KINDS[i].event);
        EXPECT_FALSE(adapter.hooks[i].matcher.has_value());
    }
}

TEST(CursorFill, EventFields) {
    HookCall call = filled(R"({"hook_event_name":"beforeSubmitPrompt","prompt":"fix it"})");
    EXPECT_EQ(call.prompt, "fix it");

    call = filled(R"({"hook_event_name":"beforeShellExecution","command":"ls -la","cwd":"/w"})");
    EXPECT_EQ(call.command, "ls -la");
    EXPECT_EQ(call.actions, quelt_local::resources::shell_actions("ls -la", context_of("/w")));

    call = filled(R"({"hook_event_name":"beforeReadFile","file_path":"/w/a.txt","content":"hi","cwd":"/w"})");
    EXPECT_EQ(call.command, "/w/a.txt");
    EXPECT_EQ(call.content, "hi");
    EXPECT_EQ(call.actions, quelt_local::resources::path_actions("/w/a.txt", "read", context_of("/w"), "read_file"));

    call = filled(R"({"hook_event_name":"beforeTabFileRead","file_path":"/w/b","cwd":"/w"})");
    EXPECT_EQ(call.actions, quelt_local::resources::path_actions("/w/b", "read", context_of("/w"), "tab_read"));

    // Cursor sends the output without the exit code: what became of the command is known only with one.
    call = filled(R"({"hook_event_name":"afterShellExecution","command":"ls","output":"a\n"})");
    EXPECT_EQ(call.command, "ls");
    EXPECT_EQ(call.result, "unknown");
    EXPECT_TRUE(call.actions.empty());
    EXPECT_EQ(filled(R"({"hook_event_name":"afterShellExecution","command":"ls","exit_code":0})").result, "success");
    EXPECT_EQ(filled(R"({"hook_event_name":"afterShellExecution","command":"ls","exit_code":2})").result, "error");

    call = filled(R"({"hook_event_name":"afterMCPExecution","mcp_server_name":"gh","tool_name":"t"})");
    EXPECT_EQ(call.command, "gh.t");
    EXPECT_EQ(call.result, "success");

    call = filled(R"({"hook_event_name":"subagentStart","command":"ls","prompt":"p"})");
    EXPECT_EQ(call.command, "");
    EXPECT_FALSE(call.prompt.has_value());

    call = filled(R"({"hook_event_name":"somethingNew","command":"ls"})");
    EXPECT_EQ(call.kind, "other");
    EXPECT_EQ(call.command, "");
    EXPECT_EQ(cursor::render(&call, outcome("deny", "r"), nullptr).text, "");
}

TEST(CursorFill, FileEdit) {
    for (std::string_view text : {R"({"hook_event_name":"afterFileEdit","file_path":"/w/x"})",
                                  R"({"hook_event_name":"afterFileEdit","file_path":"/w/x","edits":null})"}) {
        HookCall call = filled(text);
        EXPECT_FALSE(call.tool_input.has_value()) << text;
        EXPECT_EQ(call.result, "success");
        EXPECT_EQ(call.command, "/w/x");
    }
    HookCall call = filled(R"({"hook_event_name":"afterFileEdit","file_path":"/w/x","edits":[],"cwd":"/w"})");
    ASSERT_TRUE(call.tool_input.has_value());
    EXPECT_EQ(support::dump_json_compact(*call.tool_input), R"({"edits":[]})");
    EXPECT_EQ(call.actions, quelt_local::resources::path_actions("/w/x", "write", context_of("/w"), "file_edit"));
}

TEST(CursorFill, McpCall) {
    HookCall call = filled(
        R"({"hook_event_name":"beforeMCPExecution","mcp_server_name":"github","tool_name":"create_issue","tool_input":"{\"title\":\"x\"}"})");
    EXPECT_EQ(call.command, "github.create_issue");
    EXPECT_EQ(call.tool, "mcp:github");
    ASSERT_TRUE(call.tool_input.has_value());
    EXPECT_EQ(call.tool_input->get<std::string>(), R"({"title":"x"})");
    ASSERT_EQ(call.actions.size(), 1u);
    Json text_input = R"({"title":"x"})";
    EXPECT_EQ(call.actions[0], quelt_local::resources::mcp_action(
                                   "github", "create_issue", cursor::mcp_arguments(&text_input).get()));

    call = filled(R"({"hook_event_name":"beforeMCPExecution","tool_name":"create_issue","tool_input":{"a":1}})");
    EXPECT_EQ(call.command, ".create_issue");
    Json object_input = payload(R"({"a":1})");
    ASSERT_EQ(call.actions.size(), 1u);
    EXPECT_EQ(call.actions[0], quelt_local::resources::mcp_action("unknown", "create_issue", &object_input));

    call = filled(
        R"({"hook_event_name":"beforeMCPExecution","mcp_server_name":"s","tool_name":"t","url":"","mcp_server_url":"https://mcp.example.com:8443/x"})");
    ASSERT_EQ(call.actions.size(), 1u);
    EXPECT_EQ(call.actions[0].host, "mcp.example.com");

    call = filled(
        R"({"hook_event_name":"beforeMCPExecution","mcp_server_name":"s","tool_name":"t","url":"https://a.example.org/","mcp_server_url":"https://b.example.org/"})");
    ASSERT_EQ(call.actions.size(), 1u);
    EXPECT_EQ(call.actions[0].host, "a.example.org");
}

TEST(CursorFill, McpArguments) {
    const std::pair<Json, std::string> cases[] = {
        {Json(R"({"title":"x"})"), R"({"title":"x"})"},
        {Json("not json"), R"({"input":"not json"})"},
        {Json("[1,2]"), "[1,2]"},
        {Json("\xEF\xBB\xBF{}"), "{\"input\":\"\\ufeff{}\"}"},
        {payload(R"({"k":true})"), R"({"k":true})"},
    };
    for (const auto& [input, expected] : cases) {
        support::JsonBox args = cursor::mcp_arguments(&input);
        ASSERT_TRUE(args.has_value());
        EXPECT_EQ(support::dump_json_compact(*args), expected);
    }
    Json null_input;
    EXPECT_FALSE(cursor::mcp_arguments(&null_input).has_value());
    EXPECT_FALSE(cursor::mcp_arguments(nullptr).has_value());
}

TEST(CursorRender, EveryShape) {
    quelt_local::config::Config deny_fallback;
    deny_fallback.ask_fallback = "deny";
    quelt_local::config::Config allow_fallback;
    const quelt_local::config::Config* no_settings = nullptr;
    const std::string fallback_deny_note = " (Cursor cannot ask before a file read, so Quelt used ask_fallback=deny.)";
    const std::string strict_note =
        " (Cursor cannot ask before a file read, so Quelt denied it: your rule says ask. Change it to alert with "
        "`quelt rules alert <id>` to let reads through.)";
    struct Case {
        std::string_view event;
        Outcome answer;
        const quelt_local::config::Config* settings;
        std::string reply;
    };
    const Case cases[] = {
        {"beforeSubmitPrompt", outcome("deny", "r"), nullptr, R"({"continue":true})"},
        {"afterFileEdit", outcome("deny", "r"), nullptr, ""},
        {"afterShellExecution", outcome("ask", "r"), nullptr, ""},
        {"afterMCPExecution", outcome("allow", ""), nullptr, ""},
        {"stop", outcome("deny", "r"), nullptr, ""},
        {"subagentStart", outcome("allow", "r"), nullptr, R"({"permission":"allow"})"},
        {"subagentStart", outcome("ask", "r"), nullptr, R"({"permission":"deny","user_message":"r"})"},
        {"subagentStart", outcome("deny", "r"), nullptr, R"({"permission":"deny","user_message":"r"})"},
        {"beforeShellExecution", outcome("allow", "r"), nullptr, R"({"permission":"allow"})"},
        {"beforeShellExecution", outcome("ask", "r"), nullptr,
         R"({"permission":"ask","user_message":"r","agent_message":"r"})"},
        {"beforeShellExecution", outcome("deny", "r"), nullptr,
         R"({"permission":"deny","user_message":"r","agent_message":"r"})"},
        {"beforeMCPExecution", outcome("allow", ""), nullptr, R"({"permission":"allow"})"},
        {"beforeMCPExecution", outcome("deny", "r\xC3\xA9"), nullptr,
         R"({"permission":"deny","user_message":"r\u00e9","agent_message":"r\u00e9"})"},
        {"beforeReadFile", outcome("allow", ""), nullptr, R"({"permission":"allow"})"},
        {"beforeReadFile", outcome("deny", "r"), nullptr, R"({"permission":"deny","user_message":"r"})"},
        {"beforeReadFile", outcome("ask", "r", true), nullptr,
         R"({"permission":"deny","user_message":"r)" + strict_note + R"("})"},
        // Each strict ask names what made it, not a rule the person never wrote.
        {"beforeReadFile", outcome("ask", "r", true, quelt_local::hook::STRICT_BY_PROTECTED), nullptr,
         R"x({"permission":"deny","user_message":"r (Cursor cannot ask before a file read, so Quelt denied it: the )x"
         R"x(file is protected. Add an exception with `quelt protect except <glob>` to let reads through.)"})x"},
        {"beforeReadFile", outcome("ask", "r", true, quelt_local::hook::STRICT_BY_GUARD), nullptr,
         R"x({"permission":"deny","user_message":"r (Cursor cannot ask before a file read, so Quelt denied it: )x"
         R"x(Quelt's own guard asks about this file, and no setting lets the read through.)"})x"},
        {"beforeReadFile", outcome("ask", "r", true, ""), nullptr,
         R"x({"permission":"deny","user_message":"r (Cursor cannot ask before a file read, so Quelt denied it.)"})x"},
        {"beforeReadFile", outcome("ask", "r"), no_settings, R"({"permission":"allow"})"},
        {"beforeReadFile", outcome("ask", "r"), &allow_fallback, R"({"permission":"allow"})"},
        {"beforeReadFile", outcome("ask", "r"), &deny_fallback,
         R"({"permission":"deny","user_message":"r)" + fallback_deny_note + R"("})"},
        {"beforeTabFileRead", outcome("allow", ""), nullptr, R"({"permission":"allow"})"},
        {"beforeTabFileRead", outcome("ask", "r"), &allow_fallback, R"({"permission":"allow"})"},
        {"beforeTabFileRead", outcome("deny", "r"), nullptr, R"({"permission":"deny"})"},
        {"beforeTabFileRead", outcome("ask", "r", true), nullptr, R"({"permission":"deny"})"},
        {"beforeTabFileRead", outcome("ask", "r"), &deny_fallback, R"({"permission":"deny"})"},
    };
    for (const Case& item : cases) {
        HookCall call = call_for(item.event);
        quelt_local::adapters::Reply reply = cursor::render(&call, item.answer, item.settings);
        EXPECT_EQ(reply.text, item.reply) << item.event << " " << item.answer.decision;
        EXPECT_EQ(reply.exit_code, 0);
    }
    quelt_local::adapters::Reply reply = cursor::render(nullptr, outcome("deny", "r"), nullptr);
    EXPECT_EQ(reply.text, R"({"continue":true,"permission":"allow"})");
    EXPECT_EQ(reply.exit_code, 0);
}

TEST(CursorAskKey, PairsBeforeAndAfterEvents) {
    std::optional<std::string> before = cursor::ask_key(call_for("beforeShellExecution", "npm test"));
    ASSERT_TRUE(before.has_value());
    // The first 24 hexadecimal digits of the SHA-256 digest of "npm test".
    EXPECT_EQ(*before, "cursor-shell:328e123c63857fd8473bd4bd");
    EXPECT_EQ(cursor::ask_key(call_for("afterShellExecution", "npm test")), before);
    EXPECT_NE(cursor::ask_key(call_for("afterShellExecution", "npm test ")), before);
    EXPECT_EQ(cursor::ask_key(call_for("beforeShellExecution", "")), std::nullopt);
    EXPECT_EQ(cursor::ask_key(call_for("beforeReadFile", "/a")), std::nullopt);

    HookCall mcp_before = filled(
        R"({"hook_event_name":"beforeMCPExecution","mcp_server_name":"gh","tool_name":"t","tool_input":{"a":1}})");
    HookCall mcp_after = filled(R"({"hook_event_name":"afterMCPExecution","mcp_server_name":"gh","tool_name":"t"})");
    std::optional<std::string> key = cursor::ask_key(mcp_before);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->rfind("cursor-mcp:", 0), 0u);
    EXPECT_EQ(cursor::ask_key(mcp_after), key);
    EXPECT_EQ(*cursor::ask_key(call_for("beforeShellExecution", "abc")), "cursor-shell:ba7816bf8f01cfea414140de");
}

// A home folder with the data folder inside it, set for the life of the fixture.
class CursorEditAlert : public ::testing::Test {
protected:
    CursorEditAlert()
        : home_(folder_.path().string()),
          home_variable_("HOME", home_.c_str()),
          data_variable_("QUELT_HOME", (home_ + "/.quelt").c_str()) {
        fs::create_directories(folder_.path() / ".quelt");
    }

    void install_state(std::string_view agents) {
        test_support::write_file(folder_.path() / ".quelt" / "state.json",
                                 "{\"agents\": " + std::string(agents) + "}");
    }
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((folder_.path() / relative).parent_path());
        test_support::write_file(folder_.path() / relative, text);
    }
    // The product's Cursor hook file with an entry for every event but those left out.
    std::string cursor_hooks(const std::vector<std::string_view>& left_out = {}) {
        Json hooks = Json::object();
        for (const auto& row : cursor::HOOKS) {
            if (std::find(left_out.begin(), left_out.end(), row.event) != left_out.end()) continue;
            Json entry = Json::object();
            entry["command"] = "[ -x /opt/q/quelt ] && exec /opt/q/quelt hook cursor || exit 0";
            entry["timeout"] = 10;
            hooks[std::string(row.event)] = Json::array({entry});
        }
        Json document = Json::object();
        document["version"] = 1;
        document["hooks"] = hooks;
        return support::dump_json(document, {.indent = 2});
    }
    std::optional<quelt_local::rules::Hit> alert(const std::string& path) {
        std::vector<Action> actions{Action("file", "file:host" + path, "write", "file_edit", path)};
        return cursor::edit_alert(call_for("afterFileEdit"), actions, home_);
    }

    test_support::TemporaryFolder folder_;
    std::string home_;
    test_support::ScopedEnvironment home_variable_;
    test_support::ScopedEnvironment data_variable_;
};

TEST_F(CursorEditAlert, TurnedOffHooks) {
    write(".cursor/hooks.json", R"({"disableAllHooks": true, "hooks": {}})");
    std::optional<quelt_local::rules::Hit> hit = alert(home_ + "/.cursor/hooks.json");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->rule, "L1");
    EXPECT_EQ(hit->reason, "an edit in Cursor turned off hooks in ~/.cursor/hooks.json, which switches Quelt off");
    EXPECT_EQ(hit->resource, "file:host" + home_ + "/.cursor/hooks.json");
    EXPECT_FALSE(hit->block);
    EXPECT_FALSE(hit->alert);
    EXPECT_FALSE(hit->taint);
    EXPECT_FALSE(hit->ask);
    EXPECT_EQ(hit->code, "");

    write(".codex/config.toml", "model = \"x\"\nhooks = false # off\n");
    hit = alert(home_ + "/.codex/config.toml");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->reason, "an edit in Cursor turned off hooks in ~/.codex/config.toml, which switches Quelt off");
}

TEST_F(CursorEditAlert, OnlyTheHomeFoldersConfigurationFiles) {
    write("project/.cursor/hooks.json", R"({"disableAllHooks": true})");
    EXPECT_EQ(alert(home_ + "/project/.cursor/hooks.json"), std::nullopt);
    write(".cursor/mcp.json", R"({"disableAllHooks": true})");
    EXPECT_EQ(alert(home_ + "/.cursor/mcp.json"), std::nullopt);
    std::vector<Action> pathless{Action("exec", "x", "execute")};
    EXPECT_EQ(cursor::edit_alert(call_for("afterFileEdit"), pathless, home_), std::nullopt);
}

TEST_F(CursorEditAlert, RemovedEntriesOnlyForInstalledAgents) {
    write(".cursor/hooks.json", cursor_hooks({"beforeShellExecution"}));
    EXPECT_EQ(alert(home_ + "/.cursor/hooks.json"), std::nullopt);  // never installed

    install_state(R"({"cursor": {"path": "x"}})");
    std::optional<quelt_local::rules::Hit> hit = alert(home_ + "/.cursor/hooks.json");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->reason,
              "an edit in Cursor removed or changed Quelt's hooks in ~/.cursor/hooks.json; run `quelt init` to put "
              "them back");
    EXPECT_FALSE(hit->block);

    write(".cursor/hooks.json", cursor_hooks());
    EXPECT_EQ(alert(home_ + "/.cursor/hooks.json"), std::nullopt);
    // A missing end-of-turn hook is a finding too (a note).
    write(".cursor/hooks.json", cursor_hooks({"stop"}));
    EXPECT_TRUE(alert(home_ + "/.cursor/hooks.json").has_value());
}

TEST_F(CursorEditAlert, FileThatIsNotUtf8StillGetsTheEntryCheck) {
    write(".cursor/hooks.json", "{\"hooks\": \"\xFF\xFE\"}");
    EXPECT_EQ(alert(home_ + "/.cursor/hooks.json"), std::nullopt);  // not installed: nothing to report, no error
    install_state(R"({"cursor": {}})");
    std::optional<quelt_local::rules::Hit> hit = alert(home_ + "/.cursor/hooks.json");
    ASSERT_TRUE(hit.has_value());
    EXPECT_NE(hit->reason.find("removed or changed Quelt's hooks in ~/.cursor/hooks.json"), std::string::npos);
}

// An agent that leaves a named pipe at its settings path gets no hang: the file
// reads as "cannot be read" at once and the entry check reports the damage.
TEST_F(CursorEditAlert, NamedPipeAsSettingsFileIsUnreadable) {
    fs::create_directories(folder_.path() / ".cursor");
    ASSERT_EQ(::mkfifo((folder_.path() / ".cursor" / "hooks.json").c_str(), 0600), 0);
    EXPECT_EQ(alert(home_ + "/.cursor/hooks.json"), std::nullopt);  // not installed
    install_state(R"({"cursor": {}})");
    std::optional<quelt_local::rules::Hit> hit = alert(home_ + "/.cursor/hooks.json");
    ASSERT_TRUE(hit.has_value());
    EXPECT_NE(hit->reason.find("removed or changed Quelt's hooks in ~/.cursor/hooks.json"), std::string::npos);
}

TEST_F(CursorEditAlert, FirstActionWithAReasonWins) {
    install_state(R"({"cursor": {}})");
    write(".cursor/hooks.json", cursor_hooks());
    write(".claude/settings.json", R"({"disableAllHooks": 1})");
    std::vector<Action> actions{
        Action("file", "a", "write", "file_edit", home_ + "/notes.txt"),
        Action("file", "b", "write", "file_edit", home_ + "/.cursor/hooks.json"),
        Action("file", "c", "write", "file_edit", home_ + "/.claude/./settings.json"),
    };
    std::optional<quelt_local::rules::Hit> hit = cursor::edit_alert(call_for("afterFileEdit"), actions, home_ + "/");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->resource, "c");
    EXPECT_EQ(hit->reason,
              "an edit in Cursor turned off hooks in ~/.claude/settings.json, which switches Quelt off");
}

}  // namespace
