#pragma once
// The inventory snapshot the heartbeat carries: the installed agents with the
// program's hook state in each, the MCP servers of the agents' configuration
// files with keyed identifiers, shared credentials, shadowed tools and usage
// days, joined into one document and checked by the inventory contract.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/json_fwd.h"

namespace quelt_local::store {
class Store;
}  // namespace quelt_local::store

namespace quelt_local::inventory {

// Hook states that stay on this computer, and the state the document carries instead.
struct WireState {
    std::string_view local;
    std::string_view wire;
};
inline constexpr WireState WIRE_STATE[] = {{"stood_down", "disabled"}};
// Meta key of the local log: the texts of the last snapshot's failures.
inline constexpr std::string_view ERRORS_KEY = "inventory_errors";
// The most failure texts kept.
inline constexpr std::size_t MAX_ERROR_TEXTS = 20;

// The settings' inventory switch is the boolean true (a settings file that
// cannot be validated is read raw for it).
bool enabled();
// The settings' inventory switch is the boolean false: the user switched the
// inventory off, and the heartbeat says so.
bool opted_out();

// The hook state records of the hookable agents, in their order (hook_states):
// each an object with at least agent, hooked, hooks_disabled and hook_state.
// Tests put another source in its place.
using HookStateSource = std::function<support::Json(store::Store* store, double now)>;
HookStateSource& hook_state_source();

// A hook state record as the document carries it: a local-only state becomes
// its wire form, with hooks_disabled set.
support::Json wire_hook_state(const support::Json& hook);

// The inventory document, or none: without a fingerprint key (`key` absent:
// the device's), with the inventory switched off, or when building it failed.
// Failures are kept in the log's meta table (when `store` is given).
std::optional<support::Json> snapshot(store::Store* store = nullptr, std::optional<std::string> key = std::nullopt,
                                      std::optional<double> now = std::nullopt);

}  // namespace quelt_local::inventory
