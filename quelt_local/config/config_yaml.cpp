// The YAML reader and writer of the settings file, on LibYAML's event parser and
// emitter. Plain scalars are typed by the YAML 1.1 rules (yes/no/on/off are
// booleans, octal, binary, hexadecimal and sexagesimal integers, floats need a
// dot, ~ and null are null, dates are timestamps); only the standard tags are
// accepted. The writer quotes every string that would read back as something
// else, so what it writes always reads back to the same values.

#include <yaml.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <memory>

#include "quelt_local/base/records.h"
#include "quelt_local/config/config.h"
#include "quelt_local/config/settings_text.h"

namespace quelt_local::config {

namespace {

// LibYAML expands the !! shorthand to this prefix, so !!int arrives here as the prefix followed by
// "int".
constexpr std::string_view TAG_PREFIX = "tag:yaml.org,2002:";
// Bounds the nesting in both Reader and LayoutReader, whose node methods call themselves once per
// level, so that a text of thousands of opening brackets cannot use up the stack. The root has
// depth 0, so a node at depth 512 passes and one at 513 fails.
constexpr int MAX_DEPTH = 512;
// Most values one document may expand to, aliases counted at their full size (a
// guard against documents that multiply themselves through nested aliases).
constexpr std::size_t MAX_VALUES = 100000;

// ---- Plain scalar typing (YAML 1.1) -------------------------------------------------------

enum class Resolved { Null, Bool, Int, Float, Timestamp, Merge, ValueTag, String };

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An empty text passes. is_int relies on that for a single digit such as 7, where nothing is left
// after the first character; callers that need at least one character check the length first.
bool all_of(std::string_view text, bool (*test)(char)) {
    for (char c : text) {
        if (!test(c)) return false;
    }
    return true;
}

// Underscores separate digits, as in 1_000. These tests let them through, and without_underscores
// drops them before a number is computed.
bool digit_or_underscore(char c) { return is_digit(c) || c == '_'; }
bool octal_or_underscore(char c) { return is_octal(c) || c == '_'; }
bool binary_or_underscore(char c) { return c == '0' || c == '1' || c == '_'; }
bool hex_or_underscore(char c) { return is_hex(c) || c == '_'; }

// Removes one sign at most, so --5 keeps a minus and then fails the digit tests.
std::string_view without_sign(std::string_view text) {
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    return text;
}

// (?::[0-5]?[0-9])+ covering all of `text`.
bool is_sexagesimal_tail(std::string_view text) {
    // Without this, a plain run of digits would count as sexagesimal, since is_sexagesimal passes
    // whatever follows the digits.
    if (text.empty()) return false;
    while (!text.empty()) {
        if (text[0] != ':') return false;
        text.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < text.size() && digits < 2 && is_digit(text[digits])) ++digits;
        if (digits == 0) return false;
        // A two-digit group must stay below 60, while a single digit may be anything: :59 and :7
        // pass, :75 fails. A third digit, as in :300, fails on the next round because it is not a
        // colon.
        if (digits == 2 && text[0] > '5') return false;
        text.remove_prefix(digits);
    }
    return true;
}

// [1-9][0-9_]* followed by a sexagesimal tail.
bool is_sexagesimal(std::string_view text) {
    if (text.empty() || text[0] < '1' || text[0] > '9') return false;
    // For 190:20:30 this run takes 190 and leaves :20:30 for the tail test.
    std::size_t end = 1;
    while (end < text.size() && digit_or_underscore(text[end])) ++end;
    return is_sexagesimal_tail(text.substr(end));
}

// Tests the form only; the size of the number is dealt with in construct_int. The prefixes are
// tried before the leading zero, because 0b and 0x would otherwise be read as faulty octal.
bool is_int(std::string_view text) {
    std::string_view body = without_sign(text);
    if (body.empty()) return false;
    // Underscores alone after the prefix, as in 0b_, pass this test; construct_int then refuses
    // them because no digit remains.
    if (body.size() > 2 && body.substr(0, 2) == "0b") return all_of(body.substr(2), binary_or_underscore);
    if (body.size() > 2 && body.substr(0, 2) == "0x") return all_of(body.substr(2), hex_or_underscore);
    if (body == "0") return true;
    // A leading zero means octal, so 0755 is an integer, while 08 is none and ends up as a string.
    if (body[0] == '0') return body.size() > 1 && all_of(body.substr(1), octal_or_underscore);
    if (body[0] >= '1' && body[0] <= '9') {
        if (all_of(body.substr(1), digit_or_underscore)) return true;
        return is_sexagesimal(body);
    }
    return false;
}

// [eE][-+][0-9]+
bool is_exponent(std::string_view text) {
    // The sign is required: 1.5e+3 is a float, but 1.5e3 is left as a string.
    return text.size() >= 3 && (text[0] == 'e' || text[0] == 'E') && (text[1] == '-' || text[1] == '+') &&
           all_of(text.substr(2), is_digit);
}

// Every accepted form contains a point, so 12 and 1e+16 are not floats here. That also keeps this
// test disjoint from is_int, which accepts no text with a point.
bool is_float(std::string_view text) {
    if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
    std::string_view body = without_sign(text);
    if (body == ".inf" || body == ".Inf" || body == ".INF") return true;
    // Equal sizes mean that no sign was removed. A signed text such as +.5 skips this branch and
    // fails the digit test below, so it stays a string.
    if (!body.empty() && body[0] == '.' && body.size() == text.size()) {
        // \.[0-9_]+(?:[eE][-+][0-9]+)?  (no sign allowed here)
        std::size_t end = 1;
        while (end < body.size() && digit_or_underscore(body[end])) ++end;
        if (end == 1) return false;
        return end == body.size() || is_exponent(body.substr(end));
    }
    if (body.empty() || !is_digit(body[0])) return false;
    std::size_t end = 1;
    while (end < body.size() && digit_or_underscore(body[end])) ++end;
    std::string_view rest = body.substr(end);
    // The fraction may be empty, so "1." is a float as well.
    if (!rest.empty() && rest[0] == '.') {
        std::size_t fraction = 1;
        while (fraction < rest.size() && digit_or_underscore(rest[fraction])) ++fraction;
        return fraction == rest.size() || is_exponent(rest.substr(fraction));
    }
    // [0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*
    std::size_t point = rest.find('.');
    // Handles the sexagesimal float, for example 190:20:30.15: the part before the point, :20:30,
    // must be a valid tail, and the digits after it are free. No exponent is allowed in this form.
    if (point == std::string_view::npos || !is_sexagesimal_tail(rest.substr(0, point))) return false;
    return all_of(rest.substr(point + 1), digit_or_underscore);
}

// Tests only the shape of the text, not the calendar: 2024-13-45 passes. The date-only form needs
// two digits for month and day, while the form with a time accepts one, so 2024-1-5 alone is a
// string and 2024-1-5 7:00:00 is a timestamp.
bool is_timestamp(std::string_view text) {
    // Checks the bounds itself, so callers may ask about positions at or past the end of the text
    // and get false.
    auto digits = [&](std::size_t at, std::size_t count) {
        if (at + count > text.size()) return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!is_digit(text[at + i])) return false;
        }
        return true;
    };
    if (text.size() == 10 && digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-' && digits(8, 2)) {
        return true;
    }
    // YYYY-M?M-D?D(T|t|[ \t]+)H?H:MM:SS(.fraction)?([ \t]*(Z|[-+]H?H(:MM)?))?
    std::size_t i = 0;
    // Moves i past one or two digits, taking the second when there is one. On failure i stays
    // where it was, and the callers give up at once.
    auto one_or_two = [&]() {
        if (!digits(i, 1)) return false;
        ++i;
        if (digits(i, 1)) ++i;
        return true;
    };
    if (!digits(0, 4) || text.size() < 5 || text[4] != '-') return false;
    i = 5;
    if (!one_or_two() || i >= text.size() || text[i] != '-') return false;
    ++i;
    if (!one_or_two()) return false;
    if (i < text.size() && (text[i] == 'T' || text[i] == 't')) {
        ++i;
    } else {
        // Without a T, at least one blank must part the date from the time; this also refuses a
        // date that ends here.
        std::size_t blanks = i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == blanks) return false;
    }
    if (!one_or_two() || i >= text.size() || text[i] != ':' || !digits(i + 1, 2)) return false;
    i += 3;
    if (i >= text.size() || text[i] != ':' || !digits(i + 1, 2)) return false;
    i += 3;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
    }
    // The zone is optional. Past this point something follows the seconds, so blanks with no zone
    // after them are refused.
    if (i == text.size()) return true;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == 'Z') return i + 1 == text.size();
    if (i >= text.size() || (text[i] != '-' && text[i] != '+')) return false;
    ++i;
    if (!one_or_two()) return false;
    if (i == text.size()) return true;
    // The minutes of the offset must be two digits and end the text: +5 and +05:30 pass, +05:3
    // does not.
    return text[i] == ':' && digits(i + 1, 2) && i + 3 == text.size();
}

