/*
 * Converts JSON text to Json values and back in the manner of Python's json module, and offers
 * helpers that look up members, walk strings and compare values. Reader is a recursive descent
 * parser whose methods pass one moving pointer along and leave by a thrown JsonError at the first
 * mistake. Writer walks a value recursively and appends to one string. Both bound their nesting
 * depth, since each level costs stack space. Parsing and the string walk also pass through
 * checkpoint at regular intervals, so a caller's time budget can take effect in the middle of a
 * large value.
 */
#include "support/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/deadline.h"
#include "support/text.h"

namespace support {
namespace {

// Takes the place of a surrogate without a partner, which UTF-8 can't encode.
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr char HEX_DIGITS[] = "0123456789abcdef";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- Reader -----------------------------------------------------------------------

// Objects with more members than this get a hash index for duplicate keys, so
// a huge object costs linear time.
constexpr std::size_t INDEXED_OBJECT_SIZE = 16;
// Values read between two safe points of a time budget (a power of two).
constexpr std::size_t VALUES_PER_SAFE_POINT = 4096;

// Keeps pointers into the caller's text, which must outlive the reader. The methods for values,
// objects, arrays, strings and numbers start with `position_` on their first character and leave
// it just past their last one; the caller then deals with white space and delimiters. `position_`
// must not be read at `end_`, hence the tests before each access. After a throw the reader is not
// used again.
class Reader {
public:
    Reader(std::string_view text, const JsonParseOptions& options)
        : begin_(text.data()), position_(text.data()), end_(text.data() + text.size()), options_(options) {}

    Json read_document() {
        // One mark was skipped already; Python refuses the text that still begins with one.
        if (std::string_view(position_, static_cast<std::size_t>(end_ - position_)).starts_with(BYTE_ORDER_MARK)) {
            fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", position_);
        }
        skip_white_space();
        Json value = read_value();
        skip_white_space();
        if (position_ != end_) fail("Extra data", position_);
        return value;
    }

private:
    const char* begin_;
    const char* position_;
    const char* end_;
    JsonParseOptions options_;
    // Arrays and objects now open. enter raises it and each normal exit, including the early ones
    // for empty containers, must lower it, or siblings would count as nesting.
    std::size_t depth_ = 0;
    std::size_t values_ = 0;  // values read so far, for the safe points

    // Python's message layout; positions count code points, as Python's str does.
    [[noreturn]] void fail(const char* message, const char* at) const {
        std::size_t line = 1;
        std::size_t character = 0;
        std::size_t line_start = 0;
        for (const char* cursor = begin_; cursor < at; ++cursor) {
            const auto byte = static_cast<unsigned char>(*cursor);
            if ((byte & 0xC0) == 0x80) continue;
            ++character;
            if (byte == '\n') {
                ++line;
                line_start = character;
            }
        }
        throw JsonError(std::string(message) + ": line " + std::to_string(line) + " column " +
                        std::to_string(character - line_start + 1) + " (char " + std::to_string(character) + ")");
    }

    void skip_white_space() {
        while (position_ != end_ &&
               (*position_ == ' ' || *position_ == '\t' || *position_ == '\n' || *position_ == '\r')) {
            ++position_;
        }
    }

    bool next_is(char c) const { return position_ != end_ && *position_ == c; }

    bool consume_word(std::string_view word) {
        // The length is compared first so that the view below can't reach past the end.
        // `position_` moves only on a full match. What follows the word is not examined here: in
        // "nullx" the "x" is left for the caller, which refuses it as extra data or a missing
        // delimiter.
        if (static_cast<std::size_t>(end_ - position_) < word.size()) return false;
        if (std::string_view(position_, word.size()) != word) return false;
        position_ += word.size();
        return true;
    }

    void enter(const char* at) {
        // Bounds the recursion through read_value, and with it the call stack. The count is raised
        // before the test, so exactly MAX_JSON_DEPTH nested containers are accepted and the next
        // one fails.
        if (++depth_ > MAX_JSON_DEPTH) {
            fail(("Nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels").c_str(), at);
        }
    }

