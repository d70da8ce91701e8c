// Whole session blocks: notes, the actions before the first prompt, topic
// lines, quiet runs folded, a single prompt in full.

#include "quelt_local/today_report/session_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace quelt_local::today_report {
namespace {

using Lines = std::vector<std::string>;

// 2026-03-05 00:00 UTC and the day after.
constexpr double BLOCK_DAY_START = 1'772'668'800;
// The window runs from 1,772,668,800 up to 1,772,755,200. Heads drawn against it leave out the
// date for stamps inside and show it for stamps outside, so the expected lines below depend on
// which side of these two bounds a stamp lies.
constexpr double BLOCK_DAY_END = BLOCK_DAY_START + 86'400;

// Turns a clock time into seconds since the epoch by counting from midnight UTC: at(10, 30) is the
// day's start plus 36,000 plus 1,800. No check is made, so an hour of 24 or more would land on the
// next day.
double at(int hour, int minute) { return BLOCK_DAY_START + hour * 3600 + minute * 60; }

// The stamp is fixed at 00:10, inside the day window, so these actions never decide which clock
// time a test expects. An outcome left null stands for a call whose result is not known, and such
// an action prints without an arrow at its end.
Json logged(std::string tool, std::string summary, Json outcome = nullptr) {
    return {{"ts", BLOCK_DAY_START + 600},
            {"tool", std::move(tool)},
            {"summary", std::move(summary)},
            {"hook", "PreToolUse"},
            {"outcome", outcome},
            {"sub", nullptr},
            {"path", ""},
            {"detail", Json::object()}};
}

// Topic and label have defaults, so turns built without them share topic 1 and fall into one
// group. A test that needs other groups, or none, has to pass both values, with the actions before
// them.
Json asked(int number, double ts, std::string prompt, Json actions = Json::array(), Json topic = 1,
           Json label = "Fix flaky login test") {
    return {{"turn", number},
            {"ts", ts},
            {"prompt", std::move(prompt)},
            {"actions", std::move(actions)},
            {"topic", topic},
            {"topic_label", std::move(label)}};
}

// A local session of the login fix: two reads and a command before the first
// prompt, four prompts of one topic, the last of which commits.
Json login_session() {
    // Prompts 2 and 3 carry no actions, which makes them the quiet pair that the compact form
    // folds. Both file paths lie under the cwd, so the expected lines can name them without their
    // folder.
    return {{"session_key", "local:claude-code:laptop:abc"},
            {"agent", "claude-code"},
            {"cwd", "/work/app"},
            {"started", at(10, 0)},
            {"session_id", "abc"},
            {"running", false},
            {"last", at(10, 51)},
            {"info", Json::object()},
            {"subagents", Json::array()},
            {"before", {logged("Read", "/work/app/a.py"), logged("Read", "/work/app/b.py"), logged("Bash", "ls")}},
            {"turns",
             {asked(1, at(10, 30), "the login test is flaky", {logged("Edit", "/work/app/test_login.py")}),
              asked(2, at(10, 42), "ok"), asked(3, at(10, 43), "thanks"),
              asked(4, at(10, 50), "commit it", {logged("Bash", "git commit -m 'Fix flaky login test'", "exit 0")})}},
            {"prompts", Json::array()},
            {"commands", Json::array()},
            {"session_state", nullptr}};
}

// A compact turn line: the head padded to 57 characters, then what was said.
std::string compact(const std::string& head, const std::string& said) {
    // Length is counted in code points, because a head may hold characters of several bytes and a
    // byte count would pad too little. For prompt 1 the head is 38 long, so 19 spaces fill it to
    // 57, and the two after them put the text at column 59. The head must not exceed 57, or the
    // subtraction no longer gives a usable count.
    return head + std::string(57 - support::code_point_length(head), ' ') + "  " + said;
}

// The defaults describe a session known from the local log alone: no server record, and not a
// helper that shares its log with another session.
Json entry_of(Json local, Json agent = nullptr, bool shared = false) {
    return {{"n", 1}, {"ref", "#1"}, {"agent", std::move(agent)}, {"local", std::move(local)}, {"shared", shared}};
}

class SessionBlock : public ::testing::Test {
protected:
    // Collects what render_session sends to its line callback. Leaving out only_turn passes an
    // empty optional, which asks for the whole session.
    Lines block(const Json& entry, const Json& view, bool full, std::optional<std::int64_t> only_turn = {}) {
        Lines out;
        // Each line is copied into a string of its own, since a string_view owns no text and may
        // point at a buffer that is gone once the callback returns.
        render_session(
            entry, view, [&](std::string_view line) { out.emplace_back(line); }, BLOCK_DAY_START, BLOCK_DAY_END, full,
            only_turn);
        EXPECT_FALSE(out.empty());
        // EXPECT_FALSE records a failure but lets the test run on, so the check is made again
        // here: front() on an empty vector is undefined.
        if (!out.empty()) {
            EXPECT_EQ(out.front(), "");
        }
        return out;
    }

