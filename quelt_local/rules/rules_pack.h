#pragma once
// The rule pack as the guards read it: pack.json of the data folder, which the
// background agent and `quelt rules sync` replace whole, read into a small
// checked value once per change of the file; and the collector of the texts of
// a nested JSON value within a budget of characters.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::rules {

// The checked rule pack. Bait entries are keyed hashes ("hk1:...") under the
// device's fingerprint key; no bait stands in plain text.
struct Pack {
    std::unordered_set<std::string> bait_hashes;  // bait tokens: the top-level "bait_hashes" texts
    std::unordered_set<std::string> bait_paths;   // bait files: the texts of "rules" -> "bait_paths"
    std::string version;                          // "" when none
    std::shared_ptr<const support::Json> updates;  // the "updates" object (empty object when none)
    std::vector<support::Json> rules_elsewhere;    // the first 50 objects with a text "name"
};

// The most entries of "rules_elsewhere" kept.
inline constexpr std::size_t RULES_ELSEWHERE_MAX = 50;

// The rule pack of pack.json in the data folder. A missing file (or one whose
// status cannot be read) gives an empty pack that is not cached; a file that
// cannot be read, is not UTF-8 JSON or is not an object gives an empty pack
// that is cached like a good one. The value is kept per process and read
// again only when the file's path, modification time (ns) or size changes;
// every caller gets the same value while it holds. Never fails.
std::shared_ptr<const Pack> load_pack();

// The default character budget of strings().
inline constexpr long STRINGS_BUDGET = 256000;

// Appends the texts of a JSON value to `out`, depth first in document order
// (an object's values, never its keys; an array's items), each cut to what is
// left of `budget` characters (code points), and returns the budget left.
// With a budget of zero or less nothing is appended and 0 is returned; other
// scalars cost nothing. Walks with a stack of its own: any depth is safe.
long strings(const support::Json& value, std::vector<std::string>& out, long budget = STRINGS_BUDGET);

}  // namespace quelt_local::rules