// Decides the type of an unquoted, untagged scalar. The writer asks the same function whether a
// string may go out unquoted, so a change to these rules changes both what is read and what gets
// quotes.
Resolved resolve_plain(std::string_view text) {
    static constexpr std::string_view BOOLS[] = {"yes", "Yes", "YES", "no",    "No",    "NO",
                                                 "true", "True", "TRUE", "false", "False", "FALSE",
                                                 "on",  "On",  "ON",  "off",   "Off",   "OFF"};
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return Resolved::Null;
    // The spellings are matched exactly: yEs and y are strings.
    for (std::string_view word : BOOLS) {
        if (text == word) return Resolved::Bool;
    }
    if (is_float(text)) return Resolved::Float;
    if (is_int(text)) return Resolved::Int;
    if (text == "<<") return Resolved::Merge;
    if (is_timestamp(text)) return Resolved::Timestamp;
    if (text == "=") return Resolved::ValueTag;
    return Resolved::String;
}

// ---- Constructing scalars ---------------------------------------------------------------

[[noreturn]] void fail_reading(const std::string& description) { throw ConfigError(description); }

std::string without_underscores(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '_') out += c;
    }
    return out;
}

// Expects text that is_int accepted, which both callers ensure: the binary, hexadecimal and octal
// branches turn characters into digits without checking them. Underscores and the sign go first,
// then the prefix, a colon or a leading zero selects the base. The untouched source is stored with
// the result, so that a value beyond the range can still be printed in full.
Value construct_int(std::string_view source) {
    std::string text = without_underscores(source);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.erase(0, 1);
    }
    // Accumulated as a magnitude, clamped to the 64-bit range on overflow.
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    unsigned long long magnitude = 0;
    bool clamped = false;
    auto add = [&](unsigned long long base, unsigned long long digit) {
        if (clamped) return;
        // The test comes before the multiplication, which could otherwise wrap around. With
        // 922337203685477580 gathered and limit 9223372036854775807, a further 7 gives the bound
        // 922337203685477580 and is taken, while an 8 gives 922337203685477579 and clamps. Once
        // clamped, later digits are ignored.
        if (magnitude > (limit - digit) / base) {
            clamped = true;
            magnitude = limit;
            return;
        }
        magnitude = magnitude * base + digit;
    };
    auto digit_value = [](char c) -> unsigned long long {
        if (is_digit(c)) return static_cast<unsigned long long>(c - '0');
        // Setting the 0x20 bit turns a capital into its small letter, so F and f both give 15.
        return static_cast<unsigned long long>((c | 0x20) - 'a' + 10);
    };
    if (text == "0") {
        magnitude = 0;
    } else if (text.rfind("0b", 0) == 0 || text.rfind("0x", 0) == 0) {
        unsigned long long base = text[1] == 'b' ? 2 : 16;
        if (text.size() == 2) fail_reading("invalid integer " + records::repr_text(source));
        for (char c : text.substr(2)) add(base, digit_value(c));
    } else if (text.find(':') != std::string::npos) {
        // Base 60, worked from the right: 1:30:15 gives 15 + 30 * 60 + 1 * 3600 = 5415.
        unsigned long long base = 1;
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            std::size_t colon = text.find(':', start);
            // On the last part colon is npos, and the huge count that results makes substr run to
            // the end of the text.
            parts.push_back(text.substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        // Sum of part * 60^position, from the last part.
        long double total = 0;
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            total += std::strtoull(part->c_str(), nullptr, 10) * static_cast<long double>(base);
            base *= 60;
        }
        if (total > static_cast<long double>(limit)) {
            clamped = true;
            magnitude = limit;
        } else {
            magnitude = static_cast<unsigned long long>(total);
        }
    } else if (!text.empty() && text[0] == '0') {
        // The leading zero is skipped as a marker: 0755 gives 7 * 64 + 5 * 8 + 5 = 493.
        for (char c : text.substr(1)) add(8, digit_value(c));
    } else {
        if (text.empty()) fail_reading("invalid integer " + records::repr_text(source));
        for (char c : text) {
            if (!is_digit(c)) fail_reading("invalid integer " + records::repr_text(source));
            add(10, digit_value(c));
        }
    }
    // The magnitude 2^63 does not fit a signed 64-bit integer, so it cannot be cast and then
    // negated like the others; it maps straight to the minimum.
    std::int64_t value = negative ? (magnitude == 9223372036854775808ULL ? INT64_MIN
                                                                         : -static_cast<std::int64_t>(magnitude))
                                  : static_cast<std::int64_t>(magnitude);
    return Value::integer(value, std::string(source), clamped);
}

