#include "quelt_local/rules/rules_mentions.h"

namespace quelt_local::rules {

bool mentions_root(std::string_view, const std::vector<std::string>&, std::string_view, bool) { return false; }

}  // namespace quelt_local::rules
