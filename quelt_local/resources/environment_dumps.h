#pragma once
// Commands that print the environment (env, printenv, set, export -p) and the
// pipes after them that filter the secrets out or cut the values off.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lexer.h"

namespace quelt_local::resources {

// What one stage dumps: "all" for the whole environment, the secret-looking
// names it prints joined with "," (printenv NAME...), or "" for no dump.
std::string env_dump(std::string_view prog, const std::vector<std::string>& args);

// True when the stage reading a dump is a grep whose patterns name no secret,
// so that only non-secret lines reach the agent. An inverted match, patterns
// read from a file, context lines or a pattern shorter than 3 characters let
// other lines through and give false.
bool greps_for_non_secret(const std::vector<std::string>& argv);

// True when one stage keeps only the names of NAME=value lines
// (sed 's/=.*//', cut -d= -f1).
bool redacts_values(const std::vector<std::string>& argv);

// True when the output of stage `dump_index` only passes through line filters
// to a stage that cuts the values off, all in one pipe.
bool values_redacted_downstream(const std::vector<Stage>& stages, std::size_t dump_index);

}  // namespace quelt_local::resources
