/*
 * Reads integers and doubles from text by checking the characters against a grammar of its own,
 * and prints integers with grouped digits. Both readers trim the text first and give no value,
 * rather than a partial one, when something is left that the grammar does not cover. The functions
 * share no state and can be called in any order.
 */
#include "support/numbers.h"

#include <cstdlib>
#include <limits>
#include <string>

#include "support/text.h"

namespace support {

namespace {

bool is_digit(char character) { return character >= '0' && character <= '9'; }

}  // namespace

std::optional<std::int64_t> python_int(std::string_view raw) {
    const std::string text = trim(raw);
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    // Accumulated as a negative number, so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (std::size_t index = 0; index < body.size(); ++index) {
        const char character = body[index];
        // An underscore is skipped only when neither neighbour is an underscore; a neighbour that
        // is no digit is refused on its own turn. So "1_000" gives 1000, while "_1", "1_" and
        // "1__0" give nothing.
        if (character == '_' && index > 0 && index + 1 < body.size() && body[index - 1] != '_' &&
            body[index + 1] != '_') {
            continue;
        }
        if (!is_digit(character)) return std::nullopt;
        const int digit = character - '0';
        // Tested before multiplying, because signed overflow is undefined. With
        // -922337203685477580 so far, a next digit 8 still fits, but for 9 the bound is
        // -922337203685477579 and the text is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart in 64 bits, so negating it would overflow.
        if (value == lowest) return std::nullopt;
        return -value;
    }
    return value;
}

std::optional<double> python_float(std::string_view raw) {
    const std::string text = trim(raw);
    std::string cleaned;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (character == '_') {
            const bool between_digits =
                index > 0 && index + 1 < text.size() && is_digit(text[index - 1]) && is_digit(text[index + 1]);
            if (!between_digits) return std::nullopt;
            continue;
        }
        cleaned += character;
    }
    std::string_view body = cleaned;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    const std::string word = ascii_lower(body);
    const bool special = word == "inf" || word == "infinity" || word == "nan";
    if (!special) {
        // digits [. digits] [e [sign] digits], at least one digit before the exponent
        std::size_t at = 0;
        std::size_t digits = 0;
        while (at < body.size() && is_digit(body[at])) ++at, ++digits;
        if (at < body.size() && body[at] == '.') {
            ++at;
            while (at < body.size() && is_digit(body[at])) ++at, ++digits;
        }
        if (digits == 0) return std::nullopt;
        if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
            ++at;
            if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
            std::size_t exponent_digits = 0;
            while (at < body.size() && is_digit(body[at])) ++at, ++exponent_digits;
            if (exponent_digits == 0) return std::nullopt;
        }
        if (at != body.size()) return std::nullopt;
    }
    // strtod alone would also take forms such as hexadecimal, which the checks above have refused.
    // `cleaned` still has its sign; a number too large, such as "1e999", becomes infinity.
    return std::strtod(cleaned.c_str(), nullptr);
}

std::string with_commas(std::int64_t number) {
    std::string digits = std::to_string(number);
    const std::size_t start = digits[0] == '-' ? 1 : 0;
    // Works from the right, so positions still to be visited do not shift: "-1234567" becomes
    // "-1234,567", then "-1,234,567". `start` keeps a comma from following the sign.
    for (std::size_t at = digits.size(); at > start + 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

}  // namespace support
