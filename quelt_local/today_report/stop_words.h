#pragma once
// One plain sentence for each action that Quelt stopped, paused or alerted
// on (a stop record of the day view): who tried to do what, what became of
// it and, when known, what made Quelt act. Pure functions of the record.

#include <string>
#include <string_view>

#include "support/json.h"

namespace quelt_local::today_report {

using support::Json;

// What kind of stop a record tells of.
enum class StopKind { block, ask, alert };

// "block", "ask" or "alert".
std::string_view kind_name(StopKind kind);

// The kind: read from the record's decision when it names one ("deny" a
// block, "ask" a pause), else an alert when the effect is "alert" or the
// answer "notified", else a pause when the effect is "ask" or the answer
// "denied", "allowed", "unanswered" or "let_run", else a block.
StopKind stop_kind(const Json& stop);

// The verb phrase after " tried to ": the record's "what" with its leading
// past-tense verb made plain ("Force-pushed main" -> "force-push main"), else
// "run " and the text, else "do something".
std::string tried(const Json& what);

// "Quelt blocked it", "Quelt let it run and told you", "Quelt paused it ...".
std::string stop_outcome(const Json& stop);

// Who or what stopped it ("the credentials check", "one of your rules",
// "your rule \"name\""); empty when none is shown.
std::string stop_reason(const Json& stop);

// "<who> tried to <verb phrase>. <outcome> (<reason>); <note>." (without the
// reason or the record's note when it has none).
std::string stop_sentence(const Json& stop, std::string_view who);

}  // namespace quelt_local::today_report
