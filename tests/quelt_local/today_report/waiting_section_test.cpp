// The "Waiting on you" lines: where they come from (the view's 'waiting', its
// 'left', or the recorded session states), their refs, and the notes that tie
// them to a prompt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/today/clock_times.h"
#include "quelt_local/today_report/waiting_section.h"
#include "support/json.h"

namespace {

using quelt_local::today_report::said;
using quelt_local::today_report::waiting;
using quelt_local::today_report::where_pr;
using support::Json;
using Lines = std::vector<std::string>;

// 2026-12-17 14:05:00 UTC.
constexpr double AT_1405 = 1797516300;

// The outcome holds what the call printed. Only the "gh pr create" record needs one: its command
// names no number, so 45 can come only from the URL in the outcome.
Json pr_command(const std::string& command, double ts, Json outcome = nullptr) {
    return {{"tool", "Bash"}, {"summary", command}, {"ts", ts}, {"outcome", std::move(outcome)}};
}

// Each turn gets the same time, 14:05, while an action carries its own. A note that reads 14:06 or
// 14:15 therefore took its time from the action, not from the turn.
Json prompt_turn(int number, const std::string& prompt, Json negated = Json::array(), Json actions = Json::array()) {
    return {{"turn", number}, {"ts", AT_1405}, {"prompt", prompt}, {"negated", std::move(negated)},
            {"actions", std::move(actions)}};
}

// Turns and state both sit under "local", which is where the notes and the offline lines look. A
// null state stands for a session that recorded none.
Json session_entry(const std::string& ref, Json turns, Json state = nullptr) {
    return {{"ref", ref},
            {"n", 2},
            {"agent", nullptr},
            {"shared", false},
            {"local", {{"turns", std::move(turns)}, {"session_state", std::move(state)}}}};
}

// Holds two sessions shared by the tests: #1 without turns or state, so it can never supply a
// note, and #2 with a state and three prompts that forbid something.
class WaitingSection : public ::testing::Test {
protected:
    // AT_1405 reads as 14:05 only in UTC, so the zone is fixed here and the expected texts do not
    // depend on the machine's own zone.
    WaitingSection() { quelt_local::today::set_display_zone(quelt_local::today::zone("UTC")); }
    // The display zone is set through a free function and outlives the fixture, so it is put back
    // for whatever test runs next.
    ~WaitingSection() override { quelt_local::today::set_display_zone(std::nullopt); }