    Json read_value() {
        // A safe point of the caller's time budget every few thousand values.
        if ((++values_ & (VALUES_PER_SAFE_POINT - 1)) == 0) checkpoint();
        if (position_ == end_) fail("Expecting value", position_);
        const char* start = position_;
        switch (*position_) {
            case '"':
                return Json(read_string());
            case '{':
                return read_object();
            case '[':
                return read_array();
            case 'n':
                if (consume_word("null")) return Json(nullptr);
                break;
            case 't':
                if (consume_word("true")) return Json(true);
                break;
            case 'f':
                if (consume_word("false")) return Json(false);
                break;
            case 'N':
                // Python's bare words for non-finite numbers are accepted unless exact numbers are
                // asked for; then they fall through to the common error below.
                if (!options_.exact_numbers && consume_word("NaN")) {
                    return Json(std::numeric_limits<double>::quiet_NaN());
                }
                break;
            case 'I':
                if (!options_.exact_numbers && consume_word("Infinity")) {
                    return Json(std::numeric_limits<double>::infinity());
                }
                break;
            case '-':
                // read_number looks at the character after the sign without testing for the end,
                // so a digit must be known to be there.
                if (position_ + 1 != end_ && is_digit(position_[1])) return read_number();
                if (!options_.exact_numbers && consume_word("-Infinity")) {
                    return Json(-std::numeric_limits<double>::infinity());
                }
                break;
            default:
                if (is_digit(*position_)) return read_number();
                break;
        }
        fail("Expecting value", start);
    }

    Json read_object() {
        enter(position_);
        ++position_;
        Json result = Json::object();
        auto& members = result.get_ref<Json::object_t&>();
        // Maps each key to its place in `members`. It stays empty, and costs no hashing, until
        // add_member finds the object grown to INDEXED_OBJECT_SIZE.
        std::unordered_map<std::string, std::size_t> index;
        skip_white_space();
        if (next_is('}')) {
            ++position_;
            --depth_;
            return result;
        }
        while (true) {
            // This also catches a comma before the closing brace: in {"a":1,} the loop comes back
            // here and finds "}" instead of a quote.
            if (!next_is('"')) fail("Expecting property name enclosed in double quotes", position_);
            std::string key = read_string();
            skip_white_space();
            if (!next_is(':')) fail("Expecting ':' delimiter", position_);
            ++position_;
            skip_white_space();
            Json value = read_value();
            add_member(members, index, std::move(key), std::move(value));
            skip_white_space();
            if (next_is('}')) {
                ++position_;
                break;
            }
            if (!next_is(',')) fail("Expecting ',' delimiter", position_);
            ++position_;
            skip_white_space();
        }
        --depth_;
        return result;
    }

    // A repeated key keeps its first place and takes the new value (a Python dict).
    static void add_member(Json::object_t& members, std::unordered_map<std::string, std::size_t>& index,
                           std::string&& key, Json&& value) {
        // A scan is cheap while the object is small. When a key arrives with 16 members present,
        // the index is built from those 16, and from then on each new key is entered as it comes.
        // Members are only appended or given a new value in place, so a recorded position stays
        // right.
        if (members.size() < INDEXED_OBJECT_SIZE) {
            for (auto& member : members) {
                if (member.first == key) {
                    member.second = std::move(value);
                    return;
                }
            }
        } else {
            if (index.empty()) {
                for (std::size_t position = 0; position < members.size(); ++position) {
                    index.emplace((members.begin() + static_cast<std::ptrdiff_t>(position))->first, position);
                }
            }
            // Looks up and inserts in one step. A new key is entered with the position that the
            // append below will give it; a known key leaves the index unchanged and yields its old
            // position. The index takes its own copy because `key` is moved from afterwards.
            auto [found, inserted] = index.emplace(key, members.size());
            if (!inserted) {
                (members.begin() + static_cast<std::ptrdiff_t>(found->second))->second = std::move(value);
                return;
            }
        }
        members.emplace_back(std::move(key), std::move(value));
    }

    Json read_array() {
        enter(position_);
        ++position_;
        Json result = Json::array();
        auto& items = result.get_ref<Json::array_t&>();
        skip_white_space();
        if (next_is(']')) {
            ++position_;
            --depth_;
            return result;
        }
        while (true) {
            // The element is read without a look for "]", so a comma before the closing bracket,
            // as in [1,], fails inside read_value with "Expecting value".
            items.push_back(read_value());
            skip_white_space();
            if (next_is(']')) {
                ++position_;
                break;
            }
            if (!next_is(',')) fail("Expecting ',' delimiter", position_);
            ++position_;
            skip_white_space();
        }
        --depth_;
        return result;
    }

