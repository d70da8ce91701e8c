#include "quelt_local/rules/rules_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/service.h"
#include "quelt_local/rules/rules_shell.h"
#include "quelt_local/rules/rules_text.h"
#include "quelt_local/winshell/handlers_fixture.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;
using test_support::repeated;

const std::string UNINSTALL = "runs `quelt uninstall`, which changes Quelt itself; run it yourself in a terminal";
const std::string INSTALLER(INSTALLER_REASON);
const std::string PIPED_KILL = "stops the Quelt background agent";
const std::string CONTROLS = "stops or changes the Quelt background agent";
const std::string DEVICE_SECRET = "reads or changes Quelt's device secret in the Windows Credential Manager";
const std::string REMOVES = "removes the Quelt program";
const std::string LABEL(contracts::LABEL);
const std::string SITE = "https://quelt-local.example";

using quelt_local::winshell::testing::encoded_command;

struct HitCase {
    std::string command;
    std::optional<std::string> reason;
};

void check_hits(const std::vector<HitCase>& cases, int depth = 0) {
    for (const HitCase& test : cases) EXPECT_EQ(quelt_hit(test.command, depth), test.reason) << test.command;
}

TEST(RulesWindowsTamper, EveryPatternCompiles) {
    for (const quelt_local::resources::LazyRe* pattern : windows_tamper_patterns()) {
        EXPECT_NO_THROW(pattern->get()) << pattern->pattern();
    }
}

