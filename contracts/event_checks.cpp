/*
 * Holds three JSON values to fixed rules and throws support::ValueError at the first one broken.
 * The three check functions own the throwing and the messages, while the small predicates above
 * them only answer true or false. In a session state a null member counts as left out; in a rule
 * outcome all three members must be there and hold strings. The effect of an outcome is settled
 * before its answer, because it picks the list the answer is held against.
 */
#include "contracts/event_checks.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace contracts {

namespace {

bool contains(std::span<const std::string_view> words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A whole number of an integer kind (never a boolean, never a float).
bool is_integer(const support::Json& value) { return value.is_number_integer(); }

// Unsigned values are settled before the signed read, so a count above the int64 range is accepted
// without being converted.
bool is_non_negative_integer(const support::Json& value) {
    if (!is_integer(value)) return false;
    return value.is_number_unsigned() || value.get<std::int64_t>() >= 0;
}

// Compares in the type the number is stored in, so no value is squeezed into a type it does not
// fit. The port call with 0 and 65535 accepts 65535 and refuses 65536 and -1. `highest` must not
// be negative, as it is cast to unsigned.
bool is_integer_between(const support::Json& value, std::int64_t lowest, std::int64_t highest) {
    if (!is_integer(value)) return false;
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        // A negative `lowest` is never cast, since the cast would turn it into a huge bound.
        return (lowest <= 0 || number >= static_cast<std::uint64_t>(lowest)) &&
               number <= static_cast<std::uint64_t>(highest);
    }
    const std::int64_t number = value.get<std::int64_t>();
    return number >= lowest && number <= highest;
}

// A member that is present and not null.
const support::Json* present_member(const support::Json& object, std::string_view key) {
    const support::Json* member = support::find_member(object, key);
    return member != nullptr && !member->is_null() ? member : nullptr;
}

// The limit counts code points, not bytes. An empty string passes, so a caller that needs text
// tests for that itself, as check_rule_outcome does.
bool is_one_line_within(const support::Json& value, std::size_t limit) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    return support::code_point_length(text) <= limit && !support::holds_control_character(text);
}

bool is_time_zone_character(char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
           (character >= '0' && character <= '9') || character == '_' || character == '+' || character == '-';
}

// Unknown keys are turned away first, then both members are required: {"name": "vite", "port":
// 5173} passes, while the same entry without a port, or with a null one, does not.
bool is_running_entry(const support::Json& entry) {
    if (!entry.is_object()) return false;
    for (const auto& item : entry.items()) {
        if (item.key() != "name" && item.key() != "port") return false;
    }
    const support::Json* name = support::find_member(entry, "name");
    if (name == nullptr || !name->is_string() || !contains(DEV_TOOLS, name->get_ref<const std::string&>())) {
        return false;
    }
    const support::Json* port = support::find_member(entry, "port");
    return port != nullptr && is_integer_between(*port, 0, 65535);
}

}  // namespace

bool is_time_zone_name(std::string_view name) {
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) return false;
    // True while the group opened by the last slash is still empty. "America/New_York" ends with
    // it false; "Etc//UTC" stops at the second slash, and "Etc/" reaches the end with it still
    // true.
    bool after_slash = false;
    for (const char character : name) {
        if (character == '/') {
            if (after_slash) return false;  // empty group
            after_slash = true;
        } else if (is_time_zone_character(character)) {
            after_slash = false;
        } else {
            return false;
        }
    }
    return !after_slash;
}

std::span<const std::string_view> rule_answers_for(std::string_view effect) {
    for (const RuleAnswers& entry : RULE_ANSWERS_FOR) {
        if (entry.effect == effect) return entry.answers;
    }
    return {};
}

