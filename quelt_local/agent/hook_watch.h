#pragma once
// The background agent's two jobs that work only with what is on this
// computer: the hook watch, which tells the user when the program's hooks in
// an agent go missing, are switched off, are not trusted or let everything
// through (and when they are back), and the git job, which runs the git
// watcher. Both take their collaborators from the round that runs them.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::store {
class Store;
}  // namespace quelt_local::store

namespace quelt_local::agent {

// Meta key of the local log: the hook states of the last run that changed
// anything, a JSON object from agent key to state text.
inline constexpr std::string_view HOOK_STATES_KEY = "hook_states";

// The fix sentence of hooks that went missing or were switched off.
inline constexpr std::string_view FIX_HOOKS = "Run `quelt doctor` to see why, and `quelt init` to put them back.";

// The trouble states of the hooks, the words that tell each and the sentence
// that says how to fix it. Other states than these and "ok" are never told.
struct HookTrouble {
    std::string_view state;
    std::string_view words;
    std::string_view fix;
};
inline constexpr HookTrouble HOOK_TROUBLE[] = {
    {"missing", "were removed from", FIX_HOOKS},
    {"disabled", "are switched off in", FIX_HOOKS},
    {"untrusted", "are not trusted by", "Open Codex, type /hooks, and trust the Quelt entries."},
    {"stood_down", "let everything through in",
     "Quelt was uninstalled and its hooks are back: run `quelt init` to guard again, or `quelt uninstall` to take "
     "them out."},
};

// Agent key to the state of its hooks, in the order the states were found.
using HookStateTexts = std::vector<std::pair<std::string, std::string>>;

// What the hook watch uses of the round: the agent log's writer, the desktop
// notice function (its answer is not looked at) and a way to make the
// heartbeat job due at once.
struct HookWatchTools {
    std::function<void(const std::string&)> log;
    std::function<bool(const std::string&, const std::string&)> show;
    std::function<void()> heartbeat_due;
};

// The hook watch job at the round's time `now`: reads the hook states of
// every hookable agent and tells their changes (tell_hook_changes).
HookStateTexts watch_hooks(store::Store& store, double now, const HookWatchTools& tools);

// Compares `states` with the states stored under HOOK_STATES_KEY (a missing,
// invalid or non-object text counts as none): an agent whose hooks went into
// another trouble state gets a log line and a notice, one whose hooks came
// back to "ok" from trouble a log line. When the states differ from the stored
// ones as a map, they are stored and the heartbeat is made due. Returns
// `states`. Failures of the store and of the tools pass on, nothing stored.
HookStateTexts tell_hook_changes(store::Store& store, const HookStateTexts& states, const HookWatchTools& tools);

// The states as a JSON object, in their order.
support::Json to_json(const HookStateTexts& states);

// The git job: one scan of the git watcher over the local log at the current
// time; the number of events it queued.
int watch_git(store::Store& store);

}  // namespace quelt_local::agent
