// The opening lines of a session block: heading, resume advice, cloud lines.
#include "quelt_local/today_report/session_head.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/results.h"
#include "quelt_local/today/resume_plan.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today/folder_words.h"
#include "quelt_local/today/log_words.h"
#include "quelt_local/today_report/values.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using values::field;
using values::text_or_empty;
using values::DOT;

constexpr std::string_view PICK_UP = "    Pick it up again: ";
// Indented by 22 spaces, the width of PICK_UP, so the "or:" stands under the start of the command.
constexpr std::string_view OR_PREFIX = "                      or: ";
constexpr std::size_t WHERE_WIDTH = 80;
constexpr std::size_t COMMAND_WIDTH = 300;
constexpr std::size_t DID_ITEM_WIDTH = 200;
constexpr std::size_t SENTENCE_WIDTH = 300;

// A member of the entry that is a record, else an empty record.
const Json& record_of(const Json& entry, std::string_view key) {
    // Static, so a reference to it can be returned. Otherwise the result points into `entry`,
    // which must outlive it.
    static const Json empty = Json::object();
    const Json& value = field(entry, key);
    return value.is_object() ? value : empty;
}

// A prompt count: a whole number, not a flag.
std::optional<std::int64_t> count_of(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The earliest and latest local time stamps of the session's turns and their
// actions, those inside the window first (all of them when none is); none
// when there is no stamp.
std::optional<std::pair<double, double>> local_span(const Json& turns, double start, double end) {
    // Stamps of actions count as well as those of prompts, because an action can run well after
    // the last prompt and so extend the span.
    std::vector<double> stamps;
    auto add = [&stamps](const Json& record) {
        if (std::optional<double> stamp = values::seconds(field(record, "ts"))) stamps.push_back(*stamp);
    };
    for (const Json& turn : turns) add(turn);
    for (const Json& turn : turns)
        for (const Json& action : field(turn, "actions")) add(action);
    // The window is half open: a stamp equal to `end` is outside. With window [100, 200) and
    // stamps 90, 120, 150 and 210 the span is 120 to 150; with just 90 and 95 nothing is inside,
    // so the span is 90 to 95.
    std::vector<double> inside;
    for (double stamp : stamps)
        if (start <= stamp && stamp < end) inside.push_back(stamp);
    const std::vector<double>& kept = inside.empty() ? stamps : inside;
    if (kept.empty()) return std::nullopt;
    auto [low, high] = std::minmax_element(kept.begin(), kept.end());
    return std::pair{*low, *high};
}

// Python's str.islower for one character: cased, and in its lower-case form.
bool is_lower_letter(std::string_view character) {
    // The second test rules out characters without case: "7" equals its lower-case form but also
    // its upper-case form, so it is no lower-case letter.
    return support::lower(character) == character && support::upper(character) != character;
}

}  // namespace

// The server's name for the agent comes first; the word made from the local log's agent value is
// the fallback.
std::string agent_name(const Json& entry) {
    const Json& agent = record_of(entry, "agent");
    if (today::present(field(agent, "agent"))) return today::one_line(field(agent, "agent"));
    return today::agent_word(text_or_empty(field(record_of(entry, "local"), "agent")));
}

// Tries the server's ready wording first, unless it is blank, then the local folder, then the
// server's folder. The last two go through where_words together with the server's project.
std::string where(const Json& entry) {
    const Json& agent = record_of(entry, "agent");
    const Json& words = field(agent, "where");
    if (words.is_string() && !support::trim(words.get_ref<const std::string&>()).empty())
        return today::one_line(words, WHERE_WIDTH);
    std::string folder = text_or_empty(field(record_of(entry, "local"), "cwd"));
    if (folder.empty()) {
        std::string server_folder = text_or_empty(field(agent, "folder"));
        // A server folder is used only in its "~" form; with another form the folder stays empty
        // and where_words has just the project to go by.
        if (server_folder.starts_with("~")) folder = server_folder;
    }
    return today::where_words(Json(folder), field(agent, "project"));
}

