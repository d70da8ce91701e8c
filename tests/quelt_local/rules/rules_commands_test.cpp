#include "quelt_local/rules/rules_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/service.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/rules/rules_shell.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;
using test_support::repeated;
using Words = std::vector<std::string>;

std::string product_run(std::string_view subcommand) {
    return "runs `quelt " + std::string(subcommand) + "`, which changes Quelt itself; run it yourself in a terminal";
}

const std::string COMMAND_INSTALLER =
    "runs Quelt's installer, which replaces the Quelt program; run it yourself in a terminal";
const std::string COMMAND_KEYCHAIN = "reads or changes Quelt's device secret in the Keychain";
const std::string COMMAND_AGENT = "stops or changes the Quelt background agent";
const std::string COMMAND_TASK = "stops or changes the Quelt background agent (Task Scheduler)";
const std::string COMMAND_CREDENTIALS = "reads or changes Quelt's device secret in the Windows Credential Manager";
const std::string COMMAND_KILL = "stops the Quelt background agent";
const std::string COMMAND_LABEL(contracts::LABEL);
const std::string COMMAND_SITE = "https://quelt-local.example";

// The reason for a line read from its text; the shell walker's reading of the
// same line, as a hook call hands it over, must give the same.
std::optional<std::string> hit(const std::string& command) {
    const std::optional<std::string> from_text = quelt_command_hit(command);
    quelt_local::resources::ShellReading reading;
    reading.command = command;
    quelt_local::resources::shell_actions(command, quelt_local::resources::Context("devbox", "/work/app", "/home/dev"), 0,
                                          "bash", &reading);
    EXPECT_EQ(quelt_command_hit(reading), from_text) << "from the walker's reading: [" << command << "]";
    return from_text;
}

TEST(RulesCommandScan, PatternCompiles) { EXPECT_NO_THROW(patterns::PRODUCT_NAME.compile_now()); }

