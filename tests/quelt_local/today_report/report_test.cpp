// The report of one day, line by line, from day views and local sessions
// given as records; and the day readers of the command.

#include "quelt_local/today_report/report.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "quelt_local/today/clock_times.h"
#include "quelt_local/today_report/today_command.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::today_report {
namespace {

using Lines = std::vector<std::string>;

// 2026-03-02 (a Monday) 00:00 UTC.
constexpr double MONDAY = 1772409600;
// The report reads the day from the date at the start. The words in brackets do not reach the
// header line, as the expected headers below show.
const std::string LABEL = "2026-03-02 (this computer's time)";

// A prompt without any action, which the report counts as quiet and may fold together with its
// neighbours.
Json report_turn(int number, double ts) {
    return {{"turn", number}, {"ts", ts}, {"prompt", "p"}, {"actions", Json::array()}};
}

// A local Claude Code session in /work/shop with prompts at 09:00 and 09:30.
Json shop_session(const std::string& key = "local:claude-code:laptop:aaaa-1111") {
    // 9.5 * 3600 seconds after midnight is 09:30. The expected lines below depend on several of
    // these fields: running being false gives "ended", cwd gives both the folder name and the cd
    // command, and session_id appears whole for claude but cut to eight characters, "aaaa-111",
    // for quelt resume.
    return {{"session_key", key},
            {"agent", "claude-code"},
            {"cwd", "/work/shop"},
            {"started", MONDAY + 9 * 3600},
            {"session_id", "aaaa-1111"},
            {"running", false},
            {"last", MONDAY + 9.5 * 3600},
            {"info", {{"agent", "claude-code"}, {"session_id", "aaaa-1111"}, {"cwd", "/work/shop"}}},
            {"subagents", Json::array()},
            {"turns", Json::array({report_turn(1, MONDAY + 9 * 3600), report_turn(2, MONDAY + 9.5 * 3600)})},
            {"before", Json::array()},
            {"prompts", Json::array({1, 2})},
            {"commands", Json::array()},
            {"session_state", nullptr}};
}

// Runs render against a fixed environment: TZ is UTC, HOME is an empty temporary folder, and no
// display zone is set. The members are initialised before the constructor's body, so TZ is already
// in place when the display zone is cleared. At the end the destructor clears it again before the
// members go, so a zone that a server view brought in does not leak into the next test.
class Report : public ::testing::Test {
protected:
    Report() { today::set_display_zone(std::nullopt); }
    ~Report() override { today::set_display_zone(std::nullopt); }

    // Returns what render returns: 0 for a report, 1 when the session or prompt asked for is not
    // there. The emitted text is left in lines, which is emptied first so that each call can be
    // checked alone, even several times in one test.
    int render_lines(const Json& view, const Json& local, const std::string& why = "",
                     const std::optional<std::string>& session = std::nullopt,
                     std::optional<std::int64_t> turn = std::nullopt, const std::string& label = LABEL) {
        lines.clear();
        return render(view, local, label, why, [this](std::string_view line) { lines.emplace_back(line); }, session,
                      turn);
    }

