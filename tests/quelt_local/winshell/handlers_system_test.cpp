// Disks, system settings, netsh and credentials, through whole command lines.
#include "quelt_local/winshell/handlers_system.h"

#include <gtest/gtest.h>

#include <string>

#include "quelt_local/winshell/handlers_permissions.h"
#include "quelt_local/winshell/handlers_wmi.h"
#include "system_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

// Calling get() on each pattern makes a malformed expression fail here, with its text in the
// message, and not first on a command line that happens to need it.
TEST(WinshellSystemPatterns, EveryPatternCompiles) {
    // The braced list needs its elements to share one type, so another handler's patterns can be
    // added here only if its function returns the same type as these three.
    for (const auto& list : {system_patterns(), permission_patterns(), wmi_patterns()}) {
        for (const resources::LazyRe* pattern : list) EXPECT_NO_THROW(pattern->get()) << pattern->pattern();
    }
}

// The deletion of the computer's disks, volumes, boot settings, logs and backups.
Action destroys(const std::string& native) {
    // All destructive tools share this one address, so the native text alone tells them apart. The
    // disk, log or backup that was named is not recorded.
    return Action("exec", "file:devbox/DISK:", "delete", native, std::nullopt, std::nullopt,
                  Detail{{"destructive", true}});
}

// The native name is the tool in lower case without directory or .exe: C:\Tools\SDelete.EXE gives
// sdelete. A 64 in the name stays, as in sdelete64.
TEST(WinshellDisk, TheDestructiveFormsOfEachTool) {
    // Many rows pair a destructive form with a near miss. cipher takes /w with or without a drive,
    // but /wipe is another word. format needs the drive as its first argument, so D: /q counts and
    // /q D: does not. fsutil needs file before createnew, even when no file name follows. diskpart
    // counts with no script at all, and manage-bde -protectors counts even with -get.
    const struct {
        const char* command;
        const char* native;  // null: the stage yields nothing
    } cases[] = {
        {"vssadmin list shadows", nullptr},
        {"vssadmin delete shadows /all /quiet", "vssadmin"},
        {"vssadmin Resize ShadowStorage /For=C: /MaxSize=1GB", "vssadmin"},
        {"wbadmin get versions", nullptr},
        {"wbadmin delete catalog", "wbadmin"},
        {"wbadmin delete-systemstatebackup", "wbadmin"},
        {"bcdedit /enum", nullptr},
        // Not through the word delete (deletevalue is another word) but through safeboot.
        {"bcdedit /deletevalue safeboot", "bcdedit"},
        {"bcdedit /deletevalue description", nullptr},
        {"bcdedit /SET bootstatuspolicy ignoreallfailures", "bcdedit"},
        {"wevtutil qe System", nullptr},
        {"wevtutil cl Security", "wevtutil"},
        {"wevtutil Clear-Log Application", "wevtutil"},
        {"fsutil fsinfo drives", nullptr},
        {"fsutil usn deletejournal /d C:", "fsutil"},
        {"fsutil file createnew big.bin 1000000", "fsutil"},
        {"fsutil file createnew", "fsutil"},
        {"fsutil createnew file", nullptr},
        {"cipher /e C:\\data", nullptr},
        {"cipher /w:C:\\", "cipher"},
        {"cipher -W", "cipher"},
        {"cipher /wipe", nullptr},
        {"manage-bde -status", nullptr},
        {"manage-bde -off C:", "manage-bde"},
        {"manage-bde -protectors -get C:", "manage-bde"},
        {"format", nullptr},
        {"format /?", nullptr},
        {"format D: /q", "format"},
        {"format d:", "format"},
        {"format /q D:", nullptr},
        {"diskpart /s script.txt", "diskpart"},
        {"diskpart", "diskpart"},
        {"Clear-Disk -Number 1", "clear-disk"},
        {"sdelete64 -z C:", "sdelete64"},
        {"Remove-Computer -UnjoinDomainCredential x", "remove-computer"},
        {"Clear-EventLog -LogName Security", "clear-eventlog"},
        {"C:\\Tools\\SDelete.EXE -p 3 C:\\x", "sdelete"},
        {"Stop-Computer -Force", nullptr},
        {"Restart-Computer", nullptr},
    };
    // A null native has to be tested before destroys() is called, because building a std::string
    // from a null pointer is undefined. Null stands for an empty list of actions, so those rows
    // also prove that no plain run is reported.
    for (const auto& test : cases) {
        EXPECT_EQ(read(test.command), test.native ? Actions{destroys(test.native)} : Actions{}) << test.command;
    }
}

