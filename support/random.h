#pragma once
// Bytes from the operating system's cryptographically secure random source,
// for keys and other secrets (never a seeded generator).

#include <cstddef>
#include <string>

namespace support {

// `count` random bytes. Throws std::system_error when the source fails.
std::string secure_random_bytes(std::size_t count);

}  // namespace support
