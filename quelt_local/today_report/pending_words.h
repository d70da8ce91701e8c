#pragma once
// Folder words the report needs before the day view's own folder wording is
// in this build; removed once it is.

#include <string>

#include "support/json.h"

namespace quelt_local::today {

std::string where_words(const support::Json& cwd = support::Json(), const support::Json& project = support::Json());
void learn_homes(const support::Json& numbered_sessions);

}  // namespace quelt_local::today