    // Four hex digits after "\u" at `position_` (which points at the 'u').
    char32_t read_hex_escape() {
        const char* u_at = position_;
        // The "u" and its four digits take five bytes, and all must be present before the loop
        // indexes them.
        if (end_ - position_ < 5) fail("Invalid \\uXXXX escape", u_at);
        char32_t value = 0;
        for (int index = 1; index <= 4; ++index) {
            const int digit = hex_value(position_[index]);
            if (digit < 0) fail("Invalid \\uXXXX escape", u_at);
            // Each digit shifts the earlier ones up by four bits: "00e9" ends as 0xE9.
            value = (value << 4) | static_cast<char32_t>(digit);
        }
        position_ += 5;
        return value;
    }

    // Whether the eight bytes at `at` are all printable ASCII other than '"' and '\\'.
    static bool plain_block(const char* at) {
        // Tests eight bytes with a few integer operations. A zero byte minus one becomes 0xFF, so
        // its top bit appears where it was clear before; XOR with a repeated quote or backslash
        // turns just the matching bytes into zero. Subtracting 0x20 finds control characters the
        // same way: 0x1F gives 0xFF, a space gives 0. A borrow can also mark the neighbour of a
        // matching byte, but only when there is a match, so the combined answer is exact. 0x7F
        // passes, as it does in read_string's slower path.
        constexpr std::uint64_t ONES = 0x0101010101010101ULL;
        constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
        std::uint64_t block;
        // Copying avoids the alignment that a direct 64-bit load would need. Byte order doesn't
        // matter because the same test applies to all eight bytes.
        std::memcpy(&block, at, sizeof block);
        const auto has_zero_byte = [](std::uint64_t value) { return ((value - ONES) & ~value & HIGH) != 0; };
        const bool below_space = ((block - ONES * 0x20) & ~block & HIGH) != 0;
        return (block & HIGH) == 0 && !below_space && !has_zero_byte(block ^ (ONES * '"')) &&
               !has_zero_byte(block ^ (ONES * '\\'));
    }

    std::string read_string() {
        const char* opening = position_;
        ++position_;
        std::string out;
        // First byte not yet copied to `out`. Ordinary bytes are only stepped over and then copied
        // in one piece when a quote or a backslash ends the run.
        const char* run = position_;
        while (true) {
            // Eight plain bytes at a time (no quote, backslash, control or non-ASCII byte):
            // a long text is mostly such bytes.
            while (end_ - position_ >= 8 && plain_block(position_)) position_ += 8;
            if (position_ == end_) fail("Unterminated string starting at", opening);
            const auto byte = static_cast<unsigned char>(*position_);
            if (byte == '"') {
                out.append(run, position_);
                ++position_;
                return out;
            }
            if (byte == '\\') {
                // The pending run must be appended before read_escape adds its character, or the
                // two would change places. The run then restarts behind the escape, whose source
                // bytes must not be copied.
                out.append(run, position_);
                read_escape(out, opening);
                run = position_;
            } else if (byte < 0x20) {
                fail("Invalid control character at", position_);
            } else if (byte < 0x80) {
                ++position_;
            } else {
                char32_t code_point = 0;
                const std::size_t length =
                    utf8_sequence(std::string_view(position_, static_cast<std::size_t>(end_ - position_)), 0, code_point);
                // A well-formed sequence stays in the run and is copied unchanged; an ill-formed
                // one is an error here, although append_string replaces such bytes when writing.
                if (length == 0) fail("Invalid UTF-8 at", position_);
                position_ += length;
            }
        }
    }

    // `position_` points at the backslash.
    void read_escape(std::string& out, const char* opening) {
        const char* backslash = position_;
        ++position_;
        if (position_ == end_) fail("Unterminated string starting at", opening);
        const char kind = *position_;
        if (kind != 'u') {
            char replacement = 0;
            switch (kind) {
                case '"': replacement = '"'; break;
                case '\\': replacement = '\\'; break;
                case '/': replacement = '/'; break;
                case 'b': replacement = '\b'; break;
                case 'f': replacement = '\f'; break;
                case 'n': replacement = '\n'; break;
                case 'r': replacement = '\r'; break;
                case 't': replacement = '\t'; break;
                default: fail("Invalid \\escape", backslash);
            }
            out.push_back(replacement);
            ++position_;
            return;
        }
        char32_t code_point = read_hex_escape();
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            // A high surrogate pairs with an immediately following low one;
            // anything else leaves it alone.
            if (end_ - position_ >= 2 && position_[0] == '\\' && position_[1] == 'u') {
                const char* second = position_;
                // Steps onto the "u", where read_hex_escape expects to start. If its four digits
                // are malformed the whole parse fails, even though the first surrogate could have
                // stood alone.
                ++position_;
                const char32_t low = read_hex_escape();
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    position_ = second;
                }
            }
        }
        // Catches a high surrogate left without a partner as well as a low one that comes first.
        if (code_point >= 0xD800 && code_point <= 0xDFFF) code_point = REPLACEMENT_CHARACTER;
        append_utf8(out, code_point);
    }

