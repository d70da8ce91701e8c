#pragma once
// Content digests: SHA-256 and HMAC-SHA-256 (FIPS 180-4, RFC 2104), computed
// here rather than through OpenSSL. Nearly every hook call records a digest
// (event identifiers, keyed fingerprints, redaction placeholders), and opening
// the shared crypto library for it would cost each call more than its whole
// judgement; the test suite checks these functions against OpenSSL.

#include <string>
#include <string_view>

namespace support {

// The 32-byte SHA-256 digest of `bytes`.
std::string sha256(std::string_view bytes);

// The SHA-256 digest of the bytes of `text`, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// The 32-byte HMAC-SHA-256 of `message` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Whether two byte strings are equal, in a time that depends only on their lengths.
bool same_in_constant_time(std::string_view left, std::string_view right);

}  // namespace support
