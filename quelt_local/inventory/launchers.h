#pragma once
// What starts a local MCP server, in three words: the launcher of its command
// (npx, uvx, bunx, pipx, docker, node, python, binary, other), the package
// that launcher runs, and how tightly the package's version is pinned (exact,
// range, latest, none). Pure functions over fixed tables.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/regex.h"

namespace quelt_local::inventory {

// The options of `docker run` that take the next argument as their value.
inline constexpr std::array<std::string_view, 23> DOCKER_VALUE_FLAGS = {
    "-e",   "--env",     "--env-file", "-v",      "--volume", "--mount",   "-p",      "--publish",
    "--name", "-l",      "--label",    "-u",      "--user",   "-w",        "--workdir", "--network",
    "--add-host", "-m",  "--memory",   "--cpus",  "--platform", "--pull", "--entrypoint"};

// The options of each launcher that take the next argument as their value.
struct LauncherFlags {
    std::string_view launcher;
    std::span<const std::string_view> flags;
};
inline constexpr std::array<std::string_view, 4> NPX_VALUE_FLAGS = {"-p", "--package", "-c", "--call"};
inline constexpr std::array<std::string_view, 2> BUNX_VALUE_FLAGS = {"-p", "--package"};
inline constexpr std::array<std::string_view, 7> UVX_VALUE_FLAGS = {
    "-p", "--from", "--with", "--python", "--index", "--index-url", "--extra-index-url"};
inline constexpr std::array<std::string_view, 3> PIPX_VALUE_FLAGS = {"--spec", "--python", "--pip-args"};
inline constexpr std::array<LauncherFlags, 4> LAUNCHER_VALUE_FLAGS = {{
    {"npx", NPX_VALUE_FLAGS},
    {"bunx", BUNX_VALUE_FLAGS},
    {"uvx", UVX_VALUE_FLAGS},
    {"pipx", PIPX_VALUE_FLAGS},
}};

// The launcher word of a command: its base name (lower-cased, one ".exe" or
// ".cmd" cut) when that is npx, uvx, bunx, pipx, docker or node; "python" for
// python, python3, python3.12 and the like; "binary" for any other program;
// "other" when the command names none.
std::string launcher_of(std::string_view command);

// The first argument that is neither an option (it begins with "-") nor the
// value of one of `value_flags` before it, with its index; (none, -1) when
// there is none.
std::pair<std::optional<std::string>, int> first_positional(std::span<const std::string> args,
                                                            std::span<const std::string_view> value_flags = {});

// The argument that names the package a launcher runs: docker's image after
// "run"; pipx's --spec; npx's and bunx's -p or --package; uvx's --from; else
// the first positional argument. None when there is none.
std::optional<std::string> package_arg(std::string_view launcher, std::span<const std::string> args);

// A package argument split into the package name and its pin word, by the
// rules of the launcher: image references for docker, requirements for uvx,
// pipx and python, package@version for every other launcher.
std::pair<std::string, std::string> split_package(std::string_view launcher, std::string_view spec);

// The fixed expressions, for a test that compiles them all.
std::vector<const support::Regex*> launcher_expressions();

}  // namespace quelt_local::inventory
