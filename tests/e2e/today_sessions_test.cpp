// The session blocks of `quelt today` through the built binary: a seeded
// local.db, a temporary home and data folder, TZ=UTC, and for the day view a
// loopback HTTPS server standing in for Quelt's server.

#include <gtest/gtest.h>

#include <algorithm>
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

const std::string BLOCK_SESSION_KEY = "local:claude-code:laptop:b10c-5e55-4d1e";
// The helper's key is the session's key with a suffix, so both share one last colon: session()
// cuts them to "b10c-5e55-4d1e" and "b10c-5e55-4d1e.helper-1".
const std::string BLOCK_HELPER_KEY = BLOCK_SESSION_KEY + ".helper-1";
const std::string BLOCK_DATE = "2026-03-05";
// 2026-03-05 00:00 UTC.
constexpr double BLOCK_MIDNIGHT = 1'772'668'800;

// Seconds since the epoch for a UTC clock time on BLOCK_DATE: clock_at(14, 5) is 1772668800 +
// 50400 + 300 = 1772719500. It matches the printed "14:05" because run() sets TZ=UTC.
double clock_at(int hour, int minute) { return BLOCK_MIDNIGHT + hour * 3600 + minute * 60; }

// Each test seeds the store through session(), prompt() and action(), then calls run(), which
// closes the store and starts the binary on the same folder. Seeding has to come before the first
// run(), since the helpers use `store` without checking that it is still open.
class TodaySessionBlocks : public ::testing::Test {
protected:
    TodaySessionBlocks() {
        fs::create_directories(data);
        fs::create_directories(home / "app");
        store.emplace((data / "local.db").string());
    }

    // The session column gets what follows the last colon of the key. Each session spans 09:00 to
    // 15:00, which covers every prompt and action time the tests seed.
    void session(const std::string& key, const quelt_local::sqlite::Value& parent = {}) {
        store->db.execute(
            "INSERT INTO sessions (session_key, agent, session, cwd, parent, started, updated) VALUES (?,?,?,?,?,?,?)",
            {key, "claude-code", key.substr(key.rfind(':') + 1), (home / "app").string(), parent, clock_at(9, 0),
             clock_at(15, 0)});
    }

    // Prompts go to the main session only; a helper's work is tied to them by the turn number
    // given to action().
    void prompt(int turn, double ts, const std::string& text) {
        store->db.execute("INSERT INTO prompts (session_key, ts, prompt, objective_hash, turn) VALUES (?,?,?,?,?)",
                          {BLOCK_SESSION_KEY, ts, text, "hash", turn});
    }

    // An empty `turn` marks an action that belongs to no prompt. An empty `outcome` leaves
    // event_json out of the row altogether, rather than storing an empty one.
    void action(const std::string& key, double ts, const quelt_local::sqlite::Value& turn, const std::string& tool,
                const std::string& summary, const std::string& outcome = "") {
        Json row = {
            {"ts", ts},     {"agent", "claude"}, {"session_key", key}, {"hook", "PreToolUse"}, {"decision", "allow"},
            {"tool", tool}, {"summary", summary}};
        if (!outcome.empty()) row["event_json"] = Json{{"outcome", outcome}};
        const std::int64_t id = store->add_action(row);
        // The row handed to add_action carries no turn, so it is set afterwards through the
        // returned id.
        store->db.execute("UPDATE actions SET turn = ? WHERE id = ?", {turn, id});
    }

    RunResult run(const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
        // Closes the test's own handle before the binary opens local.db. On a second run() the
        // optional is already empty and this does nothing.
        store.reset();
        environment.insert(environment.end(), {"HOME=" + home.string(), "QUELT_HOME=" + data.string(), "TZ=UTC"});
        std::vector<std::string> argv{test_support::quelt_binary(), "today", "--date", BLOCK_DATE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test_support::run_program(argv, "", environment);
    }

    static std::vector<std::string> lines_of(const std::string& out) { return support::split_lines(out); }

    // True when `lines` holds `wanted` as consecutive lines.
    static bool holds(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
        // Compares whole lines, so a line with extra text before or after the wanted one is no
        // match, and neither are the wanted lines with another between them.
        return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
    }

    static std::string printed(const std::vector<std::string>& lines) { return support::join(lines, "\n"); }

    // The order of these members matters: `home` is computed from `folder` and `data` from `home`.
    // Destruction runs the other way, so an open store is closed before the folder object goes.
    test_support::TemporaryFolder folder;
    fs::path home = fs::canonical(folder.path());
    fs::path data = home / "data";
    std::optional<quelt_local::store::Store> store;
};

TEST_F(TodaySessionBlocks, PromptLinesAndMarksFromTheDayView) {
    session(BLOCK_SESSION_KEY);
    session(BLOCK_HELPER_KEY, BLOCK_SESSION_KEY);
    // Six earlier prompts at 13:01 to 13:06, so that turn 7 is one among several and `--turn 7`
    // has something to leave out.
    for (int turn = 1; turn <= 6; ++turn) prompt(turn, clock_at(13, turn), "step " + std::to_string(turn));
    prompt(7, clock_at(14, 5), "fix the login test and push it");
    // The helper's action falls 20 seconds after prompt 1 and carries that prompt's turn, although
    // it is stored under the helper's own key.
    action(BLOCK_HELPER_KEY, clock_at(13, 1) + 20, 1, "Bash", "ls");
    action(BLOCK_SESSION_KEY, clock_at(14, 6), 7, "Bash", "git push --force");

    test_support::TrustedHttpsServer https;
    // The stopped entry agrees with the seeded push in session, turn 7, time (14:06) and command,
    // so the mark can be placed under that action.
    const Json view = {{"date", BLOCK_DATE},
                       {"from", BLOCK_DATE + "T00:00:00Z"},
                       {"to", "2026-03-06T00:00:00Z"},
                       {"tz", "UTC"},
                       {"agents",
                        {{{"ref", "#1"}, {"session", BLOCK_SESSION_KEY}, {"agent", "Claude Code"}},
                         {{"ref", "#2"}, {"session", BLOCK_HELPER_KEY}, {"agent", "Claude Code"}}}},
                       {"stopped",
                        {{{"session", BLOCK_SESSION_KEY},
                          {"ref", "#1"},
                          {"turn", 7},
                          {"when", BLOCK_DATE + "T14:06:00Z"},
                          {"effect", "block"},
                          {"what", "git push --force"}}}}};
    https.routes().Get("/v1/device/today", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(view.dump(), "application/json");
    });
    https.start();
    test_support::write_signed_in_device(data, https.base());
    // The quoted prompt starts after 13 characters: five spaces, the turn, a space, the time and a
    // space. Its 30 letters and spaces plus two quotes make the head 45 long.
    const std::string head = "     7 14:05 \"fix the login test and push it\"";
    const std::string mark = "\u26D4 It tried to run git push --force. Quelt blocked it.";

