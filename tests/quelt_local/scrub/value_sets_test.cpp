#include "quelt_local/scrub/value_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/base/input_limits.h"
#include "support/json.h"

namespace quelt_local::scrub {
namespace {

using SetTexts = std::set<std::string>;

hook::HookCall call_of(std::string tool, const char* input_json, std::string hook_name = "PreToolUse") {
    hook::HookCall call("claude", std::move(hook_name), "pre", "s1", "/repo");
    call.tool = std::move(tool);
    if (input_json != nullptr) call.tool_input = support::parse_json(input_json);
    return call;
}

TEST(ScrubValueSets, InputValues) {
    const ValueSets read = values_and_paths(call_of("Read", R"({"file_path": "/repo/src/app.py", "limit": 200})"));
    EXPECT_EQ(read.values, (SetTexts{"/repo/src/app.py"}));
    EXPECT_TRUE(read.secrets.empty());
    EXPECT_TRUE(read.paths.empty());

    const ValueSets described = input_values(support::parse_json(R"({"description": "List files", "b": "main"})"));
    EXPECT_EQ(described.values, (SetTexts{"List files", "List", "main"}));

    const ValueSets keyed = input_values(support::parse_json(
        R"({"api_key": "K3y-value one", "apiKey": "abcd", "password": "pw12", "description": "abcd2", "x": "abc"})"));
    EXPECT_EQ(keyed.secrets, (SetTexts{"K3y-value one", "abcd", "pw12"}));
    EXPECT_TRUE(keyed.values.contains("K3y-value"));
    EXPECT_FALSE(keyed.values.contains("abc"));

    const ValueSets listed =
        input_values(support::parse_json(R"({"tokens": ["t0k3n1", "ab", {"note": "plain text"}]})"));
    EXPECT_EQ(listed.secrets, (SetTexts{"t0k3n1"}));
    EXPECT_TRUE(listed.values.contains("plain text"));

    const ValueSets nothing = input_values(support::parse_json(R"({"a": {"b": ["xy", true, null, 12]}})"));
    EXPECT_TRUE(nothing.values.empty() && nothing.secrets.empty());
}

TEST(ScrubValueSets, TextLongerThanTheChecksReadGivesValuesOfItsHeadOnly) {
    // A piece that ends before the cut is a value; nothing past the cut is
    // kept, not even inside the secret-named text itself.
    std::string text(INPUT_SCAN_MAX - 20, 'x');
    text += " K3y-head";
    text.append(INPUT_SCAN_MAX - text.size(), ' ');
    text += " T4il-s3cret-value";
    support::Json input = support::Json::object();
    input["password"] = text;
    const ValueSets sets = input_values(input);
    EXPECT_TRUE(sets.values.contains("K3y-head"));
    ASSERT_EQ(sets.secrets.size(), 1U);
    EXPECT_EQ(*sets.secrets.begin(), text.substr(0, INPUT_SCAN_MAX));
    for (const std::string& value : sets.values) EXPECT_EQ(value.find("T4il"), std::string::npos);
}

TEST(ScrubValueSets, PasswordOptionsOfKnownClientsAreSecretsThoughTheyLookPlain) {
    const std::vector<std::string> commands = {
        "mysql -u root -pplainword shop",
        "mysql -u root --password plainword shop",
        "mariadb -p plainword shop",
        "sshpass -p plainword ssh deploy@host",
        "psexec \\\\winhost -u admin -p plainword cmd",
        "psexec.exe \\\\winhost -u admin /p plainword cmd",
        "anything --password=plainword",
        "PGPASSWORD=plainword psql -h db",
        "export PGPASSWORD=plainword && psql -h db",
        "MYSQL_PWD=plainword mysql shop",
        "git config --global user.password plainword",
        "curl -d '{\"password\": \"plainword\"}' https://api.example.com/login",
        "curl --data 'password: plainword' https://api.example.com/login",
    };
    for (const std::string& command : commands) {
        const ValueSets sets = command_values_full(command, "/repo", "/home/u");
        EXPECT_TRUE(sets.secrets.contains("plainword")) << command;
    }
    // Not a password: the port of psql, the -p of a program that takes none.
    EXPECT_FALSE(command_values_full("psql -p 5432 -h db").secrets.contains("5432"));
    EXPECT_FALSE(command_values_full("sort -p plainword").secrets.contains("plainword"));
}

TEST(ScrubValueSets, ShellCalls) {
    const ValueSets bash = values_and_paths(
        call_of("Bash", R"({"command": "cat /etc/hosts", "description": "Deploy the site"})"));
    EXPECT_TRUE(bash.paths.contains("/etc/hosts"));
    EXPECT_TRUE(bash.values.contains("Deploy the site"));
    EXPECT_TRUE(bash.values.contains("Deploy"));
    EXPECT_FALSE(bash.values.contains("site"));
    EXPECT_FALSE(bash.values.contains("cat /etc/hosts"));

    // Any tool name under the shell event; Codex's unified_exec with "cmd".
    for (const auto& [tool, hook_name, input] :
         {std::tuple{"Whatever", "beforeShellExecution", R"({"command": "cat /etc/hosts"})"},
          std::tuple{"unified_exec", "PreToolUse", R"({"cmd": "cat /etc/hosts"})"}}) {
        EXPECT_TRUE(values_and_paths(call_of(tool, input, hook_name)).paths.contains("/etc/hosts")) << tool;
    }

    // A lower-case "bash" is no shell tool: the input is walked as plain input.
    const ValueSets lower = values_and_paths(call_of("bash", R"({"command": "cat /etc/hosts"})"));
    EXPECT_TRUE(lower.values.contains("cat /etc/hosts"));
    EXPECT_TRUE(lower.values.contains("/etc/hosts"));
    EXPECT_TRUE(lower.paths.empty());

    // A blank command is no shell call.
    const ValueSets blank = values_and_paths(call_of("Bash", R"({"command": "   ", "description": "abcd efgh"})"));
    EXPECT_TRUE(blank.values.contains("abcd efgh"));
    EXPECT_TRUE(blank.paths.empty());
}

TEST(ScrubValueSets, CommandWithoutInput) {
    hook::HookCall call = call_of("Task", nullptr);
    call.command = "npm publish --otp=123456";
    const ValueSets sets = values_and_paths(call);
    EXPECT_TRUE(sets.values.contains("npm publish --otp=123456"));
    EXPECT_TRUE(sets.values.contains("--otp=123456"));
    EXPECT_TRUE(sets.secrets.empty());
    EXPECT_TRUE(sets.paths.empty());

    // A list under "command" is not text: the call is walked as plain input.
    const ValueSets listed = values_and_paths(call_of("Bash", R"({"command": ["rm", "/etc/x1"]})"));
    EXPECT_TRUE(listed.values.contains("/etc/x1"));
    EXPECT_TRUE(listed.paths.empty());
}

}  // namespace
}  // namespace quelt_local::scrub
