// The block of one session in the day report.

#include "quelt_local/today_report/session_block.h"

#include "quelt_local/today/actions.h"
#include "quelt_local/today/phrases.h"
#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/attention.h"
#include "quelt_local/today_report/local_stops.h"
#include "quelt_local/today_report/session_head.h"
#include "quelt_local/today_report/values.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using today::one_line;
using today::present;
using today::text_of;
using values::field;

// Labels and commit messages are compared as one line of up to this width.
constexpr std::size_t COMPARED_WIDTH = 4000;
// A fold line quotes this many prompts, each cut to this width.
constexpr std::size_t FOLD_QUOTES = 3;
constexpr std::size_t FOLD_QUOTE_WIDTH = 24;

constexpr std::string_view NOTE_INDENT = "    ";
constexpr std::string_view BEFORE_FIRST_PROMPT = "    Before your first prompt it ";
constexpr std::string_view HELPER_NOTE =
    "    (a helper agent: what it did is listed under the prompts of the session it ran in)";
constexpr std::string_view NOT_LOGGED_NOTE = "    (this session's prompts are not in this laptop's log)";
constexpr std::string_view EN_DASH = "\u2013";

std::string number_text(const Json& turn) { return text_of(field(turn, "turn")); }

// Needs at least one turn, which topics() ensures. The range is read from the first and last turn:
// three turns numbered 4, 5 and 6 give "prompts 4–6".
std::string prompt_range(const TopicGroup& group) {
    if (group.turns.size() == 1) return "prompt " + number_text(*group.turns.front());
    return "prompts " + number_text(*group.turns.front()) + std::string(EN_DASH) + number_text(*group.turns.back());
}

// True when the label is the message of a commit made in the group.
bool label_is_commit(const TopicGroup& group) {
    // The label and each message are folded and cut in the same way before they are compared, so a
    // difference in line breaks alone does not hide a match.
    const std::string label = one_line(group.label, COMPARED_WIDTH);
    for (const Json* turn : group.turns) {
        const Json& actions = field(*turn, "actions");
        if (!actions.is_array()) continue;
        for (const Json& action : actions) {
            // A commit command that was stopped is passed over, so it cannot turn the label into
            // finished work.
            if (!today::is_shell(action) || today::stopped(action)) continue;
            const std::string message = today::commit_message(text_of(field(action, "summary")));
            if (!message.empty() && one_line(message, COMPARED_WIDTH) == label) return true;
        }
    }
    return false;
}

// A label that equals a commit message is not quoted as the user's words: it reads "Worked on"
// instead of "You asked:". A group without a label shows just its range, as "(prompt 3)".
std::string topic_line(const TopicGroup& group) {
    const std::string range = prompt_range(group);
    if (group.label.empty()) return std::string(NOTE_INDENT) + "(" + range + ")";
    const char* opening = label_is_commit(group) ? "Worked on" : "You asked:";
    return std::string(NOTE_INDENT) + opening + " \"" + one_line(group.label, LABEL_WIDTH) + "\"  (" + range + ")";
}

// The full form gives each phrase a line of its own under a heading; the short form joins the
// plain phrases into one sentence.
void render_before(const Json& session, const LineWriter& write, bool full) {
    const Json& before = field(session, "before");
    if (!present(before)) return;
    const std::string cwd = text_of(field(session, "cwd"));
    if (full) {
        write(std::string(BEFORE_FIRST_PROMPT) + "did this:");
        for (const std::string& line : today::phrases(before, cwd)) write(std::string(FULL_INDENT) + line);
        return;
    }
    // Housekeeping alone says nothing; "it ." would be no sentence.
    const std::vector<std::string> said = today::plain_phrases(before, cwd);
    if (!said.empty()) write(std::string(BEFORE_FIRST_PROMPT) + today::and_list(said) + ".");
}

// Walks the group once, choosing at each position between folding a run and printing one turn.
// Since it works on one group at a time, a fold never crosses a topic.
void render_group(const TopicGroup& group, const Json& session, const LineWriter& write, double start, double end,
                  bool full, const TurnMarks& marks) {
    write(topic_line(group));
    for (std::size_t at = 0; at < group.turns.size();) {
        // Stays empty in the full form, so there each turn is printed. Otherwise it gathers the
        // quiet turns from `at` up to the first busy one. For quiet, quiet, busy, quiet, the first
        // two fold, and the last is printed by itself because a run of 1 is below FOLD_QUIET.
        std::vector<const Json*> run;
        if (!full)
            for (std::size_t next = at; next < group.turns.size() && quiet(*group.turns[next], marks); ++next)
                run.push_back(group.turns[next]);
        if (run.size() >= FOLD_QUIET) {
            render_quiet(run, write, start, end);
            at += run.size();
            continue;
        }
        const Json& turn = *group.turns[at];
        // Qualified: the look section has a helper of this name that would hide it in a unity batch.
        today_report::render_turn(turn, session, write, start, end, full, marks_of(marks, turn));
        ++at;
    }
}

}  // namespace

