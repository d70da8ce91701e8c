#pragma once
// The handlers of the commands that reach another computer: the SSH family
// (ssh, sftp, sshd, scp, rsync), PowerShell remoting, winrs, PsExec, the
// Remote Desktop client and Send-MailMessage; and the outbound action towards
// a computer named other than by a URL, which the task, service, registry and
// FTP handlers use as well.

#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"
#include "quelt_local/winshell/commands.h"

namespace quelt_local::winshell {

namespace patterns {
// A copy operand on another computer: an optional user and "@", a host of two
// or more word characters, dots or hyphens (or an address in square
// brackets), then ":". The two-character minimum keeps drive letters out.
extern const resources::LazyRe REMOTE_OPERAND;
// A word that names a computer by a switch: "-r:" (winrs), "/v:" (mstsc) or
// "\\" (PsExec), then the host (group 1) up to a backslash, white space, "/" or ":".
extern const resources::LazyRe HOST_SWITCH;
// A URL scheme at the start of a host text.
extern const resources::LazyRe SCHEME;
}  // namespace patterns

// Every pattern of these handlers, for the test that compiles them all.
std::vector<const resources::LazyRe*> remote_patterns();

// Appends the outbound action towards a computer: kind egress on "ssh:" and
// the scope of the lower-cased host, verb egress, `native`, the lower-cased
// host, detail `upload` true. This computer ("localhost", ".") gives none.
void remote_egress(Parse& parse, std::string_view host, std::string_view native);

// Whether a copy operand names a file on another computer (host:path).
bool is_remote_operand(std::string_view operand);

// ssh, sftp, sshd, scp and rsync.
void read_remote_shell(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                       const WStage& stage, bool piped, const WStage* previous);

// Invoke-Command, Enter-PSSession, New-PSSession, winrs, PsExec and mstsc.
void read_remote_execution(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                           const WStage& stage, bool piped, const WStage* previous);

// Send-MailMessage.
void read_mail(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
               bool piped, const WStage* previous);

}  // namespace quelt_local::winshell
