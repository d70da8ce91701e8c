// The `quelt resume` command.
#include "quelt_local/today/resume_command.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <date/date.h>

#include "quelt_local/base/runtime.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/resume_find.h"
#include "quelt_local/today/resume_plan.h"
#include "quelt_local/today/texts.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::resume {

namespace {

constexpr std::string_view PREFIX = "quelt resume: ";

// A time value that the clock can work with: finite seconds since the epoch.
std::optional<double> finite_seconds(const Json& ts) {
    std::optional<double> value = seconds_of(ts);
    // NaN and infinity are turned away here because ago and days_old cast their results to a
    // 64-bit integer, which is undefined for such values.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// A time of 0 stands for "not given" and is replaced by the wall clock.
double clock_or(double now) { return now != 0 ? now : store::wall_clock(); }

// The text is written by length, not used as a format, so a percent sign in a prompt or path comes
// out as it is.
void write_line(std::FILE* stream, const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
}

// One or more ASCII digits, at most `most`.
std::optional<int> small_number(std::string_view text, std::size_t least, std::size_t most) {
    // The length limit also guards the arithmetic: the callers allow at most four digits, so the
    // value can't pass 9999. Signs and spaces fail the digit test.
    if (text.size() < least || text.size() > most) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A stored agent name is shown by its entry in NAMES; an unlisted one appears as its own text, and
// a missing one as "agent".
std::string name_of(const Json& agent) {
    std::string text = today::text_of(agent);
    for (const auto& [stored, shown] : NAMES)
        if (agent.is_string() && text == stored) return std::string(shown);
    return today::present(agent) ? text : "agent";
}

// The pointers borrow from argv, which must stay unchanged during the call, and execv needs the
// closing null pointer. On success execv doesn't return; on failure it gives -1 and sets errno,
// which main reports.
int default_exec(const std::string& path, const std::vector<std::string>& argv) {
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    return ::execv(path.c_str(), words.data());
}

std::optional<std::string> default_which(const std::string& name) {
    std::string found = runtime::find_program(name);
    if (found.empty()) return std::nullopt;
    return found;
}

}  // namespace

std::string ago(const Json& ts, double now) {
    std::optional<double> seconds = finite_seconds(ts);
    if (!seconds) return "";
    // Whole minutes are rounded down: 125 seconds give "2 min ago", while 59 seconds, or a time in
    // the future, give "just now". There is no larger unit, so three hours read "180 min ago".
    double minutes = std::floor((clock_or(now) - *seconds) / 60);
    if (minutes <= 0) return "just now";
    return std::to_string(static_cast<std::int64_t>(minutes)) + " min ago";
}

std::string stamp(const Json& ts) {
    std::optional<double> seconds = finite_seconds(ts);
    if (!seconds) return "at an unknown time";
    // A finite number can still fail to convert to a calendar time, and such a failure is worded
    // like a missing time.
    try {
        return today::month_day_clock(today::civil_time(*seconds));
    } catch (const std::exception&) {
        return "at an unknown time";
    }
}

std::optional<std::int64_t> days_old(const Json& ts, double now) {
    std::optional<double> seconds = finite_seconds(ts);
    if (!seconds) return std::nullopt;
    // Days are full spans of 86400 seconds, not calendar days: 36 hours give 1. A time in the
    // future gives a negative number.
    return static_cast<std::int64_t>(std::floor((clock_or(now) - *seconds) / 86400));
}

std::string short_text(const Json& text, std::size_t most) {
    std::string line = today::collapse(today::present(text) ? today::text_of(text) : std::string());
    if (support::code_point_length(line) <= most) return line;
    // One character is given up for the cut mark, and spaces left at the cut are trimmed before
    // it. With a limit of 10, a longer line keeps at most its first 9 characters. The limit must
    // be at least 1, since the subtraction is unsigned.
    return support::trim_end(support::cut_code_points(line, most - 1)) + std::string(today::CUT_MARK);
}

std::optional<std::string> accepted_date(std::string_view text) {
    std::vector<std::string> parts = support::split(text, "-");
    if (parts.size() != 3) return std::nullopt;
    std::optional<int> year = small_number(parts[0], 4, 4);
    std::optional<int> month = small_number(parts[1], 1, 2);
    std::optional<int> day = small_number(parts[2], 1, 2);
    if (!year || !month || !day || *year < 1) return std::nullopt;
    // Digits in the right places aren't enough: ok() checks the day against the month and leap
    // years, so 2023-02-29 is refused.
    if (!date::year_month_day{date::year{*year}, date::month(static_cast<unsigned>(*month)),
                              date::day(static_cast<unsigned>(*day))}
             .ok())
        return std::nullopt;
    char padded[48];
    // Padding gives one spelling for each day, so 2024-3-5 is looked up as 2024-03-05.
    std::snprintf(padded, sizeof padded, "%04d-%02d-%02d", *year, *month, *day);
    return padded;
}

// Runs in stages: check the date, find the session, plan how to reopen it, rule out the cases that
// can't go on, then change folder and start the agent's program. Returns 2 for a bad date, 1 when
// the session can't be found or reopened, and 0 for the Cursor advice or a successful start.
// Streams, program lookup and start can each be replaced through the surroundings.
int main(std::string_view target, const std::optional<std::string>& date, bool fork, const Surroundings& surroundings) {
    std::FILE* out = surroundings.out ? surroundings.out : stdout;
    std::FILE* err = surroundings.err ? surroundings.err : stderr;

    std::optional<std::string> day;
    if (date && !date->empty()) {
        day = accepted_date(*date);
        if (!day) {
            write_line(err, std::string(PREFIX) + "--date wants a real day as YYYY-MM-DD, not " + support::quoted(*date));
            return 2;
        }
    }

    Found found;
    try {
        found = find(target, day, surroundings.uplink, surroundings.store);
    } catch (const ResumeError& error) {
        write_line(err, std::string(PREFIX) + error.what());
        return 1;
    }
    const Json& record = found.record;
    const std::string& label = found.label;
    Plan how = plan(record, fork);

    const Json& parent_info = today::internal::member(record, "parent_info");
    // A helper agent is reopened through the session it ran in, so the agent name and last
    // activity come from that parent when its details are known. The label remains that of the
    // session asked for.
    const Json& shown = how.note == NOTE_SUBAGENT && parent_info.is_object() ? parent_info : record;
    const Json& agent = today::internal::member(shown, "agent");
    std::string name = name_of(agent);
    std::string folder = how.cwd.empty() ? "?" : home_short(how.cwd);

    // Cursor is handled before argv is looked at, because the advice needs no command. It is the
    // answer itself, so it goes to the output stream and counts as success.
    if (how.note == NOTE_CURSOR) {
        write_line(out, label + " is a Cursor chat. Cursor can't reopen a chat from the terminal: open " + folder +
                            " in Cursor (`cursor " + quote_folder(how.cwd) +
                            "` if its shell command is installed), then pick the chat from its chat history (the clock "
                            "icon in the chat panel).");
        return 0;
    }
    if (!how.argv) {
        write_line(err, "Quelt can't reopen this " + name + " session: its log has no session id.");
        return 1;
    }
    const std::vector<std::string>& argv = *how.argv;
    const Json& last = today::internal::member(shown, "last");
    // A session still open is not started a second time; the hint names the copy option of the
    // agent in question.
    if (how.note == NOTE_RUNNING) {
        write_line(err, label + " is still open: " + name + " in " + folder + ", last active " + ago(last) +
                            ". Switch to its terminal, or add --fork to start a copy" +
                            (kind(agent) == CLAUDE_CODE ? " (claude --fork-session)." : " (codex fork)."));
        return 1;
    }
    std::error_code error;
    // The error_code form doesn't throw, and a folder that can't be examined counts as gone. An
    // empty folder skips this check and the later chdir.
    if (!how.cwd.empty() && !std::filesystem::is_directory(how.cwd, error)) {
        write_line(err, std::string(PREFIX) + "its folder " + folder +
                            " is gone; to resume it elsewhere run: " + support::join(argv, " "));
        return 1;
    }
    const std::string& program = argv.front();
    std::optional<std::string> path = surroundings.which ? surroundings.which(program) : default_which(program);
    if (!path) {
        write_line(err, std::string(PREFIX) + "`" + program + "` is not on your PATH. Install it, then run: " +
                            how.command.value_or(""));
        return 1;
    }
    // The path is made absolute while the starting folder is still current. After the chdir below,
    // a relative result of the lookup would point somewhere else.
    std::string absolute = runtime::make_absolute(*path, std::filesystem::current_path(error).string());

    std::string helper = how.note == NOTE_SUBAGENT ? " (a helper agent: this reopens the session it ran in)" : "";
    // A number picked offline may differ from the server's, so the line adds agent, folder, time
    // and last prompt to let the person recognise the session.
    if (support::is_truthy(today::internal::member(record, "picked_offline"))) {
        const Json& last_prompt = today::internal::member(record, "last_prompt");
        std::string line = "Quelt couldn't be reached, so " + label + " is this laptop's own numbering. Picked: " + name +
                           " in " + folder + ", last active " + stamp(last);
        if (today::present(last_prompt)) line += ", last prompt \"" + short_text(last_prompt) + "\"";
        write_line(err, line + ".");
    }
    // Age only brings a warning, and only beyond OLD_DAYS, not at exactly that many; the start
    // still goes ahead.
    if (std::optional<std::int64_t> days = days_old(last); days && *days > OLD_DAYS)
        write_line(err, std::string(PREFIX) + "this session was last active " + std::to_string(*days) + " days ago; " +
                            name + " may have cleared it, so it may no longer be resumable.");
    write_line(err, "Reopening " + label + ", " + name + " in " + folder + helper + ", with: " + how.command.value_or(""));
    if (!fork)
        write_line(err, "If this conversation is still open in another window, close it first, or add --fork to start "
                        "a copy: two copies of one conversation overwrite each other.");
    // Both streams must be flushed before the start: execv replaces the process, and text still in
    // the buffers would be lost.
    std::fflush(err);
    std::fflush(out);

    if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) {
        write_line(err, std::string(PREFIX) + "could not start " + program + ": " + std::strerror(errno));
        return 1;
    }
    // The absolute path selects the file to run, while argv keeps the program's plain name as its
    // first word. With default_exec, coming back at all means failure; a result of 0 can only come
    // from a replacement exec.
    int result = surroundings.exec ? surroundings.exec(absolute, argv) : default_exec(absolute, argv);
    if (result != 0) {
        write_line(err, std::string(PREFIX) + "could not start " + program + ": " + std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace quelt_local::resume
