#pragma once
// Small readers of device records and server replies shared by the files of
// the account folder and by the guided setup, which reads the same records.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace quelt_local::account::detail {

// A member read as text: "" when missing or null, a text as it stands, any
// other value in Python's printed form.
std::string text_member(const support::Json& object, std::string_view key);

// Whether the record is marked revoked (a truthy "revoked").
bool is_revoked(const support::Json& record);

// Writes `line` as one clean line (terminal::single_line: what the server sent
// inside it can neither steer the terminal nor begin a line of its own) and a
// line end to standard output, flushed.
void print_line(const std::string& line);

// Python's int() of a stored number: an integer, a whole float cut toward
// zero, a boolean, or a text holding an integer; 0 for none, null or empty
// text. Throws support::ValueError "<what> is not an integer: <repr>".
std::int64_t stored_integer(const support::Json* value, std::string_view what);

// Seconds of the monotonic clock.
double steady_seconds();

}  // namespace quelt_local::account::detail
