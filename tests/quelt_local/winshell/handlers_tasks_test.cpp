// Scheduled tasks, services and net, through whole command lines.
#include "quelt_local/winshell/handlers_tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

// Options match in any letter case, and the value is either the next word or whatever follows a
// colon or equals sign in the same word. Its own letter case and spaces are kept.
TEST(WinshellOptionValue, TheValueOfTheFirstOptionGiven) {
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"/create", "/tn", "Backup"}, "Backup"},
        {{"/TN:Nightly", "/Delete"}, "Nightly"},
        {{"-Tn=My Task"}, "My Task"},
        // The options are tried in the order given.
        {{"-tn", "a", "/tn", "b"}, "b"},
        // Written last, an option has no value; a longer option is another option.
        {{"/create", "/tn"}, ""},
        {{"/tnx", "a", "/tn"}, ""},
        {{}, ""},
    };
    // A missing option and one without a value both give the empty string, so a caller cannot tell
    // them apart from the result.
    for (const auto& test : cases) {
        EXPECT_EQ(option_value(test.args, {"/tn", "-tn"}), test.expected) << test.args.size();
    }
    // The option /s must not match the start of /sc, or the result would be daily. /S matches it
    // regardless of case, and SRV01 comes back unlowered.
    EXPECT_EQ(option_value({"/sc", "daily", "/S", "SRV01"}, {"/s", "-s"}), "SRV01");
}

// A remote computer comes first, then the task, then what it runs: the nested line of /tr or the
// file read for -XML. The mode may stand anywhere among the words, and one that is not recognised
// counts as a query, as -run does. Without /tn the name falls back to task. A change is reported
// under the native text of a create.
TEST(WinshellSchtasks, TasksTheirCommandsAndRemoteComputers) {
    check_lines({
        {"schtasks /create /tn Backup /tr C:\\jobs\\run.cmd /sc daily",
         joined({{object("SCHTASK:/Backup", "write", "schtasks /create")}, nested("C:\\jobs\\run.cmd")})},
        {"schtasks -Change -TN T -XML C:\\t.xml",
         {object("SCHTASK:/T", "write", "schtasks /create"), file_action("C:/t.xml", "read", "schtasks")}},
        {"schtasks /TN:Nightly /Delete", {object("SCHTASK:/Nightly", "delete", "schtasks /delete")}},
        // Only the slash forms run or end a task.
        {"schtasks /tn X -run", {object("SCHTASK:/X", "read", "schtasks /query")}},
        {"schtasks /tn X /run", {object("SCHTASK:/X", "execute", "schtasks /run")}},
        {"schtasks /end /tn X", {object("SCHTASK:/X", "execute", "schtasks /run")}},
        {"schtasks /query /s SRV01",
         {to_host("srv01", "schtasks"), object("SCHTASK:/task", "read", "schtasks /query")}},
        {"schtasks /query /s localhost", {object("SCHTASK:/task", "read", "schtasks /query")}},
        {"schtasks /query /s .", {object("SCHTASK:/task", "read", "schtasks /query")}},
    });
    // The account's password is recorded nowhere.
    EXPECT_FALSE(mentions(read("schtasks /create /tn T /tr x.exe /ru admin /rp S3cret"), "S3cret"));
}

// When both names are given, -Name U is used over -TaskName T; a bare word serves as the name too,
// and with none the address ends in task. New-ScheduledTaskAction joins -Execute and -Argument
// into one line, with the argument still quoted.
TEST(WinshellSchtasks, TheScheduledTaskCmdlets) {
    check_lines({
        {"Unregister-ScheduledTask -TaskName T -Name U", {object("SCHTASK:/U", "delete", "unregister-scheduledtask")}},
        {"Unregister-ScheduledTask Old", {object("SCHTASK:/Old", "delete", "unregister-scheduledtask")}},
        {"Disable-ScheduledTask", {object("SCHTASK:/task", "write", "disable-scheduledtask")}},
        {"Start-ScheduledTask -TaskName Nightly", {object("SCHTASK:/Nightly", "execute", "start-scheduledtask")}},
        {"Register-ScheduledJob -Name J -FilePath C:\\j.ps1",
         {object("SCHTASK:/J", "write", "register-scheduledjob"),
          file_action("C:/j.ps1", "read", "register-scheduledjob")}},
        // The action of a task: its command line, no task yet.
        {"New-ScheduledTaskAction -Execute cmd.exe -Argument '/c del x'", nested("cmd.exe '/c del x'")},
        {"New-ScheduledTaskAction -Execute C:\\t\\a.exe", nested("C:\\t\\a.exe")},
        {"New-ScheduledTaskAction", {}},
    });
}

