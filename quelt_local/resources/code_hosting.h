#pragma once
// The code-hosting command-line client "gh": a command that sends something
// and ships work on the user's own repository (creating, merging or
// reviewing a pull request, commenting on an issue, ...) is a git write on
// that repository, judged like a push to it; every other command is an
// egress action on the forge's web host. Local files sent as a body or input
// become file reads.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/installs.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// The public code forge that "gh" serves.
inline constexpr std::string_view FORGE_HOST = installs::GITHUB_HOST;

// The (subcommand, action) pairs that ship work on a repository.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> GH_SHIP = {{
    {"pr", "create"},
    {"pr", "merge"},
    {"pr", "review"},
    {"pr", "edit"},
    {"pr", "ready"},
    {"pr", "comment"},
    {"issue", "create"},
    {"issue", "comment"},
}};

// The actions of one "gh" stage; `args` are the words after the program.
// Never empty: the command's own action comes first, then file reads.
std::vector<Action> gh_actions(const std::vector<std::string>& args, const Context& context);

// The user's own repository as (owner, name), lower-cased: the repository
// whose "origin" remote lies on the forge, unless the command names another
// one with -R/--repo. Absent when there is none.
std::optional<std::pair<std::string, std::string>> gh_own_repo(const std::vector<std::string>& args,
                                                                const Context& context);

}  // namespace quelt_local::resources
