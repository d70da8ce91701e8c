// `quelt today` through the built binary, with a temporary home and data
// folder, TZ=Europe/Berlin and a seeded local.db; a loopback HTTPS server
// stands in for Quelt's server and its day view.

#include <gtest/gtest.h>

#include <cstdlib>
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

const std::string SESSION_ID = "7f3a91c2-b8e0-44d1-a2b3-c4d5e6f7a8b9";
// The report has to join the seeded rows, the prompts and the server's view, so the tests use this
// one key for the session in all three places. It is built from SESSION_ID and must stay below it,
// because constants in a file are initialised in the order they appear.
const std::string SESSION_KEY = "local:claude-code:laptop:" + SESSION_ID;
const std::string DOT = " \u00b7 ";

// Times read and written in one zone for the life of the object.
class InZone {
public:
    // zone_ has already changed TZ when this body runs, and tzset then makes the C library read
    // it. localtime_r is not required to reread TZ by itself, so without this call a conversion
    // could use the zone set before.
    explicit InZone(const char* zone) : zone_("TZ", zone) { ::tzset(); }
    ~InZone() { ::tzset(); }

private:
    test_support::ScopedEnvironment zone_;
};

// The zone stays switched for both the conversion and the formatting, since `in` lives to the end
// of the function. For 10:00 in Berlin on a winter day, "%H:%M" gives "10:00" with Europe/Berlin
// and "04:00" with America/New_York.
std::string format_in(const char* zone, double ts, const char* format) {
    InZone in(zone);
    std::time_t seconds = static_cast<std::time_t>(ts);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    // A result that does not fit makes strftime return 0 and leaves the buffer's contents
    // undefined, and the return value is not checked. The formats passed here, "%H:%M" and "%a %b
    // ", stay far below 64 bytes.
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &parts);
    return buffer;
}

