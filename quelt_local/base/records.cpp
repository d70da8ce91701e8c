/*
 * Turns field values into text and records, per thread, which records are being printed, so that a
 * record reachable from itself cannot recurse forever. The record templates call the text
 * functions for leaf values and hold one PrintGuard while a record's fields are written. Guards
 * nest like the calls that create them, so the last entry belongs to the innermost guard that
 * added one.
 */
#include "quelt_local/base/records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "support/text.h"

namespace quelt_local::records {

std::string mask_secret(std::string_view secret) {
    if (secret.empty()) return "";
    std::u32string code_points = support::to_code_points(secret);
    // Length is counted in code points, so the four kept characters are whole even when they take
    // several bytes each.
    if (code_points.size() <= 8) return "\u2026";
    return "\u2026" + support::from_code_points(code_points.substr(code_points.size() - 4));
}

std::string repr_text(std::string_view text) { return support::quoted(text); }

// Python's repr of a float: the shortest digits that read back the same, in
// positional form for exponents from -4 to 15 and in scientific form otherwise.
std::string repr_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // With no precision given, to_chars writes the shortest digits that read back as the same
    // value: 1234.5 becomes "1.2345e+03", split below into digits "12345" and exponent 3.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);
    std::string sign;
    if (!scientific.empty() && scientific[0] == '-') {
        sign = "-";
        scientific.erase(0, 1);
    }
    std::size_t e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    int exponent = std::stoi(scientific.substr(e + 1));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    if (exponent < -4 || exponent >= 16) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa += "." + digits.substr(1);
        char exponent_text[16];
        std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return sign + mantissa + exponent_text;
    }
    // 0.00012 has digits "12" and exponent -4, so three zeros follow the point.
    if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    std::size_t point = static_cast<std::size_t>(exponent) + 1;
    // 100 has digits "1" and point 3: two zeros fill the gap, and ".0" keeps it looking like a
    // float.
    if (digits.size() <= point) return sign + digits + std::string(point - digits.size(), '0') + ".0";
    return sign + digits.substr(0, point) + "." + digits.substr(point);
}

namespace detail {

namespace {

struct Entry {
    const void* record;
    const void* record_class;
};

std::vector<Entry>& printing() {
    thread_local std::vector<Entry> entries;
    return entries;
}

}  // namespace

PrintGuard::PrintGuard(const void* record, const void* record_class) {
    auto& entries = printing();
    repeated_ = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.record == record && entry.record_class == record_class;
    });
    if (!repeated_) entries.push_back({record, record_class});
}

PrintGuard::~PrintGuard() {
    // A repeated guard added no entry, so popping here would remove that of a record still being
    // printed.
    if (!repeated_) printing().pop_back();
}

std::string stream_text(const std::function<void(std::ostream&)>& write) {
    std::ostringstream out;
    write(out);
    return out.str();
}

}  // namespace detail

}  // namespace quelt_local::records