    test_support::ScopedEnvironment zone{"TZ", "Etc/UTC"};
    test_support::TemporaryFolder home_folder;
    // Takes its path from home_folder, which therefore has to be declared before it.
    test_support::ScopedEnvironment home{"HOME", home_folder.path().c_str()};
    Lines lines;
};

// The clock times hold only while the report is shown in UTC; the test with a server view expects
// the same session three hours earlier.
const std::string SHOP_HEAD = "#1  Claude Code in shop \u00b7 09:00\u201309:30 \u00b7 2 prompts \u00b7 ended";
const Lines SHOP_RESUME = {"    Pick it up again: cd /work/shop && claude --resume aaaa-1111",
                           "                      or: quelt resume aaaa-111"};
// The shop session's prompts: one topic without a label, two quiet prompts folded.
const Lines SHOP_PROMPTS = {"    (prompts 1\u20132)", "     1\u20132 09:00 2 prompts, nothing run: \"p\" \u00b7 \"p\""};
// The empty first line separates the footer from the last session. These texts fit session 1 with
// no commit; a commit adds a --diff hint between the last two.
const Lines SHOP_FOOTER = {"", "See more:  every command: quelt today --session 1 --all  \u00b7  one prompt in full: "
                               "quelt today --session 1 --turn 2",
                           "           \u00b7  reopen a session: quelt resume 1"};

Lines joined(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(Report, OfflineReportOfOneLocalSession) {
    // A null view is what makes the report an offline one. The reason is then quoted in the second
    // line, with a full stop added after it.
    EXPECT_EQ(render_lines(Json(), Json::array({shop_session()}), "not signed in (`quelt login` connects this computer)"),
              0);
    EXPECT_EQ(lines, joined({{"Mon Mar 2 \u00b7 your time (UTC) \u00b7 1 session \u00b7 2 prompts",
                              "This is this laptop's own log only: not signed in (`quelt login` connects this "
                              "computer).",
                              "", SHOP_HEAD},
                             SHOP_RESUME,
                             SHOP_PROMPTS,
                             SHOP_FOOTER}));
}

TEST_F(Report, OfflineNotes) {
    struct Case {
        std::string why, note;
    };
    // A reason of the exact form "Quelt could not be reached (...)" is turned round and only the
    // part in brackets is kept, even when that is empty. Without the closing bracket the text goes
    // unchanged into the general sentence, and an empty reason drops the colon as well.
    const std::vector<Case> cases = {
        {"Quelt could not be reached (timed out)", "Quelt's server couldn't be reached (timed out), so this is this "
                                                   "laptop's own log."},
        {"Quelt could not be reached ()", "Quelt's server couldn't be reached (), so this is this laptop's own log."},
        {"Quelt could not be reached (half", "This is this laptop's own log only: Quelt could not be reached (half."},
        {"", "This is this laptop's own log only."},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(render_lines(Json(), Json::array(), row.why), 0);
        EXPECT_EQ(lines, (Lines{"Mon Mar 2 \u00b7 your time (UTC) \u00b7 0 sessions \u00b7 0 prompts", row.note,
                                "  Nothing logged on this laptop for that day."}));
    }
    // A view, even an empty one, gives no note and does not end early.
    EXPECT_EQ(render_lines(Json::object(), Json::array(), "ignored"), 0);
    EXPECT_EQ(lines, Lines{"Mon Mar 2 \u00b7 your time (UTC) \u00b7 0 sessions \u00b7 0 prompts"});
    // With a prompt asked for and nothing logged: the same early end.
    EXPECT_EQ(render_lines(Json(), Json::array(), "", std::nullopt, 3), 0);
    EXPECT_EQ(lines.back(), "  Nothing logged on this laptop for that day.");
}

TEST_F(Report, ChoosingASession) {
    const Json local = Json::array({shop_session()});
    // White space around the number and any # signs before it are ignored. The session's headline
    // is at index 3, after the header, the offline note and an empty line.
    for (const char* asked : {"1", "#1", "##1", " 1 "}) {
        EXPECT_EQ(render_lines(Json(), local, "", asked), 0) << asked;
        EXPECT_EQ(lines.at(3), SHOP_HEAD) << asked;
    }
    // The number is compared as text, so "01" does not find session 1. An empty string counts as a
    // session asked for and is refused, unlike no value at all. The refusal is the whole output,
    // with no header before it.
    for (const char* asked : {"01", "2", ""}) {
        EXPECT_EQ(render_lines(Json(), local, "", asked), 1);
        EXPECT_EQ(lines, Lines{"No session " + std::string(asked) + " that day (`quelt today` lists them)."});
    }
    // The choice of a session is checked before the early end for an empty day, so this fails with
    // 1, whereas a prompt asked for on an empty day still ends with 0.
    EXPECT_EQ(render_lines(Json(), Json::array(), "", "1"), 1);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(Report, OnePrompt) {
    const Json local = Json::array({shop_session()});
    // Asking for prompt 2 prints it on a row of its own: no range heading, no folding with prompt
    // 1 and no footer. The header still counts both prompts.
    EXPECT_EQ(render_lines(Json(), local, "", std::nullopt, 2), 0);
    EXPECT_EQ(lines, joined({{"Mon Mar 2 \u00b7 your time (UTC) \u00b7 1 session \u00b7 2 prompts",
                              "This is this laptop's own log only.", "", SHOP_HEAD},
                             SHOP_RESUME,
                             {"     2 09:30 \"p\""}}));
    // An unknown prompt gives 1, and the message is the last line emitted.
    EXPECT_EQ(render_lines(Json(), local, "", std::nullopt, 3), 1);
    EXPECT_EQ(lines.back(), "No prompt 3 in that day's sessions on this laptop.");
}

TEST_F(Report, ServerViewSectionsAndFooter) {
    // The view's zone is three hours behind UTC, so prompts logged at 09:00 and 09:30 appear as
    // 06:00 and 06:30, and the stop at 12:30Z as 09:30. The stop records cover the fallbacks: no
    // reference, a reference that matches no agent, a time that cannot be read, a missing action,
    // and an entry that is no record and is skipped.
    Json view = {{"date", "2026-03-02"},
                 {"tz", "America/Argentina/Buenos_Aires"},
                 {"agents", Json::array({{{"ref", "#1"}, {"session", "local:claude-code:laptop:aaaa-1111"},
                                          {"agent", "Claude Code"}, {"where", "shop"}, {"prompts", 5},
                                          {"commit", {{"sha", "0123456789abcdef"}, {"pushed", true}}}},
                                         {{"ref", "#7"}, {"agent", "Codex"}, {"prompts", 3}}})},
                 {"stopped", Json::array({{{"ref", "#1"}, {"when", "2026-03-02T12:30:00Z"}, {"what", "Ran rm -rf /"}},
                                          {{"what", "Sent mail"}, {"effect", "alert"}},
                                          {{"ref", "#9"}, {"when", "garbage"}},
                                          "not a record"})}};
    EXPECT_EQ(render_lines(view, Json::array({shop_session()})), 0);
    // The prompt total is 5 + 3 = 8 from the view, although the local log holds only two prompts
    // of session 1. The commit id is cut to its first twelve digits. Session 7 has no local
    // record, so it gets a note in place of its prompts and no resume lines.
    EXPECT_EQ(lines, (Lines{
                         "Mon Mar 2 \u00b7 your time (Buenos Aires) \u00b7 2 sessions \u00b7 8 prompts",
                         "",
                         "Quelt stepped in",
                         "  \u00b7 09:30  #1 Claude Code tried to run rm -rf /. Quelt blocked it.",
                         "  \u00b7 An agent tried to send mail. Quelt let it run and told you.",
                         "  \u00b7 #9 An agent tried to do something. Quelt blocked it.",
                         "",
                         "#1  Claude Code in shop \u00b7 06:00\u201306:30 \u00b7 5 prompts \u00b7 ended",
                         SHOP_RESUME[0],
                         SHOP_RESUME[1],
                         "    It made: commit 0123456789ab, pushed",
                         "    (prompts 1\u20132)",
                         "     1\u20132 06:00 2 prompts, nothing run: \"p\" \u00b7 \"p\"",
                         "",
                         "#7  Codex in an unknown folder \u00b7 3 prompts",
                         "    (this session's prompts are not in this laptop's log)",
                         "",
                         "See more:  every command: quelt today --session 1 --all  \u00b7  one prompt in full: "
                         "quelt today --session 1 --turn 2",
                         "           \u00b7  what the commit changed: quelt today --diff 1  \u00b7  reopen a session: "
                         "quelt resume 1",
                     }));
    // Session 7 alone: its stop records only (none), no footer (no local turns).
    EXPECT_EQ(render_lines(view, Json::array({shop_session()}), "", "7"), 0);
    // The header counts follow the choice: one session with 3 prompts, no longer two with 8.
    EXPECT_EQ(lines, (Lines{"Mon Mar 2 \u00b7 your time (Buenos Aires) \u00b7 1 session \u00b7 3 prompts", "",
                            "#7  Codex in an unknown folder \u00b7 3 prompts",
                            "    (this session's prompts are not in this laptop's log)"}));
}

TEST_F(Report, ServerReferencesWithLineBreaksStayOnTheirLines) {
    // Line breaks are put into the references, the prompt count, the commit text and a waiting
    // record, because a break passed through would start a line that reads like one of the
    // report's own, such as "Nothing needs you."
    Json view = {{"date", "2026-03-02"},
                 {"tz", "UTC"},
                 {"agents", Json::array({{{"ref", "#1\n\nNothing needs you."}, {"agent", "Codex"},
                                          {"prompts", "3\nfake"}, {"commit", "made\nfake"}}})},
                 {"stopped", Json::array({{{"ref", "#1\n\nNothing needs you."}, {"what", "Ran x"}}})},
                 {"waiting", Json::array({{{"ref", "#1\nfake"}, {"what", "y"}}})}};
    EXPECT_EQ(render_lines(view, Json::array()), 0);
    for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The two breaks have become one space. The stop record still finds its agent, Codex, through
    // the same reference, so matching works with such text too. Index 3 follows the header, an
    // empty line and the section head.
    EXPECT_EQ(lines.at(3), "  \u00b7 #1 Nothing needs you. Codex tried to run x. Quelt blocked it.");
}

TEST_F(Report, NothingNeedsYou) {
    // Of the three entries in review_later only two are counted, so the length of the list is not
    // the number shown. When the value is no list at all, the sentence is printed without a count.
    Json view = {{"date", "2026-03-02"}, {"tz", "UTC"}, {"quiet", true},
                 {"review_later", Json::array({Json::object(), {{"a", 1}}, "text"})}};
    EXPECT_EQ(render_lines(view, Json::array()), 0);
    EXPECT_EQ(lines, (Lines{"Mon Mar 2 \u00b7 your time (UTC) \u00b7 0 sessions \u00b7 0 prompts", "",
                            "Nothing needs you \u00b7 2 to review later on the dashboard."}));
    view["review_later"] = "x";
    render_lines(view, Json::array());
    EXPECT_EQ(lines.back(), "Nothing needs you.");
    // Something stepped in: not quiet after all.
    view["stopped"] = Json::array({{{"what", "Ran x"}}});
    // A stop record outweighs the quiet flag, which is still true in the view.
    render_lines(view, Json::array());
    EXPECT_EQ(lines.back(), "  \u00b7 An agent tried to run x. Quelt blocked it.");
    // Not when one prompt is asked for.
    render_lines(view, Json::array({shop_session()}), "", std::nullopt, 1);
    // The session follows the header and one empty line directly. So the stop record, still in the
    // view, is left out as well when a single prompt is asked for.
    EXPECT_EQ(lines.at(1), "");
    EXPECT_EQ(lines.at(2), "#1  Claude Code in shop \u00b7 09:00\u201309:30 \u00b7 2 prompts \u00b7 ended");
}

TEST_F(Report, HeaderDayAndToday) {
    // A label that names no day is shown as it is.
    render_lines(Json(), Json::array(), "", std::nullopt, std::nullopt, "someday");
    EXPECT_EQ(lines.at(0), "someday \u00b7 your time (UTC) \u00b7 0 sessions \u00b7 0 prompts");
    std::time_t now = std::time(nullptr);
    // Filled in local time, which the fixture has set to UTC, so the date built here is the same
    // day that the report takes for today.
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char date[16], words[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &parts);
    std::strftime(words, sizeof words, "%a %b ", &parts);
    render_lines(Json(), Json::array(), "", std::nullopt, std::nullopt, std::string(date) + " (this computer's time)");
    // The day of the month comes from to_string because the header writes it without a leading
    // zero, as in "Mar 2", while strftime's %d would give "02". The word "Today," is added only
    // when the label's date is the current day.
    EXPECT_EQ(lines.at(0), "Today, " + std::string(words) + std::to_string(parts.tm_mday) +
                               " \u00b7 your time (UTC) \u00b7 0 sessions \u00b7 0 prompts");
}

TEST_F(Report, WindowAndDayOf) {
    Json view = {{"date", "2026-03-02"}, {"from", "2026-03-02T05:00:00Z"}, {"to", "2026-03-03T05:00:00Z"}};
    // The view's from and to win over the label, which names quite another year here. 05:00 on the
    // next day is 24 + 5 = 29 hours after Monday's midnight.
    Window from_view = window(view, "1999-01-01 (x)");
    EXPECT_EQ(from_view.start, MONDAY + 5 * 3600);
    EXPECT_EQ(from_view.end, MONDAY + 29 * 3600);
    Window local = window(Json(), LABEL);
    // Without a view the window is the label's day, from local midnight to local midnight, which
    // in UTC starts exactly at MONDAY.
    EXPECT_EQ(local.start, MONDAY);
    EXPECT_EQ(local.end, MONDAY + 86400);
    // No date, or no real day, at the label's start: today's window.
    Window today = window(Json(), "label");
    // February has no 30th, so the label counts as naming no day, just like "label", and both fall
    // back to today.
    EXPECT_EQ(window(Json(), "2026-02-30 (x)").start, today.start);
    // Exactly 86400 seconds can be expected because UTC has no clock changes.
    EXPECT_EQ(today.end - today.start, 86400);
    EXPECT_LE(today.start, static_cast<double>(std::time(nullptr)));

    auto day = day_of(view, "");
    // Has to be an ASSERT, as the next line dereferences the optional.
    ASSERT_TRUE(day);
    EXPECT_EQ(day->day, 2);
    // A date in the view that is not a real day gives no day, even though the label holds a good
    // one. Only an empty date lets the label decide.
    EXPECT_FALSE(day_of({{"date", "2026-13-01"}}, LABEL));
    EXPECT_TRUE(day_of({{"date", ""}}, LABEL));
    EXPECT_FALSE(day_of(Json(), ""));
    // The value contains an apostrophe and is expected between double quotes, so the quoting stays
    // readable.
    EXPECT_EQ(bad_date_message("it's"),
              "--date wants a real day as YYYY-MM-DD (for example 2026-10-23), not \"it's\"");
}

}  // namespace
}  // namespace quelt_local::today_report
