// `quelt resume`: finding a session by number or id prefix, and the command's
// checks, messages and hand-over, with stand-ins for the PATH search and the
// process replacement.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today/resume_command.h"
#include "quelt_local/today/resume_find.h"
#include "quelt_local/today/resume_plan.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace quelt_local::resume {
namespace {

namespace fs = std::filesystem;

// What a stream written by the command holds.
class Captured {
public:
    // The command writes to a FILE*, so its output goes to an unnamed temporary file, which
    // disappears when it is closed.
    Captured() : file_(std::tmpfile()) {}
    ~Captured() { std::fclose(file_); }
    // The object owns its stream. A copy would close the same FILE* a second time.
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    // Lends the stream without giving it away, so the Captured object must outlive the command
    // that writes to it.
    std::FILE* file() const { return file_; }
    std::string text() const { return test_support::read_stream(file_); }

private:
    std::FILE* file_;
};

struct Result {
    int code;
    std::string out, err;
};

class Resume : public today_test::LogFixture {
protected:
    Resume() {
        // Sessions are dated back from the real present, because run() passes no time to the
        // command and its messages speak of ages.
        clock = store::wall_clock();
        // The folder has to exist, as the command refuses a session whose folder is gone.
        fs::create_directories(project);
    }
    // A successful run moves the whole test process into the session's folder. This body runs
    // before the base fixture is torn down, so the process has left the folder by then and the
    // next test starts from the usual place.
    ~Resume() override { fs::current_path(original); }

    void claude(const std::string& id, const std::string& cwd, double last, const std::string& agent = "claude") {
        // The key names the agent "claude-code" where the record says "claude"; other agents use
        // one name in both. The session begins 100 seconds before its last activity, and its
        // prompt is written at that start.
        std::string key = "local:" + std::string(agent == "claude" ? "claude-code" : agent) + ":laptop:" + id;
        session(key, agent, id, cwd, {}, last - 100, last);
        prompt(key, last - 100, "a prompt of " + id);
    }

    Result run(const std::string& target, const std::optional<std::string>& date = std::nullopt, bool fork = false,
               bool found = true) {
        Captured out, err;
        Surroundings around;
        around.store = &*store;
        around.out = out.file();
        around.err = err.file();
        // Returns a relative path on purpose, so a test can see that it is made absolute before
        // the folder changes.
        around.which = [found](const std::string& name) -> std::optional<std::string> {
            if (!found) return std::nullopt;
            return "bin/" + name;
        };
        // Notes the working folder at the moment of the hand-over, which shows that the change of
        // folder came first. A real process replacement doesn't return on success; this one
        // returns 0 so that main() can finish and be checked.
        around.exec = [this](const std::string& path, const std::vector<std::string>& argv) {
            exec_path = path;
            exec_argv = argv;
            exec_folder = fs::current_path().string();
            if (exec_fails) {
                // Fails as the exec calls do, with -1 and the reason in errno, from which the
                // command builds its message.
                errno = ENOEXEC;
                return -1;
            }
            return 0;
        };
        int code = main(target, date, fork, around);
        return {code, out.text(), err.text()};
    }

