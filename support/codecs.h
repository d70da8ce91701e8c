#pragma once
// Byte codecs shared by every decoder of encoded agent text: base64 in the
// standard and URL-safe alphabets, hexadecimal pairs, and UTF-16 in either byte
// order. Each follows the Python codec that the callers' rules were written
// against (binascii's base64 reading, bytes.fromhex for pairs, the utf-16
// codecs with "strict" or "replace"); the callers add their own rules on top
// (padding, length tests, the share of printable characters).
//
// Bytes travel in std::string; decoded text is UTF-8. Every function here is
// linear in its input and raises nothing.

#include <optional>
#include <string>
#include <string_view>

namespace support {

// ---- Base64 ----------------------------------------------------------------------

enum class Base64Alphabet {
    STANDARD,  // "+" and "/"
    URL_SAFE,  // "-" and "_", which stand for "+" and "/"; "+" and "/" keep their meaning too
};

// Decodes base64 the way Python's binascii.a2b_base64 does in its lenient
// mode (base64.b64decode and urlsafe_b64decode without validation):
// characters outside the alphabet are skipped; a pad "=" that completes a
// group of four ends the decoding (the rest is ignored), other pad characters
// are skipped; bits left over in the last character are ignored. Absent when
// the text holds a character outside ASCII, or when the data characters leave
// an incomplete group at the end (one more than a multiple of four, or two or
// three without the padding that completes them).
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::STANDARD);

// The base64 form of `bytes`, padded with "=" to a multiple of four.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::STANDARD);

// ---- Hexadecimal -------------------------------------------------------------------

// One byte for each pair of hexadecimal digits (either case). Absent when the
// text has an odd length or holds any other character.
std::optional<std::string> hex_decode(std::string_view text);

// ---- UTF-16 --------------------------------------------------------------------------

enum class ByteOrder { LITTLE, BIG };

// Strict UTF-16 without a byte-order mark (a leading mark stays as U+FEFF):
// absent for an odd byte count or an unpaired surrogate.
std::optional<std::string> utf16_decode(std::string_view bytes, ByteOrder order);

// UTF-16 with Python's "replace" handler: an unpaired surrogate becomes one
// U+FFFD (a high surrogate with nothing after it takes the rest of the input
// with it), and so does an odd byte at the end. Never fails.
std::string utf16_decode_replacing(std::string_view bytes, ByteOrder order);

}  // namespace support
