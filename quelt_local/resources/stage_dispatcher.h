#pragma once
// The per-stage dispatcher: the words of one shell stage to its file, exec,
// git, cloud, network, secret-store and other actions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// The actions of one stage's words in the stage's own context; possibly empty.
std::vector<Action> stage_actions(const std::vector<std::string>& argv, const Context& context, int depth);

// A short label of a destructive database migration run ("migrate reset
// --force"), or nothing.
std::optional<std::string> orm_destructive(std::string_view program, const std::vector<std::string>& args);

// The delete actions of a Windows delete command (never empty).
std::vector<Action> windows_delete(std::string_view program, const std::vector<std::string>& args,
                                   const Context& context);

}  // namespace quelt_local::resources