void check_session_state(const support::Json& state) {
    // Starts false for a value that is not an object, so the loop is skipped and both failures
    // share one message. An empty object passes, since no key is required.
    bool known_keys = state.is_object();
    if (known_keys) {
        for (const auto& item : state.items()) {
            if (!contains(SESSION_STATE_KEYS, item.key())) known_keys = false;
        }
    }
    if (!known_keys) {
        throw support::ValueError(
            "session_state must be an object with keys from ['branch', 'running', 'tz', 'uncommitted', 'unpushed']");
    }
    for (const std::string_view key : {std::string_view("uncommitted"), std::string_view("unpushed")}) {
        const support::Json* count = present_member(state, key);
        if (count != nullptr && !is_non_negative_integer(*count)) {
            throw support::ValueError("session_state." + std::string(key) + " must be a non-negative int");
        }
    }
    if (const support::Json* branch = present_member(state, "branch");
        branch != nullptr && !is_one_line_within(*branch, MAX_BRANCH)) {
        throw support::ValueError("session_state.branch must be one line of at most " + std::to_string(MAX_BRANCH) +
                                  " characters");
    }
    if (const support::Json* running = present_member(state, "running"); running != nullptr) {
        if (!running->is_array() || running->size() > MAX_RUNNING) {
            throw support::ValueError("session_state.running must be a list of at most " +
                                      std::to_string(MAX_RUNNING) + " tools");
        }
        for (const support::Json& entry : *running) {
            if (!is_running_entry(entry)) {
                throw support::ValueError(
                    "session_state.running holds {\"name\": <a known dev tool>, \"port\": int} only");
            }
        }
    }
    if (const support::Json* zone = present_member(state, "tz"); zone != nullptr) {
        if (!zone->is_string() || support::code_point_length(zone->get_ref<const std::string&>()) > MAX_TZ ||
            !is_time_zone_name(zone->get_ref<const std::string&>())) {
            throw support::ValueError("session_state.tz must be an IANA time zone name of at most " +
                                      std::to_string(MAX_TZ) + " characters");
        }
    }
}

void check_rule_outcome(const support::Json& outcome) {
    // Three members with all three names found leaves no room for an extra key. It also guarantees
    // that the lookups by key further down find their member, which a const object needs.
    bool exact_keys = outcome.is_object() && outcome.size() == 3;
    if (exact_keys) {
        for (const std::string_view key : {"rule", "effect", "answer"}) {
            if (support::find_member(outcome, key) == nullptr) exact_keys = false;
        }
    }
    if (!exact_keys) throw support::ValueError("rule_outcome must be an object with exactly rule, effect and answer");

    const support::Json& rule = outcome["rule"];
    if (!rule.is_string() || rule.get_ref<const std::string&>().empty() || !is_one_line_within(rule, MAX_RULE_NAME)) {
        throw support::ValueError("rule_outcome.rule must be one line of 1 to " + std::to_string(MAX_RULE_NAME) +
                                  " characters");
    }
    const support::Json& effect = outcome["effect"];
    if (!effect.is_string() || !contains(RULE_EFFECTS, effect.get_ref<const std::string&>())) {
        throw support::ValueError("rule_outcome.effect must be one of ['block', 'ask', 'alert']");
    }
    // The effect is in RULE_EFFECTS by now, and each of those has a row in RULE_ANSWERS_FOR, so
    // the list is not empty. Effect "ask" with answer "blocked" fails with the list ['allowed',
    // 'denied', 'unanswered'].
    const std::string& effect_text = effect.get_ref<const std::string&>();
    const std::span<const std::string_view> answers = rule_answers_for(effect_text);
    const support::Json& answer = outcome["answer"];
    if (!answer.is_string() || !contains(answers, answer.get_ref<const std::string&>())) {
        std::string listed;
        for (const std::string_view allowed : answers) {
            if (!listed.empty()) listed += ", ";
            listed += "'" + std::string(allowed) + "'";
        }
        throw support::ValueError("rule_outcome.answer for " + effect_text + " must be one of [" + listed + "]");
    }
}

void check_turn(const support::Json& turn) {
    // The first test covers 1 to INT64_MAX; the second also lets larger unsigned values through,
    // such as 9223372036854775808. Zero, a negative number, a float or a boolean fails both.
    if (!is_integer_between(turn, 1, INT64_MAX) && !(turn.is_number_unsigned() && turn.get<std::uint64_t>() >= 1)) {
        throw support::ValueError("turn must be an int >= 1");
    }
}

}  // namespace contracts
