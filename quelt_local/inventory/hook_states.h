#pragma once
// Whether the program's hooks are in place and in force in each coding agent
// that takes them: read from the agent's hook file, the install record, the
// stand-down marker, the agent's own settings that switch hooks off, the local
// log's hook calls and, for Codex, the agent's own session files. The only
// thing written is Codex's untrusted mark in the local log's meta table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::store {
class Store;
}  // namespace quelt_local::store

namespace quelt_local::inventory {

// The states of the program's hooks in an agent. STOOD_DOWN is local only:
// the inventory document carries it as "disabled".
namespace hook_state {
inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view MISSING = "missing";
inline constexpr std::string_view DISABLED = "disabled";
inline constexpr std::string_view UNTRUSTED = "untrusted";
inline constexpr std::string_view STOOD_DOWN = "stood_down";
inline constexpr std::string_view UNINSTALLED = "uninstalled";
inline constexpr std::string_view NONE = "none";
}  // namespace hook_state

// Seconds after an install, and after a hook call, before Codex use counts
// against the hooks.
inline constexpr double GRACE = 600;
// Day folders of Codex sessions looked at: today and the days before.
inline constexpr int CODEX_DAYS = 3;
// Meta key of the local log: the install time of the Codex hooks that were
// found untrusted, as the shortest decimal text of a real number.
inline constexpr std::string_view UNTRUSTED_MARK = "codex_untrusted_for";
// Session of the doctor's sample hook calls, which are not the agent's.
inline constexpr std::string_view PREFLIGHT_SESSION = "quelt-preflight";

// One agent's hooks.
struct AgentHooks {
    std::string agent;
    bool hooked = false;          // the hook file holds one of the program's entries
    bool hooks_disabled = false;  // in place, and the agent's own setting switches hooks off
    std::string hook_state;       // one of hook_state
    bool operator==(const AgentHooks&) const = default;
};

// One record per agent of contracts::inventory::HOOKABLE, in its order.
using HookStates = std::vector<AgentHooks>;

// The hooks of every hookable agent at `now` (seconds since the epoch; absent
// or 0: the current time). `store` is the local log, or null: then no hook
// call is known and the untrusted mark is neither read nor written.
HookStates hook_states(store::Store* store = nullptr, std::optional<double> now = std::nullopt);

// The states as a JSON object from agent to {hooked, hooks_disabled, hook_state}.
support::Json to_json(const HookStates& states);

// Claude Code's settings.json or settings.local.json holds "disableAllHooks": true.
bool claude_disabled();
// Codex's config.toml sets "hooks" or "codex_hooks" of [features] to false.
bool codex_disabled();
// The newest modification time later than `since` among the entries of the
// last `days` day folders of Codex's sessions (by the local calendar of the
// current time); absent when none.
std::optional<double> codex_used_since(double since, int days = CODEX_DAYS);
// The time of the agent's latest recorded hook call; absent when none or on
// any failure.
std::optional<double> last_call(store::Store& store, std::string_view agent);
// The untrusted mark; absent when none, unreadable or not a number.
std::optional<double> untrusted_mark(store::Store& store);
// Sets the mark to `since`, or deletes it for 0; failures are swallowed.
void set_untrusted_mark(store::Store& store, double since);

}  // namespace quelt_local::inventory
