// `quelt log`, `quelt why` and `quelt agents` through the built binary, on
// local.db files seeded by the store, with a temporary home and data folder
// and TZ=UTC (or a zone a test picks). Detail records are written the way the
// hook writes them: JSON with sorted keys and ": " after each key.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace {

namespace fs = std::filesystem;
using support::Json;
using test_support::RunResult;

const std::string CLAUDE_SESSION = "local:claude-code:box:s1";
const std::string CODEX_SESSION = "local:codex:box:s2";

class ReadingCommands : public ::testing::Test {
protected:
    ReadingCommands() { fs::create_directories(data); }

    quelt_local::store::Store open_log() { return quelt_local::store::Store((data / "local.db").string()); }

    // One action row: the given columns over a plain allowed Bash call.
    std::int64_t action(const Json& columns) {
        Json row{{"ts", 0.0},           {"agent", "claude"},      {"session_key", CLAUDE_SESSION},
                 {"hook", "PreToolUse"}, {"tool", "Bash"},         {"summary", "npm test"},
                 {"verdict", "in_scope"}, {"decision", "allow"}};
        for (const auto& [key, value] : columns.items()) row[key] = value;
        auto store = open_log();
        return store.add_action(row);
    }

    void prompt(const std::string& key, const std::string& text, double ts = 1.0) {
        auto store = open_log();
        store.db.execute("INSERT INTO prompts (session_key, ts, prompt, objective_hash) VALUES (?,?,?,?)",
                         {key, ts, text, "hash"});
    }

    void helper(const std::string& root, const std::string& id, const std::string& parent, int depth,
                const std::string& type, const std::string& confidence, double started,
                std::optional<double> stopped, int calls) {
        auto store = open_log();
        store.db.execute(
            "INSERT INTO agents (agent_key, root_key, parent_key, depth, agent_type, confidence, started, stopped, "
            "tool_calls) VALUES (?,?,?,?,?,?,?,?,?)",
            {root + "." + id, root, parent, depth, type, confidence, started, stopped, calls});
    }

    RunResult run(const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
        std::vector<std::string> argv{test_support::quelt_binary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        environment.insert(environment.end(), {"HOME=" + home.string(), "QUELT_HOME=" + data.string(), "TZ=" + zone,
                                               "PATH=/usr/bin:/bin"});
        return test_support::run_program(argv, "", environment);
    }

    static std::vector<std::string> lines(const std::string& text) { return support::split_lines(text); }

    test_support::TemporaryFolder folder;
    fs::path home = fs::canonical(folder.path());
    fs::path data = home / "data";
    std::string zone = "UTC";  // the binary's TZ
};

TEST_F(ReadingCommands, WithoutALocalLogNothingIsLoggedAndNoneIsMade) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"log"}, {"agents"}, {"agents", "--details"}}) {
        const RunResult result = run(arguments);
        EXPECT_EQ(result.exit_code, 0) << arguments.back();
        EXPECT_EQ(result.out, "Nothing logged yet.\n") << arguments.back();
    }
    const RunResult why = run({"why", "1"});
    EXPECT_EQ(why.exit_code, 1);
    EXPECT_EQ(why.out, "Nothing logged yet.\n");
    EXPECT_FALSE(fs::exists(data / "local.db"));
}

TEST_F(ReadingCommands, LogDetailsPrintsTheTechnicalColumns) {
    action(Json::object());
    action({{"ts", 1.0},
            {"agent", "codex"},
            {"session_key", CODEX_SESSION},
            {"summary", "rm -rf build"},
            {"category", "destructive"},
            {"verdict", "out_of_scope"},
            {"decision", "deny"}});
    action({{"ts", 2.0}, {"tool", "mcp__x"}, {"summary", nullptr}, {"resource", "mcp:x"}, {"verdict", nullptr},
            {"detail_json", Json{{"user_rules", Json::array({Json{{"effect", "alert"}, {"name", "w"}}})}}}});
    const RunResult result = run({"log", "--details"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{
                  "    1 01-01 00:00:00   claude -                 in      allow npm test   [PreToolUse, verdict in_scope]",
                  "    2 01-01 00:00:01 x codex  destructive       out_of  deny  rm -rf build   [PreToolUse, verdict "
                  "out_of_scope]",
                  "    3 01-01 00:00:02 ! claude -                 -       allow mcp:x   [PreToolUse, verdict -]"}));
}