    // Taken while the fixture is being built, before a run can move the process.
    fs::path original = fs::current_path();
    fs::path project = folder.path() / "my app";
    std::string exec_path, exec_folder;
    std::vector<std::string> exec_argv;
    bool exec_fails = false;
};

TEST_F(Resume, FindRefusals) {
    // Nothing is left of these targets once blanks and number signs are taken off.
    for (const char* empty : {"#", "   ", "###", ""})
        EXPECT_EQ(run(empty).err, "quelt resume: say which session: its number in `quelt today` or the start of its id\n");
    // The letter makes this an id prefix and not a number, so the minimum of 4 characters applies.
    // A bare number such as "9" may be shorter.
    Result short_target = run("12a");
    EXPECT_EQ(short_target.code, 1);
    EXPECT_EQ(short_target.err, "quelt resume: '12a' is too short to pick a session: give at least 4 characters of its "
                                "id, or its number in `quelt today`\n");
    EXPECT_EQ(run("9", "2025-01-31").err,
              "quelt resume: there is no #9 in 2025-01-31's sessions (`quelt today` lists them)\n");
    EXPECT_EQ(run("#9").err, "quelt resume: there is no #9 in today's sessions (`quelt today` lists them)\n");
    EXPECT_EQ(run("beef").err, "quelt resume: no session on this laptop starts with 'beef'\n");
    // The date comes back padded, as 2025-01-05, so the message shows the day that was searched.
    EXPECT_EQ(run("beef", "2025-1-5").err, "quelt resume: no session on this laptop starts with 'beef' on 2025-01-05\n");

    test_support::TemporaryFolder empty;
    // Points the data folder at an empty place. "7f3a" is long enough to be searched for, so the
    // refusal comes from the absent store, and looking must not create a database file.
    test_support::ScopedEnvironment elsewhere("QUELT_HOME", empty.path().c_str());
    EXPECT_THROW(find("7f3a"), ResumeError);
    EXPECT_FALSE(fs::exists(empty.path() / "local.db"));
}

TEST_F(Resume, IdPrefixes) {
    double last = clock - 2 * 86400;
    // The last two ids test wildcards: in an SQL LIKE pattern, "%" and "_" would let "50%_" match
    // "5000-off" too.
    for (const char* id : {"abcd-one-alpha", "abcd-two-bravo", "abcd-two-delta", "50%_off", "5000-off"})
        claude(id, project.string(), last);
    // A helper's id begins with its parent's id. It must not count as a match, or "abcd" would
    // find 4 sessions and "ABCD-ONE" would be ambiguous.
    session("local:claude-code:laptop:abcd-one-alpha.h1", "claude", "abcd-one-alpha.h1", project.string(),
            "local:claude-code:laptop:abcd-one-alpha", last, last);
    Result ambiguous = run("abcd");
    // The ids of bravo and delta share the 9 characters "abcd-two-", so the tenth is the first
    // that tells all three apart. The list shows each id cut to 12 characters.
    EXPECT_EQ(ambiguous.err, "quelt resume: 'abcd' matches 3 sessions (abcd-one-alp, abcd-two-bra, abcd-two-del); give "
                             "at least 10 characters of the id\n");
    // The case of the typed prefix doesn't matter.
    EXPECT_EQ(find("ABCD-ONE", std::nullopt, nullptr, &*store).record["session_id"], "abcd-one-alpha");
    EXPECT_EQ(find("50%_", std::nullopt, nullptr, &*store).record["session_id"], "50%_off");
    Found by_prefix = find("  abcd-two-b ", std::nullopt, nullptr, &*store);
    // The label is the target as typed, without the blanks around it. The offline mark belongs to
    // picks by number, so a prefix doesn't set it.
    EXPECT_EQ(by_prefix.label, "abcd-two-b");
    EXPECT_FALSE(by_prefix.record.contains("picked_offline"));

    // Only sessions active that day count when a date is given.
    EXPECT_EQ(run("abcd-one", "2020-01-01").err,
              "quelt resume: no session on this laptop starts with 'abcd-one' on 2020-01-01\n");

    // Equal ids: counted twice, listed once.
    claude("same-id", "/w", last, "codex");
    session("local:claude-code:other:same-id", "claude", "same-id", "/w", {}, last, last);
    EXPECT_EQ(run("same").err, "quelt resume: 'same' matches 2 sessions (same-id); give at least 5 characters of the id\n");
}

TEST_F(Resume, NumberWithoutADayView) {
    const double noon = 1768046400;  // 2026-01-10 12:00 UTC
    claude("7f3a-91c2-b8e0-44d1", project.string(), noon - 3600);
    claude("c0de-0000", (folder.path() / "api").string(), noon - 1800, "codex");
    // Written at 11:31:40, after the session's own last activity at 11:30, which is why the
    // message below says 11:31. Its blanks and newline are flattened for display.
    prompt("local:codex:laptop:c0de-0000", noon - 1700, "  add the\nexport button ");
    fs::create_directories(folder.path() / "api");

    // No day view is given, so the numbers come from the local store, with the earlier session as
    // 1 and the later as 2. A leading zero is ignored: "02" is #2.
    Found found = find("02", "2026-01-10", nullptr, &*store);
    EXPECT_EQ(found.label, "#2");
    EXPECT_EQ(found.record["session_id"], "c0de-0000");
    EXPECT_EQ(found.record["picked_offline"], true);
    EXPECT_EQ(found.record["last_prompt"], "add the export button");
    EXPECT_EQ(find("1", "2026-01-10", nullptr, &*store).record["session_id"], "7f3a-91c2-b8e0-44d1");

    Result reopened = run("#2", "2026-01-10");
    EXPECT_EQ(reopened.code, 0) << reopened.err;
    // Only the first line is compared. The dates here are fixed, so the age in a later warning
    // would change with the day the test runs.
    EXPECT_EQ(reopened.err.substr(0, reopened.err.find('\n')),
              "Quelt couldn't be reached, so #2 is this laptop's own numbering. Picked: Codex in " +
                  (folder.path() / "api").string() + ", last active Jan 10 11:31, last prompt \"add the export button\".");
    EXPECT_EQ(exec_argv, (std::vector<std::string>{"codex", "resume", "c0de-0000"}));
    EXPECT_EQ(exec_folder, (folder.path() / "api").string());
    EXPECT_EQ(exec_path, (original / "bin/codex").string());  // made absolute before the change of folder
}

TEST_F(Resume, RefusalsInOrder) {
    double now = clock;
    // Each session has one obstacle: an agent that can't resume from a terminal, an empty folder,
    // an unsupported agent, very recent activity, a folder that doesn't exist, or, for the last, a
    // program not found.
    claude("curs-0001", project.string(), now - 3600, "cursor");
    claude("curs-0002", "", now - 3600, "cursor");
    claude("gemi-0001", project.string(), now - 3600, "gemini");
    claude("runn-0001", project.string(), now - 90);
    claude("runx-0001", project.string(), now - 90, "codex");
    claude("gone-0001", (folder.path() / "gone").string(), now - 3600);
    claude("miss-0001", project.string(), now - 3600);

    // Directions for Cursor are an answer and not a failure: they go to standard output with code
    // 0, and asking for a fork makes no difference.
    Result cursor = run("curs-0001", std::nullopt, true);
    EXPECT_EQ(cursor.code, 0);
    EXPECT_EQ(cursor.err, "");
    EXPECT_EQ(cursor.out, "curs-0001 is a Cursor chat. Cursor can't reopen a chat from the terminal: open " +
                              project.string() + " in Cursor (`cursor '" + project.string() +
                              "'` if its shell command is installed), then pick the chat from its chat history (the "
                              "clock icon in the chat panel).\n");
    // Without a known folder the sentence shows "?" and the command an empty quoted argument.
    EXPECT_NE(run("curs-0002").out.find("open ? in Cursor (`cursor ''`"), std::string::npos);
    EXPECT_EQ(run("gemi").err, "Quelt can't reopen this gemini session: its log has no session id.\n");
    // Activity 90 seconds ago counts as still open, and the age is rounded down to 1 minute.
    EXPECT_EQ(run("runn").err, "runn is still open: Claude Code in " + project.string() +
                                   ", last active 1 min ago. Switch to its terminal, or add --fork to start a copy "
                                   "(claude --fork-session).\n");
    EXPECT_NE(run("runx").err.find("start a copy (codex fork).\n"), std::string::npos);
    Result forked = run("runx", std::nullopt, true);
    EXPECT_EQ(forked.code, 0);
    EXPECT_EQ(exec_argv, (std::vector<std::string>{"codex", "fork", "runx-0001"}));
    // A copy can't overwrite the open conversation, so the advice to close the other window is
    // left out.
    EXPECT_EQ(forked.err.find("If this conversation"), std::string::npos);
    // The forked run above succeeded and moved the process into the project folder. Going back
    // makes the final check speak only for the refusals that follow.
    fs::current_path(original);
    EXPECT_EQ(run("gone").err, "quelt resume: its folder " + (folder.path() / "gone").string() +
                                   " is gone; to resume it elsewhere run: claude --resume gone-0001\n");
    // The folder exists, so the check gets as far as the PATH search, which finds nothing here.
    // The message gives the full command for use after installing.
    EXPECT_EQ(run("miss", std::nullopt, false, false).err,
              "quelt resume: `claude` is not on your PATH. Install it, then run: cd '" + project.string() +
                  "' && claude --resume miss-0001\n");
    EXPECT_EQ(fs::current_path(), original);  // no refusal changes the folder
}

TEST_F(Resume, ReopensWithWarnings) {
    double now = clock;
    // Eight days is past the seven-day limit, so the command warns about the age but still reopens
    // the session.
    claude("7f3a-91c2-b8e0-44d1", project.string(), now - 8 * 86400);
    // Even the parent's complete id is a prefix of this helper's id; the run must still settle on
    // the parent.
    session("local:claude-code:laptop:7f3a-91c2-b8e0-44d1.h1", "claude", "7f3a-91c2-b8e0-44d1.h1", project.string(),
            "local:claude-code:laptop:7f3a-91c2-b8e0-44d1", now - 9 * 86400, now - 9 * 86400);
    Result reopened = run("7f3a-91c2-b8e0-44d1");
    EXPECT_EQ(reopened.code, 0);
    std::string command = "cd '" + project.string() + "' && claude --resume 7f3a-91c2-b8e0-44d1";
    EXPECT_EQ(reopened.err,
              "quelt resume: this session was last active 8 days ago; Claude Code may have cleared it, so it may no "
              "longer be resumable.\n"
              "Reopening 7f3a-91c2-b8e0-44d1, Claude Code in " + project.string() + ", with: " + command + "\n"
              "If this conversation is still open in another window, close it first, or add --fork to start a copy: "
              "two copies of one conversation overwrite each other.\n");
    EXPECT_EQ(exec_folder, project.string());
    EXPECT_EQ(exec_argv, (std::vector<std::string>{"claude", "--resume", "7f3a-91c2-b8e0-44d1"}));

    // The first run left the process in the project folder.
    fs::current_path(original);
    exec_fails = true;
    // The warnings come out before the hand-over is tried, so the failure is searched for within
    // the output instead of compared with all of it.
    Result failed = run("7f3a-91c2");
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("quelt resume: could not start claude: Exec format error\n"), std::string::npos);
}

