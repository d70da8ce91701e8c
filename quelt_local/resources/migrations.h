#pragma once
// Two small readers of one stage: database migration and schema tools run in a
// way that loses data, and cmd.exe or PowerShell delete commands met by the
// POSIX reader.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// A short label of a destructive database migration run: the first three
// words of `args` as written ("migrate reset --force"), or nothing when the
// run keeps the data. `program` is the name that prog() gives.
std::optional<std::string> orm_destructive(std::string_view program, const std::vector<std::string>& args);

// The delete actions of a Windows delete command (del, erase, rd, rmdir,
// ri, Remove-Item): one file action per target, or one on the working folder
// when the command names none, so never empty. Each carries "recursive", and
// "force" when a force switch is given.
std::vector<Action> windows_delete(std::string_view program, const std::vector<std::string>& args,
                                   const Context& context);

}  // namespace quelt_local::resources
