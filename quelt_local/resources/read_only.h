#pragma once
// Whether one stage of a shell command only looks at things, and whether a
// stage hands an inline script to a POSIX shell. Both read nothing but their
// words and fixed tables, and both answer every list of words.

#include <optional>
#include <string>
#include <vector>

namespace quelt_local::resources {

// The inline script that a stage hands to a POSIX shell with a short option
// cluster holding "c" (`bash -c 'x'`, `sh -lc 'x'`, `docker exec web sh -c 'x'`),
// unchanged; absent when there is none. `argv` are the stage's words after
// wrapper stripping.
std::optional<std::string> shell_script(const std::vector<std::string>& argv);

// True when the stage only reads: it writes no file through a redirection
// (other than /dev/null, /dev/stdout, /dev/stderr), asks for no secret value,
// edits nothing in place and runs a program or subcommand known to only look.
// `argv` starts with the normalised program name; `writes` are the stage's
// output redirection targets.
bool stage_reads_only(const std::vector<std::string>& argv, const std::vector<std::string>& writes);

}  // namespace quelt_local::resources
