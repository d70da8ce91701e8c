#pragma once
// How this copy of the program was installed, and how it is updated.

#include <optional>
#include <string>

namespace quelt_local::update {

// The folder that holds the running program file, with symbolic links
// resolved; nothing when the program's own executable is unknown. A failure
// to resolve the path reaches the caller.
std::optional<std::string> install_dir();

}  // namespace quelt_local::update
