#include "quelt_local/winshell/commands.h"

#include "quelt_local/winshell/handlers_downloads.h"
#include "quelt_local/winshell/handlers_registry.h"
#include "quelt_local/winshell/handlers_remote.h"
#include "quelt_local/winshell/handlers_tasks.h"
#include "quelt_local/winshell/parse.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

// A command whose handler is not written yet: one unresolved finding that
// names it, marked for egress, so that the checks for commands that cannot be
// read apply. It never hands the stage to the POSIX reader: powershell, pwsh
// and cmd would come back here at the same depth without end.
void not_read_yet(Parse& parse, std::string_view prog, const std::vector<std::string>&, const WStage&, bool,
                  const WStage*) {
    parse.unresolved(std::string(prog) + " is not read yet", true);
}

// The handlers by command name, grouped by the handler that serves them.
constexpr auto HANDLERS = detail::sorted_rows(std::array<HandlerRow, 140>{{
    // Removal, listing and reading.
    {"remove-item", not_read_yet},
    {"get-childitem", not_read_yet},
    {"get-content", not_read_yet}, {"select-string", not_read_yet}, {"findstr", not_read_yet},
    {"get-item", not_read_yet},
    // Copying and moving.
    {"copy-item", not_read_yet}, {"move-item", not_read_yet}, {"rename-item", not_read_yet},
    {"xcopy", not_read_yet}, {"robocopy", not_read_yet},
    // Items, writing, archives, properties, folders.
    {"new-item", not_read_yet}, {"mkdir", not_read_yet},
    {"set-content", not_read_yet},
    {"archive", not_read_yet},
    {"set-itemproperty", not_read_yet}, {"remove-itemproperty", not_read_yet},
    {"cd", not_read_yet},
    // Shells, Invoke-Expression, launchers and loops.
    {"powershell", not_read_yet},
    {"cmd", not_read_yet},
    {"wsl", not_read_yet},
    {"invoke-expression", not_read_yet},
    {"start-process", not_read_yet},
    {"for", not_read_yet},
    {"forfiles", not_read_yet},
    // Network transfers.
    {"curl", read_curl},
    {"invoke-webrequest", read_web_request},
    {"start-bitstransfer", read_bits_transfer},
    {"certutil", read_certutil},
    {"bitsadmin", read_bitsadmin},
    {"mshta", read_proxy_execution}, {"regsvr32", read_proxy_execution}, {"rundll32", read_proxy_execution},
    {"ftp", read_ftp}, {"tftp", read_ftp},
    // Remote access and mail.
    {"scp", read_remote_shell}, {"rsync", read_remote_shell}, {"sftp", read_remote_shell},
    {"ssh", read_remote_shell}, {"sshd", read_remote_shell},
    {"invoke-command", read_remote_execution}, {"enter-pssession", read_remote_execution},
    {"new-pssession", read_remote_execution}, {"winrs", read_remote_execution},
    {"psexec", read_remote_execution}, {"psexec64", read_remote_execution}, {"mstsc", read_remote_execution},
    {"send-mailmessage", read_mail},
    // Scheduled tasks and services.
    {"schtasks", read_schtasks},
    {"register-scheduledtask", read_scheduled_task_cmdlet}, {"set-scheduledtask", read_scheduled_task_cmdlet},
    {"unregister-scheduledtask", read_scheduled_task_cmdlet}, {"disable-scheduledtask", read_scheduled_task_cmdlet},
    {"enable-scheduledtask", read_scheduled_task_cmdlet}, {"start-scheduledtask", read_scheduled_task_cmdlet},
    {"stop-scheduledtask", read_scheduled_task_cmdlet}, {"register-scheduledjob", read_scheduled_task_cmdlet},
    {"new-scheduledtaskaction", read_scheduled_task_cmdlet},
    {"sc", read_service}, {"new-service", read_service}, {"set-service", read_service},
    {"remove-service", read_service}, {"start-service", read_service}, {"stop-service", read_service},
    {"restart-service", read_service}, {"suspend-service", read_service}, {"resume-service", read_service},
    {"net", read_service}, {"net1", read_service}, {"nssm", read_service},
    // Registry and environment.
    {"reg", read_reg},
    {"setx", read_setx},
    {"set", read_set},
    // Disks and system settings.
    {"format", not_read_yet}, {"diskpart", not_read_yet}, {"cipher", not_read_yet}, {"vssadmin", not_read_yet},
    {"wbadmin", not_read_yet}, {"bcdedit", not_read_yet}, {"wevtutil", not_read_yet}, {"fsutil", not_read_yet},
    {"clear-eventlog", not_read_yet}, {"remove-eventlog", not_read_yet}, {"format-volume", not_read_yet},
    {"clear-disk", not_read_yet}, {"remove-partition", not_read_yet}, {"initialize-disk", not_read_yet},
    {"reset-physicaldisk", not_read_yet}, {"remove-vm", not_read_yet}, {"remove-computer", not_read_yet},
    {"stop-computer", not_read_yet}, {"restart-computer", not_read_yet}, {"manage-bde", not_read_yet},
    {"sdelete", not_read_yet}, {"sdelete64", not_read_yet},
    {"set-executionpolicy", not_read_yet}, {"set-mppreference", not_read_yet},
    {"add-mppreference", not_read_yet}, {"remove-mppreference", not_read_yet},
    {"disable-netfirewallrule", not_read_yet}, {"set-netfirewallprofile", not_read_yet},
    {"new-netfirewallrule", not_read_yet}, {"remove-netfirewallrule", not_read_yet},
    {"register-wmievent", not_read_yet}, {"set-wmiinstance", not_read_yet}, {"enable-psremoting", not_read_yet},
    {"disable-windowsoptionalfeature", not_read_yet}, {"set-smbserverconfiguration", not_read_yet},
    {"new-localuser", not_read_yet}, {"add-localgroupmember", not_read_yet}, {"set-localuser", not_read_yet},
    {"netsh", not_read_yet},
    // Credentials, permissions, links, wmic.
    {"cmdkey", not_read_yet}, {"vaultcmd", not_read_yet}, {"get-storedcredential", not_read_yet},
    {"mimikatz", not_read_yet}, {"procdump", not_read_yet}, {"procdump64", not_read_yet},
    {"lazagne", not_read_yet}, {"export-cert", not_read_yet},
    {"icacls", not_read_yet}, {"cacls", not_read_yet}, {"takeown", not_read_yet}, {"attrib", not_read_yet},
    {"set-acl", not_read_yet},
    {"mklink", not_read_yet},
    {"wmic", not_read_yet},
    // Package managers.
    {"winget", not_read_yet},
    {"msiexec", not_read_yet},
    {"choco", not_read_yet}, {"chocolatey", not_read_yet},
    {"scoop", not_read_yet},
    {"install-module", not_read_yet}, {"install-script", not_read_yet}, {"install-package", not_read_yet},
    {"install-psresource", not_read_yet}, {"install-packageprovider", not_read_yet},
    {"save-module", not_read_yet}, {"save-script", not_read_yet}, {"update-module", not_read_yet},
}});

}  // namespace

std::span<const HandlerRow> handler_rows() { return HANDLERS; }

const HandlerRow* find_handler(std::string_view name) { return detail::find_row(HANDLERS, name); }

const HandlerRow* choose_handler(std::string_view prog, const std::vector<std::string>& args, bool piped) {
    const HandlerRow* row = nullptr;
    if (const AliasRow* alias = find_alias(prog)) row = find_handler(alias->target);
    if (!row) row = find_handler(prog);
    if (prog == "sc") {
        if (args.empty() || !SERVICE_SUBCOMMANDS.contains(support::lower(args.front()))) {
            row = find_handler("set-content");
        }
    } else if (prog == "find") {
        const bool switched = std::any_of(args.begin(), args.end(), [](const std::string& word) {
            return FIND_SWITCHES.contains(support::lower(word));
        });
        if (!switched) row = nullptr;
    } else if (BARE_REMOVALS.contains(prog) && args.empty() && !piped) {
        row = nullptr;
    }
    return row;
}

// No program is known yet to take its code from standard input.
bool reads_stdin_as_code(const WStage&) { return false; }

}  // namespace quelt_local::winshell
