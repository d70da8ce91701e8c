#pragma once
// Commands that a program runs for its own purpose, named by one of its
// options or subcommands: git rebase --exec, git submodule foreach, git
// bisect run, git's filter-branch filters, difftool --extcmd, the upload and
// receive packs of the transfer commands; tar's compression program, its
// --to-command, checkpoint exec actions, volume scripts and remote shell;
// rsync's remote shell; sort's compression program; the programs that git's
// `-c` settings name (a "!" alias, the pager, the editor, the ssh command,
// filter, diff and merge drivers, ...); git grep's pager (-O); the command
// words of launchers (flock's after its lock file, script's after its
// typescript file, runuser -u's, watch -x's, screen's, the commands of
// tmux's session, window and pane commands and the keys it types, GNU
// parallel's command with its ::: arguments, nix develop's and nix shell's
// --command). Long options are also known by the abbreviations the programs
// accept (--exe=, --use-comp=).

#include <optional>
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
    // Why the command cannot be read (it comes from where the line does not
    // show); empty for a command that is read. Such a command has no script
    // and no words.
    std::string unreadable;
};

// The shell script a launcher runs, which stage_script reads as its nested
// script: the -c or --command script of su, runuser, flock and script,
// nix-shell's --run or --command script (each launcher takes its options
// anywhere among its operands), and watch's command, the words after its
// options joined by blanks as watch joins them for "sh -c" (none with -x,
// which runs the words themselves: a carried command). None for any other
// program.
std::optional<std::string> launcher_script(std::string_view program, const std::vector<std::string>& args);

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