// Unlike construct_int, this is also called with text that no test has accepted, namely for an
// explicit float tag. Lowering the letters first lets one comparison cover .inf, .Inf and .INF.
// The sign is taken off and multiplied back in, so that a sexagesimal value is negated as a whole.
Value construct_float(std::string_view source) {
    std::string text;
    for (char c : without_underscores(source)) text += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    double sign = 1.0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        if (text[0] == '-') sign = -1.0;
        text.erase(0, 1);
    }
    if (text == ".inf") return Value::floating(sign * HUGE_VAL, std::string(source));
    if (text == ".nan") return Value::floating(std::nan(""), std::string(source));
    if (text.find(':') != std::string::npos) {
        std::vector<double> parts;
        std::size_t start = 0;
        while (true) {
            std::size_t colon = text.find(':', start);
            parts.push_back(std::strtod(text.substr(start, colon - start).c_str(), nullptr));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        double total = 0, base = 1;
        // For 190:20:30.15 the sum is 30.15 + 20 * 60 + 190 * 3600 = 685230.15.
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            total += *part * base;
            base *= 60;
        }
        return Value::floating(sign * total, std::string(source));
    }
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so its end must be the end of the text;
    // otherwise 1.5abc under a float tag would pass as 1.5. A text without a point, such as 12, is
    // accepted here when tagged.
    if (text.empty() || end != text.c_str() + text.size()) fail_reading("invalid float " + records::repr_text(source));
    return Value::floating(sign * value, std::string(source));
}