// sc finds the program after binPath= in the next word or joined to it, in any letter case;
// without the equals sign the service is written but no command is read. The host may follow the
// service name, yet its contact is expected first. For nssm install, all words after the service
// name form the nested line.
TEST(WinshellServices, ServiceControlNssmAndTheCmdlets) {
    // Querying with qc is a read, while stop and control are executions. A missing service name
    // becomes SERVICE:/service for nssm and the cmdlets alike.
    check_lines({
        {"sc create svc \\\\srv binPath= C:\\x.exe",
         joined({{to_host("srv", "sc"), object("SERVICE:/svc", "write", "sc create")}, nested("C:\\x.exe")})},
        {"sc config svc binpath=C:\\y.exe",
         joined({{object("SERVICE:/svc", "write", "sc config")}, nested("C:\\y.exe")})},
        {"sc config svc binpath C:\\y.exe", {object("SERVICE:/svc", "write", "sc config")}},
        {"sc stop svc \\\\localhost", {object("SERVICE:/svc", "execute", "sc stop")}},
        {"sc control svc 200", {object("SERVICE:/svc", "execute", "sc control")}},
        {"sc qc svc", {object("SERVICE:/svc", "read", "sc qc")}},
        {"sc.exe DELETE svc", {object("SERVICE:/svc", "delete", "sc delete")}},
        {"nssm install Svc C:\\tool.exe --flag",
         joined({{object("SERVICE:/Svc", "write", "nssm install")}, nested("C:\\tool.exe --flag")})},
        {"nssm status Svc", {object("SERVICE:/Svc", "execute", "nssm status")}},
        {"nssm remove", {object("SERVICE:/service", "delete", "nssm remove")}},
        // A switch never takes the next word.
        {"Stop-Service -NoWait Spooler", {object("SERVICE:/Spooler", "execute", "stop-service")}},
        {"New-Service -Name Upd -BinaryPathName 'C:\\u.exe -k'",
         joined({{object("SERVICE:/Upd", "write", "new-service")}, nested("C:\\u.exe -k")})},
        {"Remove-Service", {object("SERVICE:/service", "delete", "remove-service")}},
        {"Set-Service -ComputerName srv01 -Name Spooler -StartupType Disabled",
         {object("SERVICE:/Spooler", "write", "set-service")}},
    });
    // Without a service subcommand first, sc is PowerShell's Set-Content.
    EXPECT_FALSE(mentions(read("sc \\\\srv create svc binPath= C:\\x.exe"), "SERVICE:"));
}

// A word after the user name counts as a new password, or as a prompt for one when it is *, and
// the native text then says so without showing it. A name alone or with /domain changes nothing
// and yields no action. A group member is appended to the group's address, as in
// Administrators/bob.
TEST(WinshellNet, SharesServicesAndAccounts) {
    // Only the host of the share is kept, so the drive letter, the share name and the user are not
    // in the expected action.
    const Action share("egress", "smb:files", "egress", "net use", std::nullopt, "files",
                       Detail{{"upload", true}, {"unc", true}});
    // Switches are passed over when the service name is looked for, so /y before Spooler does no
    // harm. net1 is reported as net.
    check_lines({
        {"net use Z: \\\\files\\share /user:bob", {share}},
        {"net view", {}},
        {"net", {}},
        {"net localgroup Administrators bob /add", {object("ACCOUNT:/Administrators/bob", "write", "net localgroup")}},
        {"net user bob /delete", {object("ACCOUNT:/bob", "delete", "net user")}},
        {"net user bob N3wPass", {object("ACCOUNT:/bob", "write", "net user (sets a password)")}},
        {"net user bob *", {object("ACCOUNT:/bob", "write", "net user (sets a password)")}},
        {"net user", {}},
        {"net user bob /domain", {}},
        {"net stop /y Spooler", {object("SERVICE:/Spooler", "execute", "net stop")}},
        {"net1 start", {object("SERVICE:/service", "execute", "net start")}},
    });
    // The password of a new account is in no field of its action.
    const Actions added = read("net user bob S3cret! /add");
    // With /add the native text stays plain net user, without the note about a password, although
    // one is given.
    EXPECT_EQ(added, Actions{object("ACCOUNT:/bob", "write", "net user")});
    EXPECT_FALSE(mentions(added, "S3cret"));
}

}  // namespace
}  // namespace quelt_local::winshell
