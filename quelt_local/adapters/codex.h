#pragma once
// The Codex adapter: its hook payloads to hook calls, and the answer in
// Codex's reply format. A Codex hook cannot ask the person, so only a tool
// call about to run is answered, and only to refuse it, with a reason that
// has no final full stop (Codex puts its own after it).

#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "quelt_local/adapters/adapters.h"

namespace quelt_local::adapters::codex {

inline constexpr std::string_view AGENT = "codex";

// Codex's event names and the hook kind of each; other events are OTHER.
struct EventKind {
    std::string_view event;
    std::string_view kind;
};
inline constexpr EventKind KINDS[] = {
    {"UserPromptSubmit", hook::PROMPT}, {"SessionStart", hook::SESSION},   {"PreToolUse", hook::PRE},
    {"PostToolUse", hook::POST},        {"SubagentStart", hook::SUBSTART}, {"SubagentStop", hook::SUBSTOP},
    {"Stop", hook::STOP},
};

// The events hook installation registers, in order; none takes a matcher.
inline constexpr std::span<const HookEntry> HOOKS = install::CODEX_HOOKS;

// Added to the reason of an ask that must not be softened, by what made the
// ask: each says what the person would change to let such a call run.
inline constexpr StrictNote STRICT_ASK_NOTES[] = {
    {hook::STRICT_BY_RULE,
     " (Codex hooks cannot ask, so Quelt denied it. To let it run, the person can change that rule to alert with "
     "`quelt rules alert <id>`.)"},
    {hook::STRICT_BY_PROTECTED,
     " (Codex hooks cannot ask, so Quelt denied it: the path is protected. To let it run, the person can add an "
     "exception with `quelt protect except <glob>`.)"},
    {hook::STRICT_BY_LIMIT,
     " (Codex hooks cannot ask, so Quelt denied it: the person's limits on helper agents say ask. Only they can "
     "change them, under `subagents:` in the settings file local.yaml.)"},
    {hook::STRICT_BY_GUARD,
     " (Codex hooks cannot ask, so Quelt denied it: Quelt's own guard asks about this, and no setting lets it "
     "through. The person can run it themselves.)"},
};
inline constexpr std::string_view STRICT_ASK_FALLBACK = " (Codex hooks cannot ask, so Quelt denied it.)";
// Added to the reason of an ask refused because ask_fallback is deny.
inline constexpr std::string_view FALLBACK_NOTE =
    " (Codex hooks cannot ask, so Quelt denied it; approve by re-running after `quelt mode observe --category "
    "<category>` or set ask_fallback: allow.)";

// Where the file list of a patch's command text starts.
inline constexpr std::string_view PATCH_COMMAND = "apply_patch ";
// The lines of a patch that name its files.
inline constexpr std::string_view PATCH_FILE_LINES[] = {"*** Add File:", "*** Update File:", "*** Delete File:"};

// The hook kind of an event name.
std::string_view kind_of(std::string_view event);

// The files an apply_patch input names on its add, update and delete lines,
// in order, duplicates kept. An input that is neither a mapping nor a text
// names none.
std::vector<std::string> patch_files(const support::Json& tool_input);

hook::HookCall head(const support::Json& payload);
void fill(hook::HookCall& call, const support::Json& payload, const ContextFor& context_for);
Reply render(const hook::HookCall* call, const hook::Outcome& outcome, const config::Config* settings);

}  // namespace quelt_local::adapters::codex
