#pragma once
// The self-protection check of one tool call about to run: whether it would
// change, stop or read the product itself (its commands, its data folder and
// private files, its program files, its hook entries in the agents'
// configuration files) or loosen an agent's security settings.

#include <optional>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_agent_settings.h"
#include "quelt_local/rules/rules_text.h"

namespace quelt_local::hook {
struct HookCall;
}

namespace quelt_local::rules {

// Codes of the findings of a whole call, beside those of the free-text check.
inline constexpr std::string_view CODE_PROGRAM = CODE_INSTALLER;  // the product's program files
inline constexpr std::string_view CODE_HOOKS = "L1.hooks";        // its hook entries in an agent's file
inline constexpr std::string_view CODE_CONFIG = "L1.config";      // an agent's configuration and settings

// The detail mark of an action whose change to an agent control configuration
// cannot be read; the hook's checks act on it.
inline constexpr std::string_view CONTROL_UNPARSED_MARK = "control_unparsed";

// The reason of a command line that runs code naming the product's data folder.
inline constexpr std::string_view CODE_NAMES_FILES_REASON = "runs code that names Quelt's own files (~/.quelt)";

// The self-protection finding of a tool call about to run, or none. In order:
// the shell command line (a product command that changes it, code or a
// Windows line naming its data folder, then the free-text check of a line
// longer than PARSE_MAX characters), then each action in turn, the first
// action with a finding deciding: writes and deletions in the data folder and
// reads of its private files (or of the whole folder, by a read its reader
// marks as taking a folder whole), the program files, the product's hook
// entries in an agent's own configuration file, another agent's configuration
// file the prompts do not speak of, and changes that loosen an agent control
// configuration (asked or refused). Globs, and deletes or changes that reach
// into a folder above the data folder or a hook file, count as changes of
// what they reach. An action whose change to a control configuration cannot
// be read gets the detail CONTROL_UNPARSED_MARK instead of a finding. `home`
// is the user's home folder; `prompts` is called at most once. `platform`
// decides whether paths compare without regard to case (none: the running
// platform). `settings_hold_key` tells that the settings file holds the
// user's model API key: reading it is then reading a private file. Failures
// of what it reads (the git state, links, configuration files) reach the caller.
std::optional<Hit> tamper(const hook::HookCall& call, std::vector<resources::Action>& actions, std::string_view home,
                          const Prompts& prompts, std::optional<std::string_view> platform = std::nullopt,
                          bool settings_hold_key = false);

}  // namespace quelt_local::rules
