// The steps every `quelt rules` handler shares: printing, reading the rules
// file, asking, splitting, stamping, the locked save with its sync note, the
// conflict question and the one-line rule row.
#include <unistd.h>

#include <ctime>
#include <system_error>
#include <string>
#include <vector>

#include "contracts/user_rules.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/cli/system_checks.h"
#include "quelt_local/rules_sync/rules_sync.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rules_file.h"
#include "support/errors.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::rules_cli {

namespace {

// Gives the rules commands their shared reading, printing, asking and saving. A change goes
// through save, which writes it under the rules file's update and then runs sync_note; that pushes
// waiting changes and calls decide for each rule changed on both sides. Failures to read or save
// end the command by throwing ExitRequest, while a failed sync only prints a note, because the
// change is already stored on this computer.
constexpr std::pair<std::string_view, std::string_view> EFFECT_LABELS[] = {
    {"block", "BLOCK"}, {"ask", "ASK"}, {"alert", "ALERT"}, {"off", "OFF"}};

// Throws instead of exiting, so locks and files held by callers are released on the way out.
[[noreturn]] void stop(const std::string& message) { throw cli::ExitRequest(message); }

// Stops the command over a rules file that can't be read, with the doctor's
// way to mend it (never advice that would throw the person's rules away).
[[noreturn]] void stop_unreadable(const std::string& error) {
    const std::optional<checks::Check> damage = cli::rules_file_damage();
    stop("quelt: your rules file could not be read (" + error + "). " +
         (damage ? damage->fix : std::string("Run `quelt doctor` to see how to mend it.")));
}

// A member of a rule as text: a text as it stands, nothing as "", any other
// value as Python's str() writes it.
std::string member_text(const Json& rule, std::string_view key) {
    const Json* value = support::find_member(rule, key);
    if (value == nullptr || value->is_null()) return "";
    return support::python_str(*value);
}

// A member as Python's str() writes it, None when absent.
std::string member_or_none(const Json& rule, std::string_view key) {
    const Json* value = support::find_member(rule, key);
    return support::python_str(value != nullptr ? *value : Json(nullptr));
}

std::string agents_text(const Json& rule) {
    const Json* agents = support::find_member(rule, "agents");
    if (agents == nullptr || agents->is_null()) return "all agents";
    // A single value is treated as a list of one, so "agents" may be a text or a list.
    Json list = agents->is_array() ? *agents : Json::array({*agents});
    std::vector<std::string> shown;
    for (const Json& agent : list) {
        std::string name = support::python_str(agent);
        // A "*" anywhere in the list means all agents, whatever names were collected before it.
        if (name == "*") return "all agents";
        for (const auto& known : contracts::user_rules::AGENT_NAMES)
            if (known.agent == name) name = std::string(known.shown);
        shown.push_back(std::move(name));
    }
    return support::join(shown, ", ");
}

std::string utc_now_seconds() {
    std::time_t now = std::time(nullptr);
    std::tm fields{};
    gmtime_r(&now, &fields);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &fields);
    return text;
}

}  // namespace

// An effect that isn't in the table is returned as it stands, so an unknown word in the rules file
// is still visible.
std::string label(std::string_view effect) {
    for (const auto& [word, shown] : EFFECT_LABELS)
        if (word == effect) return std::string(shown);
    return std::string(effect);
}

std::string padded(std::string_view text, std::size_t width) {
    std::string result(text);
    // Width is counted in code points, not bytes, so names with accented letters still line up.
    // Text that is already wide enough is never cut.
    std::size_t length = support::code_point_length(text);
    if (length < width) result.append(width - length, ' ');
    return result;
}

