// Prompt turns and topics: each prompt becomes a numbered turn with the flags
// it asks for and forbids, in a topic that a pause, a switch phrase, a branch
// change or a commit closes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "quelt_local/wire/events.h"
#include "quelt_local/wire/events_internal.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/text.h"
#include "support/word_list.h"

namespace quelt_local::events {

namespace {

using support::Json;

// The words of a continuation prompt beyond the filler words of a
// continuation (internal::is_filler), sorted.
constexpr std::array<std::string_view, 5> TURN_ONLY_FILLER = {"fix", "redo", "rerun", "test", "tests"};

// The most words a continuation prompt holds.
constexpr std::size_t TURN_CONTINUATION_MAX_WORDS = 6;

// A switch phrase at the start of a prompt (after white space), perhaps after
// one acknowledgement word and a run of white space or , . ! : -; all without
// regard to case.
constexpr std::string_view SWITCH_ACKNOWLEDGEMENTS[] = {"ok", "okay", "alright", "right", "so", "cool", "great", "thanks"};
// These count only after an acknowledgement word. They must stay ASCII, because after_separators
// looks up single bytes below 128.
constexpr std::string_view SWITCH_SEPARATORS = ",.!:-";
// The empty opening lets a kind word stand without an article, as in "another question". The
// others carry their own blank, so the kind starts right where the opening ends.
constexpr std::string_view SWITCH_OPENINGS[] = {"", "a ", "one "};
constexpr std::string_view SWITCH_KINDS[] = {"different", "another", "last", "other", "unrelated", "separate"};
constexpr std::string_view SWITCH_OBJECTS[] = {"thing", "task", "question", "one"};
// The comma in "also," is part of the phrase: "also, look at the logs" switches topic, while "also
// run the tests" carries on with the current one.
constexpr std::string_view SWITCH_PHRASES[] = {"also,",        "new task",     "switching to",   "switching gears",
                                               "switch gears", "something else", "moving on"};
// "next" as a phrase of its own: not followed by "." or a word character.
constexpr std::string_view SWITCH_NEXT = "next";

// The underscore is added to letters and digits so that an identifier such as next_id is not read
// as the word "next".
bool is_word_character(char32_t code_point) { return code_point == U'_' || support::is_alnum(code_point); }

// Whether a switch phrase starts at `at`.
bool switch_phrase_at(std::string_view text, std::size_t at) {
    // Three families are tried in turn: fixed phrases, "next" standing alone, and an optional
    // opening with a kind and an object.
    for (std::string_view phrase : SWITCH_PHRASES)
        if (support::caseless_phrase_at(text, at, phrase)) return true;
    if (const std::optional<std::size_t> end = support::caseless_phrase_at(text, at, SWITCH_NEXT)) {
        std::size_t position = *end;
        // The end of the text must be tested before decoding, since there is no character left to
        // read. A bare "next" is a switch.
        if (position == text.size()) return true;
        const char32_t after = support::decode_utf8(text, position);
        // "next: the parser" passes because a colon follows. "next.js" and "nextval" fail, and the
        // search goes on to the last family.
        if (after != U'.' && !is_word_character(after)) return true;
    }
    for (std::string_view opening : SWITCH_OPENINGS) {
        const std::optional<std::size_t> kind_at = support::caseless_phrase_at(text, at, opening);
        if (!kind_at) continue;
        for (std::string_view kind : SWITCH_KINDS) {
            const std::optional<std::size_t> kind_end = support::caseless_phrase_at(text, *kind_at, kind);
            // The length is checked before the byte is read. For "another question" the kind ends
            // at 7, the blank is at 7 and the object is looked for at 8; exactly one blank is
            // accepted.
            if (!kind_end || *kind_end >= text.size() || text[*kind_end] != ' ') continue;
            for (std::string_view object : SWITCH_OBJECTS)
                if (support::caseless_phrase_at(text, *kind_end + 1, object)) return true;
        }
    }
    return false;
}

// The end of the run of white space or switch separators at `at`.
std::size_t after_separators(std::string_view text, std::size_t at, bool with_punctuation) {
    // `next` runs ahead to decode a character and `at` follows only if it belongs to the run, so
    // the result is always at the start of a character or at the end of the text.
    while (at < text.size()) {
        std::size_t next = at;
        const char32_t c = support::decode_utf8(text, next);
        // The range test must precede the cast: code point 300 cut to one byte would be 44, a
        // comma, and would pass as a separator.
        const bool punctuation = c < 128 && SWITCH_SEPARATORS.find(static_cast<char>(c)) != std::string_view::npos;
        if (!support::is_white_space(c) && !(with_punctuation && punctuation)) break;
        at = next;
    }
    return at;
}

bool starts_with_switch(std::string_view text) {
    // Only white space may be skipped here, so leading punctuation prevents a match.
    const std::size_t start = after_separators(text, 0, false);
    if (switch_phrase_at(text, start)) return true;
    for (std::string_view word : SWITCH_ACKNOWLEDGEMENTS) {
        const std::optional<std::size_t> end = support::caseless_phrase_at(text, start, word);
        if (!end) continue;
        const std::size_t phrase = after_separators(text, *end, true);
        // At least one separator must follow the acknowledgement. In "okay, new task" the entry
        // "ok" matches first but is followed by "ay" and is refused; "okay" then ends at 4, the
        // separators end at 6 and "new task" is found there. It likewise keeps the "so" in "some"
        // from counting.
        if (phrase > *end && switch_phrase_at(text, phrase)) return true;
    }
    return false;
}

// Both callers have handled booleans, numbers and strings before they ask, so null is what the
// last line is for. The names are Python's, to suit the wording of the errors.
std::string_view type_name(const Json& value) {
    if (value.is_array()) return "list";
    if (value.is_object()) return "dict";
    return "NoneType";
}

// A JSON value read as Python's int() reads it; anything else is refused.
std::int64_t integer_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Values held as unsigned are tested before the signed branch can see them.
        // 9223372036854775808 is one above the largest signed value and would turn negative if it
        // were just cast.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw support::ValueError("integer " + std::to_string(number) + " is out of range");
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // Truncation goes towards zero, so 2.9 gives 2 and -2.9 gives -2.
        const double number = std::trunc(value.get<double>());
        // NaN and the infinities survive truncation and have no integer value, so they are refused
        // before the size test.
        if (!std::isfinite(number)) {
            throw support::ValueError("cannot convert float " + support::float_repr(value.get<double>()) +
                                      " to integer");
        }
        // Converting a double outside the target range is undefined behaviour in C++. The bound
        // lies a little below 2^63, about 9.223e18, so whatever passes fits.
        if (std::fabs(number) >= 9.2e18) throw support::ValueError("integer " + support::float_repr(number) + " is out of range");
        return static_cast<std::int64_t>(number);
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (std::optional<std::int64_t> number = support::python_int(text)) return *number;
        throw support::ValueError("invalid literal for int() with base 10: " + support::quoted(text));
    }
    throw support::ValueError("int() argument must be a string, a bytes-like object or a real number, not '" +
                              std::string(type_name(value)) + "'");
}