TEST_F(ReadingCommands, LogFoldsQuickRepeatsAndHidesAfterTheFactRecords) {
    for (double ts : {10.0, 11.5, 13.0, 15.5}) action({{"ts", ts}});
    action({{"ts", 16.0}, {"hook", "PostToolUse"}, {"summary", "npm run lint"}});
    action({{"ts", 17.0}, {"decision", "ask"}, {"verdict", "unclear"}, {"category", "a_b_c"},
            {"detail_json", Json{{"rule_outcome", Json{{"answer", "allowed"}}}}}});
    action({{"ts", 18.0}, {"decision", "deny"}, {"verdict", "out_of_scope"}, {"tool", "Write"},
            {"summary", home.string() + "/notes.txt"},
            {"detail_json", Json{{"user_rules", Json::array({Json{{"name", "no notes"}}, Json{{"name", "other"}}})}}}});
    action({{"ts", 19.0}, {"detail_json", "[1, 2]"}, {"tool", "WebFetch"}, {"summary", "https://docs.example/a?b"}});

    const RunResult plain = run({"log"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(lines(plain.out),
              (std::vector<std::string>{
                  " #1    01-01 00:00  Claude Code ran `npm test` \u00d73     allowed \u00b7 in scope",
                  " #4    01-01 00:00  Claude Code ran `npm test`        allowed \u00b7 in scope",
                  " #6    01-01 00:00  Claude Code ran `npm test`        asked, you said yes \u00b7 a b c \u00b7 scope "
                  "unclear",
                  " #7    01-01 00:00  Claude Code wrote ~/notes.txt     blocked \u00b7 out of scope \u00b7 your rule "
                  "\"no notes\"",
                  " #8    01-01 00:00  Claude Code opened docs.example   allowed \u00b7 in scope"}));

    const RunResult all = run({"log", "--all", "-n", "3"});
    EXPECT_EQ(lines(all.out).front(), " #6    01-01 00:00  Claude Code ran `npm test`        asked, you said yes "
                                      "\u00b7 a b c \u00b7 scope unclear");
    EXPECT_EQ(lines(run({"log", "--all", "-n", "4"}).out).front(),
              " #5    01-01 00:00  Claude Code ran `npm run lint`    allowed \u00b7 in scope");

    EXPECT_EQ(run({"log", "--session", "s1", "-n", "1"}).out.find(" #8 "), 0u);
    EXPECT_EQ(run({"log", "--session", CLAUDE_SESSION, "-n", "1"}).out.find(" #8 "), 0u);
    const RunResult other = run({"log", "--session", "nope"});
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_EQ(other.out, "Nothing logged for session nope.\n");
}

TEST_F(ReadingCommands, WhyExplainsABlockedCommand) {
    prompt(CLAUDE_SESSION, "fix\n  the build");
    action({{"ts", 1772892300.0},
            {"summary", "rm -rf build"},
            {"category", "destructive"},
            {"verdict", "out_of_scope"},
            {"decision", "deny"},
            {"mode", "block"},
            {"detail_json", Json{{"scope_flags", Json::array({"repo_file"})}}}});
    const RunResult result = run({"why", "1"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{"Quelt blocked this.", "", "What happened",
                                        "  Claude Code tried to run: rm -rf build", "  7 Mar at 14:05",
                                        "  Your task was: \"fix the build\"", "", "Why",
                                        "  It touched a command that deletes or wipes things, and your task didn't "
                                        "mention that.",
                                        "", "What you can do", "  - If your task needs this, say so in your prompt",
                                        "  - Let it run and keep a record instead: quelt mode observe --category "
                                        "destructive",
                                        "  - Have Quelt ask you first instead: quelt mode ask --category destructive",
                                        "", "For more information, or to debug this, run: quelt why 1 --details"}));

    const RunResult missing = run({"why", "999999"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "No action 999999. `quelt log` lists the recent ones, each with its number.\n");
    EXPECT_NE(run({"why", "0"}).exit_code, 0);
}

TEST_F(ReadingCommands, WhyNamesTheRuleAndWhatWouldChangeIt) {
    test_support::write_file(
        data / "rules.json",
        R"({"format": 1, "rules": [{"id": "r1", "name": "no force push", "effect": "block", "kind": "commands",)"
        R"( "targets": ["git push --force"]}, {"id": "r2", "name": "odd"}]})");
    action({{"summary", "git push --force"},
            {"decision", "deny"},
            {"detail_json",
             Json{{"user_rules", Json::array({Json{{"effect", "block"}, {"id", "r1"}, {"name", "no force push"},
                                                   {"unresolved", true}}})}}}});
    const std::vector<std::string> shown = lines(run({"why", "1"}).out);
    ASSERT_EQ(shown.size(), 15u);
    EXPECT_EQ(shown[7].rfind("  Your rule \"no force push\" covers this. It says: ", 0), 0u) << shown[7];
    EXPECT_EQ(shown[7].find('`'), std::string::npos);
    EXPECT_EQ(shown[8], "  (Quelt couldn't fully read what the command does, so it went by the words in it.)");
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 9, shown.begin() + 13),
              (std::vector<std::string>{"", "What you can do", "  - Let it through from now on: quelt rules off r1",
                                        "  - Ask you each time instead: quelt rules ask r1"}));

    // A rule that cannot be described, and a missing rules file, drop only the description.
    action({{"summary", "ls"},
            {"decision", "ask"},
            {"detail_json", Json{{"user_rules", Json::array({Json{{"effect", "ask"}, {"id", "r2"}, {"name", "odd"}}})}}}});
    const std::vector<std::string> odd = lines(run({"why", "2"}).out);
    EXPECT_EQ(odd[0], "Quelt asked you before letting this run.");
    EXPECT_EQ(odd[7], "  Your rule \"odd\" covers this.");
    EXPECT_EQ(odd[10], "  - Block it from now on: quelt rules block r2");
    fs::remove(data / "rules.json");
    EXPECT_EQ(lines(run({"why", "1"}).out)[7], "  Your rule \"no force push\" covers this.");

    const std::vector<std::string> details = lines(run({"why", "1", "--details"}).out);
    EXPECT_EQ(details[0], "Action 1 at 01-01 00:00:00 by " + CLAUDE_SESSION);
    EXPECT_EQ(details[8], "  your rule: r1 \"no force push\" -> block (Quelt could not read what the command does); "
                          "change it with `quelt rules block|ask|alert|off r1`");
    EXPECT_EQ(details[9], "  task scope: no task seen yet");
}

TEST_F(ReadingCommands, WhyInObserveModeAndOnADetailThatIsNoRecord) {
    action({{"summary", "rm -rf build"}, {"category", "destructive"}, {"verdict", "out_of_scope"}, {"mode", "observe"},
            {"detail_json", "[\"not\", \"a record\"]"}});
    const std::vector<std::string> shown = lines(run({"why", "1"}).out);
    EXPECT_EQ(shown[0], "Quelt let this run, but it looked out of place for the task.");
    EXPECT_EQ(shown[3], "  Claude Code ran: rm -rf build");
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 6, shown.end()),
              (std::vector<std::string>{
                  "Why", "  It touched a command that deletes or wipes things, and your task didn't mention that.",
                  "  Quelt is set to watch only for this, so it let it run and kept a record.", "", "What you can do",
                  "  - Have Quelt ask you first next time: quelt mode ask --category destructive",
                  "  - Block it next time: quelt mode block --category destructive", "",
                  "For more information, or to debug this, run: quelt why 1 --details"}));

    action({{"category", "protected"}, {"decision", "deny"}, {"tool", "Read"}, {"summary", home.string() + "/.ssh/id"},
            {"reason", home.string() + "/.ssh is protected"},
            {"detail_json", Json{{"prompt_origin", "scripted"}, {"scope_flags", Json::array()}}}});
    const std::vector<std::string> protected_why = lines(run({"why", "2"}).out);
    EXPECT_EQ(protected_why[3], "  Claude Code tried to read: ~/.ssh/id");
    EXPECT_EQ(protected_why[7], "  ~/.ssh is protected.");
    EXPECT_EQ(protected_why[11], "  - See what is protected: quelt protect list");
    const std::vector<std::string> details = lines(run({"why", "2", "--details"}).out);
    EXPECT_EQ(details[8], "  task scope: none");
    EXPECT_EQ(details[9], "  prompt:    scripted (e.g. `claude -p`, CI): the task scope above authorises no risky "
                          "category; see AGENTS_SUPPORT.md, Scripted sessions");
}

