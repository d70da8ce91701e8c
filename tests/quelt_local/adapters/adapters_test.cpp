/*
 * Pins down how the raw JSON of a tool call becomes a list of actions, a one-line summary and a
 * failed-or-not verdict, and how a hook reply is written out. Small helpers parse a JSON text and
 * hand a pointer to the parsed value to the function under test, so that most tests are tables of
 * input and expected output. Most action tests compare with the resource builders called directly,
 * which checks the routing and the arguments passed. A later one spells out the resulting kind,
 * verb and path, so that a change in the builders shows as well.
 */
#include "quelt_local/adapters/adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/tool_inputs.h"
#include "support/json.h"

namespace quelt_local::adapters {
namespace {

using support::Json;
using resources::Action;

// A working folder that does not exist, so that no "real" detail shows.
const resources::Context CONTEXT("devbox", "/quelt-test/app", "/quelt-test/home");

Json parse(std::string_view text) { return support::parse_json(text); }

// The parsed value lives only until the return, so the actions that come back must own their
// texts.
std::vector<Action> actions_of(std::string_view tool, std::string_view input) {
    Json value = parse(input);
    return tool_actions(tool, &value, CONTEXT);
}

std::string summary_of(std::string_view tool, std::string_view input) {
    Json value = parse(input);
    return summary(tool, &value);
}

// The text "null" arrives as a pointer to a JSON null, not as a null pointer; the tests check the
// null pointer separately.
bool failed(std::string_view response) {
    Json value = parse(response);
    return response_failed(&value);
}

TEST(TextOf, OnlyATextIsItself) {
    EXPECT_EQ(s(Json("ls")), "ls");
    for (const char* other : {"5", "null", "true", "[\"a\"]", "{\"a\":\"b\"}"}) EXPECT_EQ(s(parse(other)), "") << other;
    EXPECT_EQ(s(nullptr), "");
}

TEST(CommandText, QuotesArrayItemsForAPosixShell) {
    struct Case {
        const char* value;
        const char* line;
    };
    // An item with a character outside the plain set is wrapped in single quotes. A single quote
    // cannot be escaped inside them, so the quoting closes, adds the quote in double quotes and
    // opens again, as in the it's row. An empty item becomes '' because a shell would otherwise
    // drop it. Items that are not texts are first printed in Python style, so true gives True and
    // ["x"] gives ['x'], which then needs quoting itself. A plain text is already a command line
    // and passes unchanged.
    const Case cases[] = {
        {R"(["git","commit","-m","fix it"])", "git commit -m 'fix it'"},
        {R"(["echo","it's"])", R"(echo 'it'"'"'s')"},
        {R"(["a",""])", "a ''"},
        {R"([])", ""},
        {R"(["a@b%c+d=e:f,g./h-i_J9"])", "a@b%c+d=e:f,g./h-i_J9"},
        {R"(["$HOME","*.py","a;b","é"])", "'$HOME' '*.py' 'a;b' 'é'"},
        {R"([1.5,true,false,null,5,-2])", "1.5 True False None 5 -2"},
        {R"([["x"],{"k":1}])", R"('['"'"'x'"'"']' '{'"'"'k'"'"': 1}')"},
        {R"("ls -la | head")", "ls -la | head"},
        {R"("")", ""},
        {"5", ""},
        {"null", ""},
        {R"({"command":"ls"})", ""},
    };
    for (const Case& row : cases) {
        Json value = parse(row.value);
        EXPECT_EQ(command_text(&value), row.line) << row.value;
    }
    EXPECT_EQ(command_text(nullptr), "");
}

TEST(McpNames, ServerToolAndPlugin) {
    struct Case {
        const char* tool;
        const char* server;
        const char* name;
        const char* plugin;
    };
    // The part after the mcp prefix is cut at the first double underscore, so mcp__a__b__c is
    // server a with tool b__c. A server part such as plugin_acme_a_b is cut again at single
    // underscores: plugin acme, server a_b. When nothing follows the plugin's name, as in
    // plugin_acme, the whole part stays the server and there is no plugin. A name without the
    // prefix is its own server with an empty tool.
    const Case cases[] = {
        {"mcp__github__create_issue", "github", "create_issue", ""},
        {"mcp__plugin_acme_db__query", "db", "query", "acme"},
        {"mcp__plugin_acme_a_b__q", "a_b", "q", "acme"},
        {"mcp__plugin_acme__q", "plugin_acme", "q", ""},
        {"mcp__plugin__db__q", "plugin", "db__q", ""},
        {"mcp__plugin_acme_db", "db", "", "acme"},
        {"mcp__srv", "srv", "", ""},
        {"mcp__a__b__c", "a", "b__c", ""},
        {"mcp____q", "", "q", ""},
        {"Read", "Read", "", ""},
        {"", "", "", ""},
    };
    for (const Case& row : cases) {
        auto [server, name] = split_mcp(row.tool);
        EXPECT_EQ(server, row.server) << row.tool;
        EXPECT_EQ(name, row.name) << row.tool;
        // This takes the full tool name, because the server returned by split_mcp has already lost
        // its plugin part.
        EXPECT_EQ(mcp_plugin(row.tool), row.plugin) << row.tool;
    }
}

TEST(ToolActions, ShellToolsReadTheirCommandLineWithTheirShell) {
    // The expected list comes from the walker itself, so this checks which line and which shell
    // word are passed on, not how the line is read.
    EXPECT_EQ(actions_of("Bash", R"({"command":"ls -la"})"), resources::shell_actions("ls -la", CONTEXT, 0, "bash"));
    EXPECT_EQ(actions_of("PowerShell", R"({"command":"Get-ChildItem C:/x"})"),
              resources::shell_actions("Get-ChildItem C:/x", CONTEXT, 0, "powershell"));
    // These names do not tell which shell runs the line, so the walker gets no shell word. The
    // array under cmd is joined into one line first.
    for (const char* tool : {"shell", "local_shell", "exec_command", "unified_exec"})
        EXPECT_EQ(actions_of(tool, R"({"cmd":["cat","/etc/hosts"]})"),
                  resources::shell_actions("cat /etc/hosts", CONTEXT, 0, std::nullopt))
            << tool;
    // An empty command gives way to cmd.
    EXPECT_EQ(actions_of("Bash", R"({"command":"","cmd":"rm -rf /tmp/x"})"),
              resources::shell_actions("rm -rf /tmp/x", CONTEXT, 0, "bash"));
}

TEST(ToolActions, ApplyPatchTakesCommandInputOrPatch) {
    const std::string patch = "*** Begin Patch\n*** Add File: a.txt\n+x\n*** End Patch\n";
    const std::vector<Action> expected = resources::apply_patch_actions(patch, CONTEXT);
    for (const char* key : {"command", "input", "patch"}) {
        Json input = Json::object();
        input[key] = patch;
        EXPECT_EQ(tool_actions("apply_patch", &input, CONTEXT), expected) << key;
    }
    // An array is joined with shell quoting before the patch is looked for, so the patch arrives
    // as the single-quoted second word of a command line. The expected text adds those quotes by
    // hand, which is right only while the patch holds no single quote.
    Json as_array = {{"command", {"apply_patch", patch}}};
    EXPECT_EQ(tool_actions("apply_patch", &as_array, CONTEXT),
              resources::apply_patch_actions("apply_patch '" + patch + "'", CONTEXT));
}

TEST(ToolActions, FileToolsGiveTheirPathAndVerb) {
    EXPECT_EQ(actions_of("Read", R"({"file_path":"src/a.py"})"),
              resources::path_actions("src/a.py", "read", CONTEXT, "Read"));
    EXPECT_EQ(actions_of("NotebookRead", R"({"notebook_path":"n.ipynb"})"),
              resources::path_actions("n.ipynb", "read", CONTEXT, "NotebookRead"));
    // The key is not tied to the tool: Read takes a notebook_path too and still passes its own
    // name.
    EXPECT_EQ(actions_of("Read", R"({"notebook_path":"n.ipynb"})"),
              resources::path_actions("n.ipynb", "read", CONTEXT, "Read"));
    for (const char* tool : {"Write", "Edit", "MultiEdit", "NotebookEdit"})
        EXPECT_EQ(actions_of(tool, R"({"file_path":"src/a.py"})"),
                  resources::path_actions("src/a.py", "write", CONTEXT, tool))
            << tool;
    // A set value of the wrong type hides the other key and reads as no path.
    EXPECT_TRUE(actions_of("Read", R"({"file_path":42,"notebook_path":"n.ipynb"})").empty());
    // Without a path a file tool gives no action, unlike the search tools, which fall back to the
    // working folder.
    EXPECT_TRUE(actions_of("Read", R"({})").empty());
}

// Grep looks into file contents and so counts as a read, while Glob and LS only list. An empty
// path is treated like a missing one.
TEST(ToolActions, SearchToolsFallBackToTheWorkingFolder) {
    EXPECT_EQ(actions_of("Grep", R"({"pattern":"TODO"})"),
              resources::path_actions("/quelt-test/app", "read", CONTEXT, "Grep"));
    EXPECT_EQ(actions_of("Glob", R"({"pattern":"*.py","path":""})"),
              resources::path_actions("/quelt-test/app", "list", CONTEXT, "Glob"));
    EXPECT_EQ(actions_of("LS", R"({"path":"/etc"})"), resources::path_actions("/etc", "list", CONTEXT, "LS"));
}

TEST(ToolActions, WebTools) {
    auto fetched = actions_of("WebFetch", R"({"url":"https://example.com/a"})");
    auto expected = resources::url_action("https://example.com/a", "WebFetch");
    // Stops the test here, since the lines below dereference the optional; the size check does the
    // same for the index.
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0], *expected);
    EXPECT_EQ(fetched[0].host, "example.com");
    EXPECT_TRUE(actions_of("WebFetch", R"({"url":""})").empty());
    EXPECT_TRUE(actions_of("WebFetch", R"({})").empty());
    EXPECT_EQ(actions_of("WebSearch", R"({"query":"weather"})"),
              std::vector<Action>{resources::search_action("WebSearch")});
    // The builder gets only the tool's name, so an input that is not a mapping gives the same
    // action as a real query.
    EXPECT_EQ(actions_of("WebSearch", "[]"), std::vector<Action>{resources::search_action("WebSearch")});
}

TEST(ToolActions, McpToolsCarryTheirPlugin) {
    Json arguments = parse(R"({"sql":"select 1"})");
    auto plugged = tool_actions("mcp__plugin_acme_db__query", &arguments, CONTEXT);
    ASSERT_EQ(plugged.size(), 1u);
    // The builder is given the server without its plugin, and the plugin is added to the detail
    // afterwards. The expected action is built in the same two steps.
    Action expected = resources::mcp_action("db", "query", &arguments);
    expected.detail.set("plugin", "acme");
    EXPECT_EQ(plugged[0], expected);
    // The lookup gives a null pointer for a missing key; the fallback turns that into a failed
    // comparison instead of a crash.
    EXPECT_EQ(plugged[0].detail.text("plugin") ? *plugged[0].detail.text("plugin") : "", "acme");

    auto plain = tool_actions("mcp__plugin_acme__q", &arguments, CONTEXT);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], resources::mcp_action("plugin_acme", "q", &arguments));
    // Without a plugin the key is left out, not set to an empty text.
    EXPECT_FALSE(plain[0].detail.contains("plugin"));

    // An input that is not a mapping reaches the builder as an empty mapping.
    Json text("not a mapping");
    Json empty = Json::object();
    EXPECT_EQ(tool_actions("mcp__github__list_issues", &text, CONTEXT),
              std::vector<Action>{resources::mcp_action("github", "list_issues", &empty)});
}

