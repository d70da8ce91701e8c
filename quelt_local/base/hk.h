#pragma once
// Keyed token hashes: a secret-like value is kept and compared only as
// "hk1:" and the lower-case hex of its HMAC-SHA256 under a key the caller
// holds. candidates() cuts free text into the pieces that could be such a
// token; scan() and match() look for a piece whose keyed hash is wanted,
// within a budget of hash computations.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quelt_local::hk {

// The tag of the scheme; a keyed hash is PREFIX, ":" and 64 hex digits.
inline constexpr std::string_view PREFIX = "hk1";
// The number of keyed hashes one scan computes at most unless told otherwise.
inline constexpr long CANDIDATE_CAP = 25000;
// The default limit of candidates().
inline constexpr std::size_t CANDIDATE_LIMIT = 20000;
// A token: a run of at least this many token characters (ASCII letters and
// digits and + / = _ . @ : -).
inline constexpr std::size_t MIN_TOKEN_LENGTH = 8;

// The lower-case hex HMAC-SHA256 of `value`'s bytes under `key`.
std::string hmac_sha256_hex(std::string_view key, std::string_view value);

// "hk1:" and the lower-case hex HMAC-SHA256 of `value`'s bytes under `key`.
std::string hk1(std::string_view key, std::string_view value);

// The distinct pieces of `text` that could be tokens: each run of 8 or more
// token characters; the host of a run that starts with "scheme://"; and each
// part of 8 or more characters of a run cut at ":", "/", "=" and "@". Stops
// after the run with which the set reaches `limit` entries.
std::set<std::string> candidates(std::string_view text, std::size_t limit = CANDIDATE_LIMIT);

struct ScanResult {
    std::optional<std::string> found;  // the wanted keyed hash found, if any
    bool conclusive = true;            // false when the budget ran out first

    bool operator==(const ScanResult&) const = default;
};

// Looks through `texts` in order for a candidate whose keyed hash is in
// `wanted`, computing at most `cap` (default CANDIDATE_CAP) hashes. An empty
// key or no wanted hash gives (absent, conclusive) without hashing anything.
ScanResult scan(std::string_view key, const std::unordered_set<std::string>& wanted,
                const std::vector<std::string>& texts, std::optional<long> cap = std::nullopt);

// scan() with the default budget, giving only the wanted hash found.
std::optional<std::string> match(std::string_view key, const std::unordered_set<std::string>& wanted,
                                 const std::vector<std::string>& texts);

}  // namespace quelt_local::hk
