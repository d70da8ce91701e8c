// The sentence of one stop record: "#1 Claude Code tried to force-push main.
// Quelt blocked it (the credentials check)."
#include "quelt_local/today_report/stop_words.h"

#include <array>
#include <optional>
#include <utility>

#include "quelt_local/today/log_words.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/values.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// The answer of a pause to its outcome; any other answer: "Quelt paused it".
constexpr std::array<Row, 4> ASK_OUTCOME{{
    {"denied", "Quelt paused it and you said no"},
    {"allowed", "Quelt paused it and you let it run"},
    {"unanswered", "Quelt paused it and nobody answered, so it did not run"},
    {"let_run", "Quelt would have asked you, but let it run"},
}};
constexpr std::string_view PAUSED = "Quelt paused it";
constexpr std::string_view BLOCKED = "Quelt blocked it";
constexpr std::string_view TOLD = "Quelt let it run and told you";

// The past tense that usually opens a stop record's "what", to the verb that
// follows " tried to ".
constexpr std::array<Row, 24> TRIED{{
    {"ran", "run"},           {"wrote", "write"},         {"read", "read"},
    {"changed", "change"},    {"edited", "edit"},         {"opened", "open"},
    {"searched", "search"},   {"listed", "list"},         {"deleted", "delete"},
    {"removed", "remove"},    {"pushed", "push"},         {"approved", "approve"},
    {"merged", "merge"},      {"published", "publish"},   {"deployed", "deploy"},
    {"installed", "install"}, {"fetched", "fetch"},       {"created", "create"},
    {"committed", "commit"},  {"force-pushed", "force-push"}, {"posted", "post"},
    {"sent", "send"},         {"uploaded", "upload"},     {"used", "use"},
}};

constexpr std::size_t TRIED_WIDTH = 100;
constexpr std::size_t BY_WIDTH = 120;
constexpr std::size_t RULE_WIDTH = 80;
constexpr std::size_t CATEGORY_CUT = 40;
constexpr std::size_t NOTE_WIDTH = 160;

template <std::size_t N>
const std::string_view* find_row(const std::array<Row, N>& table, std::string_view key) {
    for (const Row& row : table)
        if (row.first == key) return &row.second;
    return nullptr;
}

using values::field;

// The text form of a member, the empty text when it is missing, empty, zero or false.
std::string word_of(const Json& stop, std::string_view key) { return values::text_or_empty(field(stop, key)); }

// The check of a category by name: its table phrase, else "the " and the
// category's words joined by hyphens and " check".
std::string check_phrase(const std::string& category) {
    std::string name = support::trim(category);
    if (std::optional<std::string_view> words = today::word_of(today::CHECK_WORDS, name)) return std::string(*words);
    std::string words = support::cut_code_points(support::trim(support::replace_all(category, "_", " ")), CATEGORY_CUT);
    return "the " + support::replace_all(support::trim(words), " ", "-") + " check";
}

// Who or what stopped it, before the "Quelt" test of the caller.
std::string reason_words(const Json& stop) {
    const Json& by = field(stop, "by");
    if (by.is_string() && !support::trim(by.get_ref<const std::string&>()).empty())
        return today::one_line(by, BY_WIDTH);
    std::string rule = today::one_line(field(stop, "rule"), RULE_WIDTH);
    std::size_t colon = rule.find(':');
    std::string kind = colon == std::string::npos ? rule : rule.substr(0, colon);
    std::string category = colon == std::string::npos ? "" : rule.substr(colon + 1);
    if (rule.starts_with("user:") || rule == "one of your rules") return "one of your rules";
    if ((kind == "mode" || kind == "llm") && !category.empty())
        return check_phrase(category);
    if (kind == "failsafe") return "Quelt's fail-safe";
    if (rule.empty() || rule == "a rule") return "";
    if (rule == "Quelt" || rule.starts_with("Quelt's")) return rule;
    return "your rule \"" + rule + "\"";
}

}  // namespace

std::string_view kind_name(StopKind kind) {
    switch (kind) {
        case StopKind::ask: return "ask";
        case StopKind::alert: return "alert";
        case StopKind::block: break;
    }
    return "block";
}

StopKind stop_kind(const Json& stop) {
    // A record that says what was decided is read by it first: an alert
    // beside a denial or an ask is only an addition.
    const std::string decision = word_of(stop, "decision");
    if (decision == "deny") return StopKind::block;
    if (decision == "ask") return StopKind::ask;
    std::string effect = word_of(stop, "effect");
    std::string answer = word_of(stop, "answer");
    if (effect == "alert" || answer == "notified") return StopKind::alert;
    if (effect == "ask" || find_row(ASK_OUTCOME, answer)) return StopKind::ask;
    return StopKind::block;
}

std::string tried(const Json& what) {
    std::string text = today::one_line(what, TRIED_WIDTH);
    std::size_t blank = text.find(' ');
    std::string head = blank == std::string::npos ? text : text.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : text.substr(blank + 1);
    if (const std::string_view* verb = find_row(TRIED, support::lower(head)))
        return rest.empty() ? std::string(*verb) : std::string(*verb) + " " + rest;
    if (!text.empty()) return "run " + text;
    return "do something";
}

std::string stop_outcome(const Json& stop) {
    switch (stop_kind(stop)) {
        case StopKind::ask:
            if (const std::string_view* outcome = find_row(ASK_OUTCOME, word_of(stop, "answer")))
                return std::string(*outcome);
            return std::string(PAUSED);
        case StopKind::alert: return std::string(TOLD);
        case StopKind::block: break;
    }
    return std::string(BLOCKED);
}

std::string stop_reason(const Json& stop) {
    std::string words = reason_words(stop);
    return words == "Quelt" ? "" : words;
}

std::string stop_sentence(const Json& stop, std::string_view who) {
    std::string reason = stop_reason(stop);
    std::string sentence = std::string(who) + " tried to " + tried(field(stop, "what")) + ". " + stop_outcome(stop);
    if (!reason.empty()) sentence += " (" + reason + ")";
    if (const Json& note = field(stop, "note"); note.is_string() && !note.get_ref<const std::string&>().empty())
        sentence += "; " + today::one_line(note, NOTE_WIDTH);
    return sentence + ".";
}

}  // namespace quelt_local::today_report
