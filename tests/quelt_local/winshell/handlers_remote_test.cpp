// Remote shells and copies, remote execution and mail, through whole command lines.
#include "quelt_local/winshell/handlers_remote.h"

#include <gtest/gtest.h>

#include <string>

#include "system_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

// A single letter before the colon is a drive, with or without a backslash after it, so h:path is
// local while srv01: with an empty path is remote. Brackets keep the colons of an IPv6 address
// inside the host.
TEST(WinshellRemote, RemoteCopyOperands) {
    for (const char* operand :
         {"admin@srv01:/tmp", "srv01:", "build-box:/data", "[fe80::1]:/x", "user.name@h-1.lan:x"}) {
        EXPECT_TRUE(is_remote_operand(operand)) << operand;
    }
    // A separator ahead of the colon, as in ./a:b or a share path, also makes the operand local,
    // as does having no colon at all. The empty string is valid input and counts as local.
    for (const char* operand : {"C:\\temp\\x", "C:", "c:x", "h:path", "\\\\srv\\share\\x", "./a:b", "report.txt", ""}) {
        EXPECT_FALSE(is_remote_operand(operand)) << operand;
    }
}

// Local operands before the last are reads and a local destination is a write. With no remote
// operand at all, as in scp a.txt b.txt, both files are expected as reads. The key after -i is
// read as a file, while the port after -P is not.
TEST(WinshellRemote, CopiesReadOrWriteTheLocalSideAndReachTheHost) {
    // A download keeps the verb the POSIX reader gave its contact and marks it as no upload.
    Action download = posix({"scp", "srv01:/etc/hosts"}).back();
    download.detail.set("upload", false);
    const Actions both_remote = posix({"scp", "srv01:a", "srv02:b"});
    // For a copy between two hosts, only the last action of the POSIX reader is rewritten as an
    // upload. The ones before it are expected unchanged, which is why the list below is rebuilt
    // from begin() to end() - 1 plus this one. The reader must return at least one action for
    // back() to be valid.
    Action between = both_remote.back();
    between.verb = "egress";
    between.detail.set("upload", true);
    check_lines({
        {"scp report.txt srv01:/tmp/",
         {file_action("C:/work/repo/report.txt", "read", "scp"), to_host("srv01", "scp")}},
        {"scp srv01:/etc/hosts C:\\copies\\hosts", {file_action("C:/copies/hosts", "write", "scp"), download}},
        {"scp -i C:\\keys\\id_ed25519 -P 2222 a.txt admin@srv01:",
         {file_action("C:/keys/id_ed25519", "read", "scp"), file_action("C:/work/repo/a.txt", "read", "scp"),
          to_host("srv01", "scp")}},
        {"scp -r C:\\data srv01:/backup", {file_action("C:/data", "read", "scp"), to_host("srv01", "scp")}},
        {"scp a.txt b.txt",
         {file_action("C:/work/repo/a.txt", "read", "scp"), file_action("C:/work/repo/b.txt", "read", "scp")}},
        {"scp srv01:a srv02:b", joined({Actions(both_remote.begin(), both_remote.end() - 1), {between}})},
    });
}

// The file read comes first, then whatever the POSIX reader makes of the same words with the path
// already in forward slashes. An -i written last has no file to read, so the words go through as
// they are.
TEST(WinshellRemote, ShellsReadTheirKeyAndConfigurationFiles) {
    check_lines({
        {"ssh -i C:\\keys\\id admin@srv01 uptime",
         joined({{file_action("C:/keys/id", "read", "ssh")},
                 posix({"ssh", "-i", "C:/keys/id", "admin@srv01", "uptime"})})},
        {"ssh -i", posix({"ssh", "-i"})},
        {"ssh -F C:\\Users\\me\\.ssh\\config srv01",
         joined({{file_action("C:/Users/me/.ssh/config", "read", "ssh")},
                 posix({"ssh", "-F", "C:/Users/me/.ssh/config", "srv01"})})},
    });
}