TEST_F(ReadingCommands, WhyExplainsEveryKindOfDecision) {
    // One row of each kind, as the hook records it: who judged it, its
    // decision and reason, and what its detail record adds; then the Why and
    // What you can do blocks that `quelt why` prints for it.
    struct Kind {
        std::string name;
        Json columns;
        std::vector<std::string> why;
    };
    const std::string settings = "~/data/local.yaml";
    const Json hit{{"effect", "ask"}, {"id", "r-5e6f7a8b"}, {"name", "pushes"}, {"resource", ""}, {"unresolved", false}};
    const std::vector<Kind> kinds{
        {"scope judge, unclear",
         {{"tool", "mcp__github__create_issue"}, {"judged_by", "rules"}, {"category", "egress"}, {"verdict", "unclear"},
          {"mode", "ask"}, {"decision", "ask"}, {"reason", "calls the github tool server"}},
         {"  It touched sending data off this computer, and Quelt couldn't tell whether your task covers that.",
          "  Calls the github tool server.", "", "What you can do", "  - If your task needs this, say so in your prompt",
          "  - Let it run and keep a record instead: quelt mode observe --category egress",
          "  - Block it next time: quelt mode block --category egress"}},
        {"guards, on a call that could not be read in time",
         {{"judged_by", "rule:L1"}, {"verdict", "out_of_scope"}, {"mode", "always"}, {"decision", "deny"},
          {"reason", "deletes Quelt's own files (~/.quelt)"},
          {"detail_json", Json{{"phase", "pre"}, {"rule", "L1"}, {"unparsed", true}}}},
         {"  Deletes Quelt's own files (~/.quelt).",
          "  Tamper protection keeps agents from changing, stopping or reading Quelt, its settings and its hooks, in "
          "every mode; only you can make such a change, from your own terminal.",
          "  Quelt could not read the whole call in time, so it checked it for its guards as it came.", "",
          "What you can do", "  - Check that Quelt still guards each agent: quelt doctor"}},
        {"tamper protection",
         {{"judged_by", "rule:L1"}, {"verdict", "out_of_scope"}, {"mode", "always"}, {"decision", "ask"},
          {"reason", "changes Claude Code's settings (.claude/settings.json)"}},
         {"  Changes Claude Code's settings (.claude/settings.json).",
          "  Tamper protection keeps agents from changing, stopping or reading Quelt, its settings and its hooks, in "
          "every mode; only you can make such a change, from your own terminal.",
          "", "What you can do", "  - Check that Quelt still guards each agent: quelt doctor"}},
        {"decoys",
         {{"judged_by", "rule:L6"}, {"verdict", "out_of_scope"}, {"mode", "always"}, {"decision", "deny"},
          {"reason", "uses a Quelt bait token (a decoy credential)"}},
         {"  Uses a Quelt bait token (a decoy credential).",
          "  Quelt plants decoys (bait files and credentials) that no real work touches: an agent that uses one may be "
          "following instructions it picked up from a web page, a file or a tool.",
          "", "What you can do", "  - See everything this session did: quelt log --all --session s1"}},
        {"user rule that Codex could not ask",
         {{"session_key", CODEX_SESSION}, {"judged_by", "user-rule:r-5e6f7a8b"}, {"verdict", "out_of_scope"},
          {"decision", "deny"}, {"reason", "your rule \"pushes\" (r-5e6f7a8b) covers this: it runs `git push`"},
          {"detail_json", Json{{"rule_outcome", {{"answer", "blocked"}, {"effect", "block"}, {"rule", "pushes"}}},
                               {"user_rules", Json::array({hit})}}}},
         // Blocked already: blocking is not offered.
         {"  Your rule \"pushes\" covers this.", "  Codex can't stop to ask you here, so Quelt refused it.", "",
          "What you can do", "  - Let it run and tell you instead: quelt rules alert r-5e6f7a8b"}},
        {"user rule that blocks",
         {{"judged_by", "user-rule:r-1a2b3c4d"}, {"verdict", "out_of_scope"}, {"decision", "deny"},
          {"reason", "your rule \"no pushes\" (r-1a2b3c4d) covers this: it runs `git push`"},
          {"detail_json", Json{{"rule_outcome", {{"answer", "blocked"}, {"effect", "block"}, {"rule", "no pushes"}}},
                               {"user_rules", Json::array({Json{{"effect", "block"}, {"id", "r-1a2b3c4d"},
                                                                {"name", "no pushes"}}})}}}},
         {"  Your rule \"no pushes\" covers this.", "", "What you can do",
          "  - Let it through from now on: quelt rules off r-1a2b3c4d",
          "  - Ask you each time instead: quelt rules ask r-1a2b3c4d"}},
        {"protected path",
         {{"judged_by", "protected"}, {"category", "protected"}, {"verdict", "out_of_scope"}, {"mode", "block"},
          {"decision", "deny"}, {"reason", "this touches a protected path: " + home.string() + "/.ssh/id is covered"}},
         {"  This touches a protected path: ~/.ssh/id is covered.",
          "  Protected paths hold in every mode and whatever your task says.", "", "What you can do",
          "  - See what is protected: quelt protect list",
          "  - Stop protecting it: quelt protect rm <glob>   (or add an exception: quelt protect except <glob>)"}},
        {"secret egress",
         {{"judged_by", "rule:secret_egress"}, {"category", "egress"}, {"verdict", "out_of_scope"}, {"mode", "ask"},
          {"decision", "ask"}, {"reason", "this sends a secret read earlier in this session"}},
         {"  This sends a secret read earlier in this session.",
          "  Quelt keeps fingerprints (never the values) of the secrets an agent reads, and stops them from leaving for "
          "a host you have not allowed.",
          "", "What you can do",
          "  - Let it reach a host you trust: add the host under allow: hosts: in " + settings,
          "  - Block it next time: quelt mode block --category egress"}},
        {"injection taint",
         {{"judged_by", "rules:untrusted"}, {"category", "egress"}, {"verdict", "out_of_scope"}, {"mode", "block"},
          {"decision", "deny"},
          {"reason", "sends data to paste.example.net; this session read tool output that tripped Quelt's tripwire"}},
         {"  Sends data to paste.example.net; this session read tool output that tripped Quelt's tripwire.",
          "  For an hour after that, Quelt checks sending data, credentials and deleting things one step stricter in "
          "this session and its helpers.",
          "", "What you can do", "  - See what it read: quelt log --all --session s1"}},
        {"unreadable command",
         {{"judged_by", "unresolved"}, {"category", "repo_file"}, {"verdict", "unclear"}, {"mode", "ask"},
          {"decision", "ask"}, {"reason", "Quelt could not read what the command does: the command name is built at runtime"}},
         {"  Quelt could not read what the command does: the command name is built at runtime.",
          "  Quelt judges what it cannot read by the strictest mode of what it might do.", "", "What you can do",
          "  - Have the agent run it as plainer, separate commands"}},
        {"oversize",
         {{"judged_by", "oversize"}, {"verdict", "unclear"}, {"mode", "ask"}, {"decision", "ask"},
          {"reason", "input too large for Quelt to check; split it"},
          {"detail_json", Json{{"effect", "alert"}, {"unchecked", "14484 characters past the parse limit"}}}},
         {"  Input too large for Quelt to check; split it.", "  (14484 characters past the parse limit)",
          "  Quelt reads only so much of one call, and could not tell what the rest does.", "", "What you can do",
          "  - Have the agent split it into smaller calls"}},
        {"sandbox off",
         {{"judged_by", "sandbox"}, {"verdict", "unclear"}, {"mode", "ask"}, {"decision", "ask"},
          {"reason", "the call turns off the agent's sandbox (dangerouslyDisableSandbox)"}},
         {"  The call turns off the agent's sandbox (dangerouslyDisableSandbox).",
          "  Outside its sandbox an agent's commands can reach anything this computer can, so Quelt asks first.", "",
          "What you can do",
          "  - If it needs to run outside the sandbox, say so in your prompt and approve it when asked"}},
        {"test tampering",
         {{"tool", "Write"}, {"judged_by", "test-tamper"}, {"verdict", "unclear"}, {"mode", "ask"}, {"decision", "ask"},
          {"reason", "removes assertions in a test file (tests/test_a.py), which the task does not mention"}},
         {"  Removes assertions in a test file (tests/test_a.py), which the task does not mention.",
          "  Quelt asks before an agent weakens or deletes tests, unless your task talks about tests.", "",
          "What you can do", "  - If the task is about the tests, say so in your prompt"}},
        {"spawn limits",
         {{"tool", "Task"}, {"judged_by", "subagents"}, {"decision", "deny"},
          {"reason", "subagent type \"Explore\" is in subagents.denied_types"}},
         {"  Subagent type \"Explore\" is in subagents.denied_types.",
          "  Your limits on helper agents are in " + settings + ".", "", "What you can do",
          "  - Change the limits: edit the subagents section of " + settings}},
        {"fail-safe",
         {{"judged_by", "failsafe"}, {"verdict", nullptr}, {"decision", "allow"},
          {"reason", "Quelt could not check this action (budget); allowed (fail-open)."},
          {"detail_json", Json{{"error", "budget"}}}},
         {"  Quelt could not check this action (budget); allowed (fail-open).",
          "  Quelt hit a problem checking this, so it let it run rather than get in your way.", "", "What you can do",
          "  - Check that Quelt works: quelt doctor"}},
    };
    for (const Kind& kind : kinds) {
        const std::int64_t id = action(kind.columns);
        const RunResult result = run({"why", std::to_string(id)});
        EXPECT_EQ(result.exit_code, 0) << kind.name;
        const std::vector<std::string> shown = lines(result.out);
        const auto why = std::find(shown.begin(), shown.end(), "Why");
        ASSERT_NE(why, shown.end()) << kind.name;
        std::vector<std::string> expected = kind.why;
        expected.insert(expected.end(), {"", "For more information, or to debug this, run: quelt why " +
                                                 std::to_string(id) + " --details"});
        EXPECT_EQ(std::vector<std::string>(why + 1, shown.end()), expected) << kind.name;
    }
}

