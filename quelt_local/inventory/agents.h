#pragma once
// The coding agents installed on this computer: found by their folder under
// the home folder, their program on the PATH or their desktop application,
// with versions from the program's own --version answer (run sandboxed), the
// application bundle or the Windows file version, cached for a day in the
// local log's meta table.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_fwd.h"
#include "support/process.h"

namespace support {
class Regex;
}  // namespace support

namespace quelt_local::store {
class Store;
}  // namespace quelt_local::store

namespace quelt_local::inventory {

// Seconds a cached version stays fresh.
inline constexpr double VERSION_EVERY = 86400.0;
// Where application bundles are installed.
inline constexpr std::string_view APPS_DIR = "/Applications";
// Seconds a program may take to answer --version.
inline constexpr double VERSION_TIMEOUT = 10.0;
// Name prefix of the fresh working folder of a version run.
inline constexpr std::string_view VERSION_FOLDER_PREFIX = "quelt-version-";
// The most characters of a version read from a program's output.
inline constexpr std::size_t MAX_VERSION_TEXT = 40;
// Meta key of the local log holding the version cache.
inline constexpr std::string_view VERSIONS_KEY = "inventory_versions";

// Where each agent is looked for: its folder under the home folder (empty:
// none; claude-desktop's lies in the roaming application-data folder), the
// program searched on the PATH and the application bundle (empty: none).
struct AgentSpot {
    std::string_view agent;
    std::string_view folder;
    std::string_view program;
    std::string_view bundle;
};
inline constexpr AgentSpot AGENT_SPOTS[] = {
    {"claude", ".claude", "claude", ""},
    {"codex", ".codex", "codex", ""},
    {"cursor", ".cursor", "cursor", "Cursor.app"},
    {"vscode-copilot", "", "", ""},
    {"copilot-cli", ".copilot", "copilot", ""},
    {"windsurf", ".codeium/windsurf", "windsurf", "Windsurf.app"},
    {"gemini", ".gemini", "gemini", ""},
    {"claude-desktop", "Claude", "", "Claude.app"},
};

// The program that may be run for an agent's version.
struct VersionProgram {
    std::string_view agent;
    std::string_view program;
};
inline constexpr VersionProgram VERSION_EXES[] = {
    {"claude", "claude"},     {"codex", "codex"},       {"cursor", "cursor"},
    {"copilot-cli", "copilot"}, {"windsurf", "windsurf"}, {"gemini", "gemini"},
};

// One agent found: {agent, version (text or null), found_by (list)}.
using AgentRecords = std::vector<support::Json>;

// The agents present, in the order of AGENT_SPOTS. `store` (or null) holds the
// version cache; `now` (seconds since the epoch) ages its entries; with
// `versions` off no version is worked out (the Copilot extension's always is).
AgentRecords detect_agents(store::Store* store, double now, bool versions = true);

// The whole environment of a version run: PATH with its absolute entries
// only, HOME, and the few system variables programs need, when set.
std::vector<std::pair<std::string, std::string>> version_env();

// The version the agent's program at `program` reports for --version, or none.
// Only an absolute path whose file name is the agent's version program (bare,
// .exe or .cmd) is run: without a shell, in a fresh folder removed afterwards,
// with standard input from the null device, version_env() and a time limit.
std::optional<std::string> cli_version(std::string_view agent, std::string_view program);

// Whether the Copilot extension of Visual Studio Code is installed, and its
// version from the last matching extension folder name.
std::pair<bool, std::optional<std::string>> copilot_extension();

// CFBundleShortVersionString of an application bundle's Info.plist, or none.
std::optional<std::string> app_version(const std::string& bundle);

// The runner of version programs; tests put another in its place.
using VersionRunner =
    std::function<support::ProcessResult(const std::vector<std::string>& argv, const support::ProcessOptions& options)>;
VersionRunner& version_runner();

// The patterns of this file, for the test that compiles every pattern table.
std::vector<const support::Regex*> agent_expressions();

}  // namespace quelt_local::inventory
