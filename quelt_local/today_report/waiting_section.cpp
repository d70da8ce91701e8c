// The "Waiting on you" lines of `quelt today`.

#include "quelt_local/today_report/waiting_section.h"

#include <array>
#include <map>
#include <optional>

#include "quelt_local/today/actions.h"
#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/report_patterns.h"
#include "quelt_local/today_report/values.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using support::RegexFlags;
using today::present;
using today::text_of;

// "PR #45" or "mr #45", the number in group 1.
constinit const support::Regex PR_NUMBER{R"(\b(?:PR|MR)\s+#(\d+))", RegexFlags::IGNORECASE};
// The session reference that begins a line, with the blanks after it.
constinit const support::Regex LEADING_REF{R"(^#\d+\s+)"};
// Any "#45", the number in group 1.
constinit const support::Regex HASH_NUMBER{R"(#(\d+))"};
// A `gh pr ready` command.
constinit const support::Regex PR_READY{R"(\bpr\s+ready\b)"};

// The lead text of each list of the 'left' record, in the order they are shown.
struct LeftList {
    std::string_view key;
    std::string_view lead;
};
constexpr std::array<LeftList, 4> LEFT_LISTS{{
    {"prs_waiting", ""},
    {"uncommitted", "not committed: "},
    {"unpushed", "not pushed: "},
    {"running", "still running: "},
}};

// Null, for a value that is not there.
const Json& no_value() {
    static const Json missing;
    return missing;
}

using EntriesByRef = std::map<std::string, const Json*>;

// The session entry of an item: the one whose 'ref' is the item's; null when none is.
const Json& entry_by_ref(const EntriesByRef& entries, const Json& item) {
    auto found = entries.find(values::ref_of(item));
    return found == entries.end() ? no_value() : *found->second;
}

// The text in a form a pattern can be matched against (ill-formed UTF-8 made U+FFFD).
std::string matchable(std::string text) {
    return support::is_valid_utf8(text) ? text : support::make_valid_utf8(text);
}

// The first match, or none; a search that runs into the engine's limit finds
// nothing, so the note is left out rather than the section.
std::optional<support::Match> first_match(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.search(text);
    } catch (const support::RegexLimitError&) {
        return std::nullopt;
    }
}

const support::Regex& pull_request_pattern() {
    for (const today::ShellClass& shell : today::shell_classes())
        if (shell.name == today::PR) return *shell.pattern;
    throw std::logic_error("the pull-request command class is missing");
}

bool is_kind(const Json& item, std::string_view kind) {
    const Json& value = values::field(item, "kind");
    return value.is_string() && value.get_ref<const std::string&>() == kind;
}

// The local session of an entry, or null when it has none.
const Json& local_session(const Json& entry) { return values::field(entry, "local"); }

// The number a pull-request line names: "PR #45" (any case), else the first
// "#45" after the line's leading session reference.
std::string pr_number(std::string_view line) {
    const std::string text = matchable(std::string(line));
    if (auto named = first_match(PR_NUMBER, text)) return std::string(named->group(1));
    std::string_view rest = text;
    if (auto ref = first_match(LEADING_REF, rest)) rest.remove_prefix(ref->group().size());
    if (auto found = first_match(HASH_NUMBER, rest)) return std::string(found->group(1));
    return {};
}

std::string kind_note(const Json& entry, const Json& item, std::string_view line) {
    if (is_kind(item, "pr_ready") || is_kind(item, "pr_open")) return where_pr(entry, line);
    if (is_kind(item, "uncommitted")) return said(entry, "commit");
    if (is_kind(item, "unpushed")) return said(entry, "git_push");
    return {};
}

// " file" or " files" after a count, as Python compares the count with 1.
std::string counted_noun(const Json& count, std::string_view noun) {
    const bool one = count.is_number() && count.get<double>() == 1.0;
    return " " + std::string(noun) + (one ? "" : "s");
}

void from_waiting_list(const Json& list, const EntriesByRef& entries,
                       std::vector<std::string>& lines) {
    for (const Json& item : today::items(list)) {
        if (!item.is_object()) {
            lines.push_back(today::one_line(item));
            continue;
        }
        const std::string ref = values::ref_of(item);
        const Json& entry = entry_by_ref(entries, item);
        const Json& what = values::field(item, "what");
        std::string text = present(what) ? today::one_line(what) : today::one_line(today::label(item));
        if (!ref.empty() && !text.starts_with(ref)) text = ref + " " + text;
        lines.push_back(text + kind_note(entry, item, text));
    }
}

