/*
 * Builds the members in declaration order: the environment from the copied context, then the
 * resolver over it.
 */
#include "quelt_local/winshell/parse.h"

namespace quelt_local::winshell {

Parse::Parse(const resources::Context& context, int depth_level, resources::ParseBudget& shared_budget)
    : ctx(context), depth(depth_level), budget(shared_budget), env(ctx), paths(env), host(ctx.host()) {}

}  // namespace quelt_local::winshell
