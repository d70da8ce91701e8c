#pragma once
// Content digests.

#include <string>
#include <string_view>

namespace support {

// The SHA-256 digest of the bytes of `text`, as 64 lower-case hexadecimal digits.
// Raises ValueError when the system's OpenSSL crypto library cannot be loaded.
std::string sha256_hex(std::string_view text);

}  // namespace support
