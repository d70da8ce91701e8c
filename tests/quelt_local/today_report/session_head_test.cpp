// Session headings, resume advice, cloud lines and the sentence form.

#include "quelt_local/today_report/session_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/today/clock_times.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::today_report {
namespace {

using Lines = std::vector<std::string>;

// 2026-03-02 00:00 UTC.
constexpr double DAY = 1772409600;

// The constructor body runs after the members are built and the destructor body before they are
// torn down, so TZ and HOME hold the test's values during both resets. Resetting at each end keeps
// a display zone from passing between tests.
class SessionHead : public ::testing::Test {
protected:
    SessionHead() { today::set_display_zone(std::nullopt); }
    ~SessionHead() override { today::set_display_zone(std::nullopt); }

    // Expected clock times are written in UTC, the zone of the server stamps ending in Z.
    test_support::ScopedEnvironment zone{"TZ", "Etc/UTC"};
    test_support::TemporaryFolder home_folder;
    // Must stay below home_folder: members are built in order of declaration, and this one reads
    // the folder's path. Destruction goes the other way, so this member ends before the folder
    // does.
    test_support::ScopedEnvironment home{"HOME", home_folder.path().c_str()};
};

// The prompt text is a mere filler, as the headings use a turn's stamp and the stamps of its
// actions.
Json head_turn(int number, double ts, Json actions = Json::array()) {
    return {{"turn", number}, {"ts", ts}, {"prompt", "p"}, {"actions", std::move(actions)}};
}

// The list of seven prompts is deliberately not tied to the turns passed in, so a heading that
// says "7 prompts" shows that the count comes from this list. The folder, branch and session id
// feed the heading and the resume command.
Json head_session(Json turns, bool running = false) {
    return {{"agent", "claude-code"},
            {"cwd", "/work/shop"},
            {"running", running},
            {"prompts", Json::array({1, 2, 3, 4, 5, 6, 7})},
            {"turns", std::move(turns)},
            {"session_state", {{"branch", "feature"}}},
            {"info", {{"agent", "claude-code"}, {"session_id", "abcdef1234567890"}, {"cwd", "/work/shop"}}}};
}

// These headings are built from the server record alone.
TEST_F(SessionHead, HeadingLines) {
    Json server = {{"agent", "Claude Code"}, {"where", "shop"}, {"branch", "main"}, {"from", "2026-03-02T09:14:00Z"},
                   {"to", "2026-03-02T10:02:30Z"}, {"prompts", 12}, {"state", "ended"}};
    // The end stamp 10:02:30 prints as 10:02, so seconds are dropped and not shown.
    EXPECT_EQ(session_head({{"n", 2}, {"ref", "#2"}, {"agent", server}}, DAY, DAY + 86400),
              "#2  Claude Code in shop (main) \u00b7 09:14\u201310:02 \u00b7 12 prompts \u00b7 ended");
    Json helper = {{"agent", "Codex"}, {"where", "shop"}, {"from", "2026-03-02T10:05:00Z"},
                   {"to", "2026-03-02T10:09:00Z"}, {"prompts", 1}, {"state", "running"}, {"parent_ref", "#2"}};
    // Without a branch the brackets go too, a count of 1 takes the singular, and parent_ref adds
    // the last part.
    EXPECT_EQ(session_head({{"n", 3}, {"ref", "#3"}, {"agent", helper}}, DAY, DAY + 86400),
              "#3  Codex in shop \u00b7 10:05\u201310:09 \u00b7 1 prompt \u00b7 still running \u00b7 helper agent of #2");
    // With neither record there is no span, count or state to show, and fixed words replace the
    // agent and the folder.
    EXPECT_EQ(session_head({{"n", 4}, {"ref", "#4"}, {"agent", nullptr}, {"local", nullptr}}, DAY, DAY + 86400),
              "#4  An agent in an unknown folder");
}

// The entry is changed step by step, so each check rests on the edits above it.
TEST_F(SessionHead, LocalStampsFillTheSpan) {
    // Turns at 08:00 and 09:00 with an action at 09:30; one stamp the day before.
    Json turns = Json::array({head_turn(1, DAY - 3600), head_turn(2, DAY + 8 * 3600),
                              head_turn(3, DAY + 9 * 3600, Json::array({{{"tool", "Bash"}, {"ts", DAY + 9.5 * 3600}}}))});
    Json entry = {{"n", 1}, {"ref", "#1"}, {"agent", nullptr}, {"local", head_session(turns)}};
    // The 23:00 stamp of the day before is outside the window and is dropped, so the span starts
    // at 08:00. It ends at 09:30, the stamp of an action, because actions count as well as turns.
    EXPECT_EQ(session_head(entry, DAY, DAY + 86400),
              "#1  Claude Code in shop (feature) \u00b7 08:00\u201309:30 \u00b7 7 prompts \u00b7 ended");
    // Every stamp outside the window: all of them count.
    EXPECT_EQ(session_head(entry, DAY + 86400, DAY + 2 * 86400),
              "#1  Claude Code in shop (feature) \u00b7 23:00\u201309:30 \u00b7 7 prompts \u00b7 ended");
    // A server start keeps its end of the span; 5 server prompts beside 7 local ones show 7.
    entry["agent"] = {{"from", "2026-03-02T07:45:00Z"}, {"prompts", 5}, {"where", "  "}};
    // The server record set just above has no state, so "still running" follows from this local
    // flag. It also lacks an agent name and has a blank "where", and both are filled from the
    // local session.
    entry["local"]["running"] = true;
    EXPECT_EQ(session_head(entry, DAY, DAY + 86400),
              "#1  Claude Code in shop (feature) \u00b7 07:45\u201309:30 \u00b7 7 prompts \u00b7 still running");
    // Time stamps that are no numbers (a hand-edited log) give no span.
    Json odd = entry;
    // The server record has to go, since its own start would still give a span. The change is made
    // on a copy, which leaves entry as it was for the last check.
    odd["agent"] = nullptr;
    odd["local"]["turns"] = Json::array({head_turn(1, 0)});
    // head_turn takes its stamp as a double, so text can only be put in afterwards.
    odd["local"]["turns"][0]["ts"] = "soon";
    EXPECT_EQ(session_head(odd, DAY, DAY + 86400),
              "#1  Claude Code in shop (feature) \u00b7 7 prompts \u00b7 still running");
    // No prompts at all locally and no server count: 0 prompts.
    entry["agent"] = nullptr;
    // Both lists are emptied: the first takes away the count and the second the stamps, so the
    // span goes as well. The running flag set earlier still holds.
    entry["local"]["prompts"] = Json::array();
    entry["local"]["turns"] = Json::array();
    EXPECT_EQ(session_head(entry, DAY, DAY + 86400),
              "#1  Claude Code in shop (feature) \u00b7 0 prompts \u00b7 still running");
}

// Shows which source wins for the name and the place, and what remains when none is usable.
TEST_F(SessionHead, AgentAndWhere) {
    const std::string long_where(100, 'w');
    struct Case {
        Json entry;
        std::string agent, where;
    };
    // A server name beats the local one. Of the local names "codex" gains its capital, while
    // "aider" passes unchanged. The place comes from the last part of the local cwd, or from the
    // server's words, cut to 80 characters with the ellipsis counted. A record with a folder but
    // an empty project gives "an unknown folder", not the folder's name.
    const std::vector<Case> cases = {
        {{{"agent", {{"agent", "Cursor"}}}, {"local", {{"agent", "codex"}}}}, "Cursor", "an unknown folder"},
        {{{"local", {{"agent", "codex"}, {"cwd", "/x/api"}}}}, "Codex", "api"},
        {{{"local", {{"agent", "aider"}, {"cwd", ""}}}}, "aider", "an unknown folder"},
        {{{"agent", {{"where", long_where}}}}, "An agent", std::string(79, 'w') + "\u2026"},
        {{{"agent", {{"folder", "/srv/app"}, {"project", ""}}}}, "An agent", "an unknown folder"},
        {{{"agent", {{"folder", "/srv/app"}, {"project", "Shop"}}}}, "An agent", "Shop"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(agent_name(row.entry), row.agent) << row.entry.dump();
        EXPECT_EQ(where(row.entry), row.where) << row.entry.dump();
    }
}

TEST_F(SessionHead, ResumeAdvice) {
    Json local = head_session(Json::array());
    Json entry = {{"n", 1}, {"ref", "#1"}, {"agent", nullptr}, {"local", local}};
    // With no server record the advice is worked out from the local info: its cwd and full session
    // id make the first command, and the first eight characters of the id make the second.
    EXPECT_EQ(resume_lines(entry), (Lines{"    Pick it up again: cd /work/shop && claude --resume abcdef1234567890",
                                          "                      or: quelt resume abcdef12"}));
    // The server's advice wins, even when empty.
    entry["agent"] = {{"resume", Json::object()}};
    // An empty object still counts as an answer from the server, so the local plan that worked
    // above is not used.
    EXPECT_EQ(resume_lines(entry), Lines{});
    // At 408 characters this passes the limit of 300, so the table expects 299 of them and an
    // ellipsis.
    const std::string long_command = "cd x && " + std::string(400, 'c');
    struct Case {
        Json resume;
        bool has_local;
        Lines lines;
    };
    // The note picks the wording. "cursor" replaces the command, "running" offers a copy only when
    // there is a local log, and "subagent" and "old" add a remark after the command. "unknown"
    // adds nothing: a lone second command moves up to the first line, and with no command there
    // are no lines. A note that is not text is ignored and the command stands.
    const std::vector<Case> cases = {
        {{{"note", "cursor"}, {"command", "x"}}, true,
         {"    Pick it up again: open this folder in Cursor and pick the chat from its history."}},
        {{{"note", "running"}}, true,
         {"    Pick it up again: it is still open in its own terminal. `quelt resume 1 --fork` starts a copy."}},
        {{{"note", "running"}}, false, {"    Pick it up again: it is still open in its own terminal."}},
        {{{"note", "subagent"}, {"command", "cd ~/a && codex resume x"}, {"quelt", "quelt resume x"}}, true,
         {"    Pick it up again: cd ~/a && codex resume x   (it was started by another agent: this reopens the "
          "session it ran in)",
          "                      or: quelt resume x"}},
        {{{"note", "old"}, {"command", long_command}}, true,
         {"    Pick it up again: " + long_command.substr(0, 299) + "\u2026   (older than 7 days: the agent may have "
          "cleared it)"}},
        {{{"note", "unknown"}, {"quelt", "quelt resume abcd"}}, true, {"    Pick it up again: quelt resume abcd"}},
        {{{"note", "unknown"}}, true, {}},
        {{{"note", 5}, {"command", "go"}}, true, {"    Pick it up again: go"}},
    };
    for (const Case& row : cases) {
        Json asked = {{"n", 1}, {"ref", "#1"}, {"agent", {{"resume", row.resume}}}, {"local", nullptr}};
        // Added per row, because the two "running" rows differ only in whether a local log exists.
        if (row.has_local) asked["local"] = local;
        EXPECT_EQ(resume_lines(asked), row.lines) << row.resume.dump();
    }
    // A local plan that cannot reopen the session gives nothing.
    local["info"]["session_id"] = "";
    // The folder is still there, so the empty id alone is enough to stop the plan.
    EXPECT_EQ(resume_lines({{"n", 1}, {"ref", "#1"}, {"local", local}}), Lines{});
    // An entry with neither record is accepted and gives no lines.
    EXPECT_EQ(resume_lines({{"n", 1}, {"ref", "#1"}}), Lines{});
}

// Texts are fitted to follow a colon in the middle of a line.
TEST_F(SessionHead, Sentence) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"Fixed the login form.", "fixed the login form."},
        {"Done...", "done."},
        {"PR opened", "PR opened."},
        {"I added tests", "I added tests."},
        {"A fix", "A fix."},
        {"X", "x."},
        {"", "."},
        {nullptr, "."},
        {"\u00c9t\u00e9 fini", "\u00e9t\u00e9 fini."},
        {std::string(310, 'a'), std::string(299, 'a') + "\u2026."},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(sentence(text), expected) << text.dump();
}

