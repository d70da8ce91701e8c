#pragma once
// Wrapper programs (sudo, env, timeout, xargs, ...) and program names: which
// program a stage really runs.

#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::resources {

// The program name of a first word: the part after the last "/" and then after
// the last backslash, lower-cased, without a final ".exe", ".cmd", ".bat" or ".com".
std::string prog(std::string_view argv0);

// The words from the wrapped program on: leading compound keywords, variable
// assignments and wrapper programs with their options and operands removed.
// A wrapper with nothing to run is itself the program. The input is not changed.
std::vector<std::string> strip(const std::vector<std::string>& argv);

}  // namespace quelt_local::resources
