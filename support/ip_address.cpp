/*
 * Turns the text of IP addresses into bytes, most significant first, and refuses text that breaks
 * the grammar. The IPv6 parser drops the zone, splits the rest at colons, finds the gap that "::"
 * stands for and fills a zeroed array from both ends, handing a dotted tail to the IPv4 parser.
 * The yes-or-no functions run the parsers and discard the bytes.
 */
#include "support/ip_address.h"

#include <cstddef>
#include <vector>

namespace support {

namespace {

constexpr std::size_t GROUPS = 8;

int hexadecimal_value(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return -1;
}

// One group of one to four hexadecimal digits.
std::optional<std::uint16_t> group_value(std::string_view group) {
    // At most four digits of four bits each, so the value can't outgrow 16 bits.
    if (group.empty() || group.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char character : group) {
        const int digit = hexadecimal_value(character);
        if (digit < 0) return std::nullopt;
        value = static_cast<std::uint16_t>((value << 4) | digit);
    }
    return value;
}

}  // namespace

std::optional<Ipv4Bytes> parse_ipv4(std::string_view text) {
    Ipv4Bytes bytes{};
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('.', start);
        const std::string_view part = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        // The count is checked before the part is stored, so a fifth part can't write past the
        // array. The three-digit cap keeps `value` at 999 or less.
        if (parts == bytes.size() || part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
            return std::nullopt;
        }
        int value = 0;
        for (char character : part) {
            if (character < '0' || character > '9') return std::nullopt;
            value = value * 10 + (character - '0');
        }
        if (value > 255) return std::nullopt;
        bytes[parts++] = static_cast<std::uint8_t>(value);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (parts != bytes.size()) return std::nullopt;
    return bytes;
}

std::optional<Ipv6Bytes> parse_ipv6(std::string_view text) {
    if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        if (zone.empty() || zone.find('%') != std::string_view::npos) return std::nullopt;
        text = text.substr(0, percent);
    }
    if (text.empty()) return std::nullopt;

    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(':', start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The shortest form, "::", already splits into three empty parts.
    if (parts.size() < 3) return std::nullopt;
    // An IPv4 tail stands for the last two groups.
    std::optional<Ipv4Bytes> tail;
    if (parts.back().find('.') != std::string_view::npos) {
        tail = parse_ipv4(parts.back());
        if (!tail) return std::nullopt;
        // Two placeholder groups make the tail count as the 32 bits it fills; its real bytes are
        // written over them at the end.
        parts.back() = "0";
        parts.push_back("0");
    }
    // Nine parts are possible with seven groups and a gap at one end: "1:2:3:4:5:6:7::" ends in
    // two empty parts.
    if (parts.size() > GROUPS + 1) return std::nullopt;

    // The one empty inner part marks "::".
    std::optional<std::size_t> skip;
    // The first and last parts are left out because a "::" at either end leaves them empty as
    // well. ":::" has two empty inner parts and is refused.
    for (std::size_t index = 1; index + 1 < parts.size(); ++index) {
        if (!parts[index].empty()) continue;
        if (skip) return std::nullopt;
        skip = index;
    }
    std::size_t high = parts.size();  // groups written before "::"
    std::size_t low = 0;              // groups written after it
    if (skip) {
        high = *skip;
        low = parts.size() - *skip - 1;
        // An empty first part is no group and is allowed only directly before the gap: in ":1::2"
        // one group remains in `high`, so the text is refused. The last part is treated likewise.
        if (parts.front().empty() && --high != 0) return std::nullopt;
        if (parts.back().empty() && --low != 0) return std::nullopt;
        if (high + low >= GROUPS) return std::nullopt;
    } else if (parts.size() != GROUPS) {
        // A single colon at either end that gets past this count leaves an empty part, which
        // group_value refuses.
        return std::nullopt;
    }

    Ipv6Bytes bytes{};
    const auto put = [&](std::size_t group, std::string_view part) {
        const std::optional<std::uint16_t> value = group_value(part);
        if (!value) return false;
        bytes[2 * group] = static_cast<std::uint8_t>(*value >> 8);
        bytes[2 * group + 1] = static_cast<std::uint8_t>(*value & 0xFF);
        return true;
    };
    for (std::size_t index = 0; index < high; ++index) {
        if (!put(index, parts[index])) return std::nullopt;
    }
    // Groups after the gap are aligned to the end: "1::2:3" has `high` 1 and `low` 2, so 2 and 3
    // go to groups 6 and 7, and groups 1 to 5 keep their zeros.
    for (std::size_t index = 0; index < low; ++index) {
        if (!put(GROUPS - low + index, parts[parts.size() - low + index])) return std::nullopt;
    }
    if (tail) {
        for (std::size_t index = 0; index < tail->size(); ++index) bytes[12 + index] = (*tail)[index];
    }
    return bytes;
}

bool is_ipv4_address(std::string_view text) { return parse_ipv4(text).has_value(); }
bool is_ipv6_address(std::string_view text) { return parse_ipv6(text).has_value(); }
bool is_ip_address(std::string_view text) { return is_ipv4_address(text) || is_ipv6_address(text); }

}  // namespace support
