#pragma once
// Numbers written as text, read by the rules of Python's int() and float().

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// A whole number in decimal with a comma between groups of three digits
// (Python's format "{:,}"): 1204 gives "1,204", -1234567 "-1,234,567".
std::string with_commas(std::int64_t number);

// Python's int() of a text: surrounding white space, an optional sign, ASCII
// decimal digits (single underscores between them allowed). Absent when the
// text is not such a number or does not fit 64 bits.
std::optional<std::int64_t> python_int(std::string_view text);

// Python's float() of a text: surrounding white space, an optional sign,
// digits with an optional fraction and exponent (single underscores between
// digits allowed), or inf, infinity and nan in any case. Absent otherwise.
std::optional<double> python_float(std::string_view text);

}  // namespace support