// Ignores case altogether, which matters for tagged text: !!bool yEs is true, although
// resolve_plain takes a bare yEs for a string.
Value construct_bool(std::string_view text) {
    std::string lowered;
    for (char c : text) lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    if (lowered == "yes" || lowered == "true" || lowered == "on") return Value::boolean(true);
    if (lowered == "no" || lowered == "false" || lowered == "off") return Value::boolean(false);
    fail_reading("invalid boolean " + records::repr_text(text));
}

Value construct_resolved(Resolved kind, std::string_view text) {
    switch (kind) {
        case Resolved::Null: return Value::null();
        case Resolved::Bool: return construct_bool(text);
        case Resolved::Int: return construct_int(text);
        case Resolved::Float: return construct_float(text);
        case Resolved::Timestamp: return Value::timestamp(std::string(text));
        // A bare = is refused, while a quoted one does not come through here and is an ordinary
        // string.
        case Resolved::ValueTag:
            fail_reading("could not determine a constructor for the tag 'tag:yaml.org,2002:value'");
        // A plain << becomes the string "<<". The mapping method recognises merge keys from the
        // event itself, so nothing is lost here.
        case Resolved::Merge:
        case Resolved::String: break;
    }
    return Value::string(std::string(text));
}

// ---- The reader ----------------------------------------------------------------------------

// LibYAML's event parser over one text, and its current event.
class EventReader {
public:
    // LibYAML keeps a pointer to the text and does not copy it, so the text must outlive the
    // reader.
    explicit EventReader(std::string_view text) {
        if (!yaml_parser_initialize(&parser_)) fail_reading("out of memory");
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~EventReader() {
        if (has_event_) yaml_event_delete(&event_);
        yaml_parser_delete(&parser_);
    }
    // The parser and the event own memory that the destructor frees, so a copy would free it
    // twice.
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

protected:
    // LibYAML counts lines and columns from 0; messages count from 1.
    static std::string mark(const yaml_mark_t& at) {
        return " (line " + std::to_string(at.line + 1) + ", column " + std::to_string(at.column + 1) + ")";
    }

    // Makes the next event current; a text the parser refuses fails with the place it names.
    void next() {
        // Deleting the event frees its strings. Whatever a caller still needs from it, such as an
        // anchor, a tag or a mark, has to be copied before this call. The flag is cleared at once
        // so that the destructor does not delete the same event again when parsing fails below.
        if (has_event_) {
            yaml_event_delete(&event_);
            has_event_ = false;
        }
        if (!yaml_parser_parse(&parser_, &event_)) {
            std::string description;
            // The context says what the parser was working on and the problem what stopped it.
            // Either may be missing, so both are tested before use.
            if (parser_.context) description = std::string(parser_.context) + mark(parser_.context_mark) + ": ";
            description += parser_.problem ? parser_.problem : "syntax error";
            if (parser_.problem) description += mark(parser_.problem_mark);
            fail_reading(description);
        }
        has_event_ = true;
    }

    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool has_event_ = false;
};

class Reader : EventReader {
public:
    explicit Reader(std::string_view text) : EventReader(text) {}

    // Walks the fixed frame of events: stream start, document start, root node, document end,
    // stream end. A text with no document gives null. The root is built before a second document
    // can be noticed, and in that case the whole text is refused.
    Value document() {
        expect(YAML_STREAM_START_EVENT);
        next();
        if (event_.type == YAML_STREAM_END_EVENT) return Value::null();
        expect(YAML_DOCUMENT_START_EVENT);
        next();
        Value root = node(0);
        next();
        expect(YAML_DOCUMENT_END_EVENT);
        next();
        if (event_.type != YAML_STREAM_END_EVENT) {
            fail_reading("expected a single document in the stream, but found another document" + mark(event_.start_mark));
        }
        return root;
    }

private:

    void expect(yaml_event_type_t type) {
        // Fetches the first event when none has been read yet, which is how document() gets
        // started.
        if (!has_event_) next();
        if (event_.type != type) fail_reading("unexpected YAML event");
    }

    static std::string text_of(const yaml_char_t* text) {
        return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
    }

    // A finished node kept under its anchor. The value is a full copy, so each alias yields an
    // independent value and the tree holds no shared parts.
    struct Anchored {
        Value value;
        std::size_t values = 0;  // how many values it expands to
    };

    // Runs before a value is built or copied, so the limit stops an alias before its copy is made.
    void count(std::size_t values) {
        produced_ += values;
        if (produced_ > MAX_VALUES) fail_reading("the document expands to too many values" + mark(event_.start_mark));
    }