    // Python's number grammar: -?(0|[1-9]\d*)(\.\d+)?([eE][-+]?\d+)?
    Json read_number() {
        const char* start = position_;
        if (*position_ == '-') ++position_;
        // A leading zero ends the integer part. "012" is read as 0, and the remaining "12" makes
        // the caller fail on extra data or a missing delimiter.
        if (*position_ == '0') {
            ++position_;
        } else {
            while (position_ != end_ && is_digit(*position_)) ++position_;
        }
        bool is_float = false;
        // The point belongs to the number only with a digit behind it; "1." is read as 1 and the
        // point is left for the caller to refuse.
        if (end_ - position_ >= 2 && position_[0] == '.' && is_digit(position_[1])) {
            position_ += 2;
            while (position_ != end_ && is_digit(*position_)) ++position_;
            is_float = true;
        }
        if (position_ != end_ && (*position_ == 'e' || *position_ == 'E')) {
            // The exponent is tried with a separate pointer, and `position_` follows only once a
            // digit is found. "1e+" is thus read as 1, with "e+" left over.
            const char* cursor = position_ + 1;
            if (cursor != end_ && (*cursor == '+' || *cursor == '-')) ++cursor;
            if (cursor != end_ && is_digit(*cursor)) {
                while (cursor != end_ && is_digit(*cursor)) ++cursor;
                position_ = cursor;
                is_float = true;
            }
        }
        if (!is_float) {
            // Signed is tried first, so the unsigned type appears only for values above INT64_MAX.
            // 18446744073709551615 fails as signed and fits as unsigned; one more fits neither and
            // goes on to the floating-point path, or fails when exact numbers are asked for.
            std::int64_t signed_value = 0;
            auto [signed_end, signed_error] = std::from_chars(start, position_, signed_value);
            if (signed_error == std::errc() && signed_end == position_) return Json(signed_value);
            if (*start != '-') {
                std::uint64_t unsigned_value = 0;
                auto [unsigned_end, unsigned_error] = std::from_chars(start, position_, unsigned_value);
                if (unsigned_error == std::errc() && unsigned_end == position_) return Json(unsigned_value);
            }
            // Beyond 64 bits: the nearest float (Python would keep it exact).
            if (options_.exact_numbers) fail("Integer does not fit in 64 bits", start);
        }
        const double value = read_double(start, position_);
        // Only a literal that is too large is refused. One that is too small, such as 1e-400,
        // still passes as 0.0.
        if (options_.exact_numbers && std::isinf(value)) fail("Number out of range", start);
        return Json(value);
    }

    static double read_double(const char* start, const char* end) {
        double value = 0.0;
        auto [parsed_end, error] = std::from_chars(start, end, value);
        // std::from_chars reports the same error for a literal that is too large and one that is
        // too small, and leaves `value` unchanged, so the text itself has to tell which it was.
        if (error == std::errc() && parsed_end == end) return value;
        return out_of_range_double(start, end);
    }

