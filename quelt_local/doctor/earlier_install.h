#pragma once
// The earlier install form, in which a Python interpreter runs the program's
// package (`python -m quelt_local hook <agent>`), has two faults that a failed
// or passed preflight does not explain by itself: macOS can flag the
// interpreter's search-path file (.pth) hidden, so that the interpreter skips
// it and cannot find the package; and the interpreter can hold a copy of the
// program of another version than the one that runs the doctor.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/doctor/preflight.h"

namespace quelt_local::checks {

// The file-flag bit that marks a file hidden (what `chflags hidden` sets):
// the platform's own value where it defines one.
#ifdef UF_HIDDEN
inline constexpr unsigned long HIDDEN_FLAG = UF_HIDDEN;
#else
inline constexpr unsigned long HIDDEN_FLAG = 0x8000;
#endif

// Seconds the interpreter's version probe may take.
inline constexpr double STALE_COPY_TIMEOUT = 15.0;

// Whether the search-path file at `path` belongs to the program: its file name
// holds "quelt" in any case (nothing read), or one of its first 65,536
// characters' lines (blank, "#" and "import " lines aside) names a folder that
// holds a quelt_local folder. A file that can't be read does not.
bool quelt_pth(const std::string& path);

// The program's search-path files of the command's interpreter that are
// flagged hidden, in path order; empty for any other command and where file
// status carries no flags (Linux, Windows).
std::vector<std::string> hidden_pth_files(std::string_view command);

// The version of the copy of the program that the command's interpreter
// holds, when it answers with one other than this program's; none for any
// other command (nothing is run), and when the probe fails, times out, prints
// nothing or prints this version. Failing to make its temporary folder raises
// std::filesystem::filesystem_error.
std::optional<std::string> stale_copy(std::string_view command, const Runner& runner = {});

}  // namespace quelt_local::checks