TEST(ToolActions, OtherToolsReadTheirFirstPath) {
    EXPECT_EQ(actions_of("Custom", R"({"path":"/tmp/x"})"), resources::path_actions("/tmp/x", "read", CONTEXT, "Custom"));
    // Here an unusable value does not hide the next key: the number 7 and the empty path are both
    // skipped and notebook_path is used. Read behaves differently, where a file_path of 42 ends
    // the search.
    EXPECT_EQ(actions_of("Custom", R"({"file_path":7,"path":"","notebook_path":"n.ipynb"})"),
              resources::path_actions("n.ipynb", "read", CONTEXT, "Custom"));
    EXPECT_TRUE(actions_of("Task", R"({"description":"look","prompt":"go"})").empty());
    // Tool names are exact: a lower-case bash is no shell tool.
    EXPECT_TRUE(actions_of("bash", R"({"command":"rm -rf /"})").empty());
    // A text input reads as an empty mapping.
    EXPECT_EQ(actions_of("Bash", "\"ls\""), resources::shell_actions("", CONTEXT, 0, "bash"));
    // No input at all reads like an empty mapping, so there is no path and no action.
    EXPECT_TRUE(tool_actions("Read", nullptr, CONTEXT).empty());
}

// One line per action: kind, verb and path (or resource when it has no path).
std::vector<std::string> lines(const std::vector<Action>& actions) {
    std::vector<std::string> out;
    for (const Action& action : actions) out.push_back(action.kind + " " + action.verb + " " + action.path.value_or(action.resource));
    return out;
}

