#pragma once
// The secret-egress scan of one tool call about to run: which of its actions
// read credential files, which could carry data out of the computer, and
// whether the text it would send holds a remembered secret, as written,
// backwards, or under up to two layers of URL encoding, base64 or hex. Only
// fingerprints are compared: the outgoing text is cut into candidate tokens
// whose keyed fingerprints are looked up in the session's table.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quelt_local/resources/model.h"
#include "support/json_fwd.h"

namespace quelt_local::egress {

// Characters of outgoing text that one scan examines, all texts together;
// decoded forms do not count against it.
inline constexpr std::size_t MAX_SCAN = 524288;
// Decoding layers applied to a text at most.
inline constexpr int MAX_DEPTH = 2;
// The reason of a secret-egress judgement.
inline constexpr std::string_view REASON = "this sends a secret read earlier in this session";
// The rule name; changed judgements are judged by "rule:" RULE.
inline constexpr std::string_view RULE = "secret_egress";

// The fingerprints of remembered values, by the values' length in characters.
using FingerprintTable = std::map<std::size_t, std::unordered_set<std::string>>;

// A remembered value found in outgoing text.
struct EgressMatch {
    // The fingerprint that matched (for a value written backwards, the
    // fingerprint of the candidate read backwards: the remembered value's).
    std::string fp;
    // "plain", "reversed" (backwards in the text as written), or the last
    // decoding that produced the text it stands in: "url", "base64", "hex".
    std::string encoding;

    bool operator==(const EgressMatch&) const = default;
    // {"fp": ..., "encoding": ...}, in that order.
    support::Json to_json() const;
};

struct ScanResult {
    std::optional<EgressMatch> found;  // the first match
    // Whether the answer covers every text: false when nothing matched and the
    // budget left part of a text, or a whole text, unread.
    bool complete = true;

    bool operator==(const ScanResult&) const = default;
};

// The `path` of every action, in order, that reads a credential file: a file
// action with the verb "read" and a path, whose path or whose real path (the
// detail "real") is a credential path for the home folder `home`. A path read
// twice is listed twice.
std::vector<std::string> credential_reads(std::span<const resources::Action> actions, std::string_view home);

// Whether the action could carry data out of the computer: any action of kind
// egress, git, mcp or search, any action with the verb "egress", and a file
// write inside the project root `root` to a path that is no credential path.
bool egress_capable(const resources::Action& action, std::optional<std::string_view> root, std::string_view home);

// Looks through `texts` in order, within MAX_SCAN characters, for a candidate
// token whose fingerprint under `key` (used as given) is in `fingerprints`
// for its length. An empty table examines nothing.
ScanResult scan(std::span<const std::string> texts, std::string_view key, const FingerprintTable& fingerprints);

namespace detail {
// The candidate tokens of a text, in order, repeats kept.
std::vector<std::string> candidates(std::string_view text);
// The text hidden in a base64 token, or nothing.
std::optional<std::string> base64_text(std::string_view token);
// The text hidden in a hex token, or nothing.
std::optional<std::string> hex_text(std::string_view token);
// The variants (encoding name, text) of a text, in the order scan reads them.
std::vector<std::pair<std::string, std::string>> variants(std::string_view text);
}  // namespace detail

}  // namespace quelt_local::egress