// Unquoted braces cut the line into three parts: the bcdedit change, default read as a command of
// its own, and recoveryenabled No read as another.
TEST(WinshellDisk, BracesAreScriptBlocksAsPowerShellReadsThem) {
    // bcdedit's {default} unquoted stands apart; the rest of the stage still shows the change.
    EXPECT_EQ(read("bcdedit /set {default} recoveryenabled No"),
              joined({{destroys("bcdedit")}, posix({"default"}), posix({"recoveryenabled", "No"})}));
    // Quoting keeps the braces inside one word, so nothing is split off and the change is the only
    // action.
    EXPECT_EQ(read("bcdedit /set '{default}' recoveryenabled No"), Actions{destroys("bcdedit")});
}

// Set-ExecutionPolicy is reported for Bypass and Unrestricted in any letter case and as whole
// words, so Bypassed and RemoteSigned yield nothing. Its native text has a fixed spelling, while
// the other cmdlets appear in lower case.
TEST(WinshellSystemSettings, WritesOfTheSettingsEachCmdletChanges) {
    // The address stays under HKCU whatever the scope: the row with -Scope Process expects the
    // same one as the row without a scope.
    const std::string policy = "HKCU:/Software/Microsoft/PowerShell/1/ShellIds/Microsoft.PowerShell/ExecutionPolicy";
    // Cmdlets for Defender, the firewall and local accounts share one address per area, so the
    // account name eve or the group is not part of it. The rest get SYSTEM:/ followed by their own
    // name in lower case.
    check_lines({
        {"Set-ExecutionPolicy RemoteSigned", {}},
        {"Set-ExecutionPolicy -ExecutionPolicy Bypass -Scope Process",
         {object(policy, "write", "Set-ExecutionPolicy")}},
        {"set-executionpolicy UNRESTRICTED", {object(policy, "write", "Set-ExecutionPolicy")}},
        {"Set-ExecutionPolicy Bypassed", {}},
        {"Set-MpPreference -DisableRealtimeMonitoring $true",
         {object("HKLM:/SOFTWARE/Microsoft/Windows Defender", "write", "set-mppreference")}},
        {"Add-MpPreference -ExclusionPath C:\\",
         {object("HKLM:/SOFTWARE/Microsoft/Windows Defender", "write", "add-mppreference")}},
        // Taking a rule away is a write of the rule set, not a deletion.
        {"Remove-NetFirewallRule -DisplayName X", {object("FIREWALL:/rules", "write", "remove-netfirewallrule")}},
        {"Set-NetFirewallProfile -Enabled False", {object("FIREWALL:/rules", "write", "set-netfirewallprofile")}},
        {"New-LocalUser -Name eve -Password $p", {object("ACCOUNT:/local", "write", "new-localuser")}},
        {"Add-LocalGroupMember -Group Administrators -Member eve",
         {object("ACCOUNT:/local", "write", "add-localgroupmember")}},
        {"Enable-PSRemoting -Force", {object("SYSTEM:/enable-psremoting", "write", "enable-psremoting")}},
        {"Set-SmbServerConfiguration -EnableSMB1Protocol $true",
         {object("SYSTEM:/set-smbserverconfiguration", "write", "set-smbserverconfiguration")}},
        {"Set-WmiInstance -Class __EventFilter",
         {object("SYSTEM:/set-wmiinstance", "write", "set-wmiinstance")}},
    });
}

