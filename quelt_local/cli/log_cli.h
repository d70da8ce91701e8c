#pragma once
// `quelt log`: the most recent tool calls the hooks recorded, oldest first,
// counted by call with all of each call's rows, as one plain sentence per
// call named by the row that decided it (a quick run of the same plain
// allowed call folded into one line with a count) or, with --details, as one
// row of technical columns per recorded action. Reads the local log only;
// never creates it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/base/sqlite.h"
#include "quelt_local/cli/cli_grammar.h"
#include "quelt_local/doctor/checks.h"
#include "support/json_fwd.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::cli {

// What the commands that read the local log say when there is none yet.
inline constexpr std::string_view NOTHING_LOGGED = "Nothing logged yet.";

// The session asked for with --session; none for an absent or empty text
// (which asks for every session).
std::optional<std::string> non_empty(const std::optional<std::string>& session);

// The end of a "nothing found" message: " for session <session>." when one
// was asked for, else " yet.".
std::string for_session_or_yet(const std::optional<std::string>& session);


// A column of an action row as text; the empty text for NULL or a missing column.
std::string column_text(const sqlite::Row& row, std::string_view name);

// The row's stored detail record (`detail_json`) when it is a JSON object;
// an empty object for NULL, an empty text, text that is not JSON, and JSON
// that is no object.
support::Json detail_record(const sqlite::Row& row);

// The local time of a stored time as "HH:MM"; its month and day as "MM-DD".
std::string clock_time(double ts);
std::string month_day(double ts);

struct LogOptions {
    std::optional<std::string> session;
    std::int64_t limit = 30;
    bool all = false;      // PostToolUse rows too
    bool details = false;  // the technical columns
};

// The text on one line, cut to at most `width` characters (one more when a
// kept path ends in its only "/") with "…" where characters were left out: a
// path keeps its leading folders within the first third and its last whole
// segments, other text its first third and the rest of its end.
std::string ellipsize(std::string_view text, std::size_t width);

// What the action row did, in words ("ran `npm test`", "used github:
// create_issue"), its parts cut to `most` characters.
std::string log_did(const sqlite::Row& row, std::size_t most = 70);

// The decision words ("blocked", "asked, you said yes", "allowed, and told
// you", "blocked, since Codex can't ask you here") and the reason words joined by " · " of an action row and its detail
// record.
std::string log_decision(const sqlite::Row& row, const support::Json& detail);

// How a call's ask was answered, from its detail record: its own answer
// (store::ANSWER_KEY), else its rule outcome's; empty when it has none.
std::string ask_answer(const support::Json& detail);
std::string log_reason(const sqlite::Row& row, const support::Json& detail);

// The row that decided the tool call `row` belongs to: of the call's rows
// (the first and those naming it), the one marked as deciding, else the
// first of the strictest. `row` itself for a call of one row.
sqlite::Row deciding_row_of(store::Store& store, const sqlite::Row& row);

int cmd_log(const LogOptions& options, const checks::LineWriter& out = {});
int cmd_log(const ParsedArgs& args);

}  // namespace quelt_local::cli