// A JSON value read as Python's float() reads it; anything else is refused.
double number_of(const Json& value) {
    // Strings are parsed and lists, objects and null are refused, as in integer_of, but no range
    // is imposed here.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (std::optional<double> number = support::python_float(text)) return *number;
        throw support::ValueError("could not convert string to float: " + support::quoted(text));
    }
    throw support::ValueError("float() argument must be a string or a real number, not '" +
                              std::string(type_name(value)) + "'");
}

// A member that is present and not null.
const Json* given(const Json* object, std::string_view key) {
    // Accepting a null object lets next_turn ask about a previous turn that may not exist; a
    // missing turn, a missing member and a null member all look the same to the caller.
    if (object == nullptr) return nullptr;
    const Json* member = support::find_member(*object, key);
    return member == nullptr || member->is_null() ? nullptr : member;
}

// A member's text when it is a non-empty string, else empty.
std::string text_of(const Json* object, std::string_view key) {
    const Json* member = given(object, key);
    return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// The turn flags among a member's list of texts, sorted (repeats kept).
std::vector<std::string> turn_flags_of(const Json* object, std::string_view key) {
    // A member that is missing or not a list gives no flags, and items that are not known turn
    // flags are dropped, so a stored turn cannot carry unknown names forward.
    std::vector<std::string> flags;
    const Json* member = given(object, key);
    if (member == nullptr || !member->is_array()) return flags;
    for (const Json& item : *member) {
        if (item.is_string() && is_turn_flag(item.get_ref<const std::string&>())) flags.push_back(item.get<std::string>());
    }
    // next_turn relies on this order, because std::unique removes only neighbouring repeats. It
    // also makes the joined text in turn_artifacts independent of the stored order.
    std::sort(flags.begin(), flags.end());
    return flags;
}

std::string joined(const std::vector<std::string>& items) { return support::join(items, ","); }

Json label_or_null(const std::optional<std::string>& label) { return label ? Json(*label) : Json(nullptr); }

}  // namespace

// Wider than is_continuation in its words, since "rerun tests please" passes here, but narrower on
// empty input: a prompt without words is not a continuation and inherits no flags.
bool is_turn_continuation(std::string_view prompt) {
    const std::vector<std::string> words = internal::stripped_words(prompt, TURN_CONTINUATION_MAX_WORDS);
    return !words.empty() && words.size() <= TURN_CONTINUATION_MAX_WORDS &&
           std::all_of(words.begin(), words.end(), [](const std::string& word) {
               return internal::is_filler(word) ||
                      std::binary_search(TURN_ONLY_FILLER.begin(), TURN_ONLY_FILLER.end(), word);
           });
}