    // Builds the node that starts at the current event; leaves its last event current.
    Value node(int depth) {
        if (depth > MAX_DEPTH) fail_reading("the document is nested too deeply" + mark(event_.start_mark));
        switch (event_.type) {
            case YAML_ALIAS_EVENT: {
                // Anchors are stored when their node is complete, so an alias inside the node it
                // names finds nothing under that name and is refused, unless an earlier node used
                // the same anchor. This keeps values from containing themselves.
                auto found = anchors_.find(text_of(event_.data.alias.anchor));
                if (found == anchors_.end()) {
                    fail_reading("found undefined alias " + records::repr_text(text_of(event_.data.alias.anchor)) +
                           mark(event_.start_mark));
                }
                // An alias costs as much as the node it repeats. If &a names a list of 3 scalars,
                // it counts as 4 values, and ten aliases to it add 40.
                count(found->second.values);
                return found->second.value;
            }
            case YAML_SCALAR_EVENT: {
                count(1);
                Value value = scalar();
                if (event_.data.scalar.anchor) anchors_[text_of(event_.data.scalar.anchor)] = {value, 1};
                return value;
            }
            case YAML_SEQUENCE_START_EVENT: {
                // Taken before the list counts itself, so the difference at the end covers the
                // list and everything in it, with nested aliases at full size.
                std::size_t before = produced_;
                count(1);
                // Copied now, because reading the first item frees the start event that holds the
                // anchor.
                std::string anchor = text_of(event_.data.sequence_start.anchor);
                check_collection_tag(event_.data.sequence_start.tag, "seq");
                Value list = Value::list();
                while (true) {
                    next();
                    if (event_.type == YAML_SEQUENCE_END_EVENT) break;
                    list.push_back(node(depth + 1));
                }
                if (!anchor.empty()) anchors_[anchor] = {list, produced_ - before};
                return list;
            }
            case YAML_MAPPING_START_EVENT: {
                std::size_t before = produced_;
                count(1);
                std::string anchor = text_of(event_.data.mapping_start.anchor);
                check_collection_tag(event_.data.mapping_start.tag, "map");
                Value map = mapping(depth);
                if (!anchor.empty()) anchors_[anchor] = {map, produced_ - before};
                return map;
            }
            default: fail_reading("unexpected YAML event" + mark(event_.start_mark));
        }
    }

    void check_collection_tag(const yaml_char_t* tag, std::string_view kind) {
        std::string name = text_of(tag);
        // No tag, the bare ! and the standard tag for this kind of collection all mean the
        // default; anything else, !!set included, is refused.
        if (name.empty() || name == "!" || name == std::string(TAG_PREFIX) + std::string(kind)) return;
        fail_reading("could not determine a constructor for the tag " + records::repr_text(name) + mark(event_.start_mark));
    }

    // Gathers the entries into two lists first, because a merge key may stand anywhere in the
    // mapping and the mapping's own entries must still win.
    Value mapping(int depth) {
        std::vector<std::pair<Value, Value>> merged;
        std::vector<std::pair<Value, Value>> own;
        while (true) {
            next();
            if (event_.type == YAML_MAPPING_END_EVENT) break;
            // Has to be decided while the key's event is current. An untagged plain << merges; a
            // quoted "<<" is an ordinary key.
            bool merge_key = event_.type == YAML_SCALAR_EVENT && !event_.data.scalar.tag &&
                             event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                             text_of(event_.data.scalar.value) == "<<";
            // The mark is copied for later messages, since reading the value replaces the event.
            yaml_mark_t key_mark = event_.start_mark;
            Value key = node(depth + 1);
            if (key.is_list() || key.is_map()) fail_reading("found unhashable key" + mark(key_mark));
            next();
            Value item = node(depth + 1);
            if (!merge_key) {
                own.emplace_back(std::move(key), std::move(item));
                continue;
            }
            // Merge keys: a mapping, or a list of mappings where earlier ones win.
            if (item.is_map()) {
                for (std::size_t i = 0; i < item.size(); ++i) merged.emplace_back(item.key_at(i), item.value_at(i));
            } else if (item.is_list()) {
                // Walked backwards because set lets the last write win: for [{a: 1}, {a: 2}] the 2
                // is written first and then replaced by 1.
                for (auto part = item.items().rbegin(); part != item.items().rend(); ++part) {
                    if (!part->is_map()) fail_reading("expected a mapping for merging" + mark(key_mark));
                    for (std::size_t i = 0; i < part->size(); ++i) merged.emplace_back(part->key_at(i), part->value_at(i));
                }
            } else {
                fail_reading("expected a mapping or list of mappings for merging" + mark(key_mark));
            }
        }
        Value map = Value::map();
        // Merged entries go in first and the mapping's own then replace them in place. Merging {a:
        // 1, b: 2} into a mapping that has b: 3 gives {a: 1, b: 3}. A key repeated among the own
        // entries keeps its first place and takes its last value.
        for (auto& [key, item] : merged) map.set(std::move(key), std::move(item));
        for (auto& [key, item] : own) map.set(std::move(key), std::move(item));
        return map;
    }

