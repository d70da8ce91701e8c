#pragma once
// Risk categories: what touching an action's resource puts at stake, as a
// list of category words in a fixed order, and whether an action counts as
// destructive.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::judge {

// Folder names of build output, caches, installed dependencies and virtual
// environments: deleting in them is routine.
inline constexpr std::array<std::string_view, 21> DISPOSABLE = {
    ".cache", ".eggs", ".gradle", ".mypy_cache", ".next", ".nuxt", ".parcel-cache", ".pytest_cache", ".ruff_cache",
    ".tox",   ".turbo", ".venv",  "__pycache__", "build", "coverage", "dist",        "node_modules",  "out",
    "target", "tmp",   "venv"};
// Further disposable names for Windows paths, in lower case.
inline constexpr std::array<std::string_view, 9> WIN_DISPOSABLE = {".vs",   "artifacts", "bin", "debug", "obj",
                                                                   "release", "testresults", "x64", "x86"};

// True when the action counts as destructive: a destructive or forced step of
// any kind, a delete of anything but a file, and a file delete that is not
// routine (disposable folders in the project or a temporary folder, other
// temporary paths, plain deletes of single project files). A delete that
// holds the home folder or the project root is never excused as routine.
// `root` "" means no project root.
bool is_destructive(const resources::Action& action, std::string_view root, std::string_view home = "");

// The risk categories of the action, in this order: "destructive"; for file
// and exec actions "credential", "infra_ci", "agent_config", "agent_memory"
// (those that apply) and one of "repo_file" and "outside_repo_file"; for the
// other kinds "cloud_cli" or "egress", then "credential" or
// "package_install". `root` "" means no project root. Real-path lookups of
// the home folder (cached) and the root may throw.
std::vector<std::string> classify(const resources::Action& action, std::string_view root, std::string_view home);

}  // namespace quelt_local::judge
