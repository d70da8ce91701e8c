#pragma once
// The handlers of the commands that start another interpreter or command with
// a script of their own (powershell and pwsh, cmd, wsl, Invoke-Expression,
// start and Start-Process, for, forfiles): each finds the script text in the
// stage and reads it one level deeper through the parse's `nested`. Also the
// two readers of powershell.exe's command line that the self-protection guard
// shares: an option word's full name and the text of an encoded command.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"

namespace quelt_local::winshell {

class Parse;
struct WStage;

// The full powershell.exe option name that an option word stands for
// (-EncodedCommand, -ec, /e, -no ...), or the empty text when it stands for
// none. A prefix stands for the first option, in the program's own order,
// that it begins; the word "--" stands for command.
std::string ps_opt(std::string_view word);

// The script text of a PowerShell -EncodedCommand value: padded base64 of
// UTF-16 little-endian text, read leniently. None when it does not decode, is
// empty, or less than 90 % of its characters are printable (line breaks and
// tabs count as printable).
std::optional<std::string> b64_utf16(std::string_view blob);

// powershell and pwsh: the -Command text, the decoded -EncodedCommand or the
// script after the options; a -File script is read and run; a hidden window
// and an encoded command that does not decode are reported.
void h_powershell(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                  bool piped, const WStage* previous);
// cmd: the command after /c, /k or /r.
void h_cmd(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
           const WStage* previous);
// wsl: the command after its options, read as POSIX text with /mnt/<drive> as the drive.
void h_wsl(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
           const WStage* previous);
// Invoke-Expression: the text when it can be read; otherwise the parse is
// marked as running code built at run time.
void h_iex(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
           const WStage* previous);
// start (cmd.exe's built-in) and Start-Process with its aliases: the command
// started, its output redirections, a hidden window, a URL it opens, or a read
// of the started file when its command line shows nothing.
void h_start(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
             const WStage* previous);
// cmd.exe's for loop: the body after "do", its loop variables unknown.
void h_for(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool piped,
           const WStage* previous);
// forfiles: each /c command, its per-file variables unknown.
void h_forfiles(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                bool piped, const WStage* previous);

// Every pattern of these handlers, for the test that compiles them all.
std::vector<const resources::LazyRe*> launcher_patterns();

}  // namespace quelt_local::winshell
