// wmic, through whole command lines.
#include "quelt_local/winshell/handlers_wmi.h"

#include <gtest/gtest.h>

#include <string>

#include "system_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

TEST(WinshellWmic, RemoteNodesThenOneReadingOfWhatTheCommandDoes) {
    const Action destructive_run("exec", resources::file_resource("devbox", FOLDER), "execute", "wmic delete",
                                 std::string(FOLDER), std::nullopt, Detail{{"destructive", true}});
    check_lines({
        {"wmic os get caption", {run("wmic")}},
        {"wmic /node:SRV01 os get caption", {to_host("srv01", "wmic"), run("wmic")}},
        {"wmic /NODE:\"SRV01\" os get caption", {to_host("srv01", "wmic"), run("wmic")}},
        // Only the first host of a list is read.
        {"wmic /node:srv01,srv02 os get caption", {to_host("srv01", "wmic"), run("wmic")}},
        {"wmic /node:a /node:b os get caption", {to_host("a", "wmic"), to_host("b", "wmic"), run("wmic")}},
        {"wmic /node:localhost os get caption", {run("wmic")}},
        {"wmic /NODE:. os get caption", {run("wmic")}},
        // A startup entry is a write of the Run key, and its command is not read.
        {"wmic startup call create Name=x Command=C:\\x.exe",
         {object("HKCU:/Software/Microsoft/Windows/CurrentVersion/Run", "write", "wmic startup")}},
        {"wmic startup get caption", {run("wmic")}},
        {"wmic product where name=\"App\" call uninstall", {destructive_run}},
        {"wmic shadowcopy delete", {destructive_run}},
        {"wmic process where name=\"app.exe\" delete", {destructive_run}},
        {"wmic process where name=app.exe call terminate", {run("wmic")}},
        {"wmic useraccount where name=guest set disabled=false", {run("wmic")}},
        // Only whole words count.
        {"wmic process call createx", {run("wmic")}},
        {"wmic /delete", {run("wmic")}},
        {"wmic process call create", {}},
    });
}

TEST(WinshellWmic, ACreatedProcessIsReadAsACommandLineOfThisComputer) {
    check_lines({
        {"wmic process call create \"cmd /c del C:\\data\\x.txt\"", nested("cmd /c del C:\\data\\x.txt")},
        {"wmic process CALL Create \"reg delete HKLM\\Software\\X /f\"",
         {registry("HKLM:/Software/X", "delete", "reg delete")}},
        // The remote node comes first; the command is judged as if it ran here.
        {"C:\\Windows\\System32\\wbem\\WMIC.exe /node:srv01 process call create \"vssadmin delete shadows /all\"",
         {to_host("srv01", "wmic"),
          Action("exec", "file:devbox/DISK:", "delete", "vssadmin", std::nullopt, std::nullopt,
                 Detail{{"destructive", true}})}},
    });
}

}  // namespace
}  // namespace quelt_local::winshell
