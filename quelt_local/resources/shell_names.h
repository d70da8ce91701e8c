#pragma once
// Names a command line defines for itself and uses later on the same line:
// aliases (`alias q=quelt; q uninstall`) and functions (`q() { quelt "$@"; };
// q uninstall`). A call of such a name is read as what it stands for, so that
// every reader of the line sees the commands that really run.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/shell_variables.h"

namespace quelt_local::resources {

// The aliases and functions a command line has defined so far.
struct ShellNames {
    std::map<std::string, std::vector<Stage>, std::less<>> aliases;       // name to the stages it stands for
    std::map<std::string, std::vector<Stage>, std::less<>> functions;     // name to the stages of its body
};

// The stages with each call of an alias or function defined earlier replaced:
// an alias by its stages (the rest of the call after the last of them, which
// ends as the call did), a function by the
// stages of its body with "$@", "$*" and "$1".."$9" taken from the call (the
// last body stage ends as the call did). Definitions are kept as written, so
// a function's body is read where it stands too. A replacement is not read
// again for names. At most MAX_LINE_STAGES stages come out, and the
// arguments placed are charged to `allowance` (past it a reference stays as
// written). `origin`, when given, holds for each stage the place of the stage
// it came from, and is kept in step.
std::vector<Stage> named_stages(std::vector<Stage> stages, ShellNames& names, ExpandedChars& allowance,
                                std::vector<std::size_t>* origin = nullptr);

// The stages of a POSIX command text as the walker reads them: for loops
// unrolled, aliases and functions replaced, and references to variables with
// a value known from earlier stages replaced by that value (once a stage
// assigns IFS, none is). `names` and `known` carry over from the texts read
// before on the same line. With `split_values`, a word whose substituted
// value holds blanks is split into words there, as the shell splits an
// unquoted reference (the words of assignments stay whole).
std::vector<Stage> read_stages(std::string_view text, ShellNames& names, KnownVariables& known,
                               bool split_values = false);

// The same for a text read on its own.
std::vector<Stage> read_stages(std::string_view text);

}  // namespace quelt_local::resources