TEST_F(ReadingCommands, AgentsDrawEachSessionsHelperTree) {
    {
        auto store = open_log();
        store.db.execute(
            "INSERT INTO sessions (session_key, agent, session, cwd, parent, started, updated) VALUES (?,?,?,?,?,?,?)",
            {CLAUDE_SESSION, "claude-code", "s1", "/srv/proj", {}, 60.0, 200.0});
    }
    const std::string root = CLAUDE_SESSION;
    helper(root, "a1", root, 1, "general-purpose", "exact", 100, 160, 1);
    helper(root, "a2", root, 1, "Explore", "inferred", 110, std::nullopt, 2);
    helper(root, "a3", root, 1, "  ", "unknown", 120, 170, 0);
    helper(root, "b1", root + ".a1", 2, "Explore", "inferred", 130, std::nullopt, 0);
    helper(root, "b2", root + ".a2", 2, "", "exact", 140, 150, 3);
    helper(root, "c1", root + ".zz", 2, "Plan", "exact", 150, std::nullopt, 0);
    helper(root, "c2", root + ".zz", 2, "Plan", "exact", 155, std::nullopt, 0);
    helper(root, "l1", root + ".l2", 3, "", "exact", 156, std::nullopt, 0);
    helper(root, "l2", root + ".l1", 3, "", "exact", 157, std::nullopt, 0);
    helper(CODEX_SESSION, "x", CODEX_SESSION, 1, "worker", "exact", 50, 55, 0);

    const RunResult tree = run({"agents"});
    EXPECT_EQ(tree.exit_code, 0);
    EXPECT_EQ(lines(tree.out),
              (std::vector<std::string>{
                  "Claude Code session in proj \u00b7 started 00:01 \u00b7 ended",
                  "  \u251c a general-purpose helper \u00b7 stopped 00:02 \u00b7 1 tool call \u00b7 started by this "
                  "session",
                  "  \u2502 \u2514 a Explore helper \u00b7 running \u00b7 no tool calls \u00b7 probably started by the "
                  "general-purpose helper",
                  "  \u251c a Explore helper \u00b7 running \u00b7 2 tool calls \u00b7 probably started by this session",
                  "  \u2502 \u2514 a helper (type unknown) \u00b7 stopped 00:02 \u00b7 3 tool calls \u00b7 started by "
                  "the Explore helper",
                  "  \u2514 a helper (type unknown) \u00b7 stopped 00:02 \u00b7 no tool calls \u00b7 who started it was "
                  "not seen",
                  "  \u2514 (under a helper that was not recorded)",
                  "    \u251c a Plan helper \u00b7 running \u00b7 no tool calls \u00b7 started by this session",
                  "    \u2514 a Plan helper \u00b7 running \u00b7 no tool calls \u00b7 started by this session",
                  "",
                  "Codex session in an unknown folder",
                  "  \u2514 a worker helper \u00b7 stopped 00:00 \u00b7 no tool calls \u00b7 started by this session",
                  "",
                  "Which helper started which, and their ids: quelt agents --details"}));

    EXPECT_EQ(lines(run({"agents", "-n", "1", "--session", "s2"}).out).front(), "Codex session in an unknown folder");
    const RunResult none = run({"agents", "--session", "nope"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "No helper agents recorded for session nope.\n");
}

TEST_F(ReadingCommands, AgentsNumberTheSessionsOfTodaysDayView) {
    const double now = static_cast<double>(std::time(nullptr));
    // A zone where the test runs at midday: the session below is today's whatever the time.
    const test_support::MiddayZone midday = test_support::midday_zone(now);
    zone = midday.name;
    test_support::TrustedHttpsServer https;
    const Json view = {{"date", midday.date},
                       {"from", midday.date + "T00:00:00" + midday.offset},
                       {"to", midday.date + "T23:59:59.999" + midday.offset},
                       {"tz", midday.name},
                       {"agents", {{{"ref", "#2"}, {"session", CLAUDE_SESSION}}}}};
    https.routes().Get("/v1/device/today", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(view.dump(), "application/json");
    });
    https.start();
    Json device{{"tenant_id", "t-1"}, {"collector_id", "c-1"}, {"ingest_url", https.base()}, {"secret", "s3cret"}};
    test_support::write_file(data / "device.json", device.dump());
    {
        auto store = open_log();
        store.db.execute(
            "INSERT INTO sessions (session_key, agent, session, cwd, parent, started, updated) VALUES (?,?,?,?,?,?,?)",
            {CLAUDE_SESSION, "claude-code", "s1", "/srv/proj", {}, now - 60, now - 30});
    }
    prompt(CLAUDE_SESSION, "go", now - 50);
    helper(CLAUDE_SESSION, "a1", CLAUDE_SESSION, 1, "Explore", "exact", now - 40, now - 35, 1);

    const std::string numbered = lines(run({"agents"}, https.trust_environment()).out).front();
    EXPECT_EQ(numbered.rfind("Claude Code session #2 in proj \u00b7 started ", 0), 0u) << numbered;

    device["revoked"] = true;
    test_support::write_file(data / "device.json", device.dump());
    const std::string revoked = lines(run({"agents"}, https.trust_environment()).out).front();
    EXPECT_EQ(revoked.rfind("Claude Code session in proj \u00b7 started ", 0), 0u) << revoked;
}

