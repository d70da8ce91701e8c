/*
 * Reports no hit for any call and reads no argument.
 */
#include "quelt_local/rules.h"

namespace quelt_local::rules {

std::optional<Hit> unparsed_hit(hook::HookCall&, const support::Json&, std::string_view) { return std::nullopt; }

}  // namespace quelt_local::rules