TEST_F(Resume, DatesAreCheckedFirst) {
    // An impossible day, a word, a short year, a three-digit month and trailing text. Target 1 has
    // no session either, yet the date is what gets reported, with code 2 instead of the 1 used for
    // a failed search.
    for (const char* date : {"2025-02-30", "tomorrow", "25-01-05", "2025-001-05", "2025-01-05x"}) {
        Result refused = run("1", date);
        EXPECT_EQ(refused.code, 2) << date;
        EXPECT_EQ(refused.err, "quelt resume: --date wants a real day as YYYY-MM-DD, not " +
                                   support::quoted(date) + "\n");
    }
    // Single digits are accepted and padded, so later comparisons work on one form. February 29
    // passes in a leap year.
    EXPECT_EQ(accepted_date("2025-1-5"), "2025-01-05");
    EXPECT_EQ(accepted_date("2024-02-29"), "2024-02-29");
    // An empty date is the same as none and means today.
    EXPECT_EQ(run("#9", "").err, "quelt resume: there is no #9 in today's sessions (`quelt today` lists them)\n");
}

TEST(ResumeWords, AgoStampDaysShort) {
    // stamp() gives local time, so the zone has to be fixed for the expected hour.
    test_support::ScopedEnvironment zone("TZ", "UTC");
    const double now = 1'000'000;
    // A time slightly in the future, as from clocks that differ, counts as now and gives no
    // negative age.
    EXPECT_EQ(ago(Json(now + 50), now), "just now");
    EXPECT_EQ(ago(Json(now - 59), now), "just now");
    EXPECT_EQ(ago(Json(now - 180), now), "3 min ago");
    // Numbers written as text are read too. 130 minutes are 7800 seconds, and the result stays in
    // minutes above an hour.
    EXPECT_EQ(ago(Json(std::to_string(now - 130 * 60)), now), "130 min ago");
    EXPECT_EQ(ago(Json(), now), "");
    EXPECT_EQ(ago(Json("soon"), now), "");
    EXPECT_EQ(stamp(Json(1772719620)), "Mar 05 14:07");
    EXPECT_EQ(stamp(Json()), "at an unknown time");
    // Far beyond any calendar date, so it is treated like a missing time instead of being
    // converted.
    EXPECT_EQ(stamp(Json(1e300)), "at an unknown time");
    EXPECT_EQ(days_old(Json(now - 8 * 86400), now), 8);
    // One hour short of eight days counts as 7, since only full days are counted.
    EXPECT_EQ(days_old(Json(now - 8 * 86400 + 3600), now), 7);
    EXPECT_EQ(days_old(Json("x"), now), std::nullopt);
    // The text has 78 + 1 + 121 = 200 characters. The shortened form ends after the first word,
    // with neither the blank nor a piece of the second word before the ellipsis.
    std::string long_prompt = std::string(78, 'a') + " " + std::string(121, 'b');
    EXPECT_EQ(short_text(Json(long_prompt)), std::string(78, 'a') + "\u2026");
    EXPECT_EQ(short_text(Json(" one\n two ")), "one two");
    EXPECT_EQ(short_text(Json()), "");
}

}  // namespace
}  // namespace quelt_local::resume
