#pragma once
// The lines of the "Waiting on you" section of the day report.

#include <string>
#include <vector>

#include "support/json.h"

namespace quelt_local::today_report {

using support::Json;

// The lines of what waits on the user, as texts (without the "  · " the
// report puts before each): from the day view (null for none) and all the
// day's session entries. Empty when nothing waits. Prints nothing.
std::vector<std::string> waiting(const Json& view, const Json& entries);

}  // namespace quelt_local::today_report
