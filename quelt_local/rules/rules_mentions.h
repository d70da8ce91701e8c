#pragma once
// Mentions of the product's data folders in a text.

#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::rules {

// True when `text` names one of `roots` or a data folder under any user's
// home folder, in any spelling (letter case ignored with `fold`).
// (The spelling check is not built yet: no mention is found.)
bool mentions_root(std::string_view text, const std::vector<std::string>& roots, std::string_view home,
                   bool fold = false);

}  // namespace quelt_local::rules
