// `quelt today` through the built binary: the "Look at this first" and
// "Waiting on you" sections and `--diff`, on a seeded local.db with TZ=UTC,
// a temporary home and data folder, and a loopback HTTPS server for Quelt's
// day view.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/process.h"
#include "support/text.h"
#include "test_support/git.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace {

namespace fs = std::filesystem;
using support::Json;
using test_support::RunResult;

const std::string FIRST_KEY = "local:claude-code:laptop:aaaa-1111";
const std::string SECOND_KEY = "local:claude-code:laptop:bbbb-2222";
const std::string DAY = "2026-12-17";
// 2026-12-17 14:05:00 UTC.
constexpr double AT_1405 = 1797516300;

class TodaySections : public ::testing::Test {
protected:
    TodaySections() {
        fs::create_directories(data);
        fs::create_directories(work);
    }

    void session(const std::string& key, const std::string& id, double started) {
        store().db.execute(
            "INSERT INTO sessions (session_key, agent, session, cwd, parent, started, updated) VALUES (?,?,?,?,?,?,?)",
            {key, "claude", id, work.string(), {}, started, started});
    }
    // One prompt, with the flags it told the agent not to do as the hook records them.
    void prompt(const std::string& key, double ts, const std::string& text, const Json& negated = Json::array()) {
        store().db.execute(
            "INSERT INTO prompts (session_key, ts, prompt, objective_hash, neg_json) VALUES (?,?,?,?,?)",
            {key, ts, text, "hash", negated.dump()});
    }
    void command(const std::string& key, double ts, const std::string& line) {
        store().add_action({{"ts", ts}, {"agent", "claude"}, {"session_key", key}, {"hook", "PreToolUse"},
                            {"decision", "allow"}, {"tool", "Bash"}, {"summary", line}});
    }
    void state(const std::string& key, double ts, const Json& session_state) {
        store().add_action({{"ts", ts}, {"agent", "claude"}, {"session_key", key}, {"hook", "quelt-state"},
                            {"decision", "allow"}, {"detail_json", Json{{"session_state", session_state}}.dump()}});
    }

    quelt_local::store::Store& store() {
        if (!opened) opened.emplace((data / "local.db").string());
        return *opened;
    }

    // Quelt's server, answering the day view with `view`.
    void serve(const Json& view) {
        https.emplace();
        https->routes().Get("/v1/device/today", [view](const httplib::Request&, httplib::Response& response) {
            response.set_content(view.dump(), "application/json");
        });
        https->start();
        test_support::write_signed_in_device(data, https->base());
    }

    static Json day_view(Json fields) {
        Json view = {{"date", DAY}, {"from", DAY + "T00:00:00Z"}, {"to", "2026-12-18T00:00:00Z"}, {"tz", "UTC"}};
        view.update(fields);
        return view;
    }