    // Session #2: prompt 3 said not to commit, prompts 4 and 6 not to push.
    Json entries = Json::array(
        {session_entry("#1", Json::array()),
         session_entry("#2",
               {prompt_turn(3, "don't commit yet", {"commit"}),
                prompt_turn(4, "no pushing please", {"git_push"}),
                prompt_turn(6, "  hold the push:\nthe release is tomorrow and we want every change to land together at once",
                     {"git_push", "deploy"})},
               {{"branch", "fix-login"},
                {"uncommitted", 1},
                {"unpushed", 3},
                {"running", {{{"name", "vite"}, {"port", 5173}}, "not a server", {{"name", "next"}, {"port", 3000}}}}})});
};

// Without a view the lines are built from each session's recorded state: uncommitted files first,
// then unpushed commits, then running servers. The note quotes the latest prompt that forbids the
// action, so for the push prompt 6 wins over prompt 4.
TEST_F(WaitingSection, OfflineTheRecordedSessionStatesSpeak) {
    // The quoted prompt is trimmed, its line break becomes one space, and it is cut to 60
    // characters: 59 of the text and the ellipsis.
    const std::string pushed_note =
        " (you said \"hold the push: the release is tomorrow and we want every ch…\", prompt 6)";
    // One file is written in the singular and three commits in the plural. The text "not a server"
    // in the running list is skipped without losing the server after it.
    const Lines expected{"#2 not committed: 1 file on fix-login (you said \"don't commit yet\", prompt 3)",
                         "#2 not pushed: 3 commits on fix-login" + pushed_note, "#2 still running: vite on port 5173",
                         "#2 still running: next on port 3000"};
    EXPECT_EQ(waiting(nullptr, entries), expected);
    // An empty view counts as none.
    EXPECT_EQ(waiting(Json::object(), entries), expected);

    // Session #5 has no branch, so its lines end after the count. A count of 0, a state that is a
    // string and a null state give no line and raise no error.
    Json counts = Json::array({session_entry("#5", Json::array(), {{"uncommitted", 2}, {"unpushed", 1}}),
                               session_entry("#6", Json::array(), {{"uncommitted", 0}, {"branch", ""}}),
                               session_entry("#7", Json::array(), "not a state"), session_entry("#8", Json::array())});
    // Here even "local" is null, one level above the state, and the session must still be passed
    // over quietly.
    counts.push_back({{"ref", "#9"}, {"local", nullptr}});
    EXPECT_EQ(waiting(nullptr, counts), (Lines{"#5 not committed: 2 files", "#5 not pushed: 1 commit"}));
}

TEST_F(WaitingSection, AReferenceWithLineBreaksStaysOnItsLine) {
    // The server's reference heads the line: its line breaks must not start
    // a line of their own; it still finds its session.
    Json view = {{"waiting", {{{"kind", "uncommitted"}, {"ref", "#2\n"}, {"what", "x"}},
                              {{"ref", "#9\nNothing needs you."}, {"what", "y"}}}}};
    // The first reference matches session #2 once its line break is gone, and so earns the note of
    // prompt 3. In the second the break turns into a space.
    EXPECT_EQ(waiting(view, entries),
              (Lines{"#2 x (you said \"don't commit yet\", prompt 3)", "#9 Nothing needs you. y"}));
}

// The presence of the key "waiting" settles the source, not its content. If an empty or malformed
// value fell through to 'left', the four files of #2 would show up here.
TEST_F(WaitingSection, AWaitingKeyAloneDecidesEvenWhenEmpty) {
    const Json left = {{"uncommitted", {{{"ref", "#2"}, {"count", 4}}}}};
    for (const Json& value : {Json::array(), Json(nullptr), Json("soon"), Json::object()})
        EXPECT_EQ(waiting({{"date", "2026-12-17"}, {"waiting", value}, {"left", left}}, entries), Lines{})
            << value.dump();
    // A view without 'waiting' and without a 'left' record: nothing, whatever the states say.
    EXPECT_EQ(waiting({{"date", "2026-12-17"}}, entries), Lines{});
    // A 'left' that is a list of words rather than an object yields no lines, and the recorded
    // states still do not step in.
    EXPECT_EQ(waiting({{"date", "2026-12-17"}, {"left", {"a", "b"}}}, entries), Lines{});
}

// A kind picks the forbidden action to look for: "uncommitted" finds prompt 3 and "unpushed" finds
// prompt 6. The kind "other" gets no note, although it names the same session.
TEST_F(WaitingSection, TheWaitingListWithRefsAndNotes) {
    Json view = {{"waiting",
                  {"3 reviews", nullptr,
                   {{"kind", "uncommitted"}, {"ref", "#2"}, {"what", "not committed: 2 files"}},
                   {{"kind", "unpushed"}, {"ref", "#2"}, {"what", "#2 not pushed:\n 1 commit"}},
                   {{"kind", "unpushed"}, {"ref", "#1"}, {"what", "#12 holds a commit"}},
                   {{"kind", "other"}, {"ref", "#2"}, {"branch", "fix-login"}, {"count", 2}},
                   {{"ref", "#4"}, {"what", "something on a session not known here"}},
                   {{"kind", "uncommitted"}, {"what", "a change without a session"}}}}};
    // A null item stays as an empty line. A text that already begins with its reference does not
    // get it twice. Without "what", the line is made from the remaining fields, count before
    // branch whatever their order in the item. Without a reference there is no session to quote,
    // so the last item has no note.
    EXPECT_EQ(waiting(view, entries),
              (Lines{"3 reviews", "",
                     "#2 not committed: 2 files (you said \"don't commit yet\", prompt 3)",
                     "#2 not pushed: 1 commit (you said \"hold the push: the release is tomorrow and we want every "
                     "ch…\", prompt 6)",
                     "#12 holds a commit", "#2 (count 2, branch fix-login)", "#4 something on a session not known here",
                     "a change without a session"}));
}

// The record lists its groups in reverse to show that the output order is the code's own: not
// committed, not pushed, still running. A group that is no list, such as "prs_waiting" here, is
// ignored.
TEST_F(WaitingSection, TheLeftRecordInItsFixedOrder) {
    Json view = {{"date", "2026-12-17"},
                 {"left",
                  {{"running", {{{"ref", "#2"}, {"name", "vite"}, {"port", 5173}}}},
                   {"unpushed", {{{"ref", "#2"}, {"branch", "fix-login"}, {"count", 3}}}},
                   {"uncommitted", {{{"ref", "#2"}, {"branch", "fix-login"}, {"count", 1}}, "loose words"}},
                   {"prs_waiting", "not a list"}}}};
    // The reference follows the group's words in this form. The negation note is attached to the
    // uncommitted line only; the push line has none, although prompts 4 and 6 forbid pushing.
    EXPECT_EQ(waiting(view, entries),
              (Lines{"not committed: #2 (count 1, branch fix-login) (you said \"don't commit yet\", prompt 3)",
                     "not committed: loose words", "not pushed: #2 (count 3, branch fix-login)",
                     "still running: #2 vite on port 5173"}));
}

TEST_F(WaitingSection, PullRequestNotes) {
    // Two actions are decoys for PR 45: "echo 45" is a shell call but no "gh pr" command, and the
    // Read action has the right words but is no shell call. Neither may count as an update.
    Json session = session_entry(
        "#2", {prompt_turn(2, "open it", {}, {pr_command("gh pr create --fill", AT_1405, "https://github.com/o/r/pull/45")}),
               prompt_turn(3, "later", {},
                    {pr_command("gh pr merge 145", AT_1405 + 60), pr_command("echo 45", AT_1405 + 120),
                     {{"tool", "Read"}, {"summary", "gh pr ready 45"}, {"ts", AT_1405 + 130}}})});
    struct Case {
        std::string line;
        std::string note;
    };
    // The number must match as a whole: #450 and #4 do not find 45, and #145 finds the merge
    // rather than the create. The "PR" before it may be in lower case, spaced wider or absent.
    for (const Case& line : {Case{"#2 PR #45 ready for review", " (opened by #2 at 14:05, prompt 2)"},
                             Case{"#2 pr  #45 waits", " (opened by #2 at 14:05, prompt 2)"},
                             Case{"#2 waits on #45", " (opened by #2 at 14:05, prompt 2)"},
                             Case{"#2 PR #145 open", " (updated by #2 at 14:06, prompt 3)"},
                             Case{"#2 waiting", ""}, Case{"PR #450", ""}, Case{"#2 PR #4", ""}}) {
        EXPECT_EQ(where_pr(session, line.line), line.note) << line.line;
    }
    // An unknown session, or one with nothing recorded locally, gives an empty note, so the caller
    // can append the result without a check.
    EXPECT_EQ(where_pr(nullptr, "PR #45"), "");
    EXPECT_EQ(where_pr({{"ref", "#2"}, {"local", nullptr}}, "PR #45"), "");

    // The latest qualifying call wins: a later turn, then a later call in it.
    session["local"]["turns"].push_back(prompt_turn(
        5, "ready", {},
        {pr_command("gh pr ready 45", AT_1405 + 600), {{"tool", "x"}, {"hook", "afterShellExecution"},
                                                      {"summary", "gh pr edit 45 --title x"}, {"ts", AT_1405 + 660}}}));
    // The edit came 660 seconds after 14:05, so at 14:16. Its tool is "x"; the hook name
    // afterShellExecution is what makes it count as a shell call.
    EXPECT_EQ(where_pr(session, "PR #45"), " (updated by #2 at 14:16, prompt 5)");
    // Index 2 is the turn numbered 5, the third in the list. Removing its second action leaves "gh
    // pr ready" at 14:15 as the latest, and the verb changes with it.
    session["local"]["turns"][2]["actions"].erase(1);
    EXPECT_EQ(where_pr(session, "PR #45"), " (marked ready by #2 at 14:15, prompt 5)");

    // The view carries both sources at once, so the same pull request can be read first from
    // 'waiting' and, after that key is erased, from 'left'.
    Json view = {{"waiting", {{{"kind", "pr_ready"}, {"ref", "#2"}, {"what", "PR #45 ready"}}}},
                 {"left", {{"prs_waiting", {{{"ref", "#2"}, {"what", "PR #45"}}}}}}};
    Json both = Json::array({session});
    EXPECT_EQ(waiting(view, both), Lines{"#2 PR #45 ready (marked ready by #2 at 14:15, prompt 5)"});
    view.erase("waiting");
    // The line from 'left' is the item's text without the leading "#2" that the 'waiting' form
    // adds, yet the note still finds the session through the item's reference.
    EXPECT_EQ(waiting(view, both), Lines{"PR #45 (marked ready by #2 at 14:15, prompt 5)"});
}

// The lookup runs over each turn's "negated" list and answers with an empty string when nothing
// matches, so its result can be appended directly.
TEST_F(WaitingSection, NegationNotes) {
    EXPECT_EQ(said(entries[1], "commit"), " (you said \"don't commit yet\", prompt 3)");
    // The first 26 characters reach exactly to the colon after "push", which identifies prompt 6
    // without repeating the cut text.
    EXPECT_EQ(said(entries[1], "deploy").substr(0, 26), " (you said \"hold the push:");
    EXPECT_EQ(said(entries[1], "pr"), "");
    EXPECT_EQ(said(entries[0], "commit"), "");
    EXPECT_EQ(said(nullptr, "commit"), "");
    // A turn whose "negated" is null instead of a list counts as forbidding nothing.
    EXPECT_EQ(said(session_entry("#3", {prompt_turn(1, "x", nullptr)}), "commit"), "");
}

}  // namespace
