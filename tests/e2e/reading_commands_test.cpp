// `quelt log`, `quelt why` and `quelt agents` through the built binary, on
// local.db files seeded by the store, with a temporary home and data folder
// and TZ=UTC (or a zone a test picks). Detail records are written the way the
// hook writes them: JSON with sorted keys and ": " after each key.

#include <gtest/gtest.h>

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
        "  Claude Code: each subagent is matched to the Agent/Task call that started it. exact = one caller had a "
        "waiting call of that type; inferred = several callers did (parallel spawns), so the oldest was taken; unknown "
        "= no spawn call was seen, shown under the session.",
        "  Codex: the same matching, when its PreToolUse reports the spawn_agent call (not documented); otherwise "
        "unknown.",
        "  Cursor: its hooks do not say which subagent made a call, so Cursor subagents are not shown."};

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

    std::vector<std::string> nothing{"No subagents recorded for session nope."};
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
