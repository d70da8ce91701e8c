#pragma once
// Judging one action: its risk categories, each judged against the session's
// task scope and turned into a decision by the category's mode, the
// strictest kept, and a protected-path hit laid over the outcome.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/config/config.h"
#include "quelt_local/judge/judgement.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::judge {

// A protected-path hit as the judge reads it.
struct ProtectedHit {
    std::string decision;  // "ask" or "deny"
    std::string message;   // the hit's reason as shown to the user
};

// The protected-path check of one action (action, settings, project root or
// "", home folder). The protected-path service installs its own check; until
// then no action hits a protected path.
using ProtectedCheck = std::function<std::optional<ProtectedHit>(const resources::Action&, const config::Config&,
                                                                 std::string_view, std::string_view)>;

// The check in force, and a way to replace it (returns the one it replaced).
const ProtectedCheck& protected_check();
ProtectedCheck set_protected_check(ProtectedCheck check);

// The default check: no protected paths yet, so no hit.
std::optional<ProtectedHit> no_protected_hit(const resources::Action&, const config::Config&, std::string_view,
                                             std::string_view);

// Lays a hit over a judgement when the hit's decision ranks at least as high
// as the judgement's: out of scope, the hit's message and decision, mode
// "block" for a deny and "ask" otherwise, category and judged_by
// "protected", "protected" added to the categories and to per_category.
// Returns whether it changed the judgement.
bool apply_protected_hit(Judgement& judgement, const ProtectedHit& hit);

// The judgement of one action. `scope` null when no task is known; `root`
// "" when the session has no project root; `command` the tool call's
// command text. Failures of the checks it calls reach the caller.
Judgement judge(const resources::Action& action, const TaskScope* scope, const config::Config& cfg,
                std::string_view root, std::string_view home, std::string_view command = "");

}  // namespace quelt_local::judge