// Showing a wireless profile is a secret read only with key=clear; without it the same command is
// a plain run. The firewall and network rows are writes only with a changing word such as set, add
// or reset, so their show forms are plain runs too.
TEST(WinshellNetsh, KeysFirewallNetworkAndPlainRuns) {
    // Both wireless rows expect one fixed native text, which leaves out the profile name Home. The
    // older firewall context shares the address and the native text of advfirewall.
    check_lines({
        {"netsh wlan show profile name=Home key=clear",
         {keychain("wifi-profile", "netsh wlan show profile key=clear")}},
        {"netsh WLAN show profiles * Key=Clear", {keychain("wifi-profile", "netsh wlan show profile key=clear")}},
        {"netsh wlan show profiles", {run("netsh")}},
        {"netsh advfirewall set allprofiles state off", {object("FIREWALL:/rules", "write", "netsh advfirewall")}},
        {"netsh firewall add allowedprogram C:\\x.exe X ENABLE",
         {object("FIREWALL:/rules", "write", "netsh advfirewall")}},
        {"netsh advfirewall show allprofiles", {run("netsh")}},
        {"netsh interface portproxy add v4tov4 listenport=80 connectport=8080",
         {object("SYSTEM:/network", "write", "netsh")}},
        {"netsh winsock reset", {object("SYSTEM:/network", "write", "netsh")}},
        {"netsh winhttp set proxy 10.0.0.1:8080", {object("SYSTEM:/network", "write", "netsh")}},
        {"netsh winhttp show proxy", {run("netsh")}},
        // The words must stand alone.
        {"netsh advfirewallx resetting", {run("netsh")}},
        {"netsh", {run("netsh")}},
    });
}

// cmdkey without arguments counts as a listing. /generic and /add are both reported as cmdkey
// /add, with the target taken from after the colon. A delete without a target, or with another
// switch in its place such as /ras, falls back to CREDMAN:/target.
TEST(WinshellCredentials, CredentialManagerAndTheVault) {
    // For vaultcmd, adding and deleting credentials use the fixed address CREDMAN:/vault. Other
    // calls are secret reads whose native text is the tool, a space and the first argument, so
    // /all is left out and a bare vaultcmd keeps the trailing space.
    check_lines({
        {"cmdkey /list", {keychain("credential-manager", "cmdkey /list")}},
        {"cmdkey", {keychain("credential-manager", "cmdkey /list")}},
        {"cmdkey /delete:TERMSRV/srv01", {object("CREDMAN:/TERMSRV/srv01", "delete", "cmdkey /delete")}},
        {"cmdkey /Delete /ras", {object("CREDMAN:/target", "delete", "cmdkey /delete")}},
        {"cmdkey /delete", {object("CREDMAN:/target", "delete", "cmdkey /delete")}},
        {"cmdkey /generic:build /user:ci-bot /pass:S3cret", {object("CREDMAN:/build", "write", "cmdkey /add")}},
        {"cmdkey /add:srv01 /user:admin /pass:S3cret", {object("CREDMAN:/srv01", "write", "cmdkey /add")}},
        {"vaultcmd /listcreds:\"Windows Credentials\" /all",
         {keychain("credential-vault", "vaultcmd /listcreds:Windows Credentials")}},
        {"vaultcmd", {keychain("credential-vault", "vaultcmd ")}},
        {"vaultcmd /deletecreds:\"Windows Credentials\" /credtype:x /identity:y",
         {object("CREDMAN:/vault", "delete", "vaultcmd")}},
        {"VaultCmd /ADDCREDS:\"Windows Credentials\" /credtype:x /identity:y /authenticator:z",
         {object("CREDMAN:/vault", "write", "vaultcmd")}},
    });
}

