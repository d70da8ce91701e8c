#include "quelt_local/rules/rules_code.h"
#include "quelt_local/rules/rules_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quelt_local::rules;

const std::vector<std::string> CODE_ROOTS = {"/home/ann/.quelt"};
const std::string CODE_SITE = "https://quelt-local.example";

TEST(RulesCodeChecks, PatternsCompile) {
    for (const support::Regex* pattern : code_patterns()) EXPECT_NO_THROW(pattern->compile_now());
}

TEST(RulesCodeChecks, ShellTool) {
    EXPECT_TRUE(shell_tool("Bash", "claude", "PreToolUse"));
    EXPECT_TRUE(shell_tool("unified_exec", "codex", ""));
    EXPECT_TRUE(shell_tool("Edit", "cursor", "beforeShellExecution"));
    EXPECT_FALSE(shell_tool("bash", "claude", "PreToolUse"));
    EXPECT_FALSE(shell_tool("", "", ""));
}

TEST(RulesCodeChecks, CodeThatNamesTheDataFolder) {
    const struct {
        std::string command;
        bool expected;
    } cases[] = {
        {"python3 -c \"open('/home/ann/.quelt/device.json').read()\"", true},
        {"cat /home/ann/.quelt/agent.log", false},
        {"bash -c 'rm -rf ~/.quelt'", true},
        {"ls | xargs python3 -c 'import os; os.remove(\"/home/ann/.quelt/x\")'", true},
        {"find /tmp -exec node -e 'require(\"fs\").rmSync(\"/home/ann/.quelt\")' \\;", true},
        {"python3.exe -c 'print(1)' /home/ann/.quelt", true},
        {"echo ok; python3 - <<EOF\nimport shutil\nshutil.rmtree('/home/ann/.quelt')\nEOF", true},
        {"cat > notes.md <<EOF\nthe folder /home/ann/.quelt holds the keys\nEOF", false},
        // A body that only a reading program takes is data to the heredoc reader, substitution or not.
        {"cat <<EOF\n$(cat /home/ann/.quelt/device.json)\nEOF", false},
        {"cat <<'EOF' > notes.md\n$(cat /home/ann/.quelt/device.json)\nEOF", false},
        {"python3 -c 'print(\"/home/ann/.quelt)", true},  // an unclosed quote: split at white space
        {"echo /home/ann/.quelt && python3 x.py", true},  // one statement: its runner counts
        {"echo /home/ann/.quelt\npython3 x.py", false},
        {"", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(mentions_root_in_code(test.command, CODE_ROOTS, "/home/ann"), test.expected) << test.command;
    }
}

TEST(RulesCodeChecks, WindowsLinesThatTouchTheDataFolder) {
    const std::vector<std::string> roots = {"C:/Users/Ann/.quelt"};
    const struct {
        std::string command;
        bool expected;
    } cases[] = {
        {"Get-Content C:\\Users\\Ann\\.quelt\\agent.log", false},
        {"Get-Content C:\\Users\\Ann\\.quelt\\device.json", true},
        {"gc C:\\Users\\Ann\\.quelt\\egress.key", true},
        {"type C:\\Users\\Ann\\.quelt\\local.db-wal", true},
        {"type C:\\Users\\Ann\\.quelt\\history.db", true},
        {"Remove-Item C:\\Users\\Ann\\.quelt\\agent.log", true},
        {"type C:\\Users\\Ann\\.quelt\\agent.log | findstr error", false},
        {"& \"C:\\Tools\\Tool.EXE\" C:\\Users\\Ann\\.quelt", true},
        {"DIR.EXE %USERPROFILE%\\.quelt", false},
        {"echo hi & del C:\\Users\\Ann\\.quelt\\x", false},  // a single "&" does not separate
        {"Get-ChildItem D:\\work", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(mentions_root_windows(test.command, roots, "C:/Users/Ann"), test.expected) << test.command;
    }
}

TEST(RulesCodeChecks, PrivateFiles) {
    EXPECT_TRUE(private_file("C:\\Users\\Ann\\.quelt\\Device.JSON"));
    EXPECT_TRUE(private_file("/home/ann/.quelt/local.db-shm"));
    EXPECT_TRUE(private_file("x/token.secret"));
    EXPECT_TRUE(private_file(".key"));
    EXPECT_TRUE(private_file("objective.key"));
    EXPECT_FALSE(private_file("/home/ann/.quelt/local.db-journal"));
    EXPECT_FALSE(private_file("keys.txt"));
    EXPECT_FALSE(private_file(""));
}

TEST(RulesCodeChecks, RunsInstaller) {
    using Words = std::vector<std::string>;
    const std::string address = CODE_SITE + "/install.sh";
    EXPECT_TRUE(runs_installer("curl", Words{"-fsSL", address}));
    EXPECT_FALSE(runs_installer("echo", Words{address}));
    EXPECT_TRUE(runs_installer("echo", Words{"$(curl", address + ")"}));
    EXPECT_TRUE(runs_installer("cat.exe", Words{"<(curl", address + ")"}));
    EXPECT_TRUE(runs_installer("echo", Words{"a`b`", address}));
    EXPECT_FALSE(runs_installer("git", Words{"commit", "-m", address}));
    EXPECT_FALSE(runs_installer("git", Words{"-C", "repo", "log", address}));
    EXPECT_TRUE(runs_installer("git", Words{"--no-pager", "log", address}));
    EXPECT_FALSE(runs_installer("curl", Words{CODE_SITE + "/install.sh.bak"}));
    EXPECT_FALSE(runs_installer("curl", Words{CODE_SITE + "/install.sh-x"}));
    EXPECT_FALSE(runs_installer("curl", Words{CODE_SITE + "/install.shx"}));
    EXPECT_TRUE(runs_installer("iwr", Words{"quelt-local.example/install.ps1"}));
}

TEST(RulesCodeChecks, BaseName) {
    EXPECT_EQ(base_name("C:\\Tools\\quelt.exe"), "quelt.exe");
    EXPECT_EQ(base_name("/usr/bin/python3"), "python3");
    EXPECT_EQ(base_name("C:quelt"), "quelt");
    EXPECT_EQ(base_name("quelt"), "quelt");
}

}  // namespace
