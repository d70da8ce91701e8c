#pragma once
// Commands that a program runs for its own purpose, named by one of its
// options or subcommands: git rebase --exec, git submodule foreach, git
// bisect run, git's filter-branch filters, difftool --extcmd, the upload and
// receive packs of the transfer commands; tar's compression program, its
// --to-command, checkpoint exec actions, volume scripts and remote shell;
// rsync's remote shell; sort's compression program; the programs that git's
// `-c` settings name (a "!" alias, the pager, the editor, the ssh command,
// filter, diff and merge drivers, ...). Long options are also known by the
// abbreviations the programs accept (--exe=, --use-comp=).

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// One command a stage carries.
struct CarriedCommand {
    bool through_shell = false;       // the program runs it as a shell script
    std::string script;               // the script, when run through a shell
    std::vector<std::string> words;   // else the program and its arguments
};

// Whether `program` (as prog() names it) may carry a command: a cheap test
// before carried_commands.
bool may_carry_commands(std::string_view program);

// The commands a stage of `program` with the words `args` carries, in order.
std::vector<CarriedCommand> carried_commands(std::string_view program, const std::vector<std::string>& args);

// The commands that the stage's settings (variables set in front of the
// program or exported before it) make `program` run: git's pager, editor,
// ssh command, ... and its numbered GIT_CONFIG_KEY_n settings.
std::vector<CarriedCommand> setting_commands(std::string_view program, const Environment& environment);

}  // namespace quelt_local::resources
