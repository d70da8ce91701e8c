// The desktop alerts of the hook's checks and the recorded form of a command.
#include <gtest/gtest.h>

#include <string>

#include "quelt_local/hook/rule_checks.h"
#include "support/text.h"
#include "tests/quelt_local/hook/alert_capture.h"

namespace {

namespace hook = quelt_local::hook;

// A token shape the redactor knows, 40 characters long.
const std::string TOKEN = "ghp_" + std::string(36, 'A');

TEST(DesktopAlert, TitleNamesVerbAndCauseAndTheBodyLosesSecrets) {
    alert_capture::AlertCapture capture;
    hook::desktop_alert("Blocked", "your rule \"no prod\"", "claude",
                        "it runs `git push https://" + TOKEN + "@github.com/a/b`");
    ASSERT_EQ(capture.alerts().size(), 1u);
    EXPECT_EQ(capture.alerts()[0].first, "Quelt: Blocked (your rule \"no prod\")");
    const std::string& body = capture.alerts()[0].second;
    EXPECT_TRUE(body.starts_with("claude: it runs `git push https://")) << body;
    EXPECT_EQ(body.find(TOKEN.substr(4)), std::string::npos) << body;
    EXPECT_NE(body.find("<redacted>"), std::string::npos) << body;
}

TEST(DesktopAlert, AFailingAlertIsIgnored) {
    alert_capture::AlertCapture capture;
    capture.fail(true);
    hook::desktop_alert("Alert", "bait", "codex", "reason");
    EXPECT_EQ(capture.alerts().size(), 1u);
}

TEST(RecordedCommand, RedactsBeforeTheCutSoNoPieceOfAStraddlingTokenIsKept) {
    // The token runs from character 480 to 520, across the cut at 500.
    const std::string command = "echo " + std::string(475, 'x') + " " + TOKEN + " tail";
    ASSERT_EQ(support::code_point_length(command.substr(0, command.find(TOKEN))), 481u);
    const std::string recorded = hook::recorded_command(command);
    EXPECT_EQ(recorded.find("ghp_"), std::string::npos);
    EXPECT_EQ(recorded.find("AAAA"), std::string::npos);
    EXPECT_NE(recorded.find("<redacted>"), std::string::npos) << recorded;
    EXPECT_LE(support::code_point_length(recorded), hook::COMMAND_RECORDED_MAX);
}

TEST(RecordedCommand, KeepsPlainTextAndCutsByCharacters) {
    EXPECT_EQ(hook::recorded_command(""), "");
    EXPECT_EQ(hook::recorded_command("git status"), "git status");
    const std::string long_line = std::string(300, 'a') + " " + std::string(800, 'b');
    EXPECT_EQ(hook::recorded_command(long_line), long_line.substr(0, 500));
    // Characters, not bytes: a multi-byte character is never split.
    std::string wide;
    for (int index = 0; index < 600; ++index) wide += "é ";
    const std::string recorded = hook::recorded_command(wide);
    EXPECT_EQ(support::code_point_length(recorded), 500u);
    EXPECT_TRUE(support::is_valid_utf8(recorded));
}

}  // namespace
