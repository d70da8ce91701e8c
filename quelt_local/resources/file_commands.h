#pragma once
// File utilities (deleters, copiers, writers, sed, listing programs, encoders
// and readers) turned into file actions with the right verbs.

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// The file actions of one stage whose program is a known file utility, in
// order; empty when the program is none of them or names no file. `program`
// is the name that prog() gives; `args` are the words after it, wrappers and
// assignments stripped. Globs are not expanded. Never fails.
std::vector<Action> file_stage(std::string_view program, const std::vector<std::string>& args,
                               const Context& context);

// The pattern files of grep, egrep and rg: values of --file, --file=... and of
// short-option clusters holding "f", without empty names and "-".
std::vector<std::string> pattern_files(const std::vector<std::string>& args);

}  // namespace quelt_local::resources
