// Turn head lines, compact and full turns with their marks, and the marks of a
// session gathered from the day view.

#include "quelt_local/today_report/turn_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::today_report {
namespace {

using Lines = std::vector<std::string>;

// 2026-03-05 00:00 UTC and the day after.
constexpr double DAY_START = 1'772'668'800;
// The end belongs to the next day: a stamp equal to DAY_END is shown with its date, while one
// equal to DAY_START is not.
constexpr double DAY_END = DAY_START + 86'400;
// 14:05 of that day.
constexpr double AT_1405 = DAY_START + 14 * 3600 + 5 * 60;

// Only the folder is given, as these tests call the turn printer directly and need no other part
// of a session.
const Json LOGIN_SESSION = {{"cwd", "/work/app"}};

// Number and prompt are Json and not plain types, so a test can pass a null prompt or a turn
// number written as text.
Json prompt_turn(Json number, double ts, Json prompt, Json actions = Json::array()) {
    return {{"turn", std::move(number)}, {"ts", ts}, {"prompt", std::move(prompt)}, {"actions", std::move(actions)}};
}

// The command itself goes into the summary, and this is the text that the "$" lines and the
// phrases are made from.
Json bash(std::string command) {
    return {{"tool", "Bash"},          {"summary", std::move(command)},
            {"hook", "PreToolUse"},    {"outcome", nullptr},
            {"sub", nullptr},          {"path", ""},
            {"detail", Json::object()}};
}

// Holds the zone for the tests that print clock times. The marks tests further down print none and
// do without it.
class TurnLines : public ::testing::Test {
protected:
    // The marks are handed in ready made, so these tests check where they are placed and not how
    // they are found.
    Lines printed(const Json& turn, bool full, const Lines& marks) {
        Lines out;
        render_turn(
            turn, LOGIN_SESSION, [&](std::string_view line) { out.emplace_back(line); }, DAY_START, DAY_END, full,
            marks);
        return out;
    }