    // A literal outside the double range: an infinity when too large, a zero
    // when too small, as Python's float() answers.
    static double out_of_range_double(const char* start, const char* end) {
        const bool negative = *start == '-';
        const char* cursor = negative ? start + 1 : start;
        long long magnitude = 0;  // decimal position of the first non-zero digit
        bool seen_non_zero = false;
        long long integer_digits = 0;
        long long fraction_zeros = 0;
        bool in_fraction = false;
        for (; cursor != end && *cursor != 'e' && *cursor != 'E'; ++cursor) {
            if (*cursor == '.') {
                in_fraction = true;
                continue;
            }
            if (!in_fraction) {
                if (seen_non_zero || *cursor != '0') {
                    seen_non_zero = true;
                    ++integer_digits;
                }
            } else if (!seen_non_zero) {
                if (*cursor == '0') {
                    ++fraction_zeros;
                } else {
                    seen_non_zero = true;
                }
            }
        }
        const double zero = negative ? -0.0 : 0.0;
        if (!seen_non_zero) return zero;
        // With this the literal equals 0.d1d2... times ten to the power `magnitude` + `exponent`.
        // 123e400 gives 3 + 400, an infinity; 0.001e-400 gives -2 - 400, a zero. The sign of the
        // sum is enough, because only literals far outside the range come here.
        magnitude = integer_digits > 0 ? integer_digits : -fraction_zeros;
        long long exponent = 0;
        if (cursor != end) {
            ++cursor;
            bool exponent_negative = false;
            // Notes a minus and steps over either sign in one go. read_number took in an exponent
            // only with digits, so there is a character to look at.
            if (*cursor == '+' || *cursor == '-') exponent_negative = *cursor++ == '-';
            for (; cursor != end; ++cursor) {
                // The cap keeps an absurdly long exponent from overflowing the integer, while
                // leaving it large enough to settle the sign of the sum below.
                exponent = std::min<long long>(exponent * 10 + (*cursor - '0'), 1'000'000'000);
            }
            if (exponent_negative) exponent = -exponent;
        }
        if (magnitude + exponent > 0) {
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        }
        return zero;
    }
};

// ---- Writer -----------------------------------------------------------------------

void append_unicode_escape(std::string& out, char32_t unit) {
    char escape[6] = {'\\', 'u', HEX_DIGITS[(unit >> 12) & 0xF], HEX_DIGITS[(unit >> 8) & 0xF],
                      HEX_DIGITS[(unit >> 4) & 0xF], HEX_DIGITS[unit & 0xF]};
    out.append(escape, sizeof escape);
}

// The short escapes Python writes; 0 for the others.
char short_escape(unsigned char byte) {
    switch (byte) {
        case '"': return '"';
        case '\\': return '\\';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        default: return 0;
    }
}

// Bytes from `run` up to `position` are pending and go out unchanged in one piece. Whatever needs
// another form first flushes them, then writes its replacement and restarts the run behind the
// source bytes.
void append_string(std::string& out, std::string_view text, bool ensure_ascii) {
    out.push_back('"');
    const auto* position = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = position + text.size();
    const auto* run = position;
    auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(position - run)); };
    while (position != end) {
        const unsigned char byte = *position;
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            ++position;
            continue;
        }
        if (byte == 0x7F && !ensure_ascii) {
            ++position;
            continue;
        }
        if (byte < 0x80) {
            flush();
            if (const char escape = short_escape(byte)) {
                out.push_back('\\');
                out.push_back(escape);
            } else {
                append_unicode_escape(out, byte);
            }
            run = ++position;
            continue;
        }
        char32_t code_point = 0;
        std::size_t length = utf8_sequence(
            text, static_cast<std::size_t>(position - reinterpret_cast<const unsigned char*>(text.data())), code_point);
        // Well-formed non-ASCII text needs no change when ASCII output is not asked for, so it
        // simply stays in the run.
        if (length != 0 && !ensure_ascii) {
            position += length;
            continue;
        }
        flush();
        if (length == 0) {
            // One U+FFFD per ill-formed part, as the text layer reads it.
            std::size_t offset = static_cast<std::size_t>(position - reinterpret_cast<const unsigned char*>(text.data()));
            const std::size_t before = offset;
            // decode_utf8 moves `offset` past the ill-formed part. The distance becomes `length`,
            // so that `position` skips just the bytes this character replaces.
            code_point = decode_utf8(text, offset);
            length = offset - before;
        }
        if (!ensure_ascii) {
            append_utf8(out, code_point);
        } else if (code_point < 0x10000) {
            append_unicode_escape(out, code_point);
        } else {
            const char32_t offset = code_point - 0x10000;
            append_unicode_escape(out, 0xD800 + (offset >> 10));
            append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
        }
        position += length;
        run = position;
    }
    flush();
    out.push_back('"');
}