// Merges two records of one session into a line. Server values come first and local ones fill
// gaps, except for the prompt count, where the larger wins. A part that neither record supplies is
// left out, separator included.
std::string session_head(const Json& entry, double start, double end) {
    const Json& agent = record_of(entry, "agent");
    const Json& local = record_of(entry, "local");
    bool has_local = !local.empty();

    std::string branch = text_or_empty(field(agent, "branch"));
    if (branch.empty()) branch = text_or_empty(field(record_of(local, "session_state"), "branch"));

    auto stamp = [&](std::string_view key) -> std::optional<double> {
        if (!today::present(field(agent, key))) return std::nullopt;
        std::optional<double> read = today::iso_ts(field(agent, key));
        // A time of 0 counts as missing, so it can be filled from the local log instead of showing
        // as 1970.
        if (read && *read == 0) return std::nullopt;
        return read;
    };
    std::optional<double> first = stamp("from");
    std::optional<double> last = stamp("to");
    const Json& turns = field(local, "turns");
    // Each end is filled separately: if the server gives "from" but no "to", its start is kept and
    // the last local stamp becomes the end. The time range below needs both ends.
    if ((!first || !last) && has_local && today::present(turns)) {
        if (std::optional<std::pair<double, double>> span = local_span(turns, start, end)) {
            if (!first) first = span->first;
            if (!last) last = span->second;
        }
    }

    std::vector<std::string> parts;
    if (first && last) parts.push_back(today::when(*first) + "\u2013" + today::when(*last));

    std::optional<std::int64_t> count = count_of(field(agent, "prompts"));
    if (has_local) {
        const Json& prompts = field(local, "prompts");
        std::int64_t local_count = prompts.is_array() ? static_cast<std::int64_t>(prompts.size()) : 0;
        // With 4 prompts on the server and 6 in the log this gives 6. A local session without a
        // prompt list counts as 0, so "prompts" is still shown; without a local session a missing
        // server count drops the part.
        count = std::max(count.value_or(local_count), local_count);
    }
    if (count) parts.push_back(today::plural(*count, "prompt"));

    std::string state = text_or_empty(field(agent, "state"));
    // The log's running flag decides only when the server names no state. Both ways of saying
    // "running" are then worded alike below.
    if (state.empty() && has_local) state = support::is_truthy(field(local, "running")) ? "running" : "ended";
    if (state == "running") state = "still running";
    if (!state.empty()) parts.push_back(state);

    std::string parent = text_or_empty(field(agent, "parent_ref"));
    if (!parent.empty()) parts.push_back("helper agent of " + parent);

    std::string line = today::text_of(field(entry, "ref")) + "  " + agent_name(entry) + " in " + where(entry);
    if (!branch.empty()) line += " (" + branch + ")";
    for (const std::string& part : parts) line += std::string(DOT) + part;
    return line;
}

