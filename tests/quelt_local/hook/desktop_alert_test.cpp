// The desktop alerts of the hook's checks and the recorded form of a command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/hook/rule_checks.h"
#include "support/json.h"
#include "support/text.h"
#include "tests/quelt_local/hook/alert_capture.h"

namespace {

namespace hook = quelt_local::hook;

// A token shape the redactor knows, 40 characters long.
const std::string TOKEN = "ghp_" + std::string(36, 'A');

// A shell call of `agent` running `command`.
hook::HookCall shell_call(const std::string& command, const std::string& agent = "claude") {
    // The same text goes into the command field and into tool_input, so both forms of the call
    // agree on where a secret stands when the checks look for it.
    hook::HookCall call(agent, "PreToolUse", std::string(hook::PRE), "s1", "/home/u/app");
    call.tool = "Bash";
    call.command = command;
    call.tool_input = support::Json{{"command", command}};
    return call;
}

TEST(DesktopAlert, TitleNamesVerbAndCauseAndTheBodyLosesSecrets) {
    // The capture has to live before the first alert is raised: its constructor swaps the
    // process-wide alert shower, and its destructor puts the previous one back for the next test.
    alert_capture::AlertCapture capture;
    hook::desktop_alert("Blocked", "your rule \"no prod\"", shell_call("git push"),
                        "it runs `git push https://" + TOKEN + "@github.com/a/b`");
    ASSERT_EQ(capture.alerts().size(), 1u);
    EXPECT_EQ(capture.alerts()[0].first, "Quelt: Blocked (your rule \"no prod\")");
    const std::string& body = capture.alerts()[0].second;
    EXPECT_TRUE(body.starts_with("claude: it runs `git push https://")) << body;
    // The search leaves out the first four characters, so the 36 letters must be gone as well.
    // Removing only the ghp_ prefix would not pass.
    EXPECT_EQ(body.find(TOKEN.substr(4)), std::string::npos) << body;
    EXPECT_NE(body.find("<redacted>"), std::string::npos) << body;
}

TEST(DesktopAlert, AFailingAlertIsIgnored) {
    alert_capture::AlertCapture capture;
    // The replacement shower writes the pair down first and throws afterwards. One caught alert
    // therefore shows that the alert was really attempted, and reaching that check shows that the
    // exception did not leave desktop_alert.
    capture.fail(true);
    hook::desktop_alert("Alert", "bait", shell_call("ls", "codex"), "reason");
    EXPECT_EQ(capture.alerts().size(), 1u);
}

TEST(DesktopAlert, TheBodyHoldsNoPasswordOfTheCallEvenOneThatLooksPlain) {
    alert_capture::AlertCapture capture;
    // This password has no token prefix to know it by. What marks it is its place after -p in the
    // call's command, which is why desktop_alert is given the call along with the reason text.
    const hook::HookCall call = shell_call("sshpass -p Tr0ub4dor33 ssh deploy@host uptime");
    hook::desktop_alert("Alert", "your rule \"ssh\"", call, "it runs sshpass -p Tr0ub4dor33 ssh deploy@host uptime");
    ASSERT_EQ(capture.alerts().size(), 1u);
    EXPECT_EQ(capture.alerts()[0].second, "claude: it runs sshpass -p <redacted> ssh deploy@host uptime");
}

TEST(RecordedText, TheCallsPasswordsGoInEveryFormTheCallGivesThem) {
    struct Case {
        std::string command;
        std::string password;
    };
    // Each line carries the password in another way: glued to a short flag, as the next word,
    // after an equals sign, after a slash flag, in an environment assignment, under a settings
    // key, in a JSON body or in the user part of a URL.
    const std::vector<Case> cases = {
        {"mysql -u root -pplainword55 shop", "plainword55"},
        {"mysql -u root --password plainword55 shop", "plainword55"},
        {"mariadb --password=plainword55 shop", "plainword55"},
        {"psexec \\\\winhost -u admin -p plainword55 cmd", "plainword55"},
        {"psexec \\\\winhost -u admin /p plainword55 cmd", "plainword55"},
        {"deploy --password=plainword55 prod", "plainword55"},
        {"PGPASSWORD=plainword55 psql -h db.internal", "plainword55"},
        {"export MYSQL_PWD=plainword55 && mysql shop", "plainword55"},
        {"git config user.password plainword55", "plainword55"},
        {"curl -d '{\"password\": \"plainword55\"}' https://api.example.com/login", "plainword55"},
        {"redis-cli -u redis://:plainword55@cache.internal:6379 ping", "plainword55"},
    };
    for (const Case& item : cases) {
        const hook::HookCall call = shell_call(item.command);
        const std::string recorded = hook::recorded_command(call, item.command);
        EXPECT_EQ(recorded.find(item.password), std::string::npos) << recorded;
        // An empty result would pass the search above, so the mark must be there too.
        EXPECT_NE(recorded.find("<redacted>"), std::string::npos) << recorded;
        // The same password quoted again in a reason, in another case too.
        const std::string reason = hook::recorded_text(call, "it runs with " + support::upper(item.password));
        // The reason quotes PLAINWORD55, so it is lowered before the search; otherwise a leftover
        // in capitals would go unseen.
        EXPECT_EQ(support::lower(reason).find(item.password), std::string::npos) << item.command << ": " << reason;
    }
}

TEST(RecordedDetail, EveryTextInsideIsScrubbedAndNamesAndOtherValuesStay) {
    const hook::HookCall call = shell_call("mysql -pplainword55 shop");
    // One value has a token shape, and another is secret only because the call gives the same word
    // to mysql after -p. The number, the boolean and the null hold no text and must come through
    // unchanged.
    const support::Json detail = {
        {"remote", "https://" + TOKEN + "@github.com/a/b"},
        {"nested", {{"list", {"uses plainword55", 3, true}}}},
        {"plainword55", nullptr}};
    const support::Json recorded = hook::recorded_detail(call, detail);
    EXPECT_EQ(recorded["remote"], "https://<redacted>@github.com/a/b");
    EXPECT_EQ(recorded["nested"]["list"], support::Json::array({"uses <redacted>", 3, true}));
    EXPECT_TRUE(recorded.contains("plainword55"));  // a member's name is no text of the call's data
}

TEST(RecordedCommand, RedactsBeforeTheCutSoNoPieceOfAStraddlingTokenIsKept) {
    // The token runs from character 480 to 520, across the cut at 500.
    const std::string command = "echo " + std::string(475, 'x') + " " + TOKEN + " tail";
    // There are 5 + 475 + 1 = 481 characters before the token, which leaves 19 of the 500 for its
    // 40. A cut made before redaction would keep the prefix and over a dozen letters, which the
    // two searches below would find.
    ASSERT_EQ(support::code_point_length(command.substr(0, command.find(TOKEN))), 481u);
    const std::string recorded = hook::recorded_command(shell_call(command), command);
    EXPECT_EQ(recorded.find("ghp_"), std::string::npos);
    EXPECT_EQ(recorded.find("AAAA"), std::string::npos);
    EXPECT_NE(recorded.find("<redacted>"), std::string::npos) << recorded;
    EXPECT_LE(support::code_point_length(recorded), hook::COMMAND_RECORDED_MAX);
}

TEST(RecordedCommand, KeepsPlainTextAndCutsByCharactersWithAnEllipsis) {
    const auto recorded_command = [](const std::string& command) {
        return hook::recorded_command(shell_call(command), command);
    };
    EXPECT_EQ(recorded_command(""), "");
    EXPECT_EQ(recorded_command("git status"), "git status");
    // The line has 300 + 1 + 800 = 1101 characters. The ellipsis counts toward the limit of 500,
    // so 499 characters of the command remain in front of it.
    const std::string long_line = std::string(300, 'a') + " " + std::string(800, 'b');
    EXPECT_EQ(recorded_command(long_line), long_line.substr(0, 499) + "…");
    // Characters, not bytes: a multi-byte character is never split.
    std::string wide;
    // Each round adds two characters in three bytes, 1200 characters and 1800 bytes in all. The
    // 499th character is an é, so the cut falls right behind a two-byte character; a limit counted
    // in bytes would give far fewer than 500 characters.
    for (int index = 0; index < 600; ++index) wide += "é ";
    const std::string recorded = recorded_command(wide);
    EXPECT_EQ(support::code_point_length(recorded), 500u);
    EXPECT_TRUE(recorded.ends_with("…"));
    EXPECT_TRUE(support::is_valid_utf8(recorded));
}

}  // namespace