void append_float(std::string& out, double value, bool allow_nan) {
    if (!std::isfinite(value)) {
        if (!allow_nan) throw JsonError("Out of range float values are not JSON compliant");
        // These are the bare words Reader accepts when exact numbers are not asked for, so such
        // output can be read back.
        out += std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    out += float_repr(value);
}

// Holds references to the output string and the options, so both must outlive it. The nesting
// level is not stored but passed along as `depth`, the number of containers around the value being
// written. If a write throws, the output string keeps the part already appended.
class Writer {
public:
    Writer(std::string& out, const JsonDumpOptions& options) : out_(out), options_(options) {
        const bool compact = options.separators == JsonSeparators::compact;
        // With indentation a line break follows each comma, and a space there would trail at the
        // end of the line.
        item_separator_ = compact || options.indent ? "," : ", ";
        key_separator_ = compact ? ":" : ": ";
        // Line breaks depend on whether an indent is given, not on its width: 0 or a negative
        // number still puts each item on a line of its own, without leading spaces.
        if (options.indent) indent_width_ = static_cast<std::size_t>(std::max(*options.indent, 0));
    }

    void write(const Json& value, std::size_t depth) {
        switch (value.type()) {
            case Json::value_t::null: out_ += "null"; return;
            case Json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; return;
            case Json::value_t::number_integer: append_integer(value.get<std::int64_t>()); return;
            case Json::value_t::number_unsigned: append_integer(value.get<std::uint64_t>()); return;
            case Json::value_t::number_float: append_float(out_, value.get<double>(), options_.allow_nan); return;
            case Json::value_t::string:
                append_string(out_, value.get_ref<const Json::string_t&>(), options_.ensure_ascii);
                return;
            case Json::value_t::array: write_array(value, depth); return;
            case Json::value_t::object: write_object(value, depth); return;
            case Json::value_t::binary: throw JsonError("Binary values are not JSON serializable");
            case Json::value_t::discarded: throw JsonError("Discarded values are not JSON serializable");
        }
    }

private:
    std::string& out_;
    const JsonDumpOptions& options_;
    std::string_view item_separator_;
    std::string_view key_separator_;
    std::size_t indent_width_ = 0;

    template <typename Integer>
    void append_integer(Integer number) {
        // The longest 64-bit values take 20 characters, sign included, so the conversion can't run
        // out of room.
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        out_.append(buffer, result.ptr);
    }

    void new_line(std::size_t level) {
        out_.push_back('\n');
        out_.append(indent_width_ * level, ' ');
    }

    void open(char bracket, std::size_t depth) {
        // The outermost container has depth 0, so MAX_JSON_DUMP_DEPTH nested ones are accepted.
        // Empty arrays and objects return before this call and are written even at the limit, as
        // they recurse no further.
        if (depth >= MAX_JSON_DUMP_DEPTH) {
            throw JsonError("Nesting deeper than " + std::to_string(MAX_JSON_DUMP_DEPTH) + " levels");
        }
        out_.push_back(bracket);
        if (options_.indent) new_line(depth + 1);
    }

    void separate(std::size_t depth) {
        out_ += item_separator_;
        if (options_.indent) new_line(depth + 1);
    }

    void close(char bracket, std::size_t depth) {
        // The closing bracket lines up with the line that holds the opening one. With an indent of
        // 2, [1] becomes "[", then "1" after two spaces, then "]" at the margin.
        if (options_.indent) new_line(depth);
        out_.push_back(bracket);
    }

    void write_array(const Json& value, std::size_t depth) {
        const auto& items = value.get_ref<const Json::array_t&>();
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        open('[', depth);
        bool first = true;
        for (const auto& item : items) {
            if (!first) separate(depth);
            first = false;
            write(item, depth + 1);
        }
        close(']', depth);
    }

    void write_member(const Json::object_t::value_type& member, std::size_t depth) {
        append_string(out_, member.first, options_.ensure_ascii);
        out_ += key_separator_;
        write(member.second, depth + 1);
    }

    void write_object(const Json& value, std::size_t depth) {
        const auto& members = value.get_ref<const Json::object_t&>();
        if (members.empty()) {
            out_ += "{}";
            return;
        }
        open('{', depth);
        if (options_.sort_keys) {
            // Sorting pointers leaves the caller's object in its own order and copies no keys or
            // values.
            std::vector<const Json::object_t::value_type*> sorted;
            sorted.reserve(members.size());
            for (const auto& member : members) sorted.push_back(&member);
            // std::string compares bytes as unsigned: UTF-8 byte order is code point order.
            std::sort(sorted.begin(), sorted.end(), [](const auto* left, const auto* right) {
                return left->first < right->first;
            });
            for (std::size_t index = 0; index < sorted.size(); ++index) {
                if (index != 0) separate(depth);
                write_member(*sorted[index], depth);
            }
        } else {
            bool first = true;
            for (const auto& member : members) {
                if (!first) separate(depth);
                first = false;
                write_member(member, depth);
            }
        }
        close('}', depth);
    }
};

}  // namespace

