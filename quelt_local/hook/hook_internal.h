#pragma once
// The hook runner's inner pieces, shared by its source files and its tests:
// the payload check, the event-name sniffing, the stand-down answer, the
// built-in guards on a raw payload, the decision step and the failure texts.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/rules/rules.h"
#include "support/json_fwd.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::hook {

// Seconds on the monotonic clock.
double monotonic_seconds();

// The whole of `fd`, read to its end (a read error throws std::system_error).
std::string read_all(int fd);

// The text of the input bytes: one leading byte-order mark dropped; bytes that
// are not valid UTF-8 throw InputNotUtf8.
std::string decode_input(std::string bytes);

class InputNotUtf8 : public support::ValueError {
public:
    using support::ValueError::ValueError;
};

// Closes a local-log handle; a failure to close is dropped.
void close_quietly(store::Store& handle);

// Writes `text` on `fd` whole (std::system_error on failure).
void write_reply(int fd, std::string_view text);

// "<kind>: <message>" of an ordinary failure, cut to WHY_CHARACTERS characters.
std::string why_of(const std::exception& error);

// The checked payload: a JSON object with a non-empty text "hook_event_name".
// Throws Malformed, or the parser's JsonError when an event name can still be
// found in the unreadable text.
support::Json hook_payload(const adapters::Adapter& adapter, std::string_view raw);

// A bare call from the event name found in the first SNIFF_CHARACTERS
// characters of an unreadable payload, or none.
std::optional<HookCall> sniffed_call(const adapters::Adapter& adapter, std::string_view raw);

// Opens the call's local log into `store`. When local.db cannot be opened
// for a reason other than another process's lock, an empty log of the same
// schema in memory takes its place (the call is judged without stored scope
// or history and nothing of it is kept), the person is told once per damaged
// file, and true is returned. A lock error passes on.
bool open_log(std::optional<store::Store>& store);

// Tells the person once per version of an unusable local.db that calls are
// checked but not recorded; absorbs every ordinary error.
void warn_broken_log();

// run() once the adapter is chosen; `t0` is the call's start on the monotonic clock.
int run_with(const adapters::Adapter& adapter, std::string_view agent, int input, int output, double t0);

// The answer while the product is stood down: a plain allow for the event the
// input names, with no settings, budget or log.
int stood_down(const adapters::Adapter& adapter, int input, int output);

// The built-in guards on the raw payload of a tool call that could not be
// judged: their answer; else, for a call with an oversize note (its own or
// the one left before the checks, which it takes over), the unresolved mode's
// answer, also when no payload could be read; else none (also whenever they
// fail in any way).
std::optional<Outcome> unparsed_rules(HookCall* call, const support::Json* payload, const config::Config* cfg,
                                      std::string_view agent, double t0);

// Records a guard hit found on a raw payload on a handle of its own (busy
// time-out OPEN_TIMEOUT, no retries): the call's session and the hit's
// records (rule_hit with `record`, no actions, detail "unparsed") in one
// batch. The id of its row, or none when any write failed.
std::optional<std::int64_t> record_unparsed_hit(const HookCall& call, const rules::Hit& hit, double t0,
                                                const config::Config* cfg = nullptr, const GuardRecord& record = {});

// The guard run on raw payloads; tests put their own in place (returns the one replaced).
using RawGuard = std::optional<rules::Hit> (*)(HookCall& call, const support::Json& payload, std::string_view home);
RawGuard set_raw_guard(RawGuard guard);

struct FirstFinding;

// Decides a call with the local log `store`: runs `pipeline` in the recording
// frame (frame(), recording.h). Its failures, and an overrun before the
// decision, reach the caller. `first` is what the first guards found on the
// call's raw input (first_guards.h), or null.
Outcome process(HookCall& call, const config::Config& cfg, store::Store& store, double t0,
                const FirstFinding* first = nullptr);

class Writer;
class Held;
// The decision pipeline (pipeline.h): records and answers the kinds of call
// that are not judged, folds a tool call's actions, answers with the first
// guards' finding a call whose input was not read whole, runs the built-in
// guards and the user's rules, judges what is left with every check, records
// the call in one batch and words the reply. Ends the budget before recording.
Outcome pipeline(HookCall& call, const config::Config& cfg, Writer& write, double t0, Held& held,
                 const FirstFinding* first = nullptr);

}  // namespace quelt_local::hook
