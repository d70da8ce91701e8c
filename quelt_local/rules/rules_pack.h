#pragma once
// The rule pack file (pack.json in the data folder, the server's pack for this
// computer) as the guards, the background agent, the self-update and the rules
// command read it, and the collector of the texts of a nested JSON value.

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "support/json.h"

namespace quelt_local::rules {

// Most members of "rules_elsewhere" kept.
inline constexpr std::size_t RULES_ELSEWHERE_MAX = 50;
using paths::PACK_READ_LIMIT;

// The checked content of the rule pack. `updates` and `rules_elsewhere` are
// absent when the file does not exist or cannot be examined; readers take an
// absent value as empty.
struct Pack {
    std::set<std::string, std::less<>> bait_hashes;  // keyed hashes of bait tokens
    std::set<std::string, std::less<>> bait_paths;   // keyed hashes of home-relative bait paths
    std::string version;
    std::optional<support::Json> updates;                       // an object
    std::optional<std::vector<support::Json>> rules_elsewhere;  // objects with a text "name"
};

// The rule pack, read at most once per change of the file: the value is kept
// for the process, keyed by the file's path, modification time (nanoseconds)
// and size, and the same value is returned while the key holds. A missing file
// gives the empty value without `updates` and `rules_elsewhere` and caches
// nothing; a file that cannot be read, is not UTF-8 or JSON, or whose top
// level is no object gives the empty value with them, cached like a good one.
// Members of the wrong kind are skipped one by one. Never fails.
std::shared_ptr<const Pack> load_pack();

// Texts a check looks at in one value by default.
inline constexpr std::ptrdiff_t STRINGS_BUDGET = 256000;

// The texts of a JSON value gathered into `out` under `budget` characters
// (support::collect_texts); returns the budget left.
std::ptrdiff_t strings(const support::Json& value, std::vector<std::string>& out,
                       std::ptrdiff_t budget = STRINGS_BUDGET);

}  // namespace quelt_local::rules