std::string count_of(std::int64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

void out(std::string_view line, std::FILE* stream) {
    std::string text = terminal::single_line(line);
    // The line break is added after the text has been made a single line, so it is the only one
    // printed and text from a rule can't start a line of its own.
    text += '\n';
    if (stream == stdout) {
        cli::write_stdout(text);
    } else {
        cli::write_console(stream, text);
    }
}

std::vector<Json> read_rules() {
    user_rules::StoredRules stored = user_rules::read();
    // Stops the command instead of returning an empty list, which callers would report as "no
    // rules yet".
    if (stored.error && !stored.error->empty())
        stop_unreadable(*stored.error);
    return std::move(stored.rules);
}

std::vector<Json> live(const std::vector<Json>& rules) {
    std::vector<Json> kept;
    for (const Json& rule : rules) {
        // Only a true boolean marks a rule as deleted; any other value there leaves it in the
        // list.
        const Json* deleted = support::find_member(rule, "deleted");
        if (deleted != nullptr && deleted->is_boolean() && deleted->get<bool>()) continue;
        kept.push_back(rule);
    }
    return kept;
}

bool confirm(std::string_view question, bool yes, std::string_view not_done, const cli::Console& console) {
    // A given yes is accepted before the terminal check, which is what lets scripts use -y.
    // Without it and without a terminal the answer is no, so the command never waits for input
    // that can't come.
    if (yes) return true;
    if (!terminal::is_terminal(console.in)) {
        out(std::string(not_done) + ": add -y to confirm when not running in a terminal.", console.out);
        return false;
    }
    return cli::ask(question, console);
}

std::vector<std::string> split(const std::vector<std::string>& values) {
    std::vector<std::string> pieces;
    for (const std::string& value : values) {
        for (const std::string& piece : support::split(value, ",")) {
            // Pieces are trimmed and empty ones dropped, so "a, b,,c" gives a, b and c, and a lone
            // "," gives nothing.
            std::string trimmed = support::trim(piece);
            if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
        }
    }
    return pieces;
}

// Records when and where the rule was last changed, in place, and returns the same rule. decide
// shows these two fields when the other side of a conflict has to be described.
Json& stamp(Json& rule) {
    rule["updated_at"] = utc_now_seconds();
    rule["updated_via"] = "cli:" + paths::hostname();
    return rule;
}

void save(const std::function<user_rules::RuleChange(const std::vector<Json>&)>& change) {
    try {
        // The change is handed over as a function of the rules rather than as a finished list, so
        // it is applied to the rules the update itself has read. A list read earlier could undo
        // someone else's save.
        user_rules::update_carrying(change);
    } catch (const user_rules::UnreadableRules& error) {
        stop_unreadable(error.what());
    } catch (const support::ValueError& error) {
        stop("quelt: not saved: " + std::string(error.what()));
    } catch (const std::system_error& error) {
        // The lock or the file could not be taken or written.
        stop("quelt: not saved: " + std::string(error.what()));
    }
    // Reached only after a successful save, since each handler above throws.
    sync_note();
}

// Settles one conflict and returns "mine" or "theirs". Only an answer starting with "y" keeps the
// local version; an empty line, end of input or anything else takes the account's.
std::string decide(const Json& ours, const Json* theirs, const cli::Console& console) {
    // No pointer, a JSON null and an empty object all mean that the account no longer has the
    // rule.
    bool gone = theirs == nullptr || theirs->is_null() || (theirs->is_object() && theirs->empty());
    out("", console.out);
    std::string heading = member_text(ours, "id") + " was changed elsewhere";
    if (gone) {
        heading += " (deleted).";
    } else {
        heading += " (" + member_or_none(*theirs, "updated_via") + ", " + member_or_none(*theirs, "updated_at") + ").";
    }
    out(heading, console.out);
    out("  Quelt's: " + (gone ? std::string("deleted") : contracts::user_rules::describe(*theirs)), console.out);
    const Json* deleted = support::find_member(ours, "deleted");
    // A local removal is a rule still present but marked deleted, so it is worded as a deletion
    // instead of being described as a live rule.
    bool removal = deleted != nullptr && deleted->is_boolean() && deleted->get<bool>();
    out("  Yours:   " + (removal ? std::string("delete it") : contracts::user_rules::describe(ours)), console.out);
    // Without a terminal nobody can choose, so the account's version wins and the output says so.
    if (!terminal::is_terminal(console.in)) {
        out("  Kept Quelt's (not in a terminal to ask).", console.out);
        return "theirs";
    }
    cli::write_console(console.out, "  Keep [y]ours or take [q]uelt's? (q) ");
    std::string answer;
    cli::read_line(console.in, answer);
    answer = support::ascii_lower(support::trim(answer));
    return answer.starts_with("y") ? "mine" : "theirs";
}

// Pushes waiting changes and reports the outcome without ever setting an exit code. When nothing
// was applied and nothing conflicted it prints no sync line, but refused rules are listed either
// way.
void sync_note() {
    auto [result, reason] = rules_sync::push_now(
        [](const Json& ours, const Json* theirs) { return decide(ours, theirs); });
    if (reason) {
        out("(Not synced yet: " + *reason + ".)");
        return;
    }
    if (!result) return;
    if (result->applied != 0 || result->conflicts != 0) {
        std::string line = "Synced with your Quelt account.";
        if (!result->took_theirs.empty()) {
            std::vector<std::string> ids;
            // Naming these rules matters because the person's own version of each was given up.
            for (const Json& id : result->took_theirs) ids.push_back(support::python_str(id));
            line += " Took Quelt's version of " + support::join(ids, ", ") + ".";
        }
        out(line);
    }
    for (const rules_sync::Refused& refused : result->invalid)
        out("Quelt refused " + support::python_str(refused.id) + ": " + support::python_str(refused.reason));
}

std::string row(const Json& rule) {
    // A rule without an effect is enforced as a block rule.
    std::string effect = support::find_member(rule, "effect") == nullptr ? "block" : member_text(rule, "effect");
    // The id comes first and is padded to ID_COLUMN; show depends on that order and width when it
    // replaces the id of an unsaved rule.
    return padded(member_text(rule, "id"), ID_COLUMN) + " " + padded(label(effect), 6) + " " +
           member_text(rule, "name") + "  (" + agents_text(rule) + ")";
}

}  // namespace quelt_local::rules_cli
