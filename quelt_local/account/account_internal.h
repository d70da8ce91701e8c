#pragma once
// Small readers of device records and server replies shared by the files of
// the account folder.

#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace quelt_local::account::detail {

// A member read as text: "" when missing or null, a text as it stands, any
// other value in Python's printed form.
std::string text_member(const support::Json& object, std::string_view key);

// Whether the record is marked revoked (a truthy "revoked").
bool is_revoked(const support::Json& record);

// Seconds of the monotonic clock.
double steady_seconds();

}  // namespace quelt_local::account::detail
