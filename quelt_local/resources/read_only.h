#pragma once
// Whether one stage of a shell command only looks at things. It reads nothing
// but its words and fixed tables, and answers every list of words.

#include <string>
#include <vector>

namespace quelt_local::resources {

// True when the stage only reads: it writes no file through a redirection
// (other than /dev/null, /dev/stdout, /dev/stderr), asks for no secret value,
// edits nothing in place and runs a program or subcommand known to only look.
// `argv` starts with the normalised program name; `writes` are the stage's
// output redirection targets.
bool stage_reads_only(const std::vector<std::string>& argv, const std::vector<std::string>& writes);

}  // namespace quelt_local::resources
