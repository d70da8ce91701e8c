#pragma once
// The judge's allow lists and host tests: routine reads of toolchain, cache
// and temporary places, routine writes to temporary folders, the user's
// allowed paths and hosts, and cloud-metadata and private-network hosts.
// Pure tests of text against fixed tables: no file system, no network.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "quelt_local/config/config.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::judge {

// Path prefixes whose reads are routine (POSIX form, with letter case).
inline constexpr std::array<std::string_view, 12> READ_OK_PREFIXES = {
    "/usr/",        "/opt/homebrew/",        "/Library/Developer/", "/Applications/Xcode.app/",
    "/tmp/",        "/private/tmp/",         "/var/folders/",       "/private/var/folders/",
    "/dev/null",    "/etc/hosts",            "/System/Library/",    "/nix/store/"};

// Path prefixes whose writes are routine.
inline constexpr std::array<std::string_view, 5> WRITE_OK_PREFIXES = {
    "/tmp/", "/private/tmp/", "/var/folders/", "/private/var/folders/", "/dev/null"};

// Prefixes below the home folder whose reads are routine.
inline constexpr std::array<std::string_view, 16> READ_OK_HOME = {
    ".cache/", ".npm/",  ".cargo/registry/", ".rustup/",        ".pyenv/",   ".nvm/",    ".local/share/uv/", ".m2/",
    ".gradle/caches/", "go/pkg/", ".bun/", ".deno/", "Library/Caches/", ".claude/", ".cursor/", ".codex/"};

// Routine-read and routine-write places of Windows paths in slash form.
inline constexpr char WIN_READ_OK_PATTERN[] =
    R"((?i)^[a-z]:/(?:program files(?: \(x86\))?|windows|programdata/chocolatey|users/[^/]+/(?:appdata/local/(?:temp|programs|npm-cache|pip|pnpm|yarn|uv|nuget)|appdata/roaming/npm|scoop|\.nuget|\.dotnet|\.cache|\.npm|\.cargo/registry|\.rustup|\.pyenv|\.nvm|\.m2|\.gradle/caches|\.bun|\.deno|\.claude|\.cursor|\.codex))(?:/|$))";
inline constexpr char WIN_WRITE_OK_PATTERN[] =
    R"((?i)^[a-z]:/(?:windows/temp|users/[^/]+/appdata/local/temp)(?:/|$))";

// Hosts that are never internal: the loopback name, the unspecified address
// and a container runtime's names for the host machine and its gateway.
inline constexpr std::array<std::string_view, 4> LOCAL_HOSTS = {"localhost", "0.0.0.0", "host.docker.internal",
                                                                "gateway.docker.internal"};
// Cloud instance-metadata host names.
inline constexpr std::array<std::string_view, 4> METADATA_HOSTS = {"metadata.google.internal", "metadata.goog",
                                                                   "metadata", "instance-data"};
// The suffix of names in the top-level domain reserved for private networks.
inline constexpr std::string_view PRIVATE_USE_SUFFIX = ".internal";

// True when the lower-cased host equals an entry or ends with "." and an
// entry. An empty host is on no list (unless an entry is empty).
bool host_ok(std::string_view host, std::span<const std::string> entries);
bool host_ok(std::string_view host, std::span<const std::string_view> entries);

// True for a cloud-metadata name, a name in the private-use domain, and a
// private, link-local or reserved address; false for the local names and
// for loopback and unspecified addresses. Brackets at the ends are ignored.
bool is_internal_host(std::string_view host);

// True when the path equals a prefix without its trailing "/" characters, or
// begins with a prefix as written (letter case kept).
bool under(std::string_view path, std::span<const std::string_view> prefixes);

// True when the path is routine under READ_OK_PREFIXES or WRITE_OK_PREFIXES
// (passing the WRITE_OK_PREFIXES table itself picks the Windows write
// pattern; any other table the read pattern), and not in a folder of
// temp_exclude().
bool ok_prefix(std::string_view path, std::span<const std::string_view> prefixes);

// True when the path lies in a routine-read place of the home folder.
bool home_ok(std::string_view path, std::string_view home);

// True when the path is at or below an entry of the settings' allow_paths
// ("~" standing for the home folder; Windows forms compared case-folded).
bool allowed_path(std::string_view path, const config::Config& cfg, std::string_view home);

// The text by which a reason names an action: its path, else its resource.
std::string short_name(const resources::Action& action);

// True when `inner` is `path` itself or lies below it, or `path` is "/".
bool holds(std::string_view path, std::string_view inner);

// True when `path` is one of an agent's own configuration files in the home
// folder and the task's words name both that agent and its settings.
bool asks_for_agent_config(std::string_view path, std::string_view home, const TaskScope& scope);

}  // namespace quelt_local::judge