    Value scalar() {
        const auto& data = event_.data.scalar;
        // Built from the length, so a zero character inside a quoted scalar does not cut the text
        // short.
        std::string text(reinterpret_cast<const char*>(data.value), data.length);
        std::string tag = text_of(data.tag);
        if (tag.empty()) {
            // Quoted and block scalars are strings whatever they contain, so "12" in quotes is not
            // a number.
            if (data.style != YAML_PLAIN_SCALAR_STYLE) return Value::string(std::move(text));
            Value value = construct_resolved(resolve_plain(text), text);
            return value;
        }
        if (tag == "!") return Value::string(std::move(text));
        if (tag.rfind(TAG_PREFIX, 0) == 0) {
            std::string_view kind = std::string_view(tag).substr(TAG_PREFIX.size());
            if (kind == "str") return Value::string(std::move(text));
            if (kind == "null") return Value::null();
            if (kind == "bool") return construct_bool(text);
            if (kind == "int") {
                // construct_int does not check the digits of each base itself, so tagged text
                // needs the test that resolve_plain has already made for plain text.
                if (!is_int(text)) fail_reading("invalid integer " + records::repr_text(text) + mark(event_.start_mark));
                return construct_int(text);
            }
            if (kind == "float") return construct_float(text);
            if (kind == "timestamp") return Value::timestamp(std::move(text));
        }
        fail_reading("could not determine a constructor for the tag " + records::repr_text(tag) + mark(event_.start_mark));
    }

