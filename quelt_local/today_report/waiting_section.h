#pragma once
// The lines of the "Waiting on you" section of `quelt today`: pull requests
// that wait, files not committed, commits not pushed and dev servers still
// running. They come from the server's day view (its 'waiting' list, else its
// 'left' record) or, without a day view, from the session states the hook
// recorded in the local log. A line may end with a note that ties it to the
// prompt behind it: who opened, updated or marked ready a pull request, when
// and in which prompt; or the user's own words telling the agent not to
// commit or not to push.

#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::today_report {

using support::Json;

// The section's lines, without indentation or line break, in the order of
// the source lists; empty when nothing waits. `view` is the day view (null
// when there is none), `entries` all the day's numbered sessions. Reads
// nothing else and changes nothing.
std::vector<std::string> waiting(const Json& view, const Json& entries);

// The pull-request note of a line: " (opened by #2 at 14:05, prompt 3)" from
// the latest pull-request command of the session `entry` (null when none)
// whose summary or outcome holds the number the line names as a whole word;
// the verb is "marked ready", "opened" or "updated". Empty when the line
// names no number, the session ran elsewhere or no command qualifies.
std::string where_pr(const Json& entry, std::string_view text);

// The negation note for one flag ("commit", "git_push"):
// " (you said \"<prompt>\", prompt N)" from the latest prompt of the session
// `entry` (null when none) that told the agent not to; empty otherwise.
std::string said(const Json& entry, std::string_view flag);

}  // namespace quelt_local::today_report
