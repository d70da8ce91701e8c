#pragma once
// Judging one action: its risk categories, each judged against the session's
// task scope and turned into a decision by the category's mode, the
// strictest kept, and a protected-path hit laid over the outcome.

#include <string>
#include <string_view>

#include "quelt_local/config/config.h"
#include "quelt_local/judge/judgement.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/protect/records.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::judge {

// Lays a hit over a judgement when the hit's decision ranks at least as high
// as the judgement's: out of scope, the hit's message and decision, mode
// "block" for a deny and "ask" otherwise, category and judged_by
// "protected", "protected" added to the categories and to per_category.
// Returns whether it changed the judgement.
bool apply_protected_hit(Judgement& judgement, const protect::Hit& hit);

// The reply to the agent when a protected path decided: "Quelt (protected
// path): " and the judgement's reason with a full stop, then for a deny that
// only the computer's owner can change it (`quelt protect rm <glob>`, the
// placeholder as written), otherwise to ask the person to approve it or to add
// an exception.
std::string protected_user_message(const Judgement& judgement);
// The same for a protected-path finding with `decision` and `reason`.
std::string protected_user_message(std::string_view decision, std::string_view reason);

// The judgement of one action. `scope` null when no task is known; `root`
// "" when the session has no project root; `command` the tool call's
// command text. With protected entries in the settings, the action's
// protected-path finding overrides the outcome. Failures of the checks it
// calls reach the caller.
Judgement judge(const resources::Action& action, const TaskScope* scope, const config::Config& cfg,
                std::string_view root, std::string_view home, std::string_view command = "");

}  // namespace quelt_local::judge