// The items of "did" are joined by commas into one sentence, and the sha is cut to twelve
// characters.
TEST_F(SessionHead, CloudLines) {
    const std::string sha = "0123456789abcdef0123";
    Json agent = {{"did", Json::array({"Fixed the login form", "added a test"})},
                  {"commit", {{"sha", sha}, {"branch", "main"}, {"pushed", true}}},
                  {"pr", {{"number", 42}, {"state", "open"}}}};
    EXPECT_EQ(cloud_lines(agent), (Lines{"    What it did: fixed the login form, added a test.",
                                         "    It made: commit 0123456789ab on main, pushed \u00b7 PR #42 (open)"}));
    agent["tests"] = {{"words", "all 14 pass"}};
    // at() throws if the second line is missing, so the test fails clearly instead of reading past
    // the end.
    EXPECT_EQ(cloud_lines(agent).at(1),
              "    It made: commit 0123456789ab on main, pushed \u00b7 PR #42 (open) \u00b7 tests: all 14 pass");
    // An empty sha counts as no commit, and with nothing else made the whole line is left out.
    EXPECT_EQ(cloud_lines({{"commit", {{"sha", ""}}}}), Lines{});
    EXPECT_EQ(cloud_lines(Json::object()), Lines{});
    // A plain text is accepted in place of a list.
    EXPECT_EQ(cloud_lines({{"did", "Shipped it"}}), Lines{"    What it did: shipped it."});
    // A list item is cut to 200 before the sentence's 300.
    EXPECT_EQ(cloud_lines({{"did", Json::array({std::string(250, 'b')})}}),
              Lines{"    What it did: " + std::string(199, 'b') + "\u2026."});
}

}  // namespace
}  // namespace quelt_local::today_report
