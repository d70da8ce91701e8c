#pragma once
// Ed25519 signatures (RFC 8032, the pure variant: SHA-512, no context, no
// pre-hashing) through the OpenSSL crypto library's EVP interface, opened on
// first use. The release check verifies the release manifest with it; signing
// and key derivation complete the interface (the tests sign with them).

#include <string>
#include <string_view>

namespace quelt_local::ed25519 {

inline constexpr std::size_t SEED_SIZE = 32;
inline constexpr std::size_t PUBLIC_KEY_SIZE = 32;
inline constexpr std::size_t SIGNATURE_SIZE = 64;

// The 32-byte public key of a 32-byte seed (private key). Throws
// support::ValueError "an Ed25519 private key (seed) is 32 bytes" for another
// length, and support::ValueError when the crypto library cannot be loaded.
std::string public_key(std::string_view seed);

// The 64-byte signature of `message` (R then S, little-endian); deterministic.
// Throws support::ValueError for a seed that is not 32 bytes.
std::string sign(std::string_view seed, std::string_view message);

// Whether `signature` is valid for `message` under `public_key`, as OpenSSL
// decides: false for a key that is not 32 bytes, a signature that is not 64
// bytes, a key that does not decode, an S not below the group order, a failed
// equation, and whenever the crypto library cannot be loaded or fails. Never throws.
bool verify(std::string_view public_key, std::string_view message, std::string_view signature) noexcept;

}  // namespace quelt_local::ed25519