// The groups point into `turns`, so the list must outlive them and stay unchanged. A value that is
// not a list gives no groups.
std::vector<TopicGroup> topics(const Json& turns) {
    std::vector<TopicGroup> groups;
    if (!turns.is_array()) return groups;
    for (const Json& turn : turns) {
        const Json& key = field(turn, "topic");
        // Compares with the latest group only, so topics A, A, B, A make three groups.
        // Neighbouring turns without a topic both have a null key and stay together.
        if (groups.empty() || groups.back().key != key) {
            // The label is read just when a group opens; a different label on a later turn of the
            // same topic is ignored.
            const Json& label = field(turn, "topic_label");
            groups.push_back({key, present(label) ? text_of(label) : std::string(), {}});
        }
        groups.back().turns.push_back(&turn);
    }
    return groups;
}

// A turn without actions that carries a mark is not quiet, so it keeps its own lines instead of
// vanishing into a fold.
bool quiet(const Json& turn, const TurnMarks& marks) {
    return !present(field(turn, "actions")) && marks_of(marks, turn).empty();
}

// The line shows the time of the first prompt, so that turn must have a numeric "ts"; at() and
// get() throw otherwise.
void render_quiet(const std::vector<const Json*>& run, const LineWriter& write, double start, double end) {
    const Json& first = *run.front();
    const Json& last = *run.back();
    std::vector<std::string> quotes;
    for (std::size_t at = 0; at < run.size() && at < FOLD_QUOTES; ++at)
        quotes.push_back("\"" + one_line(field(*run[at], "prompt"), FOLD_QUOTE_WIDTH) + "\"");
    std::string line = "  " + number_column(first) + std::string(EN_DASH) + number_text(last) + " " +
                       moment_words(first.at("ts").get<double>(), start, end) + " " + std::to_string(run.size()) +
                       " prompts, nothing run: " + support::join(quotes, values::DOT);
    // A run of 5 quotes three prompts and ends in "…", while the count on the line still says 5.
    if (run.size() > FOLD_QUOTES) line += " \u2026";
    write(line);
}

// Prints the heading and resume advice first, then leaves early for a shared entry, a session with
// no local log or a single prompt. For marks, a session unknown to the server has its local stops
// wrapped as a small view and its key as an agent record, so one marks() serves both cases.
void render_session(const Json& entry, const Json& view, const LineWriter& write, double start, double end, bool full,
                    std::optional<std::int64_t> only_turn) {
    const Json& agent_field = field(entry, "agent");
    const Json agent = present(agent_field) ? agent_field : Json::object();
    const Json& session = field(entry, "local");
    write("");
    write(session_head(entry, start, end));
    for (const std::string& line : resume_lines(entry)) write(line);
    // Cloud results describe the whole session, so they are left out when one prompt is asked for.
    if (present(agent) && !only_turn)
        for (const std::string& line : cloud_lines(agent)) write(line);
    if (present(field(entry, "shared"))) {
        write(HELPER_NOTE);
        return;
    }
    if (!present(session)) {
        write(NOT_LOGGED_NOTE);
        return;
    }
    // A session the server does not know is marked from this laptop's log.
    const TurnMarks turn_marks =
        present(agent) ? marks(view, agent)
                       : marks(Json{{"stopped", local_stops(entry)}}, Json{{"session", field(session, "session_key")}});
    // The prompt is printed in full whatever `full` says. A number this session lacks leaves just
    // the lines above, which is why the report's render looks the turn up before calling.
    if (only_turn) {
        const Json* turn = find_turn(session, Json(*only_turn));
        if (turn != nullptr) render_turn(*turn, session, write, start, end, true, marks_of(turn_marks, *turn));
        return;
    }
    render_before(session, write, full);
    for (const TopicGroup& group : topics(field(session, "turns")))
        render_group(group, session, write, start, end, full, turn_marks);
}

}  // namespace quelt_local::today_report
