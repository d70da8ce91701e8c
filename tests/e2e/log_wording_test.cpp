// What `quelt log` says of a call, through the built binary: calls of Claude
// Code, Codex and Cursor made through `quelt hook`, then the sentence of each
// in the log. A moved file is named by where it went, one MCP tool reads the
// same for every agent, a command run in a folder is a command rather than a
// file, and `--session` takes the numbers `quelt today` shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using support::Json;
using test_support::RunResult;

class LogWording : public ::testing::Test {
protected:
    LogWording() {
        fs::create_directories(home / "app");
        fs::create_directories(data);
        test_support::write_file(home / "app" / "a.txt", "hi\n");
    }

    RunResult run(const std::vector<std::string>& arguments, const std::string& input = "") const {
        return test_support::run_quelt(arguments, input,
                                       {"HOME=" + home.string(), "QUELT_HOME=" + data.string(), "TZ=" + zone.name,
                                        "QUELT_NOTIFY=off", "PATH=/usr/bin:/bin"});
    }

    // A tool call of `agent` ("claude", "codex" or "cursor") in its own session, in the project folder.
    void hook(const std::string& agent, Json sent) {
        const std::string app = (home / "app").string();
        sent["cwd"] = app;
        if (agent == "cursor") {
            sent["conversation_id"] = "cursor-" + session;
            sent["workspace_roots"] = Json::array({app});
        } else {
            sent["session_id"] = agent + "-" + session;
            sent["hook_event_name"] = "PreToolUse";
            sent["tool_use_id"] = "call-" + std::to_string(++calls);
        }
        const RunResult result = run({"hook", agent}, sent.dump());
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    // The one line of `quelt log` (with `arguments` after it), or the whole output when it has more or none.
    std::string only_line(const std::vector<std::string>& arguments = {}) const {
        std::vector<std::string> command{"log"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const RunResult result = run(command);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::vector<std::string> lines = support::split_lines(result.out);
        return lines.size() == 1 ? lines.front() : result.out;
    }

    test_support::TemporaryFolder folder;
    fs::path home = fs::canonical(folder.path());
    fs::path data = home / ".quelt";
    test_support::MiddayZone zone = test_support::midday_zone(static_cast<double>(std::time(nullptr)));
    std::string session = "0123456789abcdef";
    int calls = 0;
};

Json logged_tool(const std::string& name, const Json& input) { return Json{{"tool_name", name}, {"tool_input", input}}; }
Json logged_cursor_event(const std::string& event, const Json& fields) {
    Json sent = fields;
    sent["hook_event_name"] = event;
    return sent;
}

TEST_F(LogWording, EachCallIsToldInTheUsersWords) {
    struct Case {
        std::string label;
        std::string agent;
        Json sent;
        std::string did;     // the words after the agent's name
        std::string reason;  // the words after the decision
    };
    const std::string patch_move = "*** Begin Patch\n*** Update File: a.txt\n*** Move to: docs/b.txt\n@@\n-hi\n+ho\n"
                                   "*** End Patch\n";
    const std::string patch_move_out = "*** Begin Patch\n*** Update File: a.txt\n*** Move to: ../kept/a.txt\n"
                                       "*** End Patch\n";
    const std::string patch_update = "*** Begin Patch\n*** Update File: a.txt\n@@\n-hi\n+ho\n*** End Patch\n";
    const std::string sent_off = "sending data off this computer";
    const std::vector<Case> cases{
        // A moved file: named by where it came from and where it went, never by the tool's name.
        {"patch moves a file", "codex", logged_tool("apply_patch", {{"command", patch_move}}),
         "Codex moved ~/app/a.txt to ~/app/docs/b.txt", "a file in your project"},
        {"patch moves a file out of the project", "codex", logged_tool("apply_patch", {{"command", patch_move_out}}),
         "Codex moved ~/app/a.txt to ~/kept/a.txt", ""},
        {"patch changes a file", "codex", logged_tool("apply_patch", {{"command", patch_update}}),
         "Codex changed ~/app/a.txt", "a file in your project"},
        // One MCP tool, one sentence, whichever agent called it.
        {"Claude Code MCP tool", "claude", logged_tool("mcp__github__create_issue", {{"title", "x"}}),
         "Claude Code used github: create_issue", sent_off},
        {"Codex MCP tool", "codex", logged_tool("mcp__github__create_issue", {{"title", "x"}}),
         "Codex used github: create_issue", sent_off},
        {"Cursor MCP tool", "cursor",
         logged_cursor_event("beforeMCPExecution",
                      {{"mcp_server_name", "github"}, {"tool_name", "create_issue"}, {"tool_input", R"({"title":"x"})"}}),
         "Cursor used github: create_issue", sent_off},
        // A command run in the project is a command, not a file.
        {"Claude Code npm test", "claude", logged_tool("Bash", {{"command", "npm test"}}), "Claude Code ran `npm test`",
         "a command run in your project"},
        {"Codex make check", "codex", logged_tool("Bash", {{"command", "make check"}}), "Codex ran `make check`",
         "a command run in your project"},
        {"Cursor pytest", "cursor", logged_cursor_event("beforeShellExecution", {{"command", "pytest -q"}}),
         "Cursor ran `pytest -q`", "a command run in your project"},
        // A file the command names stays a file.
        {"Claude Code cat", "claude", logged_tool("Bash", {{"command", "cat a.txt"}}), "Claude Code ran `cat a.txt`",
         "a file in your project"},
    };
    for (const Case& test : cases) {
        session = "0123456789abcdef-" + std::to_string(calls);
        hook(test.agent, test.sent);
        const std::string line = only_line({"-n", "1"});
        EXPECT_NE(line.find("  " + test.did + "   "), std::string::npos) << test.label << ":\n" << line;
        if (!test.reason.empty()) {
            EXPECT_NE(line.find(" \u00b7 " + test.reason), std::string::npos) << test.label << ":\n" << line;
        }
        EXPECT_EQ(line.find("apply_patch"), std::string::npos) << test.label << ":\n" << line;
    }
}

TEST_F(LogWording, SessionTakesTheNumbersTodayShows) {
    hook("claude", logged_tool("Bash", {{"command", "npm test"}}));
    hook("cursor", logged_cursor_event("beforeShellExecution", {{"command", "pytest -q"}}));
    // The number `quelt today` gives each agent's session.
    const RunResult today = run({"today"});
    ASSERT_EQ(today.exit_code, 0) << today.err;
    const support::Regex numbered{R"((?m)^#(\d+)  (Claude Code|Cursor) in )"};
    std::vector<std::pair<std::string, std::string>> numbers;  // number, agent
    for (const std::string& line : support::split_lines(today.out))
        if (const auto found = numbered.search(line))
            numbers.emplace_back(std::string(found->group(1)), std::string(found->group(2)));
    ASSERT_EQ(numbers.size(), 2u) << today.out;
    for (const auto& [number, agent] : numbers) {
        const std::string other = agent == "Cursor" ? "Claude Code" : "Cursor";
        for (const std::string& given : {number, "#" + number, " #" + number + " "}) {
            const std::string line = only_line({"--session", given});
            EXPECT_NE(line.find("  " + agent + " ran `"), std::string::npos) << given << ":\n" << line;
            EXPECT_EQ(line.find(other), std::string::npos) << given << ":\n" << line;
        }
    }
    // The agent's own session id still works, and a number no session has says so.
    EXPECT_NE(only_line({"--session", "claude-" + session}).find("Claude Code ran `npm test`"), std::string::npos);
    const RunResult missing = run({"log", "--session", "9"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "No session #9 in today's list on this laptop (`quelt today` lists them).\n");
}

}  // namespace
