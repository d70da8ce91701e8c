// The upload copies of action events, workflow records and alerts.

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "contracts/event.h"
#include "contracts/event_checks.h"
#include "quelt_local/base/redactor.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::redact {

namespace {

// Artifacts that the program writes itself and that pass unchanged ("task:"
// artifacts carry the user's words and are redacted).
constexpr std::array<std::string_view, 4> OWN_ARTIFACT_PREFIXES = {"objective:", "scope:v1:", "rev:", "parent:"};
// One character but three bytes in UTF-8; cut_for_upload counts it as one.
constexpr std::string_view ELLIPSIS = "\u2026";

template <typename Range>
bool contains(const Range& range, std::string_view value) {
    return std::find(range.begin(), range.end(), value) != range.end();
}

// An integer (never a boolean, never a float) of at least `least`.
bool is_integer_from(const support::Json& value, std::int64_t least) {
    if (!value.is_number_integer()) return false;
    // Unsigned numbers are compared as unsigned, since a value above 2**63-1 would not fit the
    // signed read below. A `least` of zero or less accepts them all and must not reach the cast,
    // which would turn -1 into a huge number.
    if (value.is_number_unsigned()) return least <= 0 || value.get<std::uint64_t>() >= static_cast<std::uint64_t>(least);
    return value.get<std::int64_t>() >= least;
}

bool is_port(const support::Json& value) {
    if (!value.is_number_integer()) return false;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 65535;
    const std::int64_t port = value.get<std::int64_t>();
    return port >= 0 && port <= 65535;
}

// Null when the member is absent or not a string. The pointer leads into `object` itself, so it
// must not be used once that member is overwritten or erased.
const std::string* string_member(const support::Json& object, std::string_view key) {
    const support::Json* member = support::find_member(object, key);
    return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

// The text cut to `limit` characters: its first limit - 1, without trailing white space, and "…".
std::string cut_for_upload(const std::string& text, std::size_t limit) {
    // With a limit of 5, a text of 5 characters stays whole and one of 6 keeps its first 4 plus
    // the ellipsis. Trimming can make the result shorter still. `limit` must be at least 1,
    // because limit - 1 is unsigned.
    if (support::code_point_length(text) <= limit) return text;
    return support::trim_end(support::cut_code_points(text, limit - 1)) + std::string(ELLIPSIS);
}

// "turn:" or "topic:" with 1 to 7 digits, or "tscope:v1:" or "tneg:v1:" with
// a comma-separated list of words of lower-case letters and "_" (the first may be empty).
bool is_turn_artifact(std::string_view artifact) {
    for (std::string_view prefix : {"turn:", "topic:"}) {
        if (!artifact.starts_with(prefix)) continue;
        std::size_t digits = 0;
        // decode_utf8 moves `position` on, so the loop header only counts characters. "turn:12"
        // gives 2; "turn:" gives 0 and is refused below.
        for (std::size_t position = prefix.size(); position < artifact.size(); ++digits) {
            if (!support::is_decimal(support::decode_utf8(artifact, position))) return false;
        }
        return digits >= 1 && digits <= 7;
    }
    for (std::string_view prefix : {"tscope:v1:", "tneg:v1:"}) {
        if (!artifact.starts_with(prefix)) continue;
        const std::vector<std::string> words = support::split(artifact.substr(prefix.size()), ",");
        for (std::size_t index = 0; index < words.size(); ++index) {
            // "tscope:v1:,read" passes with its empty first word, while "tscope:v1:read," fails on
            // the empty second one.
            if (index > 0 && words[index].empty()) return false;
            for (char c : words[index]) {
                if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
            }
        }
        return true;
    }
    return false;
}

// Decides what workflow() passes unredacted, so a new prefix belongs here only if its text never
// carries the user's words.
bool is_own_artifact(const support::Json& artifact) {
    if (!artifact.is_string()) return false;
    const std::string& text = artifact.get_ref<const std::string&>();
    for (std::string_view prefix : OWN_ARTIFACT_PREFIXES) {
        if (text.starts_with(prefix)) return true;
    }
    return is_turn_artifact(text);
}

}  // namespace

support::Json upload_flags(const support::Json& flags) {
    support::Json kept = support::Json::array();
    if (!flags.is_array()) return kept;
    std::set<std::string> seen;
    for (const support::Json& flag : flags) {
        // The limit counts kept flags, so unknown, repeated or non-string entries before a valid
        // one do not use up its place. The order of first appearance is kept.
        if (kept.size() >= contracts::MAX_FLAGS) break;
        if (!flag.is_string()) continue;
        const std::string& name = flag.get_ref<const std::string&>();
        if (contains(contracts::EVENT_FLAGS, name) && seen.insert(name).second) kept.push_back(name);
    }
    return kept;
}

// Starts from a full copy, so a field not named below goes out as it came; a new field with free
// text needs its own step here. Anything but an object gives an empty object.
support::Json Redactor::event(const support::Json& event) const {
    if (!event.is_object()) return support::Json::object();
    support::Json out = event;
    for (std::string_view field : {"resource", "principal_id", "action_summary", "outcome"}) {
        if (const std::string* value = string_member(out, field)) out[std::string(field)] = text(*value);
    }
    // Cutting comes after redaction: cutting first could leave part of a secret too short for its
    // pattern to match.
    for (const auto& [field, limit] : {std::pair<std::string_view, std::size_t>{"action_summary", contracts::MAX_SUMMARY},
                                       {"outcome", contracts::MAX_OUTCOME}}) {
        if (const std::string* value = string_member(out, field)) out[std::string(field)] = cut_for_upload(*value, limit);
    }
    // Each field present is cleaned; it is removed when nothing of it passes.
    const auto clean = [&out](std::string_view field, auto cleaned) {
        const support::Json* value = support::find_member(out, field);
        if (value == nullptr) return;
        // `value` points into `out`, so the cleaner must return a value of its own before the
        // member is replaced or erased.
        std::optional<support::Json> kept = cleaned(*value);
        if (kept) {
            out[std::string(field)] = std::move(*kept);
        } else {
            out.erase(std::string(field));
        }
    };
    clean("flags", [](const support::Json& flags) -> std::optional<support::Json> {
        support::Json kept = upload_flags(flags);
        return kept.empty() ? std::nullopt : std::optional(std::move(kept));
    });
    clean("session_state", [this](const support::Json& state) { return session_state(state); });
    // Turns count from 1; 0, negative numbers, booleans and floats such as 2.0 remove the field.
    clean("turn", [](const support::Json& turn) {
        return is_integer_from(turn, 1) ? std::optional(turn) : std::nullopt;
    });
    clean("rule_outcome", [this](const support::Json& outcome) { return rule_outcome(outcome); });
    return out;
}

// Built up from an empty object, unlike event(), so members not named here are never copied. A bad
// member is left out alone, and the state is dropped only when nothing remains.
std::optional<support::Json> Redactor::session_state(const support::Json& state) const {
    if (!state.is_object()) return std::nullopt;
    support::Json out = support::Json::object();
    for (std::string_view field : {"uncommitted", "unpushed"}) {
        const support::Json* count = support::find_member(state, field);
        if (count != nullptr && is_integer_from(*count, 0)) out[std::string(field)] = *count;
    }
    // A branch with a control character is left out whole rather than repaired. The others are
    // redacted before they are cut.
    if (const std::string* branch = string_member(state, "branch");
        branch != nullptr && !branch->empty() && !support::holds_control_character(*branch)) {
        out["branch"] = support::cut_code_points(text(*branch), contracts::MAX_BRANCH);
    }
    if (const support::Json* running = support::find_member(state, "running"); running != nullptr && running->is_array()) {
        support::Json kept = support::Json::array();
        for (const support::Json& entry : *running) {
            if (kept.size() >= contracts::MAX_RUNNING) break;
            const std::string* name = entry.is_object() ? string_member(entry, "name") : nullptr;
            const support::Json* port = entry.is_object() ? support::find_member(entry, "port") : nullptr;
            if (name == nullptr || !contains(contracts::DEV_TOOLS, *name) || port == nullptr || !is_port(*port)) continue;
            // A fresh object with just the name and port, so other members of the entry stay
            // behind.
            support::Json tool = support::Json::object();
            tool["name"] = *name;
            tool["port"] = *port;
            kept.push_back(std::move(tool));
        }
        if (!kept.empty()) out["running"] = std::move(kept);
    }
    if (const std::string* zone = string_member(state, "tz");
        zone != nullptr && zone->size() <= contracts::MAX_TZ && contracts::is_time_zone_name(*zone)) {
        out["tz"] = *zone;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// All or nothing: a missing member, an unknown effect or an empty cleaned name drops the whole
// outcome, which makes event() erase the field.
std::optional<support::Json> Redactor::rule_outcome(const support::Json& outcome) const {
    if (!outcome.is_object()) return std::nullopt;
    const std::string* effect = string_member(outcome, "effect");
    const std::string* answer = string_member(outcome, "answer");
    const std::string* rule = string_member(outcome, "rule");
    if (effect == nullptr || answer == nullptr || rule == nullptr) return std::nullopt;
    const auto row = std::find_if(contracts::RULE_ANSWERS_FOR.begin(), contracts::RULE_ANSWERS_FOR.end(),
                                  [effect](const contracts::RuleAnswers& answers) { return answers.effect == *effect; });
    // The answer must be listed for this very effect; one that belongs only to another effect is
    // refused.
    if (row == contracts::RULE_ANSWERS_FOR.end() || !contains(row->answers, *answer)) return std::nullopt;
    // Redaction sees the name as given. Control characters then become spaces, so that the split
    // and join below fold them with the white space around them: "a\n\tb" ends as "a b".
    std::u32string name = support::to_code_points(text(*rule));
    for (char32_t& c : name) {
        if (support::is_control_character(c)) c = U' ';
    }
    const std::string cleaned = support::cut_code_points(
        support::join(support::split_white_space(support::from_code_points(name)), " "), contracts::MAX_RULE_NAME);
    if (cleaned.empty()) return std::nullopt;
    support::Json out = support::Json::object();
    out["rule"] = cleaned;
    out["effect"] = *effect;
    out["answer"] = *answer;
    return out;
}

support::Json Redactor::workflow(const support::Json& workflow) const {
    if (!workflow.is_object()) return support::Json::object();
    support::Json out = workflow;
    // The list is rebuilt and always set, so a missing or malformed "artifacts" goes out as an
    // empty array.
    support::Json artifacts = support::Json::array();
    if (const support::Json* given = support::find_member(workflow, "artifacts"); given != nullptr && given->is_array()) {
        for (const support::Json& artifact : *given) {
            // An artifact that is not a string is never the program's own; it is turned into text
            // first, so redaction covers what it holds too.
            artifacts.push_back(is_own_artifact(artifact) ? artifact : support::Json(text(support::python_str(artifact))));
        }
    }
    out["artifacts"] = std::move(artifacts);
    if (const std::string* task = string_member(out, "task_id")) out["task_id"] = text(*task);
    return out;
}

// Only "resource" is redacted, and only when it is a string; the other members are copied
// unchanged.
support::Json Redactor::alert(const support::Json& alert) const {
    if (!alert.is_object()) return support::Json::object();
    support::Json out = alert;
    if (const std::string* resource = string_member(out, "resource")) out["resource"] = text(*resource);
    return out;
}

}  // namespace quelt_local::redact
