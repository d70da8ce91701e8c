#pragma once
// One git command line turned into the actions it performs: branch writes of
// a push (with force, lease and bare-push marks), hosts read by clone, fetch,
// pull and ls-remote, the folder a clone or an init writes, destructive folder actions (reset --hard, clean -f,
// checkout ., restore ., worktree remove), the credential files an add of
// everything stages, and an exec action for anything else. The repository is
// read from its own files; git is never started.

#include <string>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// The actions of one git stage; `args` are the words after the program name.
// Empty for a stage with no subcommand.
std::vector<Action> git_actions(const std::vector<std::string>& args, const Context& context);

// Whether a git push, given the words after "push", forces or deletes what
// it pushes: -f or -d (also in a cluster such as -fu), --force,
// --force-with-lease, --mirror or --delete (also shortened, as git takes
// --forc), a "+ref" refspec, or a ":branch" one.
bool push_forces(const std::vector<std::string>& rest);

// The place of git's subcommand among `args` (the words after "git"), past
// its global options; args.size() when there is none.
std::size_t git_subcommand_index(const std::vector<std::string>& args);

}  // namespace quelt_local::resources
