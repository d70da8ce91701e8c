// Session info: the store's own answer first, else the direct reading of the log.

#include "quelt_local/today/session_info.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "log_fixture.h"
#include "quelt_local/store/store.h"
#include "support/json.h"

namespace quelt_local::today {
namespace {

// Times in these tests are offsets from this fixed moment, so an age such as 600 seconds comes out
// the same on each run.
constexpr double NOW = 1'700'000'000;
const std::string SESSION_ROOT = "local:claude-code:laptop:S";
// The helper's key is the root's key plus a suffix; HelperKeys expects the parent to come back as
// exactly SESSION_ROOT.
const std::string SESSION_HELPER = SESSION_ROOT + ".A";

// Texts are empty, while parent and times are null rather than missing. The tests compare the
// whole object, so a field added to the answer has to be added here too.
Json unknown() {
    return Json{{"agent", ""},      {"session_id", ""},  {"cwd", ""},     {"parent", nullptr},
                {"running", false}, {"started", nullptr}, {"last", nullptr}};
}

class TodaySessionInfo : public today_test::LogFixture {
protected:
    // This row alone logs no activity: the 100 comes back as "started", and "last" stays null
    // until a test adds a prompt or an action.
    TodaySessionInfo() { session(SESSION_ROOT, "claude", "S", "/w", {}, 100, 100); }

    // The direct reading alone: the store's own answer left out.
    Json direct(const std::string& key, double now = NOW) {
        // Only this local LocalLog loses its callback, so session_info() must go on to the tables
        // while the fixture's store keeps its own answer.
        LocalLog log(*store);
        log.session_info = nullptr;
        return session_info(log, key, now);
    }
};

TEST_F(TodaySessionInfo, UnknownKey) {
    EXPECT_EQ(session_info(*store, "local:codex:laptop:nothing"), unknown());
    EXPECT_EQ(direct("local:codex:laptop:nothing"), unknown());
}

TEST_F(TodaySessionInfo, StoreAnswerFirstElseDirectReading) {
    prompt(SESSION_ROOT, NOW - 10, "go");
    // The two paths spell the agent differently, "claude-code" from the store and "claude" from
    // the direct reading, which shows which of them answered.
    const Json own = store::to_json(*store->session_info(SESSION_ROOT));
    EXPECT_EQ(session_info(*store, SESSION_ROOT), own);
    EXPECT_EQ(own["agent"], "claude-code");

    const Json read = Json{{"agent", "claude"}, {"session_id", "S"}, {"cwd", "/w"}, {"parent", nullptr},
                           {"running", true},   {"started", 100.0}, {"last", NOW - 10}};
    EXPECT_EQ(direct(SESSION_ROOT), read);

    // A callback that throws, one that gives an empty object and one that gives a list all count
    // as no answer, and each must lead to the same direct reading.
    LocalLog failing(*store);
    failing.session_info = [](const std::string&) -> Json { throw std::runtime_error("locked"); };
    EXPECT_EQ(session_info(failing, SESSION_ROOT, NOW), read);
    LocalLog empty(*store);
    empty.session_info = [](const std::string&) { return Json::object(); };
    EXPECT_EQ(session_info(empty, SESSION_ROOT, NOW), read);
    LocalLog listing(*store);
    listing.session_info = [](const std::string&) { return Json::array({1}); };
    EXPECT_EQ(session_info(listing, SESSION_ROOT, NOW), read);

    // A row the store's own reading refuses is read directly.
    db().execute("UPDATE sessions SET updated='soon' WHERE session_key=?", {SESSION_ROOT});
    // The result still equals the earlier reading, so the direct path does not depend on a usable
    // "updated" value.
    EXPECT_EQ(session_info(*store, SESSION_ROOT, NOW), read);
}

TEST_F(TodaySessionInfo, HelperKeys) {
    session(SESSION_HELPER, "claude", "S.A", {}, "");
    // The root's prompt is 45 seconds newer than the helper's action, so a helper reading that
    // also looked at its parent would give NOW - 5.
    prompt(SESSION_ROOT, NOW - 5, "root prompt");
    action(SESSION_HELPER, NOW - 50, {{"tool", "Bash"}});
    const Json helper = direct(SESSION_HELPER);
    EXPECT_EQ(helper["parent"], SESSION_ROOT);
    EXPECT_EQ(helper["cwd"], "");
    // Only the helper's own key is looked at.
    EXPECT_EQ(helper["last"], NOW - 50);

    // A root session sees its helpers' later commands.
    action(SESSION_HELPER, NOW - 2, {{"tool", "Bash"}});
    EXPECT_EQ(direct(SESSION_ROOT)["last"], NOW - 2);
}

TEST_F(TodaySessionInfo, NoActivity) {
    const Json info = direct(SESSION_ROOT);
    // "last" comes from prompts and actions, not from the session row, whose times are both 100
    // here.
    EXPECT_EQ(info["last"], nullptr);
    EXPECT_EQ(info["running"], false);
    EXPECT_EQ(info["started"], 100.0);
}

TEST_F(TodaySessionInfo, RunningLimit) {
    // The limit is exclusive: an age of exactly 600 seconds is no longer running, 599.9 still is.
    prompt(SESSION_ROOT, NOW - 600, "go");
    EXPECT_EQ(direct(SESSION_ROOT)["running"], false);
    prompt(SESSION_ROOT, NOW - 599.9, "go on");
    EXPECT_EQ(direct(SESSION_ROOT)["running"], true);
    // A `now` of 0 reads the store's clock.
    clock = NOW - 100;
    // The newest prompt is at NOW - 599.9, so this clock makes it 499.9 seconds old, and the next
    // one 600.9, past the limit.
    EXPECT_EQ(direct(SESSION_ROOT, 0)["running"], true);
    clock = NOW + 1;
    EXPECT_EQ(direct(SESSION_ROOT, 0)["running"], false);
}

TEST_F(TodaySessionInfo, SessionStateRowEndsTheSession) {
    prompt(SESSION_ROOT, NOW - 20, "go");
    // The state row has the same time as the prompt, and the tie goes to the state row: the
    // session has ended.
    action(SESSION_ROOT, NOW - 20, {{"hook", "quelt-state"}});
    Json info = direct(SESSION_ROOT);
    EXPECT_EQ(info["running"], false);
    EXPECT_EQ(info["last"], NOW - 20);

    // One second older than the prompt, the state row no longer counts, because work went on after
    // it.
    db().execute("UPDATE actions SET ts=? WHERE hook='quelt-state'", {NOW - 21});
    EXPECT_EQ(direct(SESSION_ROOT)["running"], true);

    // Of two rows at one time the later recorded is the latest.
    db().execute("DELETE FROM actions");
    action(SESSION_ROOT, NOW - 10, {{"tool", "Bash"}});
    action(SESSION_ROOT, NOW - 10, {{"hook", "quelt-state"}});
    EXPECT_EQ(direct(SESSION_ROOT)["running"], false);
    action(SESSION_ROOT, NOW - 10, {{"tool", "Bash"}});
    EXPECT_EQ(direct(SESSION_ROOT)["running"], true);
}

TEST_F(TodaySessionInfo, DatabaseErrorsOfTheDirectReadingReachTheCaller) {
    db().execute("DROP TABLE prompts");
    // Unlike a failing store answer, this error has nothing left to fall back on, and it must not
    // be turned into the unknown() answer.
    EXPECT_THROW(direct(SESSION_ROOT), sqlite::Error);
}

}  // namespace
}  // namespace quelt_local::today
