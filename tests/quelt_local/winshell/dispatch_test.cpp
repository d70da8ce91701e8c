// The stage dispatcher and the assignment reader, through whole command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

const Action BUILT_NAME = unresolved("the command name is built at runtime (variable, substitution or expression)", true);

Action write_of(const std::string& path) { return file_action(path, "write", ">"); }

Action unresolved_target(const std::string& word) {
    return unresolved("> is given a path the parser cannot resolve (" + word + ")");
}

TEST(WinshellStage, RedirectionsAndHarmlessCommands) {
    check_lines({
        {"echo hi > nul", {run("echo")}},
        {"Get-Process 2> $null", {run("get-process")}},
        {"echo hi > \"'CON'\"", {run("echo")}},
        {"echo hi > out.txt", {write_of("C:/work/repo/out.txt"), run("echo")}},
        {"> log.txt", {write_of("C:/work/repo/log.txt")}},
        {"echo < in.txt >> log.txt",
         {file_action("C:/work/repo/in.txt", "read", "<"), write_of("C:/work/repo/log.txt"), run("echo")}},
        {"Write-Host done", {run("write-host")}},
        {"Get-ChildItem: x", {run("get-childitem:")}},
    });
}

TEST(WinshellStage, ExpressionsAndValuesAreNoCommands) {
    check_lines({
        {"$tool --help", {}},
        {"$x.Delete()", {}},
        {"\"$unknown\"", {}},
        {"[Console]::WriteLine('x')", {}},
        // A cut-out text is read on its own, one level deeper.
        {"(Get-Date)", {run("get-date")}},
        {"(Get-Date).AddDays(1)", {run("get-date")}},
        // Commands whose name cannot be told.
        {"& $tool --help", {BUILT_NAME}},
        {"(Get-Command git) status", {BUILT_NAME, run("get-command")}},
        {"%UNKNOWN_TOOL% /x", {BUILT_NAME}},
        {"& \"$env:NOSUCH\\x.ps1\"", {BUILT_NAME}},
    });
}

TEST(WinshellStage, CommandNames) {
    check_lines({
        // The handler gets the name as written, reduced.
        {"Remove-Item x", {file_action("C:/work/repo/x", "delete", "remove-item", {{"recursive", false}})}},
        {"ri x", {file_action("C:/work/repo/x", "delete", "ri", {{"recursive", false}})}},
        {"ERASE x", {file_action("C:/work/repo/x", "delete", "erase", {{"recursive", false}})}},
        {"pwsh -c 'Get-Date'", {run("get-date")}},
        {"C:\\Windows\\System32\\robocopy.exe a b",
         {file_action("C:/work/repo/a", "read", "robocopy", {{"recursive", true}}),
          file_action("C:/work/repo/b", "write", "robocopy")}},
        {"sc.exe stop spooler", {file_action("SERVICE:/spooler", "execute", "sc stop")}},
        // A known variable or a cmd.exe reference names the program.
        {"& $PROFILE", posix({"C:/Users/alice/Documents/PowerShell/Microsoft.PowerShell_profile.ps1"})},
        {"%COMSPEC% /c dir", {file_action("C:/work/repo", "list", "dir")}},
        // Without a handler: the POSIX reader, with Windows paths in forward slashes.
        {"Get-Clipboard", posix({"Get-Clipboard"})},
        {"del", posix({"del"})},
        {".\\build.cmd --fast", posix({"./build.cmd", "--fast"})},
        {"find . -name *.log", posix({"find", ".", "-name", "*.log"})},
        // Dot-sourcing runs the script after the dot.
        {". .\\profile.ps1", posix({"./profile.ps1"})},
        // A lone double-quoted program path is a command word.
        {"\"C:\\tools\\fmt.exe\"", posix({"C:/tools/fmt.exe"})},
    });
}

TEST(WinshellStage, LoopHeads) {
    check_lines({
        {"$f in Get-ChildItem C:\\logs", {file_action("C:/logs", "list", "get-childitem")}},
        {"$a in $b in Write-Host", {run("write-host")}},
        {"foreach ($f in Get-ChildItem C:\\logs) { Remove-Item $f }",
         {run("foreach"), unresolved("remove-item is given a path the parser cannot resolve ($f)"),
          file_action("C:/logs", "list", "get-childitem")}},
        // With the call operator the variable is the command.
        {"& $f in x", {BUILT_NAME}},
    });
}

TEST(WinshellAssignment, VariablesOfTheModel) {
    check_lines({
        {"$x = 'C:\\work\\out'; > $x\\a", {write_of("C:/work/out/a")}},
        {"$x=C:\\tmp; > $x\\a", {write_of("C:/tmp/a")}},
        {"${x} = \"C:\\tmp\"; > ${x}\\a", {write_of("C:/tmp/a")}},
        {"$y = 'C:\\a'; $x = $y; > $x", {write_of("C:/a")}},
        // A value that cannot be resolved, an appended value or none at all forgets the variable.
        {"$x = 'C:\\a'; $x = $y; > $x", {unresolved_target("$x")}},
        {"$x = 'C:\\a'; $x += 'b'; > $x", {unresolved_target("$x")}},
        {"$x = 'C:\\a'; $x = ; > $x", {unresolved_target("$x")}},
        {"$x = 'C:\\a'; $x = (Get-Item a).FullName; > $x",
         {unresolved_target("$x"), file_action("C:/work/repo/a", "read", "get-item")}},
        // Environment variables.
        {"$env:TEMP = 'D:\\t'; > %TEMP%\\a; > $env:temp\\b", {write_of("D:/t/a"), write_of("D:/t/b")}},
        {"${env:TEMP} = 'D:\\t'; > %TEMP%\\a", {write_of("D:/t/a")}},
        {"$env:TEMP = 'D:\\t'; $env:TEMP = Get-Location; > %TEMP%\\a",
         {run("get-location"), write_of("C:/Users/alice/AppData/Local/Temp/a")}},
        // cmd.exe's set fills the PowerShell variables, not the environment.
        {"set DEST=C:\\out; > $dest\\a; > %DEST%\\b", {write_of("C:/out/a"), unresolved_target("%DEST%\\b")}},
        {"set DEST=; > $dest", {unresolved_target("$dest")}},
        {"set /a N=1+2", {run("set")}},
        {"set DEST", {}},
        // Not assignments.
        {"$x -= 1", {}},
        {"$x = 5 + 3", posix({"5", "+", "3"})},
    });
}

TEST(WinshellAssignment, ACommandOnTheRightTakesTheStagesPlace) {
    check_lines({
        {"$x = 'C:\\a'; $x = Get-Content .\\a.txt; > $x",
         {file_action("C:/work/repo/a.txt", "read", "get-content"), unresolved_target("$x")}},
        {"$r = Invoke-WebRequest https://example.com",
         {Action("egress", "http:example.com", "read", "invoke-webrequest", std::nullopt, "example.com",
                 Detail{{"upload", false}})}},
        {"$a = 'C:\\a'; $a = $b = Get-Content x; > $a",
         {file_action("C:/work/repo/x", "read", "get-content"), unresolved_target("$a")}},
        {"$n = git rev-parse HEAD", posix({"git", "rev-parse", "HEAD"})},
        {"$v = Resolve-Path x", {run("resolve-path")}},
    });
    // A long chain is read without deep recursion.
    EXPECT_EQ(read(repeated("$a = ", 13000) + "Write-Host"), Actions{run("write-host")});
    EXPECT_EQ(read(repeated("$a in ", 10000) + "Write-Host"), Actions{run("write-host")});
}

}  // namespace
}  // namespace quelt_local::winshell
