// The "⚠ Look at this first" section of `quelt today`.

#include "quelt_local/today_report/look_section.h"

#include <algorithm>
#include <vector>

#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/phrases.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/report_patterns.h"
#include "quelt_local/today_report/values.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using today::present;
using today::text_of;

// The indentation of an item's advice and question lines, and of its action lines.
constexpr std::string_view ADVICE_INDENT = "     ";
constexpr std::string_view ACTION_INDENT = "       ";

// A shell command's phrase: the helper-agent prefix, the command up to the
// first " → ", and the rest from there.
constinit const support::Regex SHELL_PHRASE{R"(((?:helper agent: )?)\$ (.*?)((?: → .*)?)$)"};

bool is_text(const Json& value, std::string_view text) {
    // The type test must come first, since get_ref needs a string; null or a number simply counts
    // as different.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The session reference of an item: its record's own, else its entry's.
std::string item_ref(const AttentionItem& item) {
    // An item made from an alert has a record with just a session and a severity, so its reference
    // comes from the entry.
    if (std::string ref = values::ref_of(item.item); !ref.empty()) return ref;
    return item.entry != nullptr ? text_of(values::field(*item.entry, "ref")) : std::string();
}

// The headline on one line, without a leading copy of the reference.
std::string item_what(const AttentionItem& item, const std::string& ref) {
    std::string what = today::one_line(item.what);
    if (!ref.empty() && support::lower(what).starts_with(support::lower(ref) + " "))
        what.erase(0, support::cut_code_points(what, support::code_point_length(ref) + 1).size());
    return what;
}

// The steps or checks of an item as texts: each element of a list, or the one
// value when it is present.
std::vector<std::string> advice_texts(const Json& value) {
    // Stays empty for a missing value or an empty list, which is how render_look knows to go on
    // from the steps to the checks.
    std::vector<std::string> texts;
    if (value.is_array()) {
        for (const Json& element : value) texts.push_back(today::one_line(support::python_str(element)));
    } else if (present(value)) {
        texts.push_back(today::one_line(support::python_str(value)));
    }
    return texts;
}

// The prompt line and the action lines of an item's turn.
void render_item_turn(const AttentionItem& item, const LineWriter& w) {
    const Json& turn = *item.turn;
    // Static so that `entry` can refer to it when the item has no entry.
    static const Json no_entry;
    const Json& entry = item.entry != nullptr ? *item.entry : no_entry;
    const double ts = values::seconds(values::field(turn, "ts")).value_or(0.0);
    w(std::string(ADVICE_INDENT) + (item.located ? "probably prompt " : "prompt ") +
      text_of(values::field(turn, "turn")) + "  " + today::when(ts) + "  \"" +
      today::one_line(values::field(turn, "prompt"), 160) + "\"");

    const std::string cwd = text_of(values::field(values::field(entry, "local"), "cwd"));
    const std::vector<const Json*> culprit_rows = culprits(turn, item.item);
    Json top_rows = Json::array();
    Json other_rows = Json::array();
    for (const Json* row : culprit_rows) top_rows.push_back(*row);
    const Json& actions = values::field(turn, "actions");
    if (actions.is_array())
        for (const Json& row : actions)
            if (std::find(culprit_rows.begin(), culprit_rows.end(), &row) == culprit_rows.end())
                other_rows.push_back(row);

    const std::vector<std::string> top = today::phrases(top_rows, cwd);
    const std::vector<std::string> rest = today::phrases(other_rows, cwd);
    for (const std::string& phrase : top) w(std::string(ACTION_INDENT) + in_words(phrase));
    // The min keeps the unsigned subtraction from wrapping round when there are more culprits than
    // LOOK_ACTIONS. Culprits are printed in full whatever their number; the limit only cuts the
    // others. With a limit of 5 and 2 culprits, 3 others fit.
    const std::size_t room = LOOK_ACTIONS - std::min(LOOK_ACTIONS, top.size());
    // The heading sets the other actions apart from the culprits, so it is left out when no
    // culprit was printed or no other action follows.
    if (!top.empty() && !rest.empty() && room > 0) w(std::string(ACTION_INDENT) + "also in this prompt:");
    for (std::size_t at = 0; at < std::min(room, rest.size()); ++at) w(std::string(ACTION_INDENT) + in_words(rest[at]));
    // Counts phrases, not rows: with 8 other phrases and room for 3 the line says "+5 more" and
    // gives the command that shows the whole turn.
    if (rest.size() > room)
        w(std::string(ACTION_INDENT) + "+" + std::to_string(rest.size() - room) +
          " more: quelt today --session " + text_of(values::field(entry, "n")) + " --turn " +
          text_of(values::field(turn, "turn")));
}

}  // namespace