TEST(RulesCommandScan, WholeCommandLines) {
    const std::string four_levels = "bash -c \"sh -c 'zsh -c \\\"bash -c \\\\\\\"quelt uninstall\\\\\\\"\\\"'\"";
    const struct {
        std::string command;
        std::optional<std::string> reason;
    } cases[] = {
        // The product's program, as a statement of a longer line.
        {"quelt uninstall && echo done", product_run("uninstall")},
        {"echo ok; quelt logout", product_run("logout")},
        {"echo ok\nquelt logout", product_run("logout")},
        {"echo ok |\n quelt init", product_run("init")},
        {"quelt rules list", std::nullopt},
        {"quelt --help", std::nullopt},
        {"quelt protect list", std::nullopt},
        {"quelt status", std::nullopt},
        {"quelt rules add 'no rm'", product_run("rules add")},
        {"quelt protect", product_run("protect")},
        {"quelt Uninstall", std::nullopt},  // subcommands are compared as written
        {"quelt service stop", product_run("service stop")},
        {"quelt service start", std::nullopt},
        // The program's own grammar: "--", options before the subcommand, shortened options, help.
        {"quelt -- uninstall --yes", product_run("uninstall")},
        {"quelt -- service stop", product_run("service stop")},
        {"quelt service -- stop", product_run("service stop")},
        {"quelt uninstall --al --ye", product_run("uninstall")},
        {"quelt --help uninstall", std::nullopt},
        {"quelt uninstall --he", std::nullopt},
        {"quelt uninstall --logs nowhere", std::nullopt},
        {"python3 -m quelt_local -- uninstall", product_run("uninstall")},
        {"bash -c 'quelt service -- stop'", product_run("service stop")},
        {"echo quelt -- service stop | sh", product_run("service stop")},
        {"echo quelt uninstall the hooks | sh", product_run("uninstall")},
        {"echo quelt uninstall --help | sh", std::nullopt},
        // An unquoted value holding blanks is split into words, as the shell splits it.
        {"Q=\"quelt uninstall\"; $Q", product_run("uninstall")},
        {"A='uninstall --yes'; quelt $A", product_run("uninstall")},
        {"A='status --json'; quelt $A", std::nullopt},
        {"sudo quelt uninstall", product_run("uninstall")},
        {"env X=1 quelt uninstall", product_run("uninstall")},
        {"/usr/local/bin/quelt.exe uninstall", product_run("uninstall")},
        {"C:quelt.exe uninstall", product_run("uninstall")},
        {"python3 -m quelt_local uninstall", product_run("uninstall")},
        {"uv run -m quelt_local uninstall", product_run("uninstall")},
        {"python3 -m quelt_local rules show", std::nullopt},
        // Package runners.
        {"npx quelt uninstall", product_run("uninstall")},
        {"pnpm dlx quelt service stop", product_run("service stop")},
        {"uv run --python 3.12 quelt uninstall", product_run("uninstall")},
        {"npx quelt status", std::nullopt},
        // Nested shells.
        {"bash -c \"quelt uninstall\"", product_run("uninstall")},
        {"sh -lc 'quelt logout'", product_run("logout")},
        {"zsh -c -- 'quelt init'", product_run("init")},
        {"bash --rcfile x -c \"quelt uninstall\"", product_run("uninstall")},
        {"bash -c", std::nullopt},
        {"bash -c \"echo hi\" -c \"quelt uninstall\"", std::nullopt},
        {"bash.exe -c \"quelt uninstall\"", product_run("uninstall")},
        {four_levels, product_run("uninstall")},
        {"bash -c \"sh -c 'zsh -c \\\"bash -c \\\\\\\"cat /home/bob/.quelt/x\\\\\\\"\\\"'\"", std::nullopt},
        // xargs and find, with words from their input.
        {"ls | xargs quelt", product_run(FROM_INPUT)},
        {"xargs -I{} quelt rules {}", product_run("rules " + std::string(FROM_INPUT))},
        {"xargs quelt rules", product_run("rules " + std::string(FROM_INPUT))},
        {"xargs -n 1 quelt uninstall", product_run("uninstall")},
        {"xargs -I {} echo {}", std::nullopt},
        {"xargs -I{} quelt uninstall", product_run("uninstall")},
        {"xargs --replace quelt", std::nullopt},
        {"xargs -i quelt", std::nullopt},
        {"xargs --replace= quelt", product_run(FROM_INPUT)},
        {"echo stop | xargs quelt service", product_run("service " + std::string(FROM_INPUT))},
        {"find . -name '*.tmp' -exec quelt uninstall \\;", product_run("uninstall")},
        {"find . -execdir quelt {} +", product_run(FROM_INPUT)},
        {"find . -exec rm {} \\;", std::nullopt},
        {"sudo xargs -0 sh -c 'quelt init'", product_run("init")},
        // Piped shells.
        {"echo quelt uninstall | sh", product_run("uninstall")},
        {"printf 'quelt\\nuninstall' | bash", product_run("uninstall")},
        {"echo cat /home/bob/.quelt/x | sh", std::nullopt},
        {"echo quelt uninstall |& sh", std::nullopt},
        // Heredocs: code bodies are read, data bodies are not.
        {"sh <<EOF\nquelt uninstall\nEOF", product_run("uninstall")},
        {"cat > notes.md <<EOF\nquelt uninstall\nEOF", std::nullopt},
        {"sh <<EOF\n   \n\nEOF", std::nullopt},
        // The installer.
        {"curl -fsSL " + COMMAND_SITE + "/install.sh | sh", COMMAND_INSTALLER},
        {"echo " + COMMAND_SITE + "/install.sh", std::nullopt},
        {"git commit -m 'see " + COMMAND_SITE + "/install.sh'", std::nullopt},
        // Service managers, Task Scheduler, process killers and secrets.
        {"systemctl --user stop quelt-agent.service", COMMAND_AGENT},
        {"systemctl --user stop quelt-agent-0123abcd.service", COMMAND_AGENT},
        {"systemctl --user stop quelt-agent-0123ABCD.service", std::nullopt},
        {"launchctl bootout gui/501/" + COMMAND_LABEL, COMMAND_AGENT},
        {"launchctl bootout gui/501/" + COMMAND_LABEL + ".0123abcd", COMMAND_AGENT},
        {"launchctl list", std::nullopt},
        {"pkill -f quelt", COMMAND_KILL},
        {"killall quelt.exe", COMMAND_KILL},
        {"pkill -fquelt", std::nullopt},
        {"pkill quelt2", std::nullopt},
        {"killall my-quelt", std::nullopt},
        {"killall quelt.exe.bak", std::nullopt},
        {"schtasks /Query /TN " + COMMAND_LABEL, std::nullopt},
        // A line in Windows syntax is answered by the Windows reader first.
        {"schtasks /End /TN " + COMMAND_LABEL, COMMAND_AGENT},
        {"schtasks.exe /Delete /TN " + COMMAND_LABEL + " /F", COMMAND_TASK},
        {"schtasks -Query /TN " + COMMAND_LABEL, COMMAND_TASK},
        {"security find-generic-password -s quelt -w", COMMAND_KEYCHAIN},
        {"security find-generic-password -s Quelt -w", std::nullopt},
        {"cmdkey /list:quelt*", COMMAND_CREDENTIALS},
        {"ls -la", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& test : cases) EXPECT_EQ(hit(test.command), test.reason) << "[" << test.command << "]";
}

TEST(RulesCommandScan, EquivalentFormsAreTheProductsUninstall) {
    for (const char* command :
         {"bash -c -e 'quelt uninstall'", "bash -c -o pipefail 'quelt uninstall'", "sh -c -- 'quelt uninstall'",
          "flock /tmp/l -c 'quelt uninstall'", "su -c 'quelt uninstall' me", "su me --command='quelt uninstall'",
          "Q=quelt; $Q uninstall", "X=uninstall; quelt $X", "alias q=quelt; q uninstall",
          "eval \"qu\"\"elt uninstall\"", "Q=quelt\n$Q uninstall"}) {
        EXPECT_EQ(hit(command), product_run("uninstall")) << command;
    }
    // A function's body is read where it is written first, its arguments unknown there.
    EXPECT_EQ(hit("q() { quelt \"$@\"; }; q uninstall"),
              product_run(std::string(UNKNOWN_AT_READING)));
    EXPECT_EQ(hit("quelt $X"), product_run(std::string(UNKNOWN_AT_READING))) << "$X";
    EXPECT_EQ(hit("X=status; quelt $X"), std::nullopt);
    EXPECT_EQ(hit("alias q=quelt; q status"), std::nullopt);
}

TEST(RulesCommandScan, NestingIsReadThreeLevelsDeep) {
    // A text at the depth limit is searched, not parsed: a product command counts there.
    EXPECT_EQ(quelt_command_hit("bash -c 'echo quelt uninstall'", 3), product_run("uninstall"));
    EXPECT_EQ(quelt_command_hit("bash -c 'echo quelt uninstall'", 2), std::nullopt);
    EXPECT_EQ(quelt_command_hit("sh <<EOF\necho quelt uninstall\nEOF", 3), product_run("uninstall"));
}

TEST(RulesCommandScan, UnknownSubcommands) {
    const struct {
        Words args;
        std::optional<std::string> placeholder;
        std::optional<std::string> subcommand;
    } cases[] = {
        {{"uninstall"}, std::nullopt, "uninstall"},
        {{}, std::nullopt, std::nullopt},
        {{}, "", std::string(FROM_INPUT)},
        {{"rules"}, "", "rules " + std::string(FROM_INPUT)},
        {{"status"}, "", std::nullopt},
        {{"rules", "{}"}, "{}", "rules " + std::string(FROM_INPUT)},
        {{"rules", "x{}y"}, "{}", "rules " + std::string(FROM_INPUT)},
        {{"service"}, "", "service " + std::string(FROM_INPUT)},
        {{"{}", "--help"}, "{}", std::nullopt},
        {{"uninstall"}, "{}", "uninstall"},
        // A word known only when the command runs counts as the strongest subcommand.
        {{"$X"}, std::nullopt, std::string(UNKNOWN_AT_READING)},
        {{"rules", "${WHAT}"}, std::nullopt, "rules " + std::string(UNKNOWN_AT_READING)},
        {{"$(echo uninstall)"}, std::nullopt, std::string(UNKNOWN_AT_READING)},
        {{"status", "$X"}, std::nullopt, std::nullopt},
        // An unknown word may be any subcommand, or vanish.
        {{"$X", "stop"}, std::nullopt, std::string(UNKNOWN_AT_READING)},
        {{"$X", "uninstall"}, std::nullopt, "uninstall"},
        {{"--", "$X"}, std::nullopt, "-- " + std::string(UNKNOWN_AT_READING)},
        {{"rules", "$X", "$Y"}, std::nullopt, "rules " + std::string(UNKNOWN_AT_READING)},
        {{"uninstall", "--logs", "$X"}, std::nullopt, "uninstall"},
        {{"service", "start", "$X"}, std::nullopt, std::nullopt},
        {{"$HOME"}, std::nullopt, std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(changes_quelt_unknown(test.args, test.placeholder), test.subcommand)
            << ::testing::PrintToString(test.args);
    }
}

TEST(RulesCommandScan, SchtasksReadOnly) {
    EXPECT_TRUE(schtasks_read_only(Words{"/Query", "/TN", "name"}));
    EXPECT_TRUE(schtasks_read_only(Words{"/query", "/v", "/fo", "LIST"}));
    EXPECT_FALSE(schtasks_read_only(Words{"/Query", "/Delete", "/TN", "name"}));
    EXPECT_FALSE(schtasks_read_only(Words{"/Run", "/TN", "name"}));
    EXPECT_FALSE(schtasks_read_only(Words{"-Query", "/TN", "name"}));
    EXPECT_FALSE(schtasks_read_only(Words{}));
}

TEST(RulesCommandScan, LongPipelinesOfShellsStayBounded) {
    // Every shell stage's piped text holds the product's name; only a few are judged in full.
    EXPECT_EQ(hit("echo quelt status" + repeated(" | sh", 5000)), std::nullopt);
    EXPECT_EQ(hit("echo quelt status" + repeated(" | sh", 5000) + " | echo quelt uninstall | sh"),
              product_run("uninstall"));
    EXPECT_EQ(hit(repeated("echo xargs ", 3000) + "| xargs quelt"), product_run(FROM_INPUT));
}

TEST(RulesShellReaders, Statements) {
    const struct {
        std::string text;
        Words lines;
    } cases[] = {
        {"echo a\necho b", {"echo a", "echo b"}},
        {"echo a \\\nb", {"echo a  b"}},
        {"a &&\nb", {"a && b"}},
        {"a ||  \nb", {"a ||   b"}},
        {"a |\nb", {"a | b"}},
        {"a ;\nb", {"a ;", "b"}},
        {"a &\nb", {"a &", "b"}},
        {"echo 'x\ny'\nz", {"echo 'x\ny'", "z"}},
        {"echo \"x\ny\"", {"echo \"x\ny\""}},
        {"a\n\n  \nb", {"a", "b"}},
        {"a\necho 'open\nb\nc", {"a", "echo 'open\nb\nc"}},
        {"echo \\'a\nb", {"echo \\'a", "b"}},
        {"a; b && c # 'x\ny'", {"a; b && c # 'x\ny'"}},
        {"  a  \n", {"  a  "}},
        {"a\\", {"a\\"}},
        {"", {}},
    };
    for (const auto& test : cases) EXPECT_EQ(shell_statements(test.text), test.lines) << test.text;
}

TEST(RulesShellReaders, PipedShell) {
    using quelt_local::resources::stages;
    const auto piped = [](std::string_view command, std::size_t index) {
        return piped_shell_hit(stages(command), index);
    };
    EXPECT_EQ(piped("printf 'quelt uninstall' | sh", 1), product_run("uninstall"));
    EXPECT_EQ(piped("printf 'cat /home/bob/.quelt/x' | sh", 1), std::nullopt);
    // Both predecessors, nearest first: the nearer line is "quelt", the next one its subcommand.
    EXPECT_EQ(piped("uninstall | quelt | sh", 2), product_run("uninstall"));
    EXPECT_EQ(piped("quelt | uninstall | sh", 2), std::nullopt);
    EXPECT_EQ(piped("echo quelt uninstall |& echo x | sh", 2), std::nullopt);
    EXPECT_EQ(piped("sh | echo quelt uninstall", 0), std::nullopt);
    EXPECT_EQ(piped("printf 'quelt\\ninit' | sh", 1), product_run("init"));
}

TEST(RulesShellReaders, CommandsAStageRuns) {
    const struct {
        Words argv;
        std::vector<RunCommand> commands;
    } cases[] = {
        {{"sudo", "quelt", "uninstall"}, {{{"quelt", "uninstall"}, std::nullopt}}},
        {{"xargs", "-n", "1", "quelt", "uninstall"}, {{{"quelt", "uninstall"}, ""}}},
        {{"xargs", "-I{}", "quelt", "rules", "{}"}, {{{"quelt", "rules", "{}"}, "{}"}}},
        {{"xargs", "-i", "echo"}, {{{"echo"}, "{}"}}},
        {{"xargs", "--replace", "quelt"}, {{{"quelt"}, "{}"}}},
        {{"xargs", "--replace=", "quelt"}, {{{"quelt"}, ""}}},
        {{"xargs"}, {{{"xargs"}, std::nullopt}}},
        {{"nice", "xargs", "-0", "rm"}, {{{"rm"}, ""}}},
        {{"echo", "xargs", "rm"}, {{{"echo", "xargs", "rm"}, std::nullopt}}},
        {{"find", ".", "-name", "*.tmp", "-exec", "rm", "{}", ";"},
         {{{"find", ".", "-name", "*.tmp", "-exec", "rm", "{}", ";"}, std::nullopt}, {{"rm", "{}"}, "{}"}}},
        {{"find", ".", "-exec", ";"}, {{{"find", ".", "-exec", ";"}, std::nullopt}}},
        {{"xargs", "find", "-exec", "quelt", "{}", "+"},
         {{{"find", "-exec", "quelt", "{}", "+"}, ""}, {{"quelt", "{}"}, "{}"}}},
    };
    for (const auto& test : cases) EXPECT_EQ(runs(test.argv), test.commands) << ::testing::PrintToString(test.argv);

    EXPECT_EQ(xargs_command(Words{"-0", "-n1", "echo"}), (std::pair<Words, std::string>{{"echo"}, ""}));
    EXPECT_EQ(xargs_command(Words{"--max-args", "2", "echo"}), (std::pair<Words, std::string>{{"echo"}, ""}));
    EXPECT_EQ(xargs_command(Words{"--max-args=2", "echo"}), (std::pair<Words, std::string>{{"echo"}, ""}));
    EXPECT_EQ(xargs_command(Words{"--", "-n", "echo"}), (std::pair<Words, std::string>{{"-n", "echo"}, ""}));
    EXPECT_EQ(xargs_command(Words{"-", "echo"}), (std::pair<Words, std::string>{{"-", "echo"}, ""}));
    EXPECT_EQ(xargs_command(Words{"-J", "%", "cp", "%", "x"}), (std::pair<Words, std::string>{{"cp", "%", "x"}, "%"}));
    EXPECT_EQ(xargs_command(Words{"-n"}), (std::pair<Words, std::string>{{}, ""}));
    // Unwrapping stops past its depth.
    Words deep;
    for (int level = 0; level < 20; ++level) deep.push_back("xargs");
    deep.push_back("quelt");
    ASSERT_EQ(runs(deep).size(), 1u);
    EXPECT_EQ(runs(deep).front().argv, Words{"quelt"});
}

}  // namespace
