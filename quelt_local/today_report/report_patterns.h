#pragma once
// The regular expressions of the day report's files, listed so that a test
// can compile every one of them (they compile on first use otherwise). Not
// for use outside the folder.

#include <vector>

namespace support {
class Regex;
}

namespace quelt_local::today_report::internal {

// The patterns of each file, appended to `out`.
void add_waiting_patterns(std::vector<const support::Regex*>& out);
void add_look_patterns(std::vector<const support::Regex*>& out);

// Every pattern of the folder (built, not compiled).
std::vector<const support::Regex*> patterns();

}  // namespace quelt_local::today_report::internal
