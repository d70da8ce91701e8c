#pragma once
// The attention items of the day report: what the server marked worth a look
// (or, without such a list, the day's high and critical alerts), each tied to
// the numbered session it happened in and the prompt (turn) of that session,
// and the actions of that turn that caused it. Prints nothing and changes no
// record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace quelt_local::today_report {

using support::Json;

// One thing worth the user's attention. `entry` and `turn` point into the
// session entries and their local sessions given to `look`, which must
// outlive the item.
struct AttentionItem {
    // The look record itself, or {"session": ..., "severity": ...} for an alert.
    Json item;
    // The session entry it happened in, or none.
    const Json* entry = nullptr;
    // The turn found by number or located by kind, or none.
    const Json* turn = nullptr;
    // What to do now, and what to check (null when none).
    Json do_now;
    Json check;
    // Its one-line description (null when none).
    Json what;
    // True when the turn was located by the kind of finding, not by number.
    bool located = false;
};

// Seconds: how near in time the nearest action must be when no action fits
// the finding's kind.
inline constexpr double AT_SLACK = 5.0;

// The attention items of a day view for the day's session entries (all of
// them, as `numbered` gives them), in the order to show.
std::vector<AttentionItem> look(const Json& view, const Json& entries);

// The turn of local session `session` (null for none) whose number is `number`
// (true and false counting as 1 and 0); none when it has none or `number` is
// not a whole number.
const Json* find_turn(const Json& session, const Json& number);

// The latest turn of `session` with a shell command of the class that the
// finding's kind names ("force" before "push"); none when the kind names no class.
const Json* locate(const Json& session, std::string_view kind);

// True when action row `action` fits a finding of `kind` about `target`.
bool kind_match(const Json& action, std::string_view kind, std::string_view target);

// The actions of turn `turn` that caused the finding `item` (an attention
// item's record): the turn's own rows, in turn order.
std::vector<const Json*> culprits(const Json& turn, const Json& item);

}  // namespace quelt_local::today_report