Json parse_json(std::string_view text) { return parse_json(text, JsonParseOptions{}); }

Json parse_json(std::string_view text, const JsonParseOptions& options) {
    // Only one mark is removed; read_document refuses a second. Positions in error messages are
    // counted from behind the removed mark.
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    return Reader(text, options).read_document();
}

// Empty text, malformed text and a value of another type all end as an empty object, so a caller
// can't tell them from a real "{}". Exceptions other than JsonError pass through.
Json parse_json_object(std::string_view text) {
    if (text.empty()) return Json::object();
    try {
        Json parsed = parse_json(text);
        if (parsed.is_object()) return parsed;
    } catch (const JsonError&) {
    }
    return Json::object();
}

std::string dump_json(const Json& value, const JsonDumpOptions& options) {
    std::string out;
    Writer(out, options).write(value, 0);
    return out;
}

std::string dump_json_compact(const Json& value) {
    return dump_json(value, {.separators = JsonSeparators::compact});
}

// Takes the digits and exponent from the scientific form and lays them out again. 123.45 arrives
// as 1.2345e+02, which gives the digits 12345, exponent 2 and `point` 3, and so "123.45" once
// more.
std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest round-trip digits, then Python's layout for them.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_at);
    int exponent = 0;
    // std::from_chars accepts a minus sign but no plus, so the start lies behind "e+" in one case
    // and right after "e" in the other.
    std::from_chars(scientific.data() + e_at + (scientific[e_at + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                    exponent);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    const int point = exponent + 1;  // digits are 0.d1d2... * 10^point
    const int digit_count = static_cast<int>(digits.size());
    // Small and large values take the exponent form: 0.0001 has `point` -3 and is written out,
    // while 0.00001 has -4 and becomes 1e-05. At the other end 1e15 has 16 and is written out, and
    // 1e16 has 17 and becomes 1e+16.
    if (point <= -4 || point > 16) {
        out.push_back(digits[0]);
        if (digit_count > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int absolute = exponent < 0 ? -exponent : exponent;
        if (absolute < 10) out.push_back('0');
        out += std::to_string(absolute);
    } else if (point <= 0) {
        out += "0.";
        // For 0.00012 the digits are 12 and `point` is -3, so three zeros come between the point
        // and the digits.
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= digit_count) {
        out += digits;
        // Zeros fill up to the decimal point: 1200 has the digits 12 and `point` 4, which adds
        // two. The ".0" keeps the text recognisable as a float, so reading it back gives no
        // integer.
        out.append(static_cast<std::size_t>(point - digit_count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

const Json& member_or_null(const Json& object, std::string_view key) {
    // One shared null, built on first use, gives the returned reference something lasting to refer
    // to. A missing key and a stored null look alike to the caller; find_member tells them apart.
    // A reference to a found member is good only as long as `object` keeps it.
    static const Json missing;
    const Json* found = find_member(object, key);
    return found ? *found : missing;
}

const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    // Members are searched in order, so the cost grows with the object. The pointer given back
    // refers into `object` and must not be used after that member is gone.
    for (const auto& member : object.get_ref<const Json::object_t&>()) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

std::string string_member(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* member = find_member(object, key);
    // A member that is present but no string counts as missing and gives the fallback too.
    if (member == nullptr || !member->is_string()) return std::string(fallback);
    return member->get_ref<const Json::string_t&>();
}

std::string drop_trailing_commas(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == ',') {
            std::size_t next = index + 1;
            while (next < text.size()) {
                std::size_t after = next;
                // decode_utf8 advances `after` by one character, and `next` follows only if that
                // was white space. The loop thus stops on the first other character, or at the end
                // of the text.
                const char32_t code_point = decode_utf8(text, after);
                if (!is_white_space(code_point)) break;
                next = after;
            }
            // Skips the comma alone; the white space behind it is copied by the following passes.
            // "[1, 2, ]" becomes "[1, 2 ]".
            if (next < text.size() && (text[next] == '}' || text[next] == ']')) continue;
        }
        out.push_back(text[index]);
    }
    return out;
}

// Follows Python's truth rules: null, false, zero and empty strings or containers count as false.
// Negative zero is false as well, while NaN is true because it compares unequal to 0.0.
bool is_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const Json::string_t&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        case Json::value_t::binary: return !value.get_binary().empty();
        case Json::value_t::discarded: return false;
    }
    return false;
}

namespace {

bool same_number(const Json& left, const Json& right) {
    if (left.is_number_float() && right.is_number_float()) {
        const double a = left.get<double>(), b = right.get<double>();
        // NaN is unequal to itself, so without the second test a value holding one would differ
        // from its own copy.
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    return left == right;  // integers exactly, an integer and a float by value
}

}  // namespace

// Visits strings in document order until `visit` returns false; member names are not visited. The
// open containers are kept on a vector instead of the call stack, so deep nesting costs heap
// memory only. The frames hold iterators into `value`, so `visit` must not change it.
void for_each_text(const Json& value, const std::function<bool(const std::string&)>& visit) {
    if (value.is_string()) {
        visit(value.get_ref<const std::string&>());
        return;
    }
    if (!value.is_structured()) return;
    struct Frame {
        Json::const_iterator next;
        Json::const_iterator end;
    };
    std::vector<Frame> stack;
    stack.push_back({value.cbegin(), value.cend()});
    std::size_t visited = 0;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            stack.pop_back();
            continue;
        }
        const Json& child = top.next.value();
        // Advanced before going deeper, because the push below may move the frames and leave `top`
        // dangling, and because the walk must resume behind this child. `child` refers into
        // `value`, not into the stack, so it stays usable.
        ++top.next;
        if ((++visited & (VALUES_PER_SAFE_POINT - 1)) == 0) checkpoint();
        if (child.is_string()) {
            if (!visit(child.get_ref<const std::string&>())) return;
        } else if (child.is_structured() && !child.empty()) {
            stack.push_back({child.cbegin(), child.cend()});  // `top` is not used past this point
        }
    }
}

// The budget counts characters, not bytes, and a negative one counts as 0. With a budget of 5,
// "abc" leaves 2; from "défg" only "dé" is then taken, `left` becomes 0 and `cut` is set.
CollectedTexts collect_texts(const Json& value, std::vector<std::string>& out, std::ptrdiff_t budget) {
    CollectedTexts collected;
    collected.left = std::max<std::ptrdiff_t>(budget, 0);
    for_each_text(value, [&](const std::string& text) {
        // A budget used up exactly is not a cut by itself: the walk goes on past empty strings,
        // which are not added, and sets `cut` only when a string with content turns up.
        if (collected.left == 0) {
            collected.cut = !text.empty();
            return !collected.cut;
        }
        std::ptrdiff_t characters = 0;
        std::size_t bytes = text.size();
        for (std::size_t at = 0; at < text.size(); ++at) {
            if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // a continuation byte
            // Reached at the first byte of a character that no longer fits, so the text is cut
            // between characters and stays well formed if it was so before.
            if (characters == collected.left) {
                bytes = at;
                collected.cut = true;
                break;
            }
            ++characters;
        }
        out.emplace_back(text, 0, bytes);
        collected.left -= characters;
        return !collected.cut;
    });
    return collected;
}

bool same_json(const Json& left, const Json& right) {
    // Numbers are compared before the types are, so 1 and 1.0 are the same here. A boolean is no
    // number to the library, so true and 1 differ.
    if (left.is_number() && right.is_number()) return same_number(left, right);
    if (left.type() != right.type()) return false;
    if (left.is_array()) {
        if (left.size() != right.size()) return false;
        for (std::size_t index = 0; index < left.size(); ++index) {
            if (!same_json(left[index], right[index])) return false;
        }
        return true;
    }
    if (!left.is_object()) return left == right;
    if (left.size() != right.size()) return false;
    // A table over one side makes the order of members irrelevant and saves a scan for each key.
    // Its views and pointers refer into `right`, which must stay unchanged meanwhile. With equal
    // sizes and no repeated keys, finding each left key on the right shows that neither side has
    // an extra one.
    std::unordered_map<std::string_view, const Json*> members;
    members.reserve(right.size());
    for (auto member = right.begin(); member != right.end(); ++member) {
        members.emplace(member.key(), &member.value());
    }
    for (auto member = left.begin(); member != left.end(); ++member) {
        auto found = members.find(member.key());
        if (found == members.end() || !same_json(member.value(), *found->second)) return false;
    }
    return true;
}

}  // namespace support
