#pragma once
// Risky agent settings: the report of the risky settings one settings
// document holds (read at session start), the guard of one edit of an agent
// control configuration (what the edit loosens, asked about or refused), and
// whether the session's prompts speak of an agent's configuration file.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::hook {
struct HookCall;
}

namespace quelt_local::rules {

// One risky setting of a document: its key, stable across runs (the control
// signal of the same setting, except that a proxy variable is reported as
// "baseurl:" and the variable), and a phrase for a person.
struct SettingRisk {
    std::string what;
    std::string why;

    bool operator==(const SettingRisk&) const = default;
};

// The risky settings of one parsed document, in this order: hook items that
// run a command, model base-URL and proxy variables, all project MCP servers
// enabled, pre-enabled MCP servers, tool auto-approval, bypass-permissions
// mode, then MCP servers with a launch risk. Empty for a value that is not an
// object. A nested "hooks" or an "enabledMcpjsonServers" that is not a list
// adds nothing.
std::vector<SettingRisk> config_risks(const support::Json& document);

// What agent_control_hit answers when the change cannot be judged.
inline constexpr std::string_view CONTROL_OPAQUE = "opaque";      // the file or the call's result cannot be told
inline constexpr std::string_view CONTROL_UNPARSED = "unparsed";  // the future text is no settings document

// The prefixes of the reasons that are asked about rather than refused.
inline constexpr std::array<std::string_view, 4> ASKABLE_CONTROL = {
    "adds an MCP server entry", "adds a hook entry", "removes or changes a hook entry",
    "routes the agent through a proxy"};

// What the call's write or deletion of the agent control configuration at
// `path` loosens: none (nothing, or a ".md" or ".toml" file), CONTROL_OPAQUE
// (the file cannot be read, is not UTF-8 or fills READ_LIMIT characters, or
// the call's result cannot be told), CONTROL_UNPARSED (the future text does not
// parse), or the reason phrase of the first refused change, else of the first
// asked one. A current text that does not parse counts as an empty document.
std::optional<std::string> agent_control_hit(const hook::HookCall& call, std::string_view path);

// Whether a reason of agent_control_hit is asked about (it begins with one of
// ASKABLE_CONTROL) rather than refused.
bool control_asks(std::string_view why);

// The session's prompt texts, in order; called only when a test needs them.
using Prompts = std::function<std::vector<std::string>()>;

// Whether a prompt of the session speaks of the agent configuration file at
// `path` (its path from the home folder, without "~/", anywhere in it, letter
// case ignored) or names the agent `owner` ("claude", "cursor" or "codex")
// together with a settings word, both as whole words in the same prompt.
bool prompt_about(std::string_view owner, std::string_view path, std::string_view home, const Prompts& prompts);

}  // namespace quelt_local::rules
