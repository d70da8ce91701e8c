// Placeholder adapter until the real one lands.
#include "quelt_local/adapters/adapters.h"

#include "support/json.h"

namespace quelt_local::adapters {
namespace {

hook::HookCall head(const support::Json& payload) {
    return hook::HookCall("claude", support::string_member(payload, "hook_event_name"), std::string(hook::OTHER),
                          "unknown", "");
}
void fill(hook::HookCall&, const support::Json&, const ContextFor&) {}
Reply render(const hook::HookCall*, const hook::Outcome&, const config::Config*) { return {}; }

constexpr Adapter ADAPTER{"claude", {}, head, fill, render};

}  // namespace

const Adapter& claude_adapter() { return ADAPTER; }

}  // namespace quelt_local::adapters