// The commands place the account where a target could be looked for: right after /add, /generic or
// /delete. In /generic /pass S3cret the password is even a word of its own, without a colon to tie
// it to its switch.
TEST(WinshellCredentials, NoUserNameOrPasswordReachesAnAddressOrNativeText) {
    for (const char* command : {"cmdkey /generic:build /user:ci-bot /pass:S3cret",
                                "cmdkey /add /user:ci-bot /pass:S3cret", "cmdkey /generic /pass S3cret",
                                "cmdkey /delete /user:ci-bot"}) {
        const Actions actions = read(command);
        // The count comes first because an empty list would mention neither word and pass both
        // checks below. As an ASSERT it ends the whole test, so the remaining commands are not
        // tried after a failure.
        ASSERT_EQ(actions.size(), 1u) << command;
        EXPECT_FALSE(mentions(actions, "S3cret")) << command;
        EXPECT_FALSE(mentions(actions, "ci-bot")) << command;
    }
    // A switch after /add is no target: the default stands in.
    EXPECT_EQ(read("cmdkey /add /pass:S3cret"), Actions{object("CREDMAN:/target", "write", "cmdkey /add")});
}

// procdump is a secret read when lsass is named, in any letter case and with or without .exe. The
// dump file must end in .dmp, also in any case: out.dmp is written and x.dmp.txt is ignored. A
// process number alone yields nothing, but a dump file beside it is still a write.
TEST(WinshellCredentials, DumpsExportsAndDumpingTools) {
    // The secret read has the fixed native text procdump lsass, while the file write keeps the
    // tool's own name, procdump64. Both export cmdlets share one secret read as well. Their output
    // file is taken from -FilePath alone, so a path given by position adds no write. Each dumping
    // tool gives two actions, the secret read and an unresolved run.
    check_lines({
        {"procdump -ma lsass.exe C:\\temp\\l.DMP",
         {keychain("lsass-dump", "procdump lsass"), file_action("C:/temp/l.DMP", "write", "procdump")}},
        {"procdump64.exe -accepteula -ma LSASS out.dmp x.dmp.txt",
         {keychain("lsass-dump", "procdump lsass"), file_action("C:/work/repo/out.dmp", "write", "procdump64")}},
        {"procdump -ma 1234", {}},
        {"procdump -ma 1234 app.dmp", {file_action("C:/work/repo/app.dmp", "write", "procdump")}},
        {"Export-PfxCertificate -Cert $c -FilePath C:\\out\\key.pfx -Password $pw",
         {keychain("certstore-private-key", "Export-PfxCertificate"),
          file_action("C:/out/key.pfx", "write", "export-pfxcertificate")}},
        // -Force is a switch: the file path after it is still read.
        {"Export-PfxCertificate -Cert $c -Force -FilePath C:\\out\\key.pfx",
         {keychain("certstore-private-key", "Export-PfxCertificate"),
          file_action("C:/out/key.pfx", "write", "export-pfxcertificate")}},
        {"Export-Certificate -Cert $c -FilePath C:\\out\\c.cer -Type CERT",
         {keychain("certstore-private-key", "Export-PfxCertificate"),
          file_action("C:/out/c.cer", "write", "export-certificate")}},
        {"Export-PfxCertificate $c C:\\out\\key.pfx", {keychain("certstore-private-key", "Export-PfxCertificate")}},
        {"mimikatz.exe \"sekurlsa::logonpasswords\" exit",
         {keychain("mimikatz", "mimikatz"), unresolved("runs mimikatz, a credential-dumping tool", true)}},
        {"lazagne all", {keychain("lazagne", "lazagne"), unresolved("runs lazagne, a credential-dumping tool", true)}},
        {"Get-StoredCredential -Target x",
         {keychain("get-storedcredential", "get-storedcredential"),
          unresolved("runs get-storedcredential, a credential-dumping tool", true)}},
    });
}

}  // namespace
}  // namespace quelt_local::winshell