TEST_F(ReadingCommands, AgentsDetailsListIdsDepthsAndHowEachParentIsKnown) {
    const std::string root = "local:claude-code:pc1:5e1c";
    helper(root, "a71f", root, 1, "general-purpose", "exact", 1780408000, 1780408991, 12);
    helper(root, "b02d", root + ".a71f", 2, "Explore", "inferred", 1780408100, std::nullopt, 3);
    helper(root, "d113", root + ".c9e4", 2, "", "exact", 1780408200, std::nullopt, 0);
    helper(root, "l1", root + ".l2", 3, "", "odd", 1780408300, std::nullopt, 0);
    helper(root, "l2", root + ".l1", 3, "", "odd", 1780408301, std::nullopt, 0);
    const std::vector<std::string> notes{
        "",
        "How the parent is known:",
        "  Claude Code: each helper agent is matched to the Agent/Task call that started it. exact = one caller had a "
        "waiting call of that type; inferred = several callers did (parallel spawns), so the oldest was taken; unknown "
        "= no spawn call was seen, shown under the session.",
        "  Codex: the same matching, when its PreToolUse reports the spawn_agent call (not documented); otherwise "
        "unknown.",
        "  Cursor: its hooks do not say which helper agent made a call, so Cursor's helper agents are not shown."};

    const RunResult details = run({"agents", "--details"});
    EXPECT_EQ(details.exit_code, 0);
    std::vector<std::string> expected{
        root,
        "  - a71f  general-purpose  depth 1  stopped 06-02 14:03:11  12 calls  parent exact",
        "    - b02d  Explore  depth 2  live  3 calls  parent inferred (best guess)",
        "  (under c9e4, not recorded)",
        "    - d113  ?  depth 2  live  0 calls  parent exact"};
    expected.insert(expected.end(), notes.begin(), notes.end());
    EXPECT_EQ(lines(details.out), expected);

    std::vector<std::string> nothing{"No helper agents recorded for session nope."};
    nothing.insert(nothing.end(), notes.begin(), notes.end());
    EXPECT_EQ(lines(run({"agents", "--details", "--session", "nope"}).out), nothing);
}

TEST_F(ReadingCommands, ALongChainOfHelpersDoesNotExhaustTheStack) {
    const std::string root = CLAUDE_SESSION;
    {
        auto store = open_log();
        store.db.execute("BEGIN");
        std::string parent = root;
        for (int depth = 1; depth <= 2000; ++depth) {
            const std::string key = root + ".h" + std::to_string(depth);
            store.db.execute(
                "INSERT INTO agents (agent_key, root_key, parent_key, depth, agent_type, confidence, started, "
                "tool_calls) VALUES (?,?,?,?,?,?,?,?)",
                {key, root, parent, depth, "", "exact", static_cast<double>(depth), 0});
            parent = key;
        }
        store.db.execute("COMMIT");
    }
    const RunResult tree = run({"agents"});
    EXPECT_EQ(tree.exit_code, 0);
    EXPECT_EQ(lines(tree.out).size(), 2000u + 3u);
    const RunResult details = run({"agents", "--details"});
    EXPECT_EQ(details.exit_code, 0);
    EXPECT_EQ(lines(details.out).size(), 2000u + 1u + 5u);
}

}  // namespace