bool opens_topic(std::string_view prompt) {
    try {
        const std::string text = support::make_valid_utf8(prompt);
        return starts_with_switch(text);
    } catch (const support::RegexLimitError&) {
        return false;
    }
}

// The new turn is built from the previous one: flags first, then whether a topic opens, then the
// topic's number and label. The result is meant to be passed back as `previous`, so the keys
// written at the end must match those read here. A stored topic or time that cannot be read as a
// number raises ValueError.
Json next_turn(const Json* previous, std::string_view prompt, std::int64_t count, double now,
               const std::optional<std::string>& branch, bool committed) {
    TurnFlags flags = turn_flags(prompt);
    // A bare "yes please" takes over what the last turn asked for. One flag of its own, asked or
    // forbidden, stops that, and the previous turn's "negated" list is not inherited.
    if (previous != nullptr && flags.asked.empty() && flags.forbidden.empty() && is_turn_continuation(prompt)) {
        flags.asked = turn_flags_of(previous, "tags");
        flags.asked.erase(std::unique(flags.asked.begin(), flags.asked.end()), flags.asked.end());
    }

    const Json* previous_topic = given(previous, "topic");
    const auto gap_passed = [&] {
        const Json* time = given(previous, "ts");
        // The comparison is strict, so a pause of exactly TOPIC_GAP_S stays in the topic. A
        // previous turn without a time never counts as a pause.
        return time != nullptr && now - number_of(*time) > TOPIC_GAP_S;
    };
    const auto branch_changed = [&] {
        const std::string previous_branch = text_of(previous, "branch");
        // Both branches must be known and non-empty; learning the branch for the first time, or
        // losing it, is not a change.
        return branch && !branch->empty() && !previous_branch.empty() && *branch != previous_branch;
    };
    // The null tests stand first on purpose: when the result is false, `previous_topic` is known
    // to be non-null and can be read below. The time is parsed only if no earlier condition has
    // settled the matter.
    const bool new_topic = previous == nullptr || previous_topic == nullptr || committed || opens_topic(prompt) ||
                           gap_passed() || branch_changed();

    std::int64_t topic = 1;
    std::optional<std::string> label;
    if (new_topic) {
        // Topic 3 is followed by 4; without an earlier topic the number stays at 1.
        if (previous_topic != nullptr) topic = integer_of(*previous_topic) + 1;
        label = turn_label(prompt);
    } else {
        topic = integer_of(*previous_topic);
        const std::string previous_label = text_of(previous, "topic_label");
        // A topic whose first prompt gave no label can still get one from a later prompt; once
        // set, the label is kept until the topic closes.
        label = previous_label.empty() ? turn_label(prompt) : std::optional<std::string>(previous_label);
    }

    Json turn = Json::object();
    // `count` is the number before this turn, so a count of 0 makes turn 1. turn_artifacts treats
    // turn 0 as no turn.
    turn["turn"] = count + 1;
    turn["ts"] = now;
    turn["tags"] = flags.asked;
    turn["negated"] = flags.forbidden;
    turn["topic"] = topic;
    turn["topic_label"] = label_or_null(label);
    turn["branch"] = branch ? Json(*branch) : Json(nullptr);
    return turn;
}

std::vector<std::string> turn_artifacts(const Json* turn) {
    const Json* number = given(turn, "turn");
    if (number == nullptr || !support::is_truthy(*number)) return {};
    const std::int64_t turn_number = integer_of(*number);
    // The test is repeated after conversion because a value such as 0.5 is not zero but becomes 0
    // as an integer.
    if (turn_number == 0) return {};
    // These three entries are present for every numbered turn; with no flags the last two end
    // right after "v1:".
    std::vector<std::string> artifacts{
        "turn:" + std::to_string(turn_number),
        "tscope:v1:" + joined(turn_flags_of(turn, "tags")),
        "tneg:v1:" + joined(turn_flags_of(turn, "negated")),
    };
    // The topic entry is optional: a missing, null or zero topic leaves it out and keeps the rest.
    if (const Json* topic = given(turn, "topic"); topic != nullptr && support::is_truthy(*topic)) {
        const std::int64_t topic_number = integer_of(*topic);
        if (topic_number != 0) artifacts.push_back("topic:" + std::to_string(topic_number));
    }
    return artifacts;
}

namespace internal {

// Switch phrases are matched by hand in this code, so there is no pattern to add; patterns() still
// calls this for each group alike.
void add_turn_patterns(std::vector<const support::Regex*>&) {}

// Gives other code the test without the UTF-8 repair that opens_topic does first, so the caller
// should pass valid text.
bool opens_with_switch_phrase(std::string_view text) { return starts_with_switch(text); }

}  // namespace internal

}  // namespace quelt_local::events