    std::map<std::string, Anchored> anchors_;
    std::size_t produced_ = 0;
};

// ---- The writer ------------------------------------------------------------------------------

int append_output(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

class Writer {
public:
    // The emitter stores the address of out_, so a Writer has to stay where it was made, and
    // copying is ruled out. With unicode output off, characters outside ASCII are written as
    // escapes in double quotes.
    Writer() {
        if (!yaml_emitter_initialize(&emitter_)) throw std::bad_alloc();
        yaml_emitter_set_output(&emitter_, append_output, &out_);
        yaml_emitter_set_encoding(&emitter_, YAML_UTF8_ENCODING);
        yaml_emitter_set_unicode(&emitter_, 0);
        yaml_emitter_set_indent(&emitter_, 2);
        yaml_emitter_set_width(&emitter_, 80);
        yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
    }
    ~Writer() { yaml_emitter_delete(&emitter_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Good for one call per Writer, since it closes the stream at the end. The document markers
    // are implicit, so no --- line is asked for.
    std::string document(const Value& root) {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        emit(event);
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        emit(event);
        node(root);
        yaml_document_end_event_initialize(&event, 1);
        emit(event);
        yaml_stream_end_event_initialize(&event);
        emit(event);
        // The emitter collects output in its own buffer; the flush hands over the rest before out_
        // is returned.
        yaml_emitter_flush(&emitter_);
        return out_;
    }

private:
    // LibYAML takes over the event and frees it whether or not it succeeds, so nothing is deleted
    // here and callers may reuse their variable for the next event.
    void emit(yaml_event_t& event) {
        if (!yaml_emitter_emit(&emitter_, &event)) {
            throw std::runtime_error(std::string("YAML writer: ") +
                                     (emitter_.problem ? emitter_.problem : "cannot write"));
        }
    }

    // The first flag says whether the text may stand without quotes; the second, fixed at 1, lets
    // the quoted form go without a tag. The style is left to LibYAML, which also quotes text that
    // its syntax does not allow plain.
    void scalar(const std::string& text, bool plain_implicit) {
        yaml_event_t event;
        yaml_scalar_event_initialize(&event, nullptr, nullptr,
                                     reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                     static_cast<int>(text.size()), plain_implicit ? 1 : 0, 1,
                                     YAML_ANY_SCALAR_STYLE);
        emit(event);
    }

    static std::string float_text(double value) {
        if (std::isnan(value)) return ".nan";
        if (std::isinf(value)) return value < 0 ? "-.inf" : ".inf";
        std::string text = records::repr_float(value);
        // is_float demands a point, so 1e+16 would read back as a string; it is turned into
        // 1.0e+16.
        if (text.find('.') == std::string::npos) {
            std::size_t e = text.find('e');
            if (e != std::string::npos) text.insert(e, ".0");
        }
        return text;
    }

    void node(const Value& value) {
        yaml_event_t event;
        switch (value.kind()) {
            case Value::Kind::Null: scalar("null", true); return;
            case Value::Kind::Bool: scalar(value.as_bool() ? "true" : "false", true); return;
            // The literal form keeps all the digits of an integer beyond the 64-bit range, so such
            // a number is written as it was read and not at its clamped end.
            case Value::Kind::Int: scalar(value.literal(), true); return;
            case Value::Kind::Float: scalar(float_text(value.as_float()), true); return;
            case Value::Kind::Timestamp: scalar(value.as_string(), resolve_plain(value.as_string()) == Resolved::Timestamp); return;
            // The string yes resolves to a boolean and "<<" to a merge key, so both get quotes,
            // while a text that resolves to a string may stay plain.
            case Value::Kind::String: scalar(value.as_string(), resolve_plain(value.as_string()) == Resolved::String); return;
            case Value::Kind::List:
                yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
                emit(event);
                for (const Value& item : value.items()) node(item);
                yaml_sequence_end_event_initialize(&event);
                emit(event);
                return;
            case Value::Kind::Map:
                yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
                emit(event);
                // LibYAML expects keys and values in turn as separate nodes, so each key must be
                // followed at once by its own value.
                for (std::size_t i = 0; i < value.size(); ++i) {
                    node(value.key_at(i));
                    node(value.value_at(i));
                }
                yaml_mapping_end_event_initialize(&event);
                emit(event);
                return;
        }
    }

    yaml_emitter_t emitter_{};
    std::string out_;
};

// ---- Where things stand in the text -----------------------------------------------------

// Reads the places of the nodes of one document. The parser counts positions
// in characters; they are turned into byte offsets here.
class LayoutReader : EventReader {
public:
    explicit LayoutReader(std::string_view text) : EventReader(text), text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) skipped_ = 3;  // the parser does not count a byte-order mark
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so any other byte starts one. For
        // "é: 1" the starts are 0, 2, 3 and 4, and the colon, character 1, is found at byte 2.
        for (std::size_t at = skipped_; at < text_.size(); ++at) {
            if ((static_cast<unsigned char>(text_[at]) & 0xC0) != 0x80) starts_.push_back(at);
        }
        // The extra entry lets a mark just past the last character map to the end of the text.
        starts_.push_back(text_.size());
    }

    // Good for one call, as the layout is moved out. A text without a document leaves the root
    // unset, which line_of and repeated_keys test for. Reading stops after the root node, so
    // anything behind it is not examined here.
    TextLayout read() {
        next();  // stream start
        next();
        if (event_.type == YAML_STREAM_END_EVENT) return std::move(layout_);
        next();  // past the document start
        layout_.root = node(0);
        return std::move(layout_);
    }

private:
    std::size_t byte_at(const yaml_mark_t& mark) const {
        return mark.index < starts_.size() ? starts_[mark.index] : text_.size();
    }

    // The node at the current event; leaves the event after it current.
    std::size_t node(int depth) {
        if (depth > MAX_DEPTH) fail_reading("the document is nested too deeply");
        // The node is reached by its index throughout, because the nested calls add to the same
        // vector and may move it, which would leave a reference dangling. Parents come before
        // their children in the vector.
        const std::size_t index = layout_.nodes.size();
        layout_.nodes.emplace_back();
        layout_.nodes[index].begin = byte_at(event_.start_mark);
        switch (event_.type) {
            case YAML_SCALAR_EVENT:
            case YAML_ALIAS_EVENT:
                layout_.nodes[index].kind =
                    event_.type == YAML_SCALAR_EVENT ? TextNode::Kind::Scalar : TextNode::Kind::Alias;
                layout_.nodes[index].end = byte_at(event_.end_mark);
                next();
                return index;
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                // Kind, style and closing type are taken from the start event before next() frees
                // it.
                const bool mapping = event_.type == YAML_MAPPING_START_EVENT;
                layout_.nodes[index].kind = mapping ? TextNode::Kind::Mapping : TextNode::Kind::Sequence;
                layout_.nodes[index].block = mapping ? event_.data.mapping_start.style == YAML_BLOCK_MAPPING_STYLE
                                                     : event_.data.sequence_start.style == YAML_BLOCK_SEQUENCE_STYLE;
                const yaml_event_type_t closing = mapping ? YAML_MAPPING_END_EVENT : YAML_SEQUENCE_END_EVENT;
                next();
                std::size_t content_end = layout_.nodes[index].begin;
                // A nested call moves past its own closing event, so the first closing event of
                // this type seen here belongs to this node.
                while (event_.type != closing) {
                    if (mapping) {
                        const std::size_t key_begin = byte_at(event_.start_mark);
                        // Stays empty for a key that is an alias or a collection; repeated_keys
                        // leaves such entries out. The text is the raw scalar, with no typing
                        // applied.
                        std::string key;
                        if (event_.type == YAML_SCALAR_EVENT)
                            key.assign(reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length);
                        node(depth + 1);  // the key's own node, not kept apart
                        // Keys, key starts and children each grow by one per entry, so one index
                        // fits all three.
                        layout_.nodes[index].keys.push_back(std::move(key));
                        layout_.nodes[index].key_begins.push_back(key_begin);
                    }
                    const std::size_t child = node(depth + 1);
                    content_end = std::max(content_end, layout_.nodes[child].end);
                    layout_.nodes[index].children.push_back(child);
                }
                // A block collection ends with its last entry; a flow one at its bracket.
                layout_.nodes[index].end = layout_.nodes[index].block ? content_end : byte_at(event_.end_mark);
                next();
                return index;
            }
            default: fail_reading("unexpected YAML event");
        }
    }

    std::string_view text_;
    std::size_t skipped_ = 0;
    std::vector<std::size_t> starts_;  // the byte at which each character starts
    TextLayout layout_;
};

}  // namespace