    // The last `count` lines of a block (after its heading and resume lines).
    static Lines last(const Lines& lines, std::size_t count) {
        // A block shorter than asked for is returned whole. The comparison then fails with a
        // readable difference, where stepping back past begin() would be undefined.
        return lines.size() < count ? lines : Lines(lines.end() - static_cast<std::ptrdiff_t>(count), lines.end());
    }

    // The stamps are counted from midnight UTC, so a clock time such as 10:30 in an expected line
    // holds only while the zone is UTC.
    test_support::ScopedEnvironment zone{"TZ", "UTC"};
};

// Prompts 2 and 3 have neither actions nor marks, so they become one line that carries the range,
// the time of the first and both texts. Prompt 4 is told by its commit message, not by its
// command.
TEST_F(SessionBlock, CompactFormFoldsQuietPrompts) {
    const Lines lines = block(entry_of(login_session()), nullptr, false);
    EXPECT_EQ(last(lines, 5), (Lines{"    Before your first prompt it read 2 files and ran 1 command.",
                                     "    Worked on \"Fix flaky login test\"  (prompts 1–4)",
                                     compact("     1 10:30 \"the login test is flaky\"", "changed test_login.py"),
                                     "     2–3 10:42 2 prompts, nothing run: \"ok\" · \"thanks\"",
                                     compact("     4 10:50 \"commit it\"", "committed \"Fix flaky login test\"")}));
}

TEST_F(SessionBlock, FullFormListsEveryActionAndEveryPrompt) {
    const Lines lines = block(entry_of(login_session()), nullptr, true);
    // Eleven lines are four for the start, one for the topic, two each for prompts 1 and 4, and
    // one each for prompts 2 and 3. The outcome "exit 0" appears as "→ done", and the actions with
    // a null outcome end without an arrow.
    EXPECT_EQ(last(lines, 11),
              (Lines{"    Before your first prompt it did this:", "             read a.py", "             read b.py",
                     "             $ ls", "    Worked on \"Fix flaky login test\"  (prompts 1–4)",
                     "     1 10:30 \"the login test is flaky\"", "             edited test_login.py",
                     "     2 10:42 \"ok\"", "     3 10:43 \"thanks\"", "     4 10:50 \"commit it\"",
                     "             $ git commit -m 'Fix flaky login test' → done"}));
}

// Naming one turn gives that turn in full although the full flag is false, and its marks then line
// up with its actions at column 13.
TEST_F(SessionBlock, SinglePromptInFullWithItsMarks) {
    const Json agent = {{"ref", "#1"}, {"session", "s-1"}, {"did", "Fixed the login test"}};
    const Json view = {
        {"date", "2026-03-05"},
        {"stopped", {{{"session", "s-1"}, {"turn", 4}, {"effect", "block"}, {"what", "git push --force"}}}}};
    const Lines lines = block(entry_of(login_session(), agent), view, false, 4);
    EXPECT_EQ(last(lines, 3),
              (Lines{"     4 10:50 \"commit it\"", "             $ git commit -m 'Fix flaky login test' → done",
                     "             ⛔ It tried to run git push --force. Quelt blocked it."}));
    // The agent record has a "did" text and the session has a topic and earlier actions, so each
    // of these lines would appear in a whole block. Their absence shows that choosing one prompt
    // leaves them out.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("What it did"), std::string::npos) << "no cloud line for a single prompt";
        EXPECT_EQ(line.find("Worked on"), std::string::npos);
        EXPECT_EQ(line.find("Before your first"), std::string::npos);
    }
    // There is no turn 9, so the block keeps its opening lines and lacks just the three that
    // prompt 4 added: its head, its command and its mark.
    const Lines missing = block(entry_of(login_session(), agent), view, false, 9);
    EXPECT_EQ(missing.size(), lines.size() - 3);
}

// A mark on prompt 2 breaks the run of quiet prompts. Prompt 3 is then alone, and a run of one
// prints as an ordinary head instead of a fold. The mark goes on a line below, at column 59, where
// the compact phrases start.
TEST_F(SessionBlock, MarkedPromptIsNotQuiet) {
    const Json agent = {{"ref", "#1"}, {"session", "s-1"}};
    const Json view = {{"date", "2026-03-05"},
                       {"worth_a_look", {{{"session", "s-1"}, {"turn", 2}, {"what", "said ok to a force push"}}}}};
    const Lines lines = block(entry_of(login_session(), agent), view, false);
    EXPECT_EQ(last(lines, 5), (Lines{compact("     1 10:30 \"the login test is flaky\"", "changed test_login.py"),
                                     "     2 10:42 \"ok\"", std::string(59, ' ') + "⚠ said ok to a force push",
                                     "     3 10:43 \"thanks\"",
                                     compact("     4 10:50 \"commit it\"", "committed \"Fix flaky login test\"")}));
}