// Host names are lowered, SRV01 to srv01, and a script block yields its own actions whether or not
// a host is named. A bare word after Enter-PSSession is not taken as the computer, so the machine
// is unresolved. New-PSSession reports -HostName before -VMName although the line has them the
// other way round. mstsc drops the port that -ConnectionUri keeps.
TEST(WinshellRemote, RemotingWinrsAndRemoteDesktop) {
    check_lines({
        {"Invoke-Command -ComputerName SRV01 -ScriptBlock { Get-Date }",
         {to_host("srv01", "invoke-command"), run("get-date")}},
        {"Invoke-Command -ScriptBlock { Get-Date }", {run("get-date")}},
        {"Invoke-Command -FilePath C:\\jobs\\run.ps1 -ComputerName srv01",
         {file_action("C:/jobs/run.ps1", "read", "invoke-command"), to_host("srv01", "invoke-command")}},
        // A port stays in the host.
        {"Invoke-Command -ConnectionUri https://srv01:5986/wsman -ScriptBlock { Get-Date }",
         {Action("egress", "ssh:srv01-5986", "egress", "invoke-command", std::nullopt, "srv01:5986",
                 Detail{{"upload", true}}),
          run("get-date")}},
        {"Enter-PSSession -ComputerName localhost", {}},
        {"New-PSSession -VMName Build01 -HostName srv02",
         {to_host("srv02", "new-pssession"), to_host("build01", "new-pssession")}},
        {"Enter-PSSession srv01", {unresolved("enter-pssession runs on a machine the parser cannot see", true)}},
        {"winrs -r:SRV01 ipconfig", {to_host("srv01", "winrs")}},
        {"mstsc /v:SRV01:3389", {to_host("srv01", "mstsc")}},
        {"mstsc", {}},
    });
}

TEST(WinshellRemote, PsexecRunsItsProgramAsANestedLine) {
    const Action unseen = unresolved("psexec runs on a machine the parser cannot see", true);
    check_lines({
        // Its own options up to the program; the remote command keeps its switches.
        {"psexec \\\\srv01 -s cmd /c del C:\\x.txt",
         joined({{to_host("srv01", "psexec")}, nested("cmd /c del C:\\x.txt")})},
        {"PsExec64.exe -accepteula -h -i 1 -d \\\\srv01 reg delete HKLM\\Software\\X /f",
         {to_host("srv01", "psexec64"), registry("HKLM:/Software/X", "delete", "reg delete")}},
        {"psexec \\\\srv01 \"C:\\Program Files\\app.exe\"",
         joined({{to_host("srv01", "psexec")}, nested("'C:\\Program Files\\app.exe'")})},
        {"psexec -i cmd", joined({{unseen}, nested("cmd")})},
        // -h is no host name and -f no script file here.
        {"psexec -h -f cmd", joined({{unseen}, nested("cmd")})},
        // A file of computer names: the computers cannot be seen.
        {"psexec @hosts.txt -n 5 whoami", joined({{unseen}, nested("whoami")})},
        {"psexec \\\\srv01", {to_host("srv01", "psexec")}},
    });

    // The user and the password are never the program, nor anywhere in the actions.
    const Actions got = read("psexec -u admin -p S3cret \\\\srv01 cmd /c del C:\\x.txt");
    EXPECT_EQ(got, joined({{to_host("srv01", "psexec")}, nested("cmd /c del C:\\x.txt")}));
    const Actions slashed = read("psexec /u admin /p S3cret \\\\srv01 whoami");
    EXPECT_EQ(slashed, (Actions{to_host("srv01", "psexec"), run("whoami")}));
    // Searching the results for the words themselves also covers the part of the expected lists
    // that comes from nested(), which the comparisons above would accept whatever it held.
    for (const Actions& actions : {got, slashed}) {
        EXPECT_FALSE(mentions(actions, "admin"));
        EXPECT_FALSE(mentions(actions, "S3cret"));
    }
}

// A repeated -SmtpServer keeps the last value, while a repeated -Attachments keeps both files.
// Without a server the mail is unresolved, but a server on this computer yields nothing, and the
// recipient appears in no action.
TEST(WinshellMail, ServerAndAttachments) {
    const Action unseen = unresolved("sends mail through a server the parser cannot see", true);
    check_lines({
        {"Send-MailMessage -SmtpServer MAIL01 -Subject Report -Attachments C:\\reports\\q3.pdf",
         {to_host("mail01", "send-mailmessage"), file_action("C:/reports/q3.pdf", "read", "send-mailmessage")}},
        {"Send-MailMessage -Subject Report -Attachments a.txt -Attachments b.txt",
         {unseen, file_action("C:/work/repo/a.txt", "read", "send-mailmessage"),
          file_action("C:/work/repo/b.txt", "read", "send-mailmessage")}},
        {"Send-MailMessage -SmtpServer one -SmtpServer two", {to_host("two", "send-mailmessage")}},
        {"Send-MailMessage -SmtpServer localhost -To a@b.c", {}},
    });
}

}  // namespace
}  // namespace quelt_local::winshell
