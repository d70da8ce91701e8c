/*
 * Picks the function that reads a stage from the stage's program name. The table above all maps
 * names to functions, and sorting it at compile time is what lets find_handler search it by
 * halves. choose_handler puts the alias table in front of that search and then overrides the
 * result for a few names whose meaning depends on their operands or on a pipe. The dispatcher
 * calls the returned row's function; on a null row it tries the harmless words and then the POSIX
 * reader.
 */
#include "quelt_local/winshell/commands.h"

#include "quelt_local/winshell/handlers_downloads.h"
#include "quelt_local/winshell/handlers_files.h"
#include "quelt_local/winshell/handlers_launchers.h"
#include "quelt_local/winshell/handlers_packages.h"
#include "quelt_local/winshell/handlers_permissions.h"
#include "quelt_local/winshell/handlers_registry.h"
#include "quelt_local/winshell/handlers_remote.h"
#include "quelt_local/winshell/handlers_system.h"
#include "quelt_local/winshell/handlers_tasks.h"
#include "quelt_local/winshell/handlers_wmi.h"
#include "quelt_local/winshell/parse.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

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
    {"format", read_disk}, {"diskpart", read_disk}, {"cipher", read_disk}, {"vssadmin", read_disk},
    {"wbadmin", read_disk}, {"bcdedit", read_disk}, {"wevtutil", read_disk}, {"fsutil", read_disk},
    {"clear-eventlog", read_disk}, {"remove-eventlog", read_disk}, {"format-volume", read_disk},
    {"clear-disk", read_disk}, {"remove-partition", read_disk}, {"initialize-disk", read_disk},
    {"reset-physicaldisk", read_disk}, {"remove-vm", read_disk}, {"remove-computer", read_disk},
    {"stop-computer", read_disk}, {"restart-computer", read_disk}, {"manage-bde", read_disk},
    {"sdelete", read_disk}, {"sdelete64", read_disk},
    {"set-executionpolicy", read_system_setting}, {"set-mppreference", read_system_setting},
    {"add-mppreference", read_system_setting}, {"remove-mppreference", read_system_setting},
    {"disable-netfirewallrule", read_system_setting}, {"set-netfirewallprofile", read_system_setting},
    {"new-netfirewallrule", read_system_setting}, {"remove-netfirewallrule", read_system_setting},
    {"register-wmievent", read_system_setting}, {"set-wmiinstance", read_system_setting},
    {"enable-psremoting", read_system_setting}, {"disable-windowsoptionalfeature", read_system_setting},
    {"set-smbserverconfiguration", read_system_setting}, {"new-localuser", read_system_setting},
    {"add-localgroupmember", read_system_setting}, {"set-localuser", read_system_setting},
    {"netsh", read_netsh},
    // Credentials, permissions, links, wmic.
    {"cmdkey", read_credentials}, {"vaultcmd", read_credentials}, {"get-storedcredential", read_credentials},
    {"mimikatz", read_credentials}, {"procdump", read_credentials}, {"procdump64", read_credentials},
    {"lazagne", read_credentials}, {"export-cert", read_credentials},
    {"icacls", read_permissions}, {"cacls", read_permissions}, {"takeown", read_permissions},
    {"attrib", read_permissions}, {"set-acl", read_permissions},
    {"mklink", read_mklink},
    {"wmic", read_wmic},
    // Package managers.
    {"winget", read_winget},
    {"msiexec", read_msiexec},
    {"choco", read_choco}, {"chocolatey", read_choco},
    {"scoop", read_scoop},
    {"install-module", read_psgallery}, {"install-script", read_psgallery}, {"install-package", read_psgallery},
    {"install-psresource", read_psgallery}, {"install-packageprovider", read_psgallery},
    {"save-module", read_psgallery}, {"save-script", read_psgallery}, {"update-module", read_psgallery},
}});

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run. Its rows
// come in name order, not in the groups written above.
std::span<const HandlerRow> handler_rows() { return HANDLERS; }

// The match is exact and follows no alias: "remove-item" has a row, "del" has none here and is
// reached through choose_handler. The name must already be in lower case. The pointer leads into
// the static table, so the caller owns nothing.
const HandlerRow* find_handler(std::string_view name) { return detail::find_row(HANDLERS, name); }

// `prog` is compared as it stands and must come from canon, while the operands are lower-cased
// here where they are tested. The dispatcher passes the handler the original `prog`, not the row's
// name, so a handler shared by several aliases can still tell them apart.
const HandlerRow* choose_handler(std::string_view prog, const std::vector<std::string>& args, bool piped) {
    const HandlerRow* row = nullptr;
    // One alias step is enough, since a target is looked up directly as a handler name: "gci"
    // leads to "get-childitem" and so to h_list. An alias whose target has no row leaves `row`
    // null.
    if (const AliasRow* alias = find_alias(prog)) row = find_handler(alias->target);
    // Names without an alias row, such as "icacls" or "schtasks", are found here under their own
    // name. This lookup also gives "sc" its service handler, which the next test may replace.
    if (!row) row = find_handler(prog);
    if (prog == "sc") {
        // The empty test must come first because front() needs an element. "sc Query spooler"
        // keeps the service handler, since the subcommand is lower-cased before the lookup; "sc
        // notes.txt hello" and a bare "sc" become Set-Content.
        if (args.empty() || !SERVICE_SUBCOMMANDS.contains(support::lower(args.front()))) {
            row = find_handler("set-content");
        }
    } else if (prog == "find") {
        // One switch anywhere among the words is enough, but the whole word must match. In `find
        // /I "error" log.txt` the "/I" matches, so the findstr row found through the alias stays.
        const bool switched = std::any_of(args.begin(), args.end(), [](const std::string& word) {
            return FIND_SWITCHES.contains(support::lower(word));
        });
        // `find . -name x` has no such switch, so the alias result is dropped and the stage falls
        // through to the POSIX reader.
        if (!switched) row = nullptr;
    } else if (BARE_REMOVALS.contains(prog) && args.empty() && !piped) {
        // A piped "del" keeps its handler because its targets may arrive through the pipe.
        // "remove-item" and "ri" are not in BARE_REMOVALS, so they keep theirs even with no
        // operand.
        row = nullptr;
    }
    // Null is an ordinary result, so a caller must test the pointer before using it.
    return row;
}

}  // namespace quelt_local::winshell