    const RunResult day = run({}, https.trust_environment());
    EXPECT_EQ(day.exit_code, 0) << day.err;
    const std::vector<std::string> lines = lines_of(day.out);
    // The head is padded from 45 to 57 characters and two spaces follow, so the action's text
    // starts after 59. The mark on the next line is indented by the same 59.
    EXPECT_TRUE(holds(lines, {head + std::string(57 - support::code_point_length(head), ' ') +
                                  "  ran a destructive command: git push --force",
                              std::string(59, ' ') + mark}))
        << day.out;
    EXPECT_TRUE(
        holds(lines, {"    (a helper agent: what it did is listed under the prompts of the session it ran in)"}))
        << day.out;

    const RunResult one = run({"--turn", "7"}, https.trust_environment());
    EXPECT_EQ(one.exit_code, 0) << one.err;
    const std::vector<std::string> turn_lines = lines_of(one.out);
    EXPECT_TRUE(holds(turn_lines, {head, "             $ git push --force", "             " + mark})) << one.out;
    // "step 6" is the prompt just before the chosen one, so its absence shows that the view is
    // limited to turn 7.
    for (const char* absent : {"Quelt stepped in", "See more", "step 6"})
        EXPECT_EQ(one.out.find(absent), std::string::npos) << absent << "\n" << one.out;
}

TEST_F(TodaySessionBlocks, OfflineTopicsFoldsAndTheActionsBeforeTheFirstPrompt) {
    session(BLOCK_SESSION_KEY);
    // The three actions with an empty turn come before the 10:30 prompt: two reads and one
    // command, the counts the compact view prints.
    action(BLOCK_SESSION_KEY, clock_at(10, 20), {}, "Read", (home / "app" / "a.py").string());
    action(BLOCK_SESSION_KEY, clock_at(10, 21), {}, "Read", (home / "app" / "b.py").string());
    action(BLOCK_SESSION_KEY, clock_at(10, 22), {}, "Bash", "ls", "exit 0");
    prompt(1, clock_at(10, 30), "the login test is flaky, fix it");
    action(BLOCK_SESSION_KEY, clock_at(10, 31), 1, "Edit", (home / "app" / "test_login.py").string());
    // Prompts 2 and 3 have no action of their own, which is what lets the compact view fold them
    // into one line.
    prompt(2, clock_at(10, 42), "ok");
    prompt(3, clock_at(10, 43), "thanks");
    prompt(4, clock_at(10, 50), "commit it");
    // The commit message supplies the title that the compact view gives to prompts 1–4.
    action(BLOCK_SESSION_KEY, clock_at(10, 51), 4, "Bash", "git commit -m \"Fix flaky login test\"", "exit 0");

    const RunResult compact = run({});
    EXPECT_EQ(compact.exit_code, 0) << compact.err;
    EXPECT_TRUE(holds(lines_of(compact.out), {"    Before your first prompt it read 2 files and ran 1 command.",
                                              "    Worked on \"Fix flaky login test\"  (prompts 1–4)"}))
        << compact.out;
    EXPECT_TRUE(holds(lines_of(compact.out), {"     2–3 10:42 2 prompts, nothing run: \"ok\" · \"thanks\""}))
        << compact.out;

    // With `--all` the same rows are written out: the early actions one by one, and the folded
    // prompts each on a line with their own time.
    const RunResult full = run({"--all"});
    EXPECT_EQ(full.exit_code, 0) << full.err;
    EXPECT_TRUE(holds(lines_of(full.out), {"    Before your first prompt it did this:", "             read a.py",
                                           "             read b.py", "             $ ls"}))
        << full.out;
    EXPECT_TRUE(holds(lines_of(full.out), {"     2 10:42 \"ok\"", "     3 10:43 \"thanks\""})) << full.out;
}

}  // namespace
