#pragma once
// The handlers of the commands that delete, list, read, copy, move, create,
// write, pack and change files, registry values and the current folder. Each
// follows the handler contract of commands.h: it reads the words of one stage
// and reports only through the parse's action makers; `h_cd` alone changes
// the parse's state (the modelled current folder).

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"

namespace quelt_local::winshell {

class Parse;
struct WStage;

// Remove-Item and the removers of cmd.exe and POSIX habit: a deletion of each
// target, recursive or not; fed by a directory listing, what the listing names.
void h_remove(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
              bool piped, const WStage* previous);
// Get-ChildItem, dir, ls, tree: a listing of each target, or of ".".
void h_list(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
            const WStage* previous);
// The readers and searchers (Get-Content, Select-String, findstr, find) and
// the item inspectors of the Get-Item family: a read of each file word.
void h_read(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
            const WStage* previous);
// Copy-Item, Move-Item, Rename-Item and their aliases: the sources read (and
// deleted by a move or rename), the destination written.
void h_copy(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
            const WStage* previous);
// xcopy and robocopy: the source read recursively, the destination written,
// log files written, exclusion files read; robocopy's mirror, purge and move
// modes delete.
void h_xcopy(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
             const WStage* previous);
// New-Item and the folder makers: each path made written; a link's target read.
void h_new(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
           const WStage* previous);
// The content writers and exporters: each target written.
void h_write(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
             const WStage* previous);
// Compress-Archive and Expand-Archive: the sources read, the destination written.
void h_archive(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
               bool piped, const WStage* previous);
// The item-property commands: a registry value (or key) written or deleted,
// with a value that looks like a command line read as one; other targets written.
void h_itemprop(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                bool piped, const WStage* previous);
// cd, Set-Location, Push-Location and their aliases: the modelled current
// folder moves for every later stage of the same parse.
void h_cd(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
          const WStage* previous);

// Every pattern of these handlers, for the test that compiles them all.
std::vector<const resources::LazyRe*> file_handler_patterns();

}  // namespace quelt_local::winshell