    test_support::ScopedEnvironment zone{"TZ", "UTC"};
};

// Checks padding, cutting and dates of the head on its own, without phrases or marks.
TEST_F(TurnLines, HeadLines) {
    struct Case {
        Json turn;
        bool full;
        std::string head;
    };
    const std::string forty_two(42, 'p');
    // In the compact form the quoted text fills 44 columns, quotes included: 30 letters and 2
    // quotes leave 12 spaces, and 42 letters leave none. One more letter is cut to 41 and an
    // ellipsis. The number takes four columns after two spaces, so five digits push the rest one
    // to the right. The full form neither cuts nor pads. Line breaks become spaces in the text,
    // and a null prompt gives empty quotes.
    const std::vector<Case> cases = {
        {prompt_turn(7, AT_1405, "fix the login test and push it"), false,
         "     7 14:05 \"fix the login test and push it\"" + std::string(12, ' ')},
        {prompt_turn(7, AT_1405, "fix the login test and push it"), true,
         "     7 14:05 \"fix the login test and push it\""},
        {prompt_turn(1, DAY_START, forty_two), false, "     1 00:00 \"" + forty_two + "\""},
        {prompt_turn(1, DAY_END, forty_two + "q"), false, "     1 Mar 06 00:00 \"" + std::string(41, 'p') + "…\""},
        {prompt_turn(1, DAY_START - 120, "héllo\n  wörld"), false,
         "     1 Mar 04 23:58 \"héllo wörld\"" + std::string(31, ' ')},
        {prompt_turn(12345, AT_1405, nullptr), false, "  12345 14:05 \"\"" + std::string(42, ' ')},
        {prompt_turn(2, AT_1405, std::string(3000, 'x')), true, "     2 14:05 \"" + std::string(3000, 'x') + "\""},
    };
    for (const Case& row : cases) EXPECT_EQ(turn_head(row.turn, DAY_START, DAY_END, row.full), row.head) << row.head;
}

// The head is 57 wide and two spaces follow, so the phrase starts at column 59 and the mark below
// it is indented by the same 59.
TEST_F(TurnLines, CompactTurnWithPhrasesAndMark) {
    const Json turn =
        prompt_turn(7, AT_1405, "fix the login test and push it", Json::array({bash("git push --force")}));
    const Lines lines = printed(turn, false, {"⛔ It tried to run git push --force. Quelt blocked it."});
    EXPECT_EQ(lines, (Lines{"     7 14:05 \"fix the login test and push it\"" + std::string(12, ' ') +
                                "  ran a destructive command: git push --force",
                            std::string(59, ' ') + "⛔ It tried to run git push --force. Quelt blocked it."}));
}

// With nothing to say after it, the head is printed without its padding. The marks still go where
// a phrase would start: 7 for the number, 14 for the date and time with their spaces, 44 for the
// text and 2 more make 67.
TEST_F(TurnLines, CompactTurnWithoutPhrasesKeepsTheMarkColumn) {
    const Json turn = prompt_turn(12345, DAY_START - 60, "ok");
    EXPECT_EQ(printed(turn, false, {"⚠ a", "⚠ b"}),
              (Lines{"  12345 Mar 04 23:59 \"ok\"", std::string(67, ' ') + "⚠ a", std::string(67, ' ') + "⚠ b"}));
}

TEST_F(TurnLines, FullTurnOneLinePerAction) {
    const Json turn = prompt_turn(
        7, AT_1405, "fix the login test\nand push it",
        Json::array({bash("npm test"), {{"tool", "TodoWrite"}, {"summary", ""}}, bash("git push --force")}));
    EXPECT_EQ(printed(turn, true, {"⛔ stopped"}),
              (Lines{"     7 14:05 \"fix the login test and push it\"", "             $ npm test",
                     "             $ git push --force", "             ⛔ stopped"}));
}

// Items are kept when their session equals the agent's and their turn is a whole number.
TEST(TurnMarks, GatheredFromTheDayView) {
    const Json agent = {{"session", "s-1"}};
    // Turn numbers given as text, as a real or as a boolean are dropped, and so is an entry that
    // is no record. A repeated key is listed once, also across the first two lists. Of the unasked
    // items those with low, info or no severity are left out, whatever the case of the word. Two
    // identical stops become one.
    const Json view = {
        {"worth_a_look",
         {{{"session", "s-1"}, {"turn", 3}, {"key", "push:main"}, {"what", "pushed to main"}},
          {{"session", "s-1"}, {"turn", 3}, {"key", "push:main"}, {"what", "the same, listed twice"}},
          {{"session", "s-1"}, {"turn", "3"}, {"what", "turn as text"}},
          {{"session", "s-1"}, {"turn", 3.0}, {"what", "turn as a real"}},
          {{"session", "s-1"}, {"turn", true}, {"what", "turn as a boolean"}},
          {{"session", "s-2"}, {"turn", 3}, {"what", "another session"}},
          {{"session", "s-1"}, {"turn", 4}},
          "not a record"}},
        {"unasked",
         {{{"session", "s-1"},
           {"turn", 3},
           {"key", "push:main"},
           {"what", "same key as the look"},
           {"severity", "high"}},
          {{"session", "s-1"}, {"turn", 3}, {"what", "low in capitals"}, {"severity", "LOW"}},
          {{"session", "s-1"}, {"turn", 3}, {"what", "info"}, {"severity", "info"}},
          {{"session", "s-1"}, {"turn", 3}, {"what", "no severity"}},
          {{"session", "s-1"}, {"turn", 3}, {"what", "added a dependency"}, {"severity", "medium"}}}},
        {"stopped",
         {{{"session", "s-1"}, {"turn", 3}, {"effect", "block"}, {"what", "Ran rm -rf build"}},
          {{"session", "s-1"}, {"turn", 3}, {"effect", "block"}, {"what", "Ran rm -rf build"}},
          {{"session", "s-1"}, {"turn", 3}, {"effect", "ask"}, {"answer", "denied"}, {"what", "Ran git push"}},
          {{"session", "s-1"}, {"turn", 4}, {"effect", "alert"}, {"what", "pushed to main"}}}}};
    const TurnMarks found = marks(view, agent);
    // An ASSERT, because at() below would throw on a missing turn. Only turns 3 and 4 are left.
    ASSERT_EQ(found.size(), 2u);
    // The order is that of the lists: worth a look, unasked, stopped. The sign of a stop follows
    // its kind.
    EXPECT_EQ(found.at(3),
              (Lines{"⚠ pushed to main", "⚠ added a dependency", "⛔ It tried to run rm -rf build. Quelt blocked it.",
                     "⏸ It tried to run git push. Quelt paused it and you said no."}));
    // A missing "what" does not drop the item, so its line is the bare sign.
    EXPECT_EQ(found.at(4), (Lines{"⚠ ", "🔔 It tried to push to main. Quelt let it run and told you."}));
    // Looking up by turn record follows the same rule as gathering: the text "3" finds nothing
    // although turn 3 has four marks.
    EXPECT_EQ(marks_of(found, prompt_turn(3, 0, "")).size(), 4u);
    EXPECT_TRUE(marks_of(found, prompt_turn(5, 0, "")).empty());
    EXPECT_TRUE(marks_of(found, prompt_turn("3", 0, "")).empty());
}

// Missing or odd input gives an empty result and not an error, including a "stopped" value that is
// text where a list belongs.
TEST(TurnMarks, NoneWithoutViewOrAgent) {
    const Json view = {{"worth_a_look", {{{"turn", 1}, {"what", "no session"}}}}, {"stopped", "not a list"}};
    EXPECT_TRUE(marks(nullptr, {{"session", "s-1"}}).empty());
    EXPECT_TRUE(marks(view, nullptr).empty());
    // An empty record counts as no agent, unlike the record below that has a ref but no session.
    EXPECT_TRUE(marks(view, Json::object()).empty());
    // An agent record without 'session' collects the items without one.
    EXPECT_EQ(marks(view, {{"ref", "#1"}}).at(1), Lines{"⚠ no session"});
}

}  // namespace
}  // namespace quelt_local::today_report