// The helper entry has a local log as well as the shared flag, yet its block ends with the note
// and not with prompts. The second entry has no local record, so there is nothing to list.
TEST_F(SessionBlock, NotesEndTheBlock) {
    const Lines helper = block(entry_of(login_session(), {{"ref", "#2"}}, true), nullptr, false);
    EXPECT_EQ(helper.back(), "    (a helper agent: what it did is listed under the prompts of the session it ran in)");
    const Lines unknown = block(entry_of(nullptr, {{"ref", "#3"}}), nullptr, false);
    EXPECT_EQ(unknown.back(), "    (this session's prompts are not in this laptop's log)");
}

TEST_F(SessionBlock, HousekeepingBeforeTheFirstPromptSaysNothing) {
    Json local = login_session();
    local["before"] = Json::array({logged("TodoWrite", "")});
    local["turns"] = Json::array({asked(1, at(9, 0), "hi", Json::array(), nullptr, nullptr)});
    EXPECT_EQ(last(block(entry_of(local), nullptr, false), 2), (Lines{"    (prompt 1)", "     1 09:00 \"hi\""}));
}

// Topic 1 comes back after topic 2 and starts a third group, so a group is a stretch of neighbours
// and not all turns with one key. The label is taken from the first turn of the stretch, which is
// why "ignored" is not found.
TEST(SessionTopics, GroupsOfConsecutiveTopics) {
    const Json turns = {asked(1, 0, "a", {}, 1, "first"), asked(2, 0, "b", {}, 1, "ignored"),
                        asked(3, 0, "c", {}, 2, ""), asked(4, 0, "d", {}, 1, "again")};
    const std::vector<TopicGroup> groups = topics(turns);
    // This has to be an ASSERT, which ends the test on failure, because the lines below index
    // groups 0 to 2.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].key, 1);
    EXPECT_EQ(groups[0].label, "first");
    EXPECT_EQ(groups[0].turns.size(), 2u);
    EXPECT_EQ(groups[1].label, "");
    EXPECT_EQ(groups[2].label, "again");
    // Neither turn has a topic key, and both land in one group although their labels differ: the
    // key decides, not the label.
    Json untopical = {{{"turn", 1}, {"topic_label", "x"}}, {{"turn", 2}, {"topic_label", "y"}}};
    EXPECT_EQ(topics(untopical).size(), 1u);
}

// Spaces and line breaks inside a label shrink to single spaces. Prompts 7 and 8 include a commit
// whose message equals the label and read "Worked on", while prompt 9, with the same label but no
// commit, reads "You asked".
TEST_F(SessionBlock, TopicLines) {
    Json local = login_session();
    local["before"] = Json::array();
    local["turns"] =
        Json::array({asked(7, at(11, 0), "add a logout button", {logged("Bash", "ls")}, 5, "Add a   logout\nbutton"),
                     asked(8, at(11, 5), "commit", {logged("Bash", "git commit -m 'Add a logout button'")}, 5,
                           "Add a   logout\nbutton"),
                     asked(9, at(12, 0), "and now the docs", {logged("Bash", "ls")}, 6, "Add a logout button")});
    const Lines lines = block(entry_of(local), nullptr, false);
    // Counted from the end: topic line, prompts 7 and 8, second topic line, prompt 9. Each prompt
    // ran a command, so none is folded and the offsets hold.
    EXPECT_EQ(lines[lines.size() - 5], "    Worked on \"Add a logout button\"  (prompts 7–8)");
    EXPECT_EQ(lines[lines.size() - 2], "    You asked: \"Add a logout button\"  (prompt 9)");
}

TEST(SessionQuietRun, FoldLine) {
    std::vector<Json> turns;
    const char* prompts[] = {"yes", "go on", "continue", "more", "again"};
    // Stamps run a minute apart from 23:58 on the day before to 00:02, so the run crosses
    // midnight.
    for (int index = 0; index < 5; ++index)
        turns.push_back(asked(12 + index, BLOCK_DAY_START - 120 + index * 60, prompts[index]));
    // Pointers are gathered only after the vector is full. Taken during the first loop, they could
    // dangle when push_back moves the elements.
    std::vector<const Json*> run;
    for (const Json& turn : turns) run.push_back(&turn);
    test_support::ScopedEnvironment zone{"TZ", "UTC"};
    Lines out;
    render_quiet(
        run, [&](std::string_view line) { out.emplace_back(line); }, BLOCK_DAY_START, BLOCK_DAY_END);
    // The date appears because the first stamp lies before the window. Three of the five texts are
    // quoted and an ellipsis stands for the rest.
    EXPECT_EQ(out, Lines{"    12–16 Mar 04 23:58 5 prompts, nothing run: \"yes\" · \"go on\" · \"continue\" …"});
    out.clear();
    // This run starts at 00:01, inside the window, so the date goes. With two prompts both are
    // quoted and no ellipsis follows.
    render_quiet(
        {run[3], run[4]}, [&](std::string_view line) { out.emplace_back(line); }, BLOCK_DAY_START - 3600,
        BLOCK_DAY_END);
    EXPECT_EQ(out, Lines{"    15–16 00:01 2 prompts, nothing run: \"more\" · \"again\""});
}

}  // namespace
}  // namespace quelt_local::today_report
