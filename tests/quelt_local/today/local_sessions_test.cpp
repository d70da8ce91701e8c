// The local sessions of a day window, read from a seeded local.db.

#include "quelt_local/today/local_sessions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::today {
namespace {

// The window includes START and excludes END: a prompt at exactly 20,000 belongs outside it.
constexpr double START = 10'000, END = 20'000;
const std::string KEY_A = "local:claude-code:laptop:A";
const std::string KEY_B = "local:claude-code:laptop:B";
// Only the ".h1" after B's key ties the helper to B, since its row is stored without a parent.
const std::string KEY_B_HELPER = KEY_B + ".h1";
const std::string KEY_C = "local:codex:laptop:C";

std::vector<std::string> keys_of(const Json& sessions) {
    std::vector<std::string> keys;
    for (const Json& session : sessions) keys.push_back(session["session_key"].get<std::string>());
    return keys;
}

std::vector<std::string> prompts_of(const Json& turns) {
    std::vector<std::string> prompts;
    for (const Json& turn : turns) prompts.push_back(turn["prompt"].get<std::string>());
    return prompts;
}

// The empty subclass gives these tests their own suite name while they share the fixture's seeding
// helpers.
class TodayLocalSessions : public today_test::LogFixture {};

TEST_F(TodayLocalSessions, NoLogFileGivesNothingAndCreatesNothing) {
    test_support::TemporaryFolder empty;
    // The fixture has already pointed QUELT_HOME at a folder that holds a local.db, so the
    // variable moves to an empty folder until the test ends.
    test_support::ScopedEnvironment elsewhere("QUELT_HOME", empty.path().c_str());
    EXPECT_EQ(local_sessions(START, END), Json::array());
    // SQLite by default creates a missing file when it opens one, so reading must notice the
    // absence first.
    EXPECT_FALSE(std::filesystem::exists(empty.path() / "local.db"));
}

TEST_F(TodayLocalSessions, WindowTurnsAndActions) {
    session(KEY_A, "claude", "A", "/work/a", {}, 9'000, 9'000);
    prompt(KEY_A, START, "a prompt at the start");
    prompt(KEY_A, END, "a prompt at the end");
    // At 5,000 this lies before both the window and the first prompt, so it shows up neither in
    // the turns nor in "before".
    action(KEY_A, 5'000, {{"tool", "Bash"}, {"summary", "before every prompt"}});
    action(KEY_A, START, {{"tool", "Bash"}, {"summary", "at the first prompt"}});
    // The recorded turn outranks the clock: 15,000 is later than the prompt at 10,000, yet turn 0
    // puts the action in "before".
    action(KEY_A, 15'000, {{"tool", "Bash"}, {"summary", "recorded before the prompts"}, {"turn", 0}});

    // B's prompt came before the window; its helper (no parent recorded) worked inside it.
    session(KEY_B, "claude", "B", "/work/b", {}, 1'000, 1'000);
    session(KEY_B_HELPER, "claude", "B.h1", "/work/b", {}, 1'000, 1'000);
    prompt(KEY_B, 2'000, "an earlier prompt");
    // This action alone brings B into the day. It joins B's latest prompt, the one at 2,000,
    // although that prompt is outside the window.
    action(KEY_B_HELPER, 12'000, {{"tool", "Bash"}, {"summary", "the helper's command"}});

    // C has no sessions row, so no known start.
    prompt(KEY_C, 11'000, "don't push this");

    Json sessions = local_sessions(START, END, &*store);
    // Sessions are ordered by start, with an unknown start first: C has none, B started at 1,000
    // and A at 9,000.
    ASSERT_EQ(keys_of(sessions), (std::vector<std::string>{KEY_C, KEY_B, KEY_A}));
    const Json& c = sessions[0];
    const Json& b = sessions[1];
    const Json& a = sessions[2];

    EXPECT_EQ(c["agent"], "");
    EXPECT_EQ(c["cwd"], "");
    EXPECT_EQ(c["started"], nullptr);
    EXPECT_EQ(c["running"], false);
    // The prompt was stored without topic columns, so the reader supplies the prompt text as label
    // and 1 as topic.
    EXPECT_EQ(c["turns"][0]["topic_label"], "don't push this");
    EXPECT_EQ(c["turns"][0]["topic"], 1);

    EXPECT_EQ(b["subagents"], Json::array({KEY_B_HELPER}));
    ASSERT_EQ(prompts_of(b["turns"]), (std::vector<std::string>{"an earlier prompt"}));
    EXPECT_EQ(b["turns"][0]["in_window"], false);
    ASSERT_EQ(b["turns"][0]["actions"].size(), 1u);
    EXPECT_EQ(b["turns"][0]["actions"][0]["summary"], "the helper's command");
    // "prompts" lists just those inside the window, so it is empty even though "turns" carries the
    // earlier prompt for context.
    EXPECT_EQ(b["prompts"], Json::array());
    EXPECT_EQ(b["before"], Json::array());

    // The row says "claude", but readers get "claude-code", the spelling used in the key.
    EXPECT_EQ(a["agent"], "claude-code");
    EXPECT_EQ(a["cwd"], "/work/a");
    EXPECT_EQ(prompts_of(a["turns"]), (std::vector<std::string>{"a prompt at the start"}));
    EXPECT_EQ(a["turns"][0]["in_window"], true);
    ASSERT_EQ(a["turns"][0]["actions"].size(), 1u);
    EXPECT_EQ(a["turns"][0]["actions"][0]["summary"], "at the first prompt");
    EXPECT_EQ(a["prompts"], Json::array({Json::array({START, "a prompt at the start"})}));
    ASSERT_EQ(a["before"].size(), 1u);
    EXPECT_EQ(a["before"][0]["summary"], "recorded before the prompts");
    EXPECT_EQ(a["info"]["session_id"], "A");
    // The count pins the set of fields, so adding or dropping one fails here.
    EXPECT_EQ(a.size(), 11u);
}

TEST_F(TodayLocalSessions, ActionsJoinTheLatestPromptAtOrBeforeThem) {
    old_schema();  // no recorded turns: the join decides
    session(KEY_A, "claude", "A", "/work/a", {}, 9'000, 9'000);
    prompt(KEY_A, 11'000, "one");
    prompt(KEY_A, 13'000, "two");
    // 10,500 comes before the first prompt at 11,000, so this goes to "before" and is given turn 0
    // even though the column is gone.
    action(KEY_A, 10'500, {{"tool", "Bash"}, {"summary", "first"}});
    // Equal times count as after the prompt, so 13,000 joins "two" and not "one".
    action(KEY_A, 13'000, {{"tool", "Bash"}, {"summary", "at two"}});
    // Inserted last but timed between the prompts: 12,000 joins "one", because time decides and
    // not row order.
    action(KEY_A, 12'000, {{"tool", "Bash"}, {"summary", "after one"}});
    Json sessions = local_sessions(START, END, &*store);
    ASSERT_EQ(sessions.size(), 1u);
    const Json& turns = sessions[0]["turns"];
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0]["actions"].size(), 1u);
    EXPECT_EQ(turns[0]["actions"][0]["summary"], "after one");
    EXPECT_EQ(turns[1]["actions"][0]["summary"], "at two");
    EXPECT_EQ(sessions[0]["before"][0]["summary"], "first");
    EXPECT_EQ(sessions[0]["before"][0]["turn"], 0);
}

TEST_F(TodayLocalSessions, EqualStartsKeepTheOrderOfTheirKeysAndAGivenStoreStaysOpen) {
    // The rows go in as Z, M, B with the same start and prompt times, so only the key can produce
    // the order B, M, Z.
    for (const char* id : {"Z", "M", "B"}) {
        std::string key = std::string("local:codex:laptop:") + id;
        session(key, "codex", id, "/w", {}, 5'000, 5'000);
        prompt(key, 11'000, id);
    }
    Json sessions = local_sessions(START, END, &*store);
    EXPECT_EQ(keys_of(sessions), (std::vector<std::string>{"local:codex:laptop:B", "local:codex:laptop:M",
                                                           "local:codex:laptop:Z"}));
    // The caller keeps ownership of a store it passes in; closing it inside local_sessions would
    // make this query throw.
    EXPECT_NO_THROW(store->db.query("SELECT 1"));
}

}  // namespace
}  // namespace quelt_local::today