void from_left_record(const Json& left, const EntriesByRef& entries,
                      std::vector<std::string>& lines) {
    for (const LeftList& kind : LEFT_LISTS) {
        for (const Json& item : today::items(values::field(left, kind.key))) {
            const Json& entry = entry_by_ref(entries, item);
            const std::string text = std::string(kind.lead) + today::label(item);
            std::string note;
            if (kind.key == "prs_waiting") note = where_pr(entry, text);
            if (kind.key == "uncommitted") note = said(entry, "commit");
            lines.push_back(text + note);
        }
    }
}

void from_session_states(const Json& entries, std::vector<std::string>& lines) {
    for (const Json& entry : today::items(entries)) {
        const Json& local = local_session(entry);
        const Json& state = values::field(local, "session_state");
        if (!present(state)) continue;  // nothing recorded: nothing waits
        if (!state.is_object()) continue;
        const std::string ref = text_of(values::field(entry, "ref"));
        const Json& branch = values::field(state, "branch");
        const std::string on_branch = present(branch) ? " on " + text_of(branch) : std::string();

        const Json& uncommitted = values::field(state, "uncommitted");
        if (present(uncommitted))
            lines.push_back(ref + " not committed: " + text_of(uncommitted) + counted_noun(uncommitted, "file") +
                            on_branch + said(entry, "commit"));
        const Json& unpushed = values::field(state, "unpushed");
        if (present(unpushed))
            lines.push_back(ref + " not pushed: " + text_of(unpushed) + counted_noun(unpushed, "commit") + on_branch +
                            said(entry, "git_push"));
        for (const Json& server : today::items(values::field(state, "running"))) {
            if (!server.is_object()) continue;
            lines.push_back(ref + " still running: " + text_of(values::field(server, "name")) + " on port " +
                            text_of(values::field(server, "port")));
        }
    }
}

}  // namespace

namespace internal {

void add_waiting_patterns(std::vector<const support::Regex*>& out) {
    out.insert(out.end(), {&PR_NUMBER, &LEADING_REF, &HASH_NUMBER, &PR_READY});
}

}  // namespace internal

std::string where_pr(const Json& entry, std::string_view text) {
    const std::string number = pr_number(text);
    const Json& local = local_session(entry);
    if (number.empty() || !present(local)) return {};

    // The number as a whole word; it is made of digits alone, so it reads
    // literally in the pattern.
    const support::Regex whole_number("\\b" + number + "\\b");
    const support::Regex& pull_request = pull_request_pattern();
    const Json& turns = values::field(local, "turns");
    if (!turns.is_array()) return {};
    for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn) {
        const Json& actions = values::field(*turn, "actions");
        if (!actions.is_array()) continue;
        for (auto row = actions.rbegin(); row != actions.rend(); ++row) {
            if (!today::is_shell(*row) || today::stopped(*row)) continue;
            const std::string summary = matchable(text_of(values::field(*row, "summary")));
            if (!first_match(pull_request, summary)) continue;
            const Json& outcome = values::field(*row, "outcome");
            const std::string said_and_done =
                summary + " " + matchable(present(outcome) ? text_of(outcome) : std::string());
            if (!first_match(whole_number, said_and_done)) continue;

            std::string verb = "updated";
            if (first_match(PR_READY, summary))
                verb = "marked ready";
            else if (summary.find(" create") != std::string::npos)
                verb = "opened";
            const double ts = values::seconds(values::field(*row, "ts")).value_or(0.0);
            return " (" + verb + " by " + text_of(values::field(entry, "ref")) + " at " +
                   today::when(ts) + ", prompt " +
                   text_of(values::field(*turn, "turn")) + ")";
        }
    }
    return {};
}

std::string said(const Json& entry, std::string_view flag) {
    const Json& local = local_session(entry);
    if (!present(local)) return {};
    const Json& turns = values::field(local, "turns");
    if (!turns.is_array()) return {};
    for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn) {
        for (const Json& negated : today::items(values::field(*turn, "negated"))) {
            if (!negated.is_string() || negated.get_ref<const std::string&>() != flag) continue;
            return " (you said \"" + today::one_line(values::field(*turn, "prompt"), 60) + "\", prompt " +
                   text_of(values::field(*turn, "turn")) + ")";
        }
    }
    return {};
}

std::vector<std::string> waiting(const Json& view, const Json& entries) {
    EntriesByRef by_ref;
    if (entries.is_array())
        for (const Json& entry : entries) by_ref[text_of(values::field(entry, "ref"))] = &entry;

    std::vector<std::string> lines;
    const bool has_view = view.is_object() && !view.empty();
    if (has_view && view.contains("waiting"))
        from_waiting_list(view.at("waiting"), by_ref, lines);
    else if (has_view)
        from_left_record(values::field(view, "left"), by_ref, lines);
    else
        from_session_states(entries, lines);
    return lines;
}

}  // namespace quelt_local::today_report
