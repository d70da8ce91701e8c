#pragma once
// The protected entries that block, looked for in a whole text without
// reading it as commands: each entry's literal leading folder, in every
// spelling a text may give it (absolute, from the home folder as "~",
// "$HOME" or "${HOME}", from the working folder), found in one pass over the
// text per spelling, whatever the text's length. The guard that holds in
// every mode uses it on a tool call's raw input before any reader runs.

#include <optional>
#include <string_view>

#include "quelt_local/config/config.h"
#include "quelt_local/protect/records.h"

namespace quelt_local::protect {

// The first path the text names that a protected entry of mode "block" covers
// fully (an entry's literal leading folder found where a path may start, and
// the path word there, from that spelling to the next white space, quote or
// shell operator, covered by the entry and by no exception), as a touch
// finding that denies; none when the text names none. `cwd` is the working
// folder relative spellings start from, `root` the project root relative
// entries count from. Entries without a literal leading folder (a pattern
// from "/" on) are not looked for. Failures of compiling the entries reach
// the caller.
std::optional<Hit> blocking_entry_named(std::string_view text, const config::Config& cfg, std::string_view cwd,
                                        std::string_view root, std::string_view home);

}  // namespace quelt_local::protect