    RunResult today(std::vector<std::string> arguments) {
        opened.reset();
        std::vector<std::string> environment{"HOME=" + home.string(), "QUELT_HOME=" + data.string(), "TZ=UTC",
                                             "PATH=/usr/bin:/bin"};
        if (https) {
            std::vector<std::string> trust = https->trust_environment();
            environment.insert(environment.end(), trust.begin(), trust.end());
        }
        std::vector<std::string> argv{test_support::quelt_binary(), "today", "--date", DAY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test_support::run_program(argv, "", environment);
    }

    test_support::TemporaryFolder folder;
    fs::path home = fs::canonical(folder.path());
    fs::path data = home / "data";
    fs::path work = home / "work";
    std::optional<quelt_local::store::Store> opened;
    std::optional<test_support::TrustedHttpsServer> https;
};

TEST_F(TodaySections, LookAtThisFirst) {
    session(FIRST_KEY, "aaaa-1111", AT_1405 - 7200);
    for (int at = 1; at <= 5; ++at) prompt(FIRST_KEY, AT_1405 - 7200 + at * 60, "prompt " + std::to_string(at));
    for (int at = 1; at <= 14; ++at) command(FIRST_KEY, AT_1405 - 7200 + 300 + at, "echo " + std::to_string(at));
    session(SECOND_KEY, "bbbb-2222", AT_1405 - 3600);
    for (int at = 1; at <= 3; ++at) prompt(SECOND_KEY, AT_1405 - 3600 + at * 60, "earlier " + std::to_string(at));
    prompt(SECOND_KEY, AT_1405, "ship the fix");
    command(SECOND_KEY, AT_1405 + 10, "npm test");
    command(SECOND_KEY, AT_1405 + 20, "git push origin main");
    command(SECOND_KEY, AT_1405 + 30, "git status");
    serve(day_view(
        {{"agents", {{{"ref", "#1"}, {"session", FIRST_KEY}}, {{"ref", "#2"}, {"session", SECOND_KEY}}}},
         {"worth_a_look",
          {{{"session", SECOND_KEY}, {"key", "push:main"}, {"turn", 4}, {"ref", "#2"}, {"certainty", "guess"},
            {"what", "pushed to main without asking"}},
           {{"session", FIRST_KEY}, {"key", "odd"}, {"turn", 5}, {"ref", "#1"}, {"what", "something odd"}}}},
         {"alerts",
          {{{"id", "alert:" + SECOND_KEY + ":push"}, {"severity", "low"}, {"do_now", "check the branch on the server"}}}},
         {"waiting", Json::array()}}));

    RunResult report = today({});
    EXPECT_EQ(report.exit_code, 0) << report.err;
    std::string expected =
        "\n\u26a0 Look at this first\n"
        "  #2 pushed to main without asking (a guess)\n"
        "     prompt 4  14:05  \"ship the fix\"\n"
        "       ran `git push origin main`\n"
        "       also in this prompt:\n"
        "       ran `npm test`\n"
        "       ran `git status`\n"
        "     what now: check the branch on the server\n"
        "  #1 something odd\n"
        "     prompt 5  12:10  \"prompt 5\"\n";
    for (int at = 1; at <= 12; ++at) expected += "       ran `echo " + std::to_string(at) + "`\n";
    expected += "       +2 more: quelt today --session 1 --turn 5\n\n";
    EXPECT_NE(report.out.find(expected), std::string::npos) << report.out;
    // The view's empty 'waiting' list: nothing waits, whatever else is known.
    EXPECT_EQ(report.out.find("Waiting on you"), std::string::npos) << report.out;
}

TEST_F(TodaySections, WaitingOnYouOffline) {
    session(FIRST_KEY, "aaaa-1111", AT_1405 - 7200);
    prompt(FIRST_KEY, AT_1405 - 7000, "look around");
    session(SECOND_KEY, "bbbb-2222", AT_1405 - 3600);
    prompt(SECOND_KEY, AT_1405 - 3500, "fix the login");
    prompt(SECOND_KEY, AT_1405 - 3400, "and the test");
    prompt(SECOND_KEY, AT_1405 - 3300, "don't commit yet", {"commit"});
    state(SECOND_KEY, AT_1405 - 3200,
          {{"branch", "fix-login"}, {"uncommitted", 1}, {"unpushed", 3}, {"running", {{{"name", "vite"}, {"port", 5173}}}}});

    RunResult report = today({});
    EXPECT_EQ(report.exit_code, 0) << report.err;
    EXPECT_NE(report.out.find("\n\nWaiting on you\n"
                              "  \u00b7 #2 not committed: 1 file on fix-login (you said \"don't commit yet\", prompt 3)\n"
                              "  \u00b7 #2 not pushed: 3 commits on fix-login\n"
                              "  \u00b7 #2 still running: vite on port 5173\n"),
              std::string::npos)
        << report.out;

    RunResult diff = today({"--diff", "1"});
    EXPECT_EQ(diff.exit_code, 1);
    EXPECT_EQ(diff.out, "");
    EXPECT_EQ(diff.err,
              "quelt today: --diff needs Quelt's day view (it names each agent's commit), which could not be had\n");
}

TEST_F(TodaySections, DiffOfTheSessionsCommit) {
    fs::path repo = work;
    test_support::git(repo, {"init", "-q"});
    test_support::write_file(repo / "app.txt", "one\n");
    test_support::git(repo, {"add", "."});
    test_support::git(repo, {"commit", "-q", "-m", "first"});
    test_support::write_file(repo / "app.txt", "one\ntwo\n");
    test_support::git(repo, {"commit", "-q", "-am", "second"});
    auto git_says = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"git", "-C", repo.string()});
        return support::run_process(words, {.timeout = 30, .capture = true}).output;
    };
    const std::string sha = support::trim(git_says({"rev-parse", "HEAD"}));
    const std::string plain = git_says({"diff", "--no-color", sha + "^!"});
    ASSERT_NE(plain.find("+two"), std::string::npos);

    // The repository names an external diff program that leaves a marker.
    fs::path marker = home / "ran";
    fs::path script = home / "mark.sh";
    test_support::write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    test_support::git(repo, {"config", "diff.external", script.string()});

    fs::create_directories(work / "src");
    store().db.execute(
        "INSERT INTO sessions (session_key, agent, session, cwd, parent, started, updated) VALUES (?,?,?,?,?,?,?)",
        {FIRST_KEY, "claude", "aaaa-1111", (work / "src").string(), {}, AT_1405, AT_1405});
    prompt(FIRST_KEY, AT_1405 + 60, "commit it");
    const std::string missing = "0123456789abcdef";
    serve(day_view({{"agents",
                     {{{"ref", "#1"}, {"session", FIRST_KEY}, {"commit", {{"sha", sha}, {"branch", "main"}}}},
                      {{"ref", "#2"}, {"session", FIRST_KEY}, {"commit", "commit " + missing}}}}}));

    RunResult diff = today({"--diff", "#1", "--session", "2", "--all"});
    EXPECT_EQ(diff.exit_code, 0) << diff.err;
    EXPECT_EQ(diff.out, plain);
    EXPECT_EQ(diff.err, "");
    EXPECT_FALSE(fs::exists(marker));

    RunResult failed = today({"--diff", "2"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    const std::string head = "quelt today: git diff " + missing + "^! in " + repo.string() + " failed: ";
    EXPECT_TRUE(failed.err.starts_with(head)) << failed.err;
    EXPECT_LE(support::code_point_length(failed.err), head.size() + 300 + 1);
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
