#pragma once
// The rule view: the texts ("forms") of a shell command in which user rules of
// kind commands search their patterns, and whether the command only reads.
// The view is made from the shell walker's reading of the line: its stages at
// every depth (the scripts its shells run, its command substitutions, heredoc
// bodies run as code), with the values the walker knew, and the commands a
// stage runs that no shell reads (find -exec, a program's carried command,
// xargs fed the items the line shows).
//
// Three kinds of form are made for each text the walker read:
// - visible: every stage as written after shell reading (wrapper words and
//   leading assignments kept), free text masked, redirections shown as
//   "> target"; cd stages included;
// - normal: every stage but cd with wrappers and package runners taken away,
//   the program under its normal name, the program's own options that stand
//   before its subcommand moved behind it (docker --context x system prune is
//   docker system prune --context x), a git push that forces in any spelling
//   written with "--force" after "push", free text masked, no redirections,
//   and for kubectl, oc and helm the kube context of the call when it names
//   none;
// - whole line: the line with white space runs made one blank, for a stage
//   that runs code the view cannot see (a shell reading standard input, eval,
//   source), and for a line a reader bound did not read whole.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

struct RuleView {
    std::vector<std::string> forms;
    bool read_only = false;
};

struct ShellReading;

// The forms of a command as the walker read it (visible forms first, then
// normal forms, each once) and whether every judged stage only reads. A blank
// command gives no forms and false; a reading that gives no forms gives the
// whole command as its only form. A line a Windows shell read is viewed as the
// walker reads it as POSIX text. Only the "context" detail of the actions is
// read: the first non-empty one is the kube context. Never fails but by the
// hook's time budget.
RuleView rule_view(const ShellReading& reading, std::span<const Action> actions = {});

// The same for a command no walker read for the caller: the walker reads it
// here as POSIX shell text (in no particular folder).
RuleView rule_view(std::string_view command, std::span<const Action> actions = {});

// The words of one stage with free text left out: commit messages and other
// message options' values, the search pattern of a search program, and words
// holding white space (kept for code programs and after code options; an
// assignment or "--opt=value" word keeps its value in double quotes).
// `program` is the stage's normal program name; the first word always stays.
std::vector<std::string> masked(const std::vector<std::string>& argv, std::string_view program);

// The words of a stage after wrappers, package runners (npx, uvx, pipx run,
// python -m, ...) are taken away, with the program word replaced by its
// normal name (flyctl.exe gives fly, @vercel/cli gives vercel, eas-cli gives
// eas); empty when nothing remains.
std::vector<std::string> normal_prog(const std::vector<std::string>& argv);

// The words of the command a stage finally runs, wrappers and runners
// passed (`uv run bash x.sh` runs `bash x.sh`), its program as written.
std::vector<std::string> runs_finally(const std::vector<std::string>& argv);

}  // namespace quelt_local::resources
