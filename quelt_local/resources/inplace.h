#pragma once
// Stages that rewrite files in place with perl, ruby or yq.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::resources {

// The operands that a perl, ruby or yq stage edits in place, in order; absent
// when the stage is no in-place edit. An in-place edit that names no file
// gives the empty list. `program` is the name that prog() gives.
std::optional<std::vector<std::string>> inplace_files(std::string_view program, const std::vector<std::string>& args);

}  // namespace quelt_local::resources
