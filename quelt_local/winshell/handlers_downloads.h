#pragma once
// The handlers of the commands that fetch or send files over the network
// (curl and wget, Invoke-WebRequest and Invoke-RestMethod, Start-BitsTransfer,
// certutil, bitsadmin), of the system programs that run code handed to them
// (mshta, regsvr32, rundll32), and of the ftp and tftp clients.
//
// Beside their actions, the download handlers keep the parse's download
// bookkeeping: every URL fetched goes to `fetched` (through `Parse::url`, or
// directly for the curl program), every file saved to `downloaded`, so that
// the driver can tell a download that the same line runs.

#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"
#include "quelt_local/winshell/commands.h"

namespace quelt_local::winshell {

namespace patterns {
// A path inside free text (a request body, form or header): a drive, a cmd.exe
// or PowerShell environment variable, $HOME, "~" or one or two dots, then a
// slash or backslash, then the rest up to a quote, white space or one of ";,)}|".
extern const resources::LazyRe PATH_IN_TEXT;
// The install (/i:) or uninstall (/u:) switch of regsvr32 written before a URL.
extern const resources::LazyRe SCRIPTLET_SWITCH;
// A rundll32 entry point written before a URL in one word: "library.dll,Entry ".
extern const resources::LazyRe ENTRY_POINT;
// A word that names a file the program loads: it holds a slash or a
// backslash, or it ends in .dll, .hta, .sct, .js or .vbs (lower case).
extern const resources::LazyRe LOADED_FILE;
}  // namespace patterns

// Every pattern of these handlers, for the test that compiles them all.
std::vector<const resources::LazyRe*> download_patterns();

// curl and wget: the program read by the POSIX reader, or PowerShell's alias
// of Invoke-WebRequest when a web-request parameter is among the words.
void read_curl(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
               bool piped, const WStage* previous);

// Invoke-WebRequest and Invoke-RestMethod, under any of their names.
void read_web_request(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                      const WStage& stage, bool piped, const WStage* previous);

// Start-BitsTransfer.
void read_bits_transfer(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                        const WStage& stage, bool piped, const WStage* previous);

// certutil: its URL cache, private-key export, certificate stores and encoders.
void read_certutil(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                   bool piped, const WStage* previous);

// bitsadmin: its transfers and the command line its notification runs.
void read_bitsadmin(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                    const WStage& stage, bool piped, const WStage* previous);

// mshta, regsvr32 and rundll32: what they fetch, load and read, and that they run code.
void read_proxy_execution(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                          const WStage& stage, bool piped, const WStage* previous);

// ftp and tftp: the command script and the server.
void read_ftp(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
              bool piped, const WStage* previous);

}  // namespace quelt_local::winshell
