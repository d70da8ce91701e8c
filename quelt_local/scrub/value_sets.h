#pragma once
// The value sets of one tool call: every literal text it carries (values),
// the secrets among them and the explicit paths among them, each at least
// MIN_VALUE characters. A shell call's command line is walked word by word;
// everything else, and whatever a shell call carries beside its command, by
// walking the tool's input object.

#include <set>
#include <string>
#include <string_view>

#include "quelt_local/call/hook_call.h"
#include "support/json_fwd.h"

namespace quelt_local::scrub {

// Tools that run their command in a shell.
inline constexpr std::string_view SHELL_TOOL_NAMES[] = {"Bash",        "Shell",         "PowerShell", "shell",
                                                        "local_shell", "exec_command",  "unified_exec"};
// The event of an agent that runs a shell command whatever its tool.
inline constexpr std::string_view SHELL_HOOK = "beforeShellExecution";

// Characters besides white space that cut a command line into pieces when its walk fails.
inline constexpr std::string_view COMMAND_SEPARATORS = "|;&()<>";

using TextSet = std::set<std::string>;

struct ValueSets {
    TextSet values;
    TextSet secrets;  // a subset of values
    TextSet paths;    // a subset of values, none of them a secret
};

// The value sets of one hook call.
ValueSets values_and_paths(const hook::HookCall& call);

// The value sets of one command line read in `cwd` with home folder `home`.
// When the walk fails, the pieces of the line between separators that are not
// plain words join the values. The budget's overrun is not caught.
ValueSets command_values_full(std::string_view command, std::string_view cwd = {}, std::string_view home = {});

// The value sets of a command line from what the shell walker read of it
// (`reading`, POSIX shell text), read in `cwd` with home folder `home`. Of a
// line the walker did not read whole, or whose stages leave words out (an
// unrolled loop's list), the pieces of the line between separators that are
// not plain words join the values too. The budget's overrun is not caught.
ValueSets reading_values(const resources::ShellReading& reading, std::string_view cwd = {},
                         std::string_view home = {});

// The values and secrets of a tool input of any JSON shape (paths stay empty).
ValueSets input_values(const support::Json& tool_input);

// The secrets a free text (a prompt) names itself: the values it gives
// secret-named names (NAME=VALUE, NAME='VALUE', NAME: VALUE, "NAME": "VALUE"),
// each of at least MIN_VALUE characters. The first INPUT_SCAN_MAX characters are read.
TextSet text_secrets(std::string_view text);

}  // namespace quelt_local::scrub