TEST(ToolActions, WhatTheBuildersMakeOfEachTool) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(lines(actions_of("Bash", R"({"command":"cat /etc/hosts"})")), Lines{"file read /etc/hosts"});
    // The option is not taken for a path, and ls without a path lists the working folder.
    EXPECT_EQ(lines(actions_of("shell", R"({"cmd":["ls","-la"]})")), Lines{"file list /quelt-test/app"});
    // The shell word reaches the walker: the same line reads differently as PowerShell.
    EXPECT_NE(actions_of("Bash", R"({"command":"type notes.txt"})"),
              actions_of("PowerShell", R"({"command":"type notes.txt"})"));
    // In PowerShell type prints a file, so the line is a read; in a POSIX shell the same word asks
    // what a command name means.
    EXPECT_EQ(lines(actions_of("PowerShell", R"({"command":"type notes.txt"})")),
              Lines{"file read /quelt-test/app/notes.txt"});
    // A move touches two files, so the old and the new path each give a write. The parentheses
    // around the expected list keep the macro from splitting it at its comma.
    EXPECT_EQ(lines(actions_of("apply_patch",
                               R"({"input":"*** Begin Patch\n*** Update File: src/a.py\n*** Move to: src/b.py\n*** End Patch"})")),
              (Lines{"file write /quelt-test/app/src/a.py", "file write /quelt-test/app/src/b.py"}));
    EXPECT_EQ(lines(actions_of("Read", R"({"notebook_path":"n.ipynb"})")), Lines{"file read /quelt-test/app/n.ipynb"});
    EXPECT_EQ(lines(actions_of("Edit", R"({"file_path":"/etc/passwd"})")), Lines{"file write /etc/passwd"});
    EXPECT_EQ(lines(actions_of("Grep", R"({"pattern":"x"})")), Lines{"file read /quelt-test/app"});
    EXPECT_EQ(lines(actions_of("Glob", R"({"pattern":"*.py"})")), Lines{"file list /quelt-test/app"});
    EXPECT_EQ(lines(actions_of("Custom", R"({"path":"/tmp/x"})")), Lines{"file read /tmp/x"});
    EXPECT_EQ(lines(actions_of("WebSearch", R"({"query":"x"})")), Lines{"search egress search:web"});
    // This action has no path, so the line shows its resource, which holds the host but not the
    // rest of the address.
    EXPECT_EQ(lines(actions_of("WebFetch", R"({"url":"https://example.com/a"})")),
              Lines{"egress read http:example.com"});

    auto plugged = actions_of("mcp__plugin_acme_db__query", R"({"sql":"drop table x"})");
    ASSERT_EQ(plugged.size(), 1u);
    EXPECT_EQ(plugged[0].kind, "mcp");
    EXPECT_EQ(plugged[0].resource, "mcp:db/query");
    ASSERT_NE(plugged[0].detail.text("plugin"), nullptr);
    EXPECT_EQ(*plugged[0].detail.text("plugin"), "acme");
}

TEST(Summary, OneLineForTheCall) {
    struct Case {
        const char* tool;
        const char* input;
        const char* line;
    };
    // Task and Agent show the subagent type, with general-purpose for a missing or non-text one,
    // and add the description only when it is not empty. Shell tools try command, then cmd; an
    // empty text or array gives way, but a 5 counts as set and yields an empty line. For other
    // tools file_path comes before path and url before query, and values that are not texts are
    // printed in Python style. When nothing is found, the tool's name is the summary.
    const Case cases[] = {
        {"Task", R"({"description":"Find the config loader"})", "Task(general-purpose): Find the config loader"},
        {"Agent", R"({"subagent_type":"Explore","description":""})", "Agent(Explore)"},
        {"Task", R"({"subagent_type":7})", "Task(general-purpose)"},
        {"Bash", R"({"command":"","description":"nothing"})", "Bash"},
        {"Bash", R"({"command":"ls -la\nwc -l"})", "ls -la\nwc -l"},
        {"shell", R"({"command":["bash","-lc","echo hi"]})", "bash -lc 'echo hi'"},
        {"shell", R"({"command":[],"cmd":"pwd"})", "pwd"},
        {"Bash", R"({"command":5})", ""},
        {"Read", R"({"path":"/b","file_path":"/a"})", "/a"},
        {"NotebookEdit", R"({"notebook_path":"n.ipynb"})", "n.ipynb"},
        {"WebFetch", R"({"url":"https://example.com","query":"q"})", "https://example.com"},
        {"WebSearch", R"({"query":"weather"})", "weather"},
        {"Glob", R"({"pattern":"*.py"})", "*.py"},
        {"Custom", R"({"query":3})", "3"},
        {"Custom", R"({"path":true})", "True"},
        {"Custom", R"({"pattern":["a",1]})", "['a', 1]"},
        {"Custom", R"({"other":"x"})", "Custom"},
        {"Bash", R"("ls")", "Bash"},
        {"Bash", "null", "Bash"},
    };
    for (const Case& row : cases) EXPECT_EQ(summary_of(row.tool, row.input), row.line) << row.tool << row.input;
    EXPECT_EQ(summary("Bash", nullptr), "Bash");
}

TEST(ResponseFailed, MappingsTextsAndOtherValues) {
    // In a mapping only a literal false for success and a literal true for the error flags count,
    // so 0 and 1 do not. If exit_code is present, exitCode is ignored, even when exit_code is
    // null. A null or boolean exit code is no failure; a number fails unless it is zero, and a
    // text or array fails even when it reads "0".
    struct Case {
        const char* response;
        bool failed;
    };
    // A text fails only when it starts with an exit code phrase whose number is not zero; the same
    // phrase on a later line is ignored. The number is judged by value, so -0 passes and 007
    // fails, and decimal digits of other scripts count with their own value. An array is not
    // searched for failed mappings.
    const Case cases[] = {
        {R"({"success":false})", true},
        {R"({"success":0})", false},
        {R"({"success":null})", false},
        {R"({"is_error":true})", true},
        {R"({"is_error":1})", false},
        {R"({"isError":true})", true},
        {R"({"exit_code":null,"exitCode":1})", false},
        {R"({"exitCode":2})", true},
        {R"({"exit_code":-1})", true},
        {R"({"exit_code":0})", false},
        {R"({"exit_code":0.0})", false},
        {R"({"exit_code":0.5})", true},
        {R"({"exit_code":true})", false},
        {R"({"exit_code":false,"exitCode":1})", false},
        {R"({"exit_code":"0"})", true},
        {R"({"exit_code":[]})", true},
        {R"({"stdout":"ok","exit_code":0,"success":true})", false},
        {R"({})", false},
        {R"("Exit code: 1")", true},
        {R"("  exit_code=0")", false},
        {R"("exit code 1")", false},
        {R"("Process exited with code -1")", true},
        {R"("Exit code 0\nlater Exit code 1")", false},
        {R"x("Exit code:  3 (killed)")x", true},
        {R"("output\nExit code: 1")", false},
        {R"("Exit code: -0")", false},
        {R"("Exit code: 007")", true},
        {"\"Exit code: \u0661\"", true},   // Arabic-Indic one
        {"\"Exit code: \u0660\u0660\"", false},  // Arabic-Indic zeros
        {"\"Exit code: \U0001D7D9\"", true},   // mathematical double-struck one
        {"\"Exit code: \U0001D7D8\"", false},  // mathematical double-struck zero
        {R"("")", false},
        {"null", false},
        {"1", false},
        {"true", false},
        {R"([{"success":false}])", false},
    };
    for (const Case& row : cases) EXPECT_EQ(failed(row.response), row.failed) << row.response;
    EXPECT_FALSE(response_failed(nullptr));
}

TEST(Dumps, CompactAsciiInInsertionOrder) {
    Json reply = Json::object();
    // The keys are added out of alphabetical order, so a writer that sorted them would fail.
    reply["z"] = "café \x7f";
    reply["a"] = {1, nullptr, true, 2.5};
    reply["m"] = Json::object();
    reply["e"] = "\xF0\x9F\x98\x80";  // U+1F600
    // DEL is escaped although it is ASCII. U+1F600 lies above 16 bits and becomes a surrogate
    // pair: 1F600 less 10000 is F600, whose upper ten bits 3D give d83d and lower ten bits 200
    // give de00.
    EXPECT_EQ(dumps(reply), R"({"z":"caf\u00e9 \u007f","a":[1,null,true,2.5],"m":{},"e":"\ud83d\ude00"})");
    EXPECT_EQ(dumps(Json("\"quoted\"\n")), R"("\"quoted\"\n")");
}

TEST(PreToolReply, FixedShape) {
    // The reply is compared as text, so the order of the keys and the lack of spaces are fixed
    // too.
    EXPECT_EQ(pre_tool_reply("deny", "R"),
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"R"}})");
}

}  // namespace
}  // namespace quelt_local::adapters
