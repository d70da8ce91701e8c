/*
 * Maps an agent's exact, lower-case name to its constant table; the returned span points at static
 * data, so callers may keep it.
 */
#include "quelt_local/install/hook_entries.h"

#include <string>

#include "support/errors.h"
#include "support/text.h"

namespace quelt_local::install {

std::span<const HookEntry> hook_table(std::string_view agent) {
    if (agent == "claude") return CLAUDE_HOOKS;
    if (agent == "cursor") return CURSOR_HOOKS;
    if (agent == "codex") return CODEX_HOOKS;
    throw support::ValueError("unknown agent " + support::quoted(agent) + "; expected claude, cursor or codex");
}

}  // namespace quelt_local::install