Value parse_yaml(std::string_view text) { return Reader(text).document(); }

// The layout stores offsets, not text, so it must be used with the same text it was made from.
TextLayout text_layout(std::string_view text) { return LayoutReader(text).read(); }

// Follows a path such as servers[1].port one step at a time: the key servers, the item 1, then the
// key port. Lines count from 1, and 0 means that the path does not lead anywhere in this text. An
// empty path gives the line where the root starts. Aliases are not followed, so a path that
// continues below one gives 0.
std::size_t line_of(std::string_view text, const TextLayout& layout, std::string_view key_path) {
    if (!layout.root) return 0;
    std::size_t node = *layout.root;
    std::size_t at = layout.nodes[node].begin;
    std::string_view rest = key_path;
    while (!rest.empty()) {
        const TextNode& here = layout.nodes[node];
        if (rest.front() == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string_view::npos || here.kind != TextNode::Kind::Sequence) return 0;
            const std::size_t index = std::strtoull(std::string(rest.substr(1, close - 1)).c_str(), nullptr, 10);
            if (index >= here.children.size()) return 0;
            node = here.children[index];
            at = layout.nodes[node].begin;
            rest.remove_prefix(close + 1);
            continue;
        }
        // The dot parts a key from what came before it. The first key of a path has none, so its
        // absence is accepted.
        if (rest.front() == '.') rest.remove_prefix(1);
        const std::size_t cut = rest.find_first_of(".[");
        // With no further separator cut is npos, and the key is all that remains.
        const std::string_view key = rest.substr(0, cut);
        if (here.kind != TextNode::Kind::Mapping) return 0;
        std::optional<std::size_t> found;
        for (std::size_t entry = 0; entry < here.keys.size(); ++entry)
            if (here.keys[entry] == key) found = entry;  // the last one holds the value
        if (!found) return 0;
        node = here.children[*found];
        // The key's place is used, not the value's, since a value may start on a later line. The
        // reference here still means the mapping, although node already names the child.
        at = here.key_begins[*found];
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
    }
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
}

// Finds keys written more than once in the same mapping, which a parsed Value can no longer show
// because set keeps a single entry. Keys are compared by their text.
std::vector<RepeatedKey> repeated_keys(std::string_view text, const TextLayout& layout) {
    std::vector<RepeatedKey> found;
    if (!layout.root) return found;
    std::vector<std::size_t> line_ends;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
        line_ends.push_back(at);
    const auto line_at = [&](std::size_t at) {
        return static_cast<std::size_t>(std::lower_bound(line_ends.begin(), line_ends.end(), at) - line_ends.begin()) +
               1;
    };
    // Depth first, with each node's key path; the layout's nesting is bounded by the reader.
    std::vector<std::pair<std::size_t, std::string>> pending{{*layout.root, ""}};
    while (!pending.empty()) {
        // Moved out before the pop, because the entry is gone afterwards and the additions below
        // may shift the whole vector.
        auto [index, path] = std::move(pending.back());
        pending.pop_back();
        const TextNode& here = layout.nodes[index];
        if (here.kind == TextNode::Kind::Sequence) {
            for (std::size_t item = 0; item < here.children.size(); ++item)
                pending.emplace_back(here.children[item], path + "[" + std::to_string(item) + "]");
            continue;
        }
        if (here.kind != TextNode::Kind::Mapping) continue;
        // The views point into the layout's own key strings, which outlive this map.
        std::map<std::string_view, std::vector<std::size_t>> places;
        for (std::size_t entry = 0; entry < here.keys.size(); ++entry) {
            const std::string child_path = path.empty() ? here.keys[entry] : path + "." + here.keys[entry];
            // Every entry is visited, repeated ones too, so duplicates nested under an overridden
            // key are found as well.
            pending.emplace_back(here.children[entry], child_path);
            if (!here.keys[entry].empty()) places[here.keys[entry]].push_back(entry);
        }
        for (const auto& [key, entries] : places) {
            if (entries.size() < 2) continue;
            RepeatedKey repeated{path.empty() ? std::string(key) : path + "." + std::string(key), {}};
            for (std::size_t entry : entries) repeated.lines.push_back(line_at(here.key_begins[entry]));
            found.push_back(std::move(repeated));
        }
    }
    // The stack takes the last child first, so the results come out of text order. Sorting by the
    // line lists puts the earliest first occurrence in front.
    std::sort(found.begin(), found.end(),
              [](const RepeatedKey& left, const RepeatedKey& right) { return left.lines < right.lines; });
    return found;
}

// A new Writer for each call, because a finished stream cannot take another document.
std::string emit_yaml(const Value& value) { return Writer().document(value); }

}  // namespace quelt_local::config
