#pragma once
// The coding agents' configuration files as the inventory reads them: JSON
// that may hold comments and trailing commas, or TOML, read through a cache
// keyed on each file's modification time (in nanoseconds) and size, so that an
// unchanged file costs one status call; the short names under which files are
// shown; the per-user application-data folders and the desktop programs of
// four agents on Windows; the time stamp of a scan.
//
// Files are read with the bounded regular-file reader: a named pipe or device
// is never opened, and no file is read beyond MAX_CONFIG_BYTES.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/errors.h"
#include "support/json_fwd.h"

namespace quelt_local::inventory {

// The most bytes of one configuration file that are read; a longer file is a
// bad file ("ValueError").
inline constexpr std::size_t MAX_CONFIG_BYTES = 64 * 1024 * 1024;

// A configuration file that exists but cannot be read or parsed. The message
// is the file's name, ": " and a failure word, such as
// "mcp.json: JSONDecodeError".
class BadFile : public support::ValueError {
public:
    using support::ValueError::ValueError;
};

enum class ConfigKind { json, toml };

// A parsed configuration file, shared with the cache: read it, never change it.
using ConfigDocument = std::shared_ptr<const support::Json>;

// The value a configuration file holds; null when the path does not exist, is
// no regular file, or holds JSON null. A blank JSON file and an empty TOML
// file give an empty object. Unchanged files are served from the cache (the
// very same document); a file that cannot be read or parsed throws BadFile,
// and keeps throwing the same failure until it changes. The failure words:
// JSONDecodeError, TOMLDecodeError, UnicodeDecodeError, PermissionError,
// FileNotFoundError, IsADirectoryError, OSError, ValueError.
ConfigDocument load_config(const std::filesystem::path& path, ConfigKind kind = ConfigKind::json);

// Plain JSON from JSON with comments and trailing commas: line and block
// comments outside strings go, and a comma before a closing bracket or brace
// goes (also inside strings). A text without "//", "/*" and trailing commas
// comes back unchanged.
std::string strip_jsonc(std::string_view text);

// The name a configuration file is shown under: "<project>/" and the path
// inside the project folder, else "~/" and the path inside the home folder,
// else the whole path, with "/" between its parts. Folders compare on their
// parts as written (without regard to case on Windows).
std::string display_path(const std::filesystem::path& path,
                         const std::optional<std::filesystem::path>& project = std::nullopt);

// The folder an application-data variable ("APPDATA", "LOCALAPPDATA") names,
// else the home folder's "AppData/Roaming" (for APPDATA) or "AppData/Local".
std::filesystem::path win_dir(std::string_view variable);

// Where four agents install their desktop program on Windows, below the local
// application-data folder ("/" between the parts; the last is the program).
struct WindowsApp {
    std::string_view agent;
    std::string_view place;
};
inline constexpr std::array<WindowsApp, 4> WIN_APPS = {{
    {"cursor", "Programs/cursor/Cursor.exe"},
    {"windsurf", "Programs/Windsurf/Windsurf.exe"},
    {"vscode-copilot", "Programs/Microsoft VS Code/Code.exe"},
    {"claude-desktop", "AnthropicClaude/claude.exe"},
}};

// The desktop program of an agent when it is installed there (a regular file).
std::optional<std::filesystem::path> win_app(std::string_view agent);

// The file version of a Windows program from its version resource, as its
// first three numbers ("10.2.3"); absent on any failure and on other platforms.
std::optional<std::string> exe_version(const std::filesystem::path& program);

// The current time in UTC to the second: YYYY-MM-DDTHH:MM:SS+00:00.
std::string now_iso();

}  // namespace quelt_local::inventory