// gmtime_r ignores TZ, so no InZone is needed. Berlin's midnight of 2026-01-15 comes out as
// "2026-01-14T23:00:00Z", the previous date, because Berlin is an hour ahead of UTC in winter.
std::string utc_iso(double ts) {
    std::time_t seconds = static_cast<std::time_t>(ts);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

// The constructor picks the day and the two prompt times but writes no database. A test calls
// seed() when it wants a logged session, then run() for the signed-out program or run_signed_in()
// for one with a server. Expected texts are computed from the same first, second and midnight that
// were seeded, so they hold on whatever date the test runs.
class TodayCommand : public ::testing::Test {
protected:
    TodayCommand() {
        // The expected times below come from the C library in the same zones as the program's.
        for (const char* zone : {"Europe/Berlin", "America/New_York"})
            if (!test_support::time_zone_installed(zone)) ADD_FAILURE() << "the time zone " << zone << " is not installed (tzdata)";
        fs::create_directories(data);
        // This is the seeded session's working folder; the report shows it as "in app" and as "cd
        // ~/app", because HOME is set to its parent.
        fs::create_directories(home / "app");
        // Yesterday in Berlin, and its local midnight.
        InZone berlin("Europe/Berlin");
        // Going a day back puts the seeded 10:00 and 10:30 in the past at whatever hour the test
        // runs.
        std::time_t now = std::time(nullptr) - 86400;
        std::tm parts{};
        ::localtime_r(&now, &parts);
        parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
        // With -1, mktime works out for itself whether summer time applies at midnight. The value
        // localtime_r filled in belongs to the current hour, and on a day when the clocks change
        // the two can differ, which would move midnight by an hour.
        parts.tm_isdst = -1;
        // mktime reads the fields as local time, so this must run while `berlin` still holds the
        // zone.
        midnight = static_cast<double>(std::mktime(&parts));
        char buffer[16];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &parts);
        yesterday = buffer;
        // These are elapsed hours after midnight, so on a day when the clocks change the wall
        // clock reads 09:00 or 11:00 instead of 10:00. The expected texts go through clock() and
        // shift along with it.
        first = midnight + 10 * 3600;
        second = midnight + 10.5 * 3600;
    }

    void seed() {
        // The store is local, so the test's own handle is closed before the program opens the same
        // file. The session starts a minute before its first prompt, yet the expected range begins
        // at `first`: 10:00–10:30, not 09:59–10:30.
        quelt_local::store::Store store((data / "local.db").string());
        store.db.execute(
            "INSERT INTO sessions (session_key, agent, session, cwd, parent, started, updated) VALUES (?,?,?,?,?,?,?)",
            {SESSION_KEY, "claude-code", SESSION_ID, (home / "app").string(), {}, first - 60, second});
        // Both prompts have the same text and hash and no action follows them, which is what lets
        // the report fold them into one "1–2" line.
        for (double ts : {first, second})
            store.db.execute("INSERT INTO prompts (session_key, ts, prompt, objective_hash) VALUES (?,?,?,?)",
                             {SESSION_KEY, ts, "fix the login form", "hash"});
    }

    RunResult run(const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
        // The caller's variables come first and the fixture's are appended, so run_signed_in can
        // add its trust settings without repeating the home, data folder and zone.
        environment.insert(environment.end(),
                           {"HOME=" + home.string(), "QUELT_HOME=" + data.string(), "TZ=Europe/Berlin"});
        std::vector<std::string> argv{test_support::quelt_binary(), "today"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test_support::run_program(argv, "", environment);
    }

    // Runs the command signed in to a loopback server that answers `view`;
    // `asked` is the target of its last day view request.
    RunResult run_signed_in(const Json& view, const std::vector<std::string>& arguments) {
        // The handler refers to `view` and to this fixture by reference. That holds because the
        // server is local and run() has finished before it is destroyed.
        test_support::TrustedHttpsServer https;
        https.routes().Get("/v1/device/today", [&](const httplib::Request& request, httplib::Response& response) {
            asked = request.target;
            response.set_content(view.dump(), "application/json");
        });
        https.start();
        // The device file needs the server's address, so it is written after start() and before
        // the program runs. From then on the data folder counts as signed in.
        test_support::write_signed_in_device(data, https.base());
        return run(arguments, https.trust_environment());
    }

    std::string clock(const char* zone, double ts) const { return format_in(zone, ts, "%H:%M"); }
    // The seeded session's one topic, its two prompts folded (they ran nothing).
    std::string prompt_lines(const char* zone) const {
        return "    You asked: \"fix the login form\"  (prompts 1\u20132)\n     1\u20132 " + clock(zone, first) +
               " 2 prompts, nothing run: \"fix the login form\"" + DOT + "\"fix the login form\"\n";
    }
    // Noon is used because it stays on the same date even when the clocks change by an hour that
    // day. The day number goes through stoi to lose its leading zero: "2026-01-05" gives "05",
    // then 5, and so "Mon Jan 5".
    std::string day_words() const {
        std::string words = format_in("Europe/Berlin", midnight + 12 * 3600, "%a %b ");
        return words + std::to_string(std::stoi(yesterday.substr(8)));
    }

    // Not under /tmp: a session there counts as one in a temporary folder.
    test_support::ScopedEnvironment temporary_root{"TMPDIR", "/var/tmp"};
    // Members are initialised in declaration order, so TMPDIR is already changed when this folder
    // is created; moving it above temporary_root would put it back in the default place.
    test_support::TemporaryFolder folder;
    // canonical resolves symbolic links, so the paths stored in the database and those given to
    // the program have one spelling.
    fs::path home = fs::canonical(folder.path());
    fs::path data = home / "data";
    double midnight = 0, first = 0, second = 0;
    std::string yesterday;
    // Stays empty when the program makes no day view request, so comparing it also proves that a
    // request was made.
    std::string asked;
};

TEST_F(TodayCommand, DateHelpNamesTheAccountsTimeZoneOnlyWithAnAccount) {
    const auto help_of_date = [&] {
        const RunResult result = run({"--help"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // Help text is wrapped to a width, so runs of white space are reduced to single spaces
        // before searching; a phrase broken over two lines is still found.
        return support::join(support::split_white_space(result.out), " ");
    };
    const std::string computer = "another day (default: today, in this computer's time zone)";
    const std::string account = "another day (default: today, in your account's time zone)";
    const std::string signed_out = help_of_date();
    EXPECT_NE(signed_out.find(computer), std::string::npos) << signed_out;
    EXPECT_EQ(signed_out.find("account"), std::string::npos) << signed_out;
    // No server is started here: the help has to pick its wording from the device file alone and
    // still exit with 0.
    test_support::write_signed_in_device(data, "https://127.0.0.1:9");
    const std::string signed_in = help_of_date();
    EXPECT_NE(signed_in.find(account), std::string::npos) << signed_in;
}

TEST_F(TodayCommand, UnusableDateOrTurn) {
    // One case for each way to be wrong: a well-formed day that does not exist, missing zero
    // padding, year zero, a leading space, and missing dashes.
    for (const char* date : {"2026-02-30", "2026-2-3", "0000-01-01", " 2026-01-01", "20260101"}) {
        RunResult refused = run({"--date", date});
        EXPECT_EQ(refused.exit_code, 2) << date;
        EXPECT_EQ(refused.err, "quelt today: --date wants a real day as YYYY-MM-DD (for example 2026-10-23), not '" +
                                   std::string(date) + "'\n");
        EXPECT_EQ(refused.out, "");
    }
    // A refused date must not leave a new database behind; this test does not call seed(), so the
    // file could come only from the program.
    EXPECT_FALSE(fs::exists(data / "local.db"));
    // 2024 is a leap year, so February 29 is accepted here while 2026-02-30 above is refused.
    RunResult leap = run({"--date", "2024-02-29"});
    EXPECT_EQ(leap.exit_code, 0) << leap.err;
    EXPECT_EQ(leap.out, "Thu Feb 29" + DOT + "your time (Berlin)" + DOT + "0 sessions" + DOT + "0 prompts\n" +
                            "This is this laptop's own log only: not signed in (`quelt login` connects this "
                            "computer).\n  Nothing logged on this laptop for that day.\n");
    EXPECT_FALSE(fs::exists(data / "local.db"));

    // Prompts are counted from 1, so 0 is a usage error with exit code 2, like a bad date. The
    // message is searched for rather than compared whole, which leaves room for usage text around
    // it.
    RunResult turn = run({"--turn", "0"});
    EXPECT_EQ(turn.exit_code, 2);
    EXPECT_NE(turn.err.find("argument --turn: must be a positive whole number (got '0')"), std::string::npos)
        << turn.err;
}

TEST_F(TodayCommand, OfflineReportFromTheLocalLog) {
    seed();
    RunResult report = run({"--date", yesterday});
    EXPECT_EQ(report.exit_code, 0) << report.err;
    EXPECT_EQ(report.err, "");
    const std::string head = "#1  Claude Code in app" + DOT + clock("Europe/Berlin", first) + "\u2013" +
                             clock("Europe/Berlin", second) + DOT + "2 prompts" + DOT + "ended";
    EXPECT_EQ(report.out, day_words() + DOT + "your time (Berlin)" + DOT + "1 session" + DOT + "2 prompts\n" +
                              "This is this laptop's own log only: not signed in (`quelt login` connects this "
                              "computer).\n\n" + head + "\n" +
                              "    Pick it up again: cd ~/app && claude --resume " + SESSION_ID + "\n" +
                              "                      or: quelt resume " + SESSION_ID.substr(0, 8) + "\n" +
                              prompt_lines("Europe/Berlin") + "\n" +
                              "See more:  every command: quelt today --session 1 --all  \u00b7  one prompt in full: "
                              "quelt today --session 1 --turn 2\n"
                              "           \u00b7  reopen a session: quelt resume 1\n");

    // The number is repeated as typed, "02" and not "2". A session that is not found gives exit
    // code 1 with its message on standard output, unlike the refused dates, which give 2 and write
    // to standard error.
    RunResult unknown = run({"--date", yesterday, "--session", "02"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, "No session 02 that day (`quelt today` lists them).\n");

    // Offline there is no day view to name the session's commit.
    RunResult diff = run({"--date", yesterday, "--diff", "1"});
    EXPECT_EQ(diff.exit_code, 1);
    EXPECT_EQ(diff.err, "quelt today: --diff needs Quelt's day view, which names each agent's commit, and there is "
                        "none: not signed in (`quelt login` connects this computer)\n");
    EXPECT_EQ(diff.out, "");
}

TEST_F(TodayCommand, ReportWithTheServersDayView) {
    seed();
    // The report shortens this to its first twelve digits, "0123456789ab".
    const std::string sha = "0123456789abcdef0123456789abcdef01234567";
    // A quarter of an hour after the first prompt: 10:15 in Berlin, normally shown as 04:15 in New
    // York.
    const double stopped_at = first + 900;
    // The view's zone differs from the TZ given to the program, so the expected clock times pass
    // only if the report takes the account's zone. The window still runs from Berlin's midnight,
    // and `date` is the day that was asked for.
    Json view = {
        {"date", yesterday},
        {"from", utc_iso(midnight)},
        {"to", utc_iso(midnight + 86400)},
        {"tz", "America/New_York"},
        {"agents", Json::array({{{"ref", "#1"},
                                 {"session", SESSION_KEY},
                                 {"did", Json::array({"Fixed the login form", "added a test"})},
                                 {"commit", {{"sha", sha}, {"branch", "main"}, {"pushed", true}}},
                                 {"pr", {{"number", 42}, {"state", "open"}}}}})},
        {"stopped", Json::array({{{"ref", "#1"},
                                  {"when", utc_iso(stopped_at)},
                                  {"effect", "block"},
                                  {"what", "Force-pushed main"},
                                  {"rule", "mode:credential"}}})},
    };
    RunResult report = run_signed_in(view, {"--date", yesterday});
    EXPECT_EQ(report.exit_code, 0) << report.err;
    EXPECT_EQ(asked, "/v1/device/today?date=" + yesterday);
    const char* york = "America/New_York";
    // The server's fields are reworded on the way out: "Force-pushed main" becomes "tried to
    // force-push main", "block" becomes "blocked it", and "mode:credential" becomes "the
    // credentials check". With a view there is no "own log only" line, and having a commit adds
    // the --diff hint to the footer.
    EXPECT_EQ(report.out,
              day_words() + DOT + "your time (New York)" + DOT + "1 session" + DOT + "2 prompts\n\n" +
                  "Quelt stepped in\n" +
                  "  \u00b7 " + clock(york, stopped_at) + "  #1 Claude Code tried to force-push main. Quelt blocked it "
                  "(the credentials check).\n\n" +
                  "#1  Claude Code in app" + DOT + clock(york, first) + "\u2013" + clock(york, second) + DOT +
                  "2 prompts" + DOT + "ended\n" +
                  "    Pick it up again: cd ~/app && claude --resume " + SESSION_ID + "\n" +
                  "                      or: quelt resume " + SESSION_ID.substr(0, 8) + "\n" +
                  "    What it did: fixed the login form, added a test.\n" +
                  "    It made: commit " + sha.substr(0, 12) + " on main, pushed" + DOT + "PR #42 (open)\n" +
                  prompt_lines(york) + "\n" +
                  "See more:  every command: quelt today --session 1 --all  \u00b7  one prompt in full: "
                  "quelt today --session 1 --turn 2\n"
                  "           \u00b7  what the commit changed: quelt today --diff 1  \u00b7  reopen a session: "
                  "quelt resume 1\n");
}

// A server text with terminal escapes reaches the screen tidied.
TEST_F(TodayCommand, ServerTextsAreTidied) {
    // The stop has no effect, rule, time or session, and the database is not seeded, so this also
    // covers a view with nearly everything left out.
    Json view = {{"date", yesterday}, {"tz", "UTC"},
                 {"stopped", Json::array({{{"what", "Ran \x1b]0;owned\x07 ls"}}})}};
    RunResult report = run_signed_in(view, {"--date", yesterday});
    EXPECT_EQ(report.exit_code, 0) << report.err;
    EXPECT_EQ(report.out.find('\x1b'), std::string::npos) << report.out;
    // The escape and the bell each become one space. Next to the spaces already in the text that
    // leaves two before "]0;owned" and two before "ls". A stop without an effect is told as
    // blocked.
    EXPECT_NE(report.out.find("tried to run  ]0;owned  ls. Quelt blocked it."), std::string::npos) << report.out;
}

}  // namespace
