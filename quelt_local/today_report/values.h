#pragma once
// How the report's files read the day's records: a member of a record
// (null when the record is none or lacks it) and a value's text when it is
// present. Also the separator of items on one line. Not for use outside the
// folder.

#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace quelt_local::today_report::values {

using support::Json;

// " · ": between items on one line.
inline constexpr std::string_view DOT = " \u00b7 ";

// The member `key` of a record; null when the value is no record or lacks it.
const Json& field(const Json& record, std::string_view key);

// The value's text form when it is present (not null, empty, zero or false),
// else the empty text.
std::string text_or_empty(const Json& value);

// The record's session reference ('ref') as one line (the server's text may
// hold line breaks, and a reference heads printed lines); empty when none.
std::string ref_of(const Json& record);

// A time stamp of the program's own records: the number, none for anything
// else (a log edited by hand may hold a text where a time belongs).
std::optional<double> seconds(const Json& value);

}  // namespace quelt_local::today_report::values
