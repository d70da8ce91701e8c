#include "quelt_local/winshell/commands.h"

#include "quelt_local/winshell/handlers_files.h"
#include "quelt_local/winshell/handlers_launchers.h"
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
    {"remove-item", h_remove},
    {"get-childitem", h_list},
    {"get-content", h_read}, {"select-string", h_read}, {"findstr", h_read},
    {"get-item", h_read},
    // Copying and moving.
    {"copy-item", h_copy}, {"move-item", h_copy}, {"rename-item", h_copy},
    {"xcopy", h_xcopy}, {"robocopy", h_xcopy},
    // Items, writing, archives, properties, folders.
    {"new-item", h_new}, {"mkdir", h_new},
    {"set-content", h_write},
    {"archive", h_archive},
    {"set-itemproperty", h_itemprop}, {"remove-itemproperty", h_itemprop},
    {"cd", h_cd},
    // Shells, Invoke-Expression, launchers and loops.
    {"powershell", h_powershell},
    {"cmd", h_cmd},
    {"wsl", h_wsl},
    {"invoke-expression", h_iex},
    {"start-process", h_start},
    {"for", h_for},
    {"forfiles", h_forfiles},
    // Network transfers.
    {"curl", not_read_yet},
    {"invoke-webrequest", not_read_yet},
    {"start-bitstransfer", not_read_yet},
    {"certutil", not_read_yet},
    {"bitsadmin", not_read_yet},
    {"mshta", not_read_yet}, {"regsvr32", not_read_yet}, {"rundll32", not_read_yet},
    {"ftp", not_read_yet}, {"tftp", not_read_yet},
    // Remote access and mail.
    {"scp", not_read_yet}, {"rsync", not_read_yet}, {"sftp", not_read_yet}, {"ssh", not_read_yet},
    {"sshd", not_read_yet},
    {"invoke-command", not_read_yet}, {"enter-pssession", not_read_yet}, {"new-pssession", not_read_yet},
    {"winrs", not_read_yet}, {"psexec", not_read_yet}, {"psexec64", not_read_yet}, {"mstsc", not_read_yet},
    {"send-mailmessage", not_read_yet},
    // Scheduled tasks and services.
    {"schtasks", not_read_yet},
    {"register-scheduledtask", not_read_yet}, {"set-scheduledtask", not_read_yet},
    {"unregister-scheduledtask", not_read_yet}, {"disable-scheduledtask", not_read_yet},
    {"enable-scheduledtask", not_read_yet}, {"start-scheduledtask", not_read_yet},
    {"stop-scheduledtask", not_read_yet}, {"register-scheduledjob", not_read_yet},
    {"new-scheduledtaskaction", not_read_yet},
    {"sc", not_read_yet}, {"new-service", not_read_yet}, {"set-service", not_read_yet},
    {"remove-service", not_read_yet}, {"start-service", not_read_yet}, {"stop-service", not_read_yet},
    {"restart-service", not_read_yet}, {"suspend-service", not_read_yet}, {"resume-service", not_read_yet},
    {"net", not_read_yet}, {"net1", not_read_yet}, {"nssm", not_read_yet},
    // Registry and environment.
    {"reg", not_read_yet},
    {"setx", not_read_yet},
    {"set", not_read_yet},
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

}  // namespace quelt_local::winshell