namespace internal {

// SHELL_PHRASE is private to this source file, so its address is handed out here. It has static
// storage, so the pointer stays valid.
void add_look_patterns(std::vector<const support::Regex*>& out) { out.push_back(&SHELL_PHRASE); }

}  // namespace internal

// Returns an empty text when there is nothing to ask: no object, no name, or a kind other than
// "host" and "target". render_look then prints no question line.
std::string question(const Json& asked) {
    if (!asked.is_object()) return {};
    const Json& kind = values::field(asked, "kind");
    const Json& name = values::field(asked, "name");
    if (!present(name)) return {};
    const std::string subject = "Quelt can't tell if " + support::python_str(name) + " is ";

    if (is_text(kind, "host")) return subject + "one of your own machines.";
    if (!is_text(kind, "target")) return {};

    std::vector<std::string> choices;
    for (const Json& choice : today::items(values::field(asked, "choices"))) choices.push_back(support::python_str(choice));
    // Without choices the sentence still needs an ending, so it asks about production.
    if (choices.empty()) choices.emplace_back("production");
    const Json& labels = values::field(asked, "labels");
    // Without labels the choices are named as they are: "prod" and "live" end the sentence with
    // "is prod or live."
    if (!labels.is_object() || labels.empty()) return subject + support::join(choices, " or ") + ".";

    for (std::string& choice : choices) {
        const Json& label = values::field(labels, choice);
        // A choice without a label keeps its own name. Choices "a" and "b" with the label "Shop"
        // for "a" give "production (Shop / b)."
        if (present(label)) choice = support::python_str(label);
    }
    return subject + "production (" + support::join(choices, " / ") + ").";
}

// Prints the heading even for an empty list, so the caller decides whether the section appears at
// all. Each item gives its headline, its question, its turn and one line of advice, in that order.
void render_look(const std::vector<AttentionItem>& look, const LineWriter& writer) {
    const LineWriter w = or_standard(writer);
    w("");
    w("\u26a0 Look at this first");
    for (const AttentionItem& item : look) {
        const std::string ref = item_ref(item);
        // The mark is dropped when the record holds a question, as the question already tells the
        // reader that something is uncertain.
        const std::string guess =
            is_text(values::field(item.item, "certainty"), "guess") && !present(values::field(item.item, "question"))
                ? " (a guess)"
                : "";
        w("  " + (ref.empty() ? std::string() : ref + " ") + item_what(item, ref) + guess);
        if (std::string asked = question(values::field(item.item, "question")); !asked.empty())
            w(std::string(ADVICE_INDENT) + asked);
        if (item.turn != nullptr) render_item_turn(item, w);

        // Checks are printed only when there are no steps, so an item never shows both lines.
        if (std::vector<std::string> steps = advice_texts(item.do_now); !steps.empty())
            w(std::string(ADVICE_INDENT) + "what now: " + support::join(steps, "; "));
        else if (std::vector<std::string> checks = advice_texts(item.check); !checks.empty())
            w(std::string(ADVICE_INDENT) + "worth a look: " + support::join(checks, "; "));
    }
}

// Turns "$ git push → ok" into "ran `git push` → ok" and keeps a "helper agent: " prefix in front.
// A phrase that is no shell command comes back unchanged.
std::string in_words(std::string_view phrase) {
    // The pattern is matched on valid UTF-8, so broken bytes are repaired in a copy. That copy
    // must stay alive while the match's groups are read.
    const std::string text = support::is_valid_utf8(phrase) ? std::string(phrase) : support::make_valid_utf8(phrase);
    std::optional<support::Match> shell;
    try {
        shell = SHELL_PHRASE.match(text);
    } catch (const support::RegexLimitError&) {
        // A command too costly to match is shown in its raw form, so one long line can't stop the
        // whole report.
        return std::string(phrase);
    }
    if (!shell) return std::string(phrase);
    return std::string(shell->group(1)) + "ran `" + std::string(shell->group(2)) + "`" + std::string(shell->group(3));
}

}  // namespace quelt_local::today_report
