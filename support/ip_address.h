#pragma once
// IP addresses in text form, read as Python's ipaddress module reads them.
//
// An IPv4 address is four decimal parts of one to three ASCII digits, each at
// most 255, without leading zeros ("1.2.3.04" is refused). An IPv6 address is
// eight groups of one to four hexadecimal digits, or a form with one "::"
// standing for at least one group of zeros; its last 32 bits may be written
// as an IPv4 address, and a zone may follow "%" (not empty, without another
// "%"; it takes no part in the bytes).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace support {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

std::optional<Ipv4Bytes> parse_ipv4(std::string_view text);
std::optional<Ipv6Bytes> parse_ipv6(std::string_view text);

bool is_ipv4_address(std::string_view text);
bool is_ipv6_address(std::string_view text);
// Either of the two.
bool is_ip_address(std::string_view text);

}  // namespace support