// Chooses one source of advice, brings it into one shape and words it. The order of the checks
// matters: the Cursor and running notes return before the command is looked at, so a command that
// comes with them is not printed.
std::vector<std::string> resume_lines(const Json& entry) {
    const Json& agent = record_of(entry, "agent");
    const Json& local = record_of(entry, "local");
    Json advice;
    // A resume record from the server takes the place of the local plan entirely; the two are
    // never mixed.
    if (field(agent, "resume").is_object()) {
        advice = field(agent, "resume");
    } else if (!local.empty()) {
        const Json& info = field(local, "info");
        resume::Plan plan = resume::plan(today::present(info) ? info : Json::object());
        advice = Json::object();
        // A part the plan lacks becomes null, so the code below can read the local plan as it
        // reads the server's record.
        advice["command"] = plan.command ? Json(*plan.command) : Json();
        advice["quelt"] = plan.quelt ? Json(*plan.quelt) : Json();
        advice["note"] = plan.note ? Json(*plan.note) : Json();
    }
    if (!today::present(advice)) return {};

    const Json& note_value = field(advice, "note");
    std::string note = note_value.is_string() ? note_value.get<std::string>() : "";
    const Json& command = field(advice, "command");
    std::string shortcut = text_or_empty(field(advice, "quelt"));

    if (note == resume::NOTE_CURSOR)
        return {std::string(PICK_UP) + "open this folder in Cursor and pick the chat from its history."};
    if (note == resume::NOTE_RUNNING) {
        std::string line = std::string(PICK_UP) + "it is still open in its own terminal.";
        // The copy is offered only for a session that this laptop has logged.
        if (!local.empty())
            line += " `quelt resume " + today::text_of(field(entry, "n")) + " --fork` starts a copy.";
        return {line};
    }
    if (today::present(command)) {
        std::string line = std::string(PICK_UP) + today::one_line(command, COMMAND_WIDTH);
        if (note == resume::NOTE_SUBAGENT)
            line += "   (it was started by another agent: this reopens the session it ran in)";
        else if (note == resume::NOTE_OLD)
            line += "   (older than 7 days: the agent may have cleared it)";
        std::vector<std::string> lines{line};
        // The command stays first and the shortcut follows on its own line; when there is no
        // command, the shortcut takes the first line instead.
        if (!shortcut.empty()) lines.push_back(std::string(OR_PREFIX) + shortcut);
        return lines;
    }
    if (!shortcut.empty()) return {std::string(PICK_UP) + shortcut};
    return {};
}

// Makes text fit after "What it did: ": full stops at the end are replaced by exactly one, and a
// capital that merely opens the sentence is lowered.
std::string sentence(const Json& text) {
    std::string line = today::one_line(text, SENTENCE_WIDTH);
    while (!line.empty() && line.back() == '.') line.pop_back();
    // Works on code points, since taking the first byte would split a letter such as "É".
    std::u32string characters = support::to_code_points(line);
    // The second character tells a plain word from an abbreviation: "Fixed the build..." becomes
    // "fixed the build.", while "API added" keeps its capitals. "A test added" also stays as it
    // is, because a space is no lower-case letter. A single character is lowered without this
    // test.
    bool lower_first = characters.size() == 1 ||
                       (characters.size() > 1 && is_lower_letter(support::encode_utf8(characters[1])));
    if (lower_first)
        line = support::lower(support::encode_utf8(characters[0])) + support::from_code_points(characters.substr(1));
    return line + ".";
}

// Returns up to two lines, what was done and what was made, and leaves out a line that would have
// nothing to say.
std::vector<std::string> cloud_lines(const Json& agent) {
    std::vector<std::string> lines;
    const Json& did = field(agent, "did");
    if (today::present(did)) {
        Json told = did;
        // A list is joined with commas into one text. Each item is cut at 200 first, and
        // sentence() then cuts the joined text at 300, so a long first item leaves less room for
        // the rest.
        if (did.is_array()) {
            std::vector<std::string> items;
            for (const Json& item : did) items.push_back(today::one_line(item, DID_ITEM_WIDTH));
            told = support::join(items, ", ");
        }
        lines.push_back("    What it did: " + sentence(told));
    }
    const Json& tests = field(agent, "tests");
    std::string tests_words = today::present(tests) ? today::tests_label(tests) : "";
    std::vector<std::string> made;
    // Keeps the order commit, pull request, tests and drops empty labels, so no stray separator
    // appears. The "tests: " prefix is added only to a label with words, as the prefix alone would
    // pass the empty check.
    for (std::string item : {today::commit_label(field(agent, "commit")), today::pr_label(field(agent, "pr")),
                             tests_words.empty() ? std::string() : "tests: " + tests_words})
        if (!item.empty()) made.push_back(std::move(item));
    if (!made.empty()) lines.push_back("    It made: " + support::join(made, std::string(DOT)));
    return lines;
}

}  // namespace quelt_local::today_report
