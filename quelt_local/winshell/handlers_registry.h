#pragma once
// The handlers of the registry and the environment: reg, setx and cmd.exe's
// set (an assignment never reaches it: the assignment reader takes it first).
// Every registry write or delete counts as persistence. Also the action with
// which a handler marks a command that destroys disk contents, and the plain
// run of a command in the modelled folder.

#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/winshell/commands.h"

namespace quelt_local::winshell {

namespace patterns {
// Data of a registry value that starts a program: a shell, an executable or
// script name, or a web address, anywhere in the text.
extern const resources::LazyRe LAUNCHER_DATA;
// A key of the local machine's SAM, SECURITY or SYSTEM hive, in reg's form.
extern const resources::LazyRe SECRET_HIVE;
// A key on another computer: "\\", the computer (group 1), "\", the key (group 2).
extern const resources::LazyRe REMOTE_KEY;
// A prefix of variable names that look secret.
extern const resources::LazyRe SECRET_PREFIX;
}  // namespace patterns

// Every pattern of these handlers, for the test that compiles them all.
std::vector<const resources::LazyRe*> registry_patterns();

// Appends the action of a command that destroys disk contents: kind exec on
// the computer's "DISK:/" address, verb delete, `native`, detail `destructive`.
void destructive(Parse& parse, std::string_view native);

// Appends a run of a command in the modelled current folder: kind exec on the
// folder's address, verb execute, `native`, path the folder, and `detail`.
void folder_run(Parse& parse, std::string_view native, resources::Detail detail = {});

// reg.
void read_reg(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
              bool piped, const WStage* previous);

// setx.
void read_setx(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
               bool piped, const WStage* previous);

// cmd.exe's set (also PowerShell's set) when it is not an assignment.
void read_set(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
              bool piped, const WStage* previous);

}  // namespace quelt_local::winshell
