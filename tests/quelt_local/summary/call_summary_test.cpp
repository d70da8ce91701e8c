/*
 * Checks how for_call turns a hook call into one summary line, for shell commands, patches, file
 * edits, searches, agents and MCP tools. A test builds the call with call_of, attaches what the
 * case needs, such as actions, an event command or a walker's reading, and then compares the
 * result of summary_of. These extras must be in place before summary_of runs, because the line is
 * made from the call as it stands at that moment. One constant context serves the whole suite.
 */
#include "quelt_local/summary/call_summary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/tables.h"
#include "test_support/helpers.h"
#include "support/json.h"

namespace quelt_local::summary {
namespace {

using support::Json;

// Its folder is the same /srv/app that call_of gives to the call, so paths below it are expected
// in relative form, such as src/app.py.
const resources::Context CALL_CONTEXT("devbox", "/srv/app", "/home/u");

hook::HookCall call_of(std::string tool, Json input, std::string hook = "PreToolUse") {
    hook::HookCall call("claude", std::move(hook), "pre", "s1", "/srv/app");
    call.tool = std::move(tool);
    // A null Json means a call without input, and tool_input then keeps its default. An empty
    // object is a different case and is stored, as the Agent test does.
    if (!input.is_null()) call.tool_input = support::JsonBox(std::move(input));
    return call;
}

// Server and tool are stored in the detail as well as in the resource name. An MCP sentence
// depends on such an action: the last MCP case attaches none and gets no names, although its tool
// name contains them.
resources::Action mcp_action(const std::string& server, const std::string& tool) {
    resources::Action action("mcp", "mcp:" + server + "/" + tool, "execute", "mcp " + server + "." + tool);
    action.detail.set("server", server.c_str());
    action.detail.set("tool", tool.c_str());
    return action;
}

// The marker keeps a call with no summary apart from one whose summary is an empty string, and it
// reads clearly in a failure message.
std::string summary_of(const hook::HookCall& call) { return for_call(call, CALL_CONTEXT).value_or("<absent>"); }

// A PowerShell line is cut down to its cmdlet, without arguments, and a line that starts with a
// quoted program path leaves just the tool name. A cmdlet typed into Bash is treated the same way,
// with Bash in front. An empty command gives no summary at all.
TEST(ForCall, ShellCalls) {
    EXPECT_EQ(summary_of(call_of("PowerShell", {{"command", "Remove-Item -Recurse build"}})), "PowerShell Remove-Item");
    EXPECT_EQ(summary_of(call_of("PowerShell", {{"command", "& 'C:\\Tools\\x.exe' /s"}})), "PowerShell");
    EXPECT_EQ(summary_of(call_of("Bash", {{"command", "npm test"}})), "npm test");
    EXPECT_EQ(summary_of(call_of("Bash", {{"command", ""}})), "<absent>");
    EXPECT_EQ(summary_of(call_of("Bash", {{"command", "Get-ChildItem C:\\Users\\me\\Documents"}})), "Bash Get-ChildItem");
    // Here the event name marks the call as a shell call: the tool is empty, there is no input,
    // and the text sits in the command field.
    hook::HookCall cursor = call_of("", Json(), "beforeShellExecution");
    cursor.command = "ls -la src/";
    EXPECT_EQ(summary_of(cursor), "ls -la → src/");
}

// The walker's reading of `command` in the call context, as the adapters keep it.
std::shared_ptr<const resources::ShellReading> reading_of(const std::string& command) {
    auto reading = std::make_shared<resources::ShellReading>();
    // The command is kept beside the reading so that for_call can tell whether the reading belongs
    // to the call's own line. The actions returned below are dropped, since the reading is filled
    // through the last argument.
    reading->command = command;
    resources::shell_actions(command, CALL_CONTEXT, 0, "posix", reading.get());
    return reading;
}

TEST(ForCall, AShellCallTakesTheWalkersReadingOfItsOwnLine) {
    // The 70000 blanks push the line past what the walker reads in full but add nothing to show,
    // so the summaries with and without the reading differ just by the note.
    const std::string cut = "ls src; " + std::string(70000, ' ');
    hook::HookCall call = call_of("Bash", {{"command", cut}});
    EXPECT_EQ(summary_of(call), "ls → src");
    call.reading = reading_of(cut);
    EXPECT_EQ(summary_of(call), "ls → src (not read whole)");
    // A reading of another text is not this call's.
    call.reading = reading_of("rm -rf build");
    EXPECT_EQ(summary_of(call), "ls → src");
}

TEST(ForCall, WindowsHost) {
    // The flag needs a name: an unnamed temporary would be destroyed at the end of this statement,
    // before the first expectation runs.
    const resources::ScopedPlatformFlag windows(true);
    EXPECT_EQ(summary_of(call_of("Bash", {{"command", "cmd.exe /c dir"}})), "Bash cmd.exe");
    // The command may also be an array of words; its first word is the program shown.
    EXPECT_EQ(summary_of(call_of("shell", {{"command", Json::array({"powershell", "-Command", "Get-Process"})}})),
              "shell powershell");
}

TEST(ForCall, PatchCall) {
    // The patch body names no file, so the paths in the sentence come from the actions. The file
    // src/app.py is written twice but listed once, in first-seen order, and the delete action adds
    // the "(deletes)" note.
    hook::HookCall call = call_of("apply_patch", {{"input", "*** Begin Patch\n*** End Patch\n"}});
    call.actions.emplace_back("file", "file:/srv/app/src/app.py", "write", "", "/srv/app/src/app.py");
    call.actions.emplace_back("file", "file:/srv/app/old.txt", "delete", "", "/srv/app/old.txt");
    call.actions.emplace_back("file", "file:/srv/app/src/app.py", "write", "", "/srv/app/src/app.py");
    EXPECT_EQ(summary_of(call), "apply_patch (deletes) → src/app.py, old.txt");
}

TEST(ForCall, CiFactsOfEdits) {
    const std::string patch = "*** Begin Patch\n*** Update File: .github/workflows/ci.yml\n@@\n"
                              "       - run: npm test\n+        continue-on-error: true\n*** End Patch\n";
    hook::HookCall call = call_of("apply_patch", {{"input", patch}});
    // The action says merely that the file is written; the note about continue-on-error has to
    // come from the patch text.
    call.actions.emplace_back("file", "file:/srv/app/.github/workflows/ci.yml", "write", "",
                              "/srv/app/.github/workflows/ci.yml");
    EXPECT_EQ(summary_of(call), "apply_patch → .github/workflows/ci.yml (continue-on-error added)");

    // An Edit carries both sides, so old_string and new_string are compared directly without a
    // file on disk.
    EXPECT_EQ(summary_of(call_of("Edit", {{"file_path", ".github/workflows/ci.yml"},
                                          {"old_string", "      - run: npm test"},
                                          {"new_string", "      - run: npm test\n        continue-on-error: true"}})),
              "Edit → .github/workflows/ci.yml (continue-on-error added)");
    // A MultiEdit holds its pairs in a list. The old text has two run steps and the new text one,
    // hence "step removed"; the sentence uses the verb Edit for both tools.
    EXPECT_EQ(summary_of(call_of("MultiEdit", {{"file_path", ".github/workflows/ci.yml"},
                                               {"edits", Json::array({{{"old_string", "      - run: npm ci\n      - run: npm test"},
                                                                        {"new_string", "      - run: npm ci"}}})}})),
              "Edit → .github/workflows/ci.yml (step removed)");
}

TEST(ForCall, WriteComparesThePresentText) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path workflow = folder.path() / ".github" / "workflows" / "ci.yml";
    // A Write brings just the new content, so the old side must already be on disk. Without this
    // file there would be no second step to miss.
    test_support::write_file(workflow, "      - run: npm ci\n      - run: npm test\n");
    const std::string summary =
        summary_of(call_of("Write", {{"file_path", workflow.string()}, {"content", "      - run: npm ci\n"}}));
    // The temporary folder's path differs between runs, so the check covers only the end of the
    // sentence.
    EXPECT_TRUE(summary.ends_with("ci.yml (step removed)")) << summary;
}

TEST(ForCall, FileCalls) {
    EXPECT_EQ(summary_of(call_of("Read", {{"file_path", "README.md"}})), "Read → README.md");
    EXPECT_EQ(summary_of(call_of("MultiEdit", {{"file_path", "/srv/app/src/app.py"}})), "Edit → src/app.py");
    hook::HookCall event = call_of("", Json(), "beforeReadFile");
    event.command = "docs/guide.md";
    EXPECT_EQ(summary_of(event), "Read → docs/guide.md");

    // The two adjacent literals are joined at compile time, so the full key-shaped string does not
    // stand in one piece in the source.
    const std::string key = "AKIA" "Z7QKWJ3M5TXR2VBN";
    // The sentence reports that a literal is written but never repeats its value.
    EXPECT_EQ(summary_of(call_of("Write", {{"file_path", "config/app.env"}, {"content", "AWS_ACCESS_KEY_ID=" + key}})),
              "Write → config/app.env (writes a secret literal)");
    EXPECT_EQ(summary_of(call_of("MultiEdit", {{"file_path", "config/app.env"},
                                               {"edits", Json::array({{{"old_string", "a"}, {"new_string", key}}})}})),
              "Edit → config/app.env (writes a secret literal)");
    EXPECT_EQ(summary_of(call_of("Write", {{"file_path", "notes.txt"}, {"content", "plain words"}})), "Write → notes.txt");
}

TEST(ForCall, OtherTools) {
    // Search patterns and web queries stay out of the sentence: Grep shows its path, and Glob and
    // WebSearch show their names alone.
    EXPECT_EQ(summary_of(call_of("Grep", {{"path", "src"}, {"pattern", "secret"}})), "Grep → src");
    EXPECT_EQ(summary_of(call_of("Glob", {{"pattern", "*.py"}})), "Glob");
    EXPECT_EQ(summary_of(call_of("WebFetch", {{"url", "http://192.0.2.10/docs"}})), "WebFetch → 192.0.2.10");
    EXPECT_EQ(summary_of(call_of("WebSearch", {{"query", "how to leak keys"}})), "WebSearch");
    EXPECT_EQ(summary_of(call_of("Task", {{"subagent_type", "code-reviewer"}})), "Task(code-reviewer)");
    // An agent call without subagent_type falls back to general-purpose.
    EXPECT_EQ(summary_of(call_of("Agent", Json::object())), "Agent(general-purpose)");
    EXPECT_EQ(summary_of(call_of("TodoWrite", {{"todos", Json::array()}})), "TodoWrite");
    EXPECT_EQ(summary_of(call_of("", Json())), "<absent>");
}

TEST(ForCall, McpCalls) {
    hook::HookCall query = call_of("mcp__postgres__query", {{"sql", "DELETE FROM sessions WHERE expired"}});
    query.actions.push_back(mcp_action("postgres", "query"));
    // The SQL is reduced to its verb, so neither the table nor the condition appears.
    EXPECT_EQ(summary_of(query), "mcp postgres.query (DELETE FROM)");

    hook::HookCall fetch = call_of("mcp__fetch__fetch", {{"url", "https://192.0.2.10/docs"}});
    fetch.actions.push_back(mcp_action("fetch", "fetch"));
    EXPECT_EQ(summary_of(fetch), "mcp fetch.fetch → 192.0.2.10");

    hook::HookCall issue = call_of("mcp__github__get_issue", {{"owner", "acme"}, {"repo", "web"}, {"issue_number", 42}});
    resources::Action action = mcp_action("github", "get_issue");
    // The flag must be set before push_back, which stores a copy; a later change to the local
    // action would not reach the call.
    action.detail.set("secret_args", true);
    issue.actions.push_back(action);
    EXPECT_EQ(summary_of(issue), "mcp github.get_issue → acme/web, #42 (secret in arguments)");

    // The input is a JSON string rather than an object and no action is attached, so both names
    // around the dot are empty.
    hook::HookCall broken = call_of("mcp__x__y", Json("not json {"));
    EXPECT_EQ(summary_of(broken), "mcp .");
}

}  // namespace
}  // namespace quelt_local::summary