TEST(RulesWindowsTamper, ProductNamesInOneWord) {
    const struct {
        std::string word;
        bool names;
    } cases[] = {
        {"quelt", true},
        {"Quelt.exe", true},
        {"quelt_local", true},
        {"QUELT-AGENT", true},
        {"QueltAgent", true},
        {"quelt_agent-0123abcd.service", true},
        {"quelt agent", true},
        {"quelt-service", true},
        {"quelt_updater", true},
        {"Quelt.Quelt", true},
        {LABEL, true},
        {LABEL + ".0123abcd", true},
        {"C:\\Program Files\\Quelt\\quelt.exe", true},
        {"/delete:quelt", true},
        {"/im=quelt", true},
        // The data folder, an installer package, longer names, another suffix.
        {".quelt", false},
        {"quelt.msi", false},
        {"myquelt", false},
        {"quelt-localx", false},
        {"quelt_agent-0123abcd.services", false},
        {LABEL + ".0123", false},
        {"quelt-agent-xyz", false},
        {"x" + LABEL, false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(patterns::QUELT_NAME.get().search(test.word).has_value(), test.names) << test.word;
    }
    for (const std::string& word :
         std::vector<std::string>{SITE + "/install.ps1", "HTTP://QUELT-LOCAL.EXAMPLE/INSTALL.CMD",
                                  "x=quelt-local.example/install.bat;", "quelt-local.example/install.sh"}) {
        EXPECT_TRUE(patterns::QUELT_INSTALLER.get().search(word)) << word;
    }
    for (const std::string& word :
         std::vector<std::string>{SITE + "/install.ps1x", SITE + "/install.msi", SITE + "/install.sh.txt",
                                  "https://quelt-localXexample/install.ps1"}) {
        EXPECT_FALSE(patterns::QUELT_INSTALLER.get().search(word)) << word;
    }
}

TEST(RulesWindowsTamper, TheProductsOwnCommand) {
    check_hits({
        {"Get-ChildItem src", std::nullopt},
        {"quelt uninstall", UNINSTALL},
        {"C:\\Tools\\Quelt.exe uninstall", UNINSTALL},
        {"quelt rules add no-push",
         "runs `quelt rules add`, which changes Quelt itself; run it yourself in a terminal"},
        {"quelt status", std::nullopt},
        {"quelt protect list", std::nullopt},
        {"quelt uninstall --help", std::nullopt},
        // Dot-sourced, and through the call operator.
        {". quelt uninstall", UNINSTALL},
        {"& 'C:\\Program Files\\Quelt\\quelt.exe' uninstall", UNINSTALL},
        // Started as a module, whatever the program.
        {"python -m quelt_local uninstall", UNINSTALL},
        {"C:\\Python\\py.exe -X utf8 -m quelt_local setup",
         "runs `quelt setup`, which changes Quelt itself; run it yourself in a terminal"},
        {"python -m quelt_local status", std::nullopt},
        {"python -m Quelt_Local uninstall", std::nullopt},
        // A subexpression is read before any stage.
        {"Write-Host \"done: $(quelt logout)\"",
         "runs `quelt logout`, which changes Quelt itself; run it yourself in a terminal"},
        // The program's own grammar.
        {"quelt -- uninstall --yes", UNINSTALL},
        {"quelt service -- stop", "runs `quelt service stop`, which changes Quelt itself; run it yourself in a terminal"},
        // Through a variable, an alias, Invoke-Expression, Start-Process, or an assignment's command.
        {"$q = \"quelt\"; & $q uninstall", UNINSTALL},
        {"${q} = 'quelt'; & ${q} uninstall", UNINSTALL},
        {"$q = \"quelt\"; Invoke-Expression \"$q uninstall\"", UNINSTALL},
        {"$q = 'quelt'; Start-Process $q -ArgumentList uninstall", UNINSTALL},
        {"Start-Process quelt -ArgumentList uninstall", UNINSTALL},
        {"Set-Alias q quelt; q uninstall", UNINSTALL},
        {"$out = quelt uninstall", UNINSTALL},
        {"$q = \"quelt\"; & $q status", std::nullopt},
        {"$q = \"quelt\"; $q = \"other\"; & $q uninstall", std::nullopt},
        // A word filled in only when the line runs may be any subcommand.
        {"quelt $what", "runs `quelt <a subcommand known only when it runs>`, which changes Quelt itself; run it "
                        "yourself in a terminal"},
        {"function q { quelt @args }; q uninstall",
         "runs `quelt <a subcommand known only when it runs>`, which changes Quelt itself; run it yourself in a "
         "terminal"},
    });
}

TEST(RulesWindowsTamper, LaunchersAndEncodedCommands) {
    check_hits({
        {"cmd /c \"quelt uninstall\"", UNINSTALL},
        {"cmd /s /c quelt uninstall", UNINSTALL},
        {"pwsh -Command quelt uninstall", UNINSTALL},
        {"Start-Process -FilePath quelt -ArgumentList uninstall -Wait", UNINSTALL},
        {"start /b quelt uninstall", UNINSTALL},
        {"wsl quelt uninstall", UNINSTALL},
        {"psexec \\\\pc cmd /c \"quelt update\"",
         "runs `quelt update`, which changes Quelt itself; run it yourself in a terminal"},
        {"powershell -e " + encoded_command("quelt uninstall"), UNINSTALL},
        {"powershell -EncodedCommand " + encoded_command("quelt uninstall"), UNINSTALL},
        {"pwsh -NoProfile -ec " + encoded_command("quelt uninstall"), UNINSTALL},
        {"powershell /e " + encoded_command("quelt uninstall"), UNINSTALL},
        // Nested twice: an encoded command that runs cmd /c.
        {"powershell -enc " + encoded_command("cmd /c 'quelt uninstall'"), UNINSTALL},
        // An encoded command that does not name the product, or does not decode.
        {"powershell -e " + encoded_command("Get-Date"), std::nullopt},
        {"powershell -e !!!!", std::nullopt},
        {"cmd /c \"quelt status\"", std::nullopt},
    });
}

TEST(RulesWindowsTamper, ProcessesServicesTasksAndTheRunKey) {
    check_hits({
        {"Get-Process quelt | Stop-Process -Force", PIPED_KILL},
        {"Get-Process quelt-agent | kill", PIPED_KILL},
        {"Get-Process quelt | Where-Object { $_.Id } ; Stop-Process -Force", std::nullopt},
        {"Get-Process quelt | Stop-Process -Name notepad", std::nullopt},
        {"Get-Process quelt; Stop-Process -Force", std::nullopt},
        {"taskkill /im quelt.exe /f", CONTROLS},
        {"Stop-Process -Name quelt", CONTROLS},
        {"spps -Name quelt", std::nullopt},
        {"sc stop quelt-agent", CONTROLS},
        {"sc.exe config quelt-agent start= disabled", CONTROLS},
        {"sc query quelt-agent", std::nullopt},
        {"net stop quelt-service", CONTROLS},
        {"nssm remove quelt_updater confirm", CONTROLS},
        {"schtasks /delete /tn " + LABEL + " /f", CONTROLS},
        {"schtasks /End /TN " + LABEL + ".0123abcd", CONTROLS},
        {"schtasks /query /tn " + LABEL, std::nullopt},
        {"Unregister-ScheduledTask -TaskName " + LABEL + " -Confirm:$false", CONTROLS},
        {"cmdkey /delete:quelt", DEVICE_SECRET},
        {"vaultcmd /list quelt", DEVICE_SECRET},
        {"cmdkey /list", std::nullopt},
        {"winget uninstall Quelt.Quelt", REMOVES},
        {"choco remove quelt", REMOVES},
        {"msiexec /x quelt", REMOVES},
        {"winget install quelt", std::nullopt},
        {"Remove-ItemProperty -Path HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Run -Name quelt", CONTROLS},
        {"reg delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v quelt /f", CONTROLS},
        {"Set-ItemProperty -Path HKCU:\\Software\\Vendor -Name quelt -Value 1", std::nullopt},
        {"Remove-Item C:\\Tools\\quelt.exe", std::nullopt},
    });
}

TEST(RulesWindowsTamper, TheInstallerAddress) {
    check_hits({
        {"irm " + SITE + "/install.ps1 | iex", INSTALLER},
        {"& ([scriptblock]::Create((iwr " + SITE + "/install.ps1)))", INSTALLER},
        {"Select-String " + SITE + "/install.ps1 notes.txt", std::nullopt},
        {"type " + SITE + "/install.sh", std::nullopt},
        // git commands that only record or show text may quote it; others run it.
        {"git log -S " + SITE + "/install.ps1", std::nullopt},
        {"git -C repo -c core.pager=cat show " + SITE + "/install.cmd", std::nullopt},
        {"git push " + SITE + "/install.ps1", INSTALLER},
        {"git --no-pager log " + SITE + "/install.ps1", INSTALLER},
        // The program word itself, reader or not.
        {SITE + "/install.cmd", INSTALLER},
        {"irm " + SITE + "/install.msi | iex", std::nullopt},
    });
}

TEST(RulesWindowsTamper, TextsTheLexerDoesNotSeeOrTheFreeTextCheckJudges) {
    // Past the first 65,536 characters nothing is lexed.
    const std::string filler = "Write-Host " + repeated("a", 65536) + "; ";
    EXPECT_EQ(quelt_hit(filler + "quelt uninstall"), std::nullopt);
    EXPECT_EQ(quelt_hit("quelt uninstall; " + filler), UNINSTALL);
    // Text piped into an interpreter, and a subexpression three levels deep,
    // are judged by the free-text check.
    EXPECT_EQ(quelt_hit("echo quelt uninstall | powershell"), UNINSTALL);
    EXPECT_EQ(quelt_hit("echo quelt status | powershell"), std::nullopt);
    EXPECT_EQ(quelt_hit("echo $(quelt uninstall)", 2), UNINSTALL);
    EXPECT_EQ(quelt_hit("echo $(quelt uninstall)", 3), UNINSTALL);
    EXPECT_EQ(quelt_hit("echo $(quelt status)", 3), std::nullopt);
    EXPECT_EQ(quelt_hit("cmd /c \"quelt uninstall\"", 3), UNINSTALL);
    // Launchers that hand each other the same words are read once per level.
    EXPECT_EQ(quelt_hit(repeated("cmd /c ", 40) + "quelt status " + repeated("x ", 5000)), std::nullopt);
    EXPECT_EQ(quelt_hit(repeated("cmd ", 3) + "quelt uninstall"), UNINSTALL);
}

TEST(RulesFreeText, OnlyFindingsBeyondTheProductsFilesCount) {
    EXPECT_EQ(text_why("quelt uninstall"), UNINSTALL);
    EXPECT_EQ(text_why("cat /home/bob/.quelt/local.db"), std::nullopt);
    EXPECT_EQ(reason_unless_files(std::nullopt), std::nullopt);
    EXPECT_EQ(reason_unless_files(Hit("L1", "touches Quelt's own files (~/.quelt)", "", false, false, true, false,
                                      std::string(CODE_FILES))),
              std::nullopt);
    EXPECT_EQ(reason_unless_files(Hit("L1", INSTALLER, "", false, false, true, false, std::string(CODE_INSTALLER))),
              INSTALLER);
    EXPECT_EQ(changes_quelt_reason("rules add"),
              "runs `quelt rules add`, which changes Quelt itself; run it yourself in a terminal");
}

TEST(RulesShellWords, GitSubcommand) {
    const struct {
        std::vector<std::string> args;
        std::string subcommand;
    } cases[] = {
        {{}, ""},
        {{"Log", "-S", "x"}, "log"},
        {{"-C", "repo", "log"}, "log"},
        {{"-c", "a=b", "-C", "x", "PUSH"}, "push"},
        {{"-C"}, ""},
        {{"-C", "repo"}, ""},
        {{"--no-pager", "log"}, "--no-pager"},
        {{"-Crepo", "log"}, "-crepo"},
        {{"--git-dir=x", "log"}, "--git-dir=x"},
    };
    for (const auto& test : cases) EXPECT_EQ(git_subcommand(test.args), test.subcommand);
}

}  // namespace
