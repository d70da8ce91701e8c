#pragma once
// The report of `quelt today` for one day: the header and the note on where
// the data comes from, the "Look at this first", "Quelt stepped in" and
// "Waiting on you" sections (or "Nothing needs you"), one block per session
// and a footer of follow-up commands.

#include <cstdint>
#include <optional>
#include <string>

#include "quelt_local/today_report/line_writer.h"
#include "support/json.h"

namespace quelt_local::today_report {

using support::Json;

// Prints the report of the day through `w` (standard output, tidied, when
// empty) and returns the exit code: 1 when the asked-for session or prompt is
// not in the day's data, else 0. `view` is the server's day view, null when
// there is none (an empty object is a view); `local` the day's local
// sessions; `label` the day window's label; `why_offline` the reason there is
// no view. Sets the report's time zone and learned home folders.
int render(const Json& view, const Json& local, const std::string& label, const std::string& why_offline = "",
           const LineWriter& w = {}, const std::optional<std::string>& session = std::nullopt,
           std::optional<std::int64_t> turn = std::nullopt, bool full = false);

}  // namespace quelt_local::today_report
