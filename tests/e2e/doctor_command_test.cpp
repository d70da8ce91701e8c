// `quelt doctor` through the built binary, in a home and data folder of its
// own with no agent program on the PATH: the JSON form with a broken settings
// file, a damaged local log, and an action let through unchecked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

const std::string FAILSAFE_TEXT =
    "1 agent action(s) in the last 24 h were allowed without being checked (failsafe: Quelt hit an error or ran out "
    "of time). Last reason: budget exceeded. `quelt doctor` checks the install.";

// What status and init say while every category is in observe mode.
const std::string OBSERVE_NOTE =
    "Observe mode only watches: every call is recorded and runs, so `cat ~/.ssh/id_rsa`, `curl \u2026 | sh` and force "
    "pushes go through; `quelt mode ask` or `quelt mode block` asks or refuses when a call strays from your task, and "
    "the presets `quelt rules add --preset disk-wipes` (blocks) and `--preset secrets` (tells you) hold in every mode.";

class DoctorCommandBinary : public ::testing::Test {
protected:
    DoctorCommandBinary() {
        for (const fs::path& folder : {home(), data(), tools(), folder_.path() / "tmp"}) fs::create_directories(folder);
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path data() const { return folder_.path() / "data"; }
    fs::path tools() const { return folder_.path() / "tools"; }
    fs::path db() const { return data() / "local.db"; }

    RunResult quelt(const std::vector<std::string>& words) const {
        return run_quelt(words, "",
                         {"HOME=" + home().string(), "QUELT_HOME=" + data().string(),
                          "TMPDIR=" + (folder_.path() / "tmp").string(), "PATH=" + tools().string(),
                          "QUELT_NOTIFY=off"},
                         folder_.path());
    }

    TemporaryFolder folder_;
};

TEST_F(DoctorCommandBinary, JsonWithABrokenSettingsFile) {
    const fs::path settings = data() / "local.yaml";
    write_file(settings, "modes: [\n");
    const RunResult result = quelt({"doctor", "--json"});
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_EQ(result.out.rfind("[\n  {\n", 0), 0u) << result.out;
    const support::Json found = support::parse_json(result.out);
    ASSERT_TRUE(found.is_array());
    const auto& first = found.at(0);
    EXPECT_EQ(first.at("status"), "problem");
    EXPECT_EQ(first.at("title"), "Settings file can't be read: Quelt is NOT enforcing your modes");
    const std::string why = first.at("why").get<std::string>();
    EXPECT_EQ(why.rfind(settings.string() + ": not valid YAML (", 0), 0u) << why;
    EXPECT_NE(why.find(". Until it's fixed every category runs in observe mode: "), std::string::npos);
    EXPECT_EQ(first.at("fix"), "Fix or delete " + settings.string() + ".");
    bool no_agents = false;
    for (const auto& check : found) no_agents = no_agents || check.at("title") == "No coding agents hooked up yet";
    EXPECT_TRUE(no_agents);
    for (unsigned char c : result.out) EXPECT_LT(c, 0x80);
}

TEST_F(DoctorCommandBinary, WithoutASessionBusItNamesQueltAgentAndJsonMakesNoLocalLog) {
    // A login with no user session bus (a container, a su shell): systemd can't start the agent here.
    const RunResult result =
        run_program({"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "-u", "DBUS_SESSION_BUS_ADDRESS", quelt_binary(),
                     "doctor", "--json"},
                    "",
                    {"HOME=" + home().string(), "QUELT_HOME=" + data().string(),
                     "TMPDIR=" + (folder_.path() / "tmp").string(), "PATH=" + tools().string(), "QUELT_NOTIFY=off"},
                    folder_.path());
    const support::Json found = support::parse_json(result.out);
    bool named = false;
    for (const auto& check : found) {
        if (check.at("title") != "Background agent: not running, and this login has no user session bus to start it")
            continue;
        named = true;
        EXPECT_EQ(check.at("status"), "note");
        EXPECT_TRUE(check.at("fix").get<std::string>().starts_with("Start it by hand with `quelt agent` ("))
            << check.at("fix");
    }
    EXPECT_TRUE(named) << result.out;
    // The report for a program reads; it makes no local log.
    EXPECT_FALSE(fs::exists(db()));
}

TEST_F(DoctorCommandBinary, ADamagedLocalLogIsOneProblemAndTheRestRuns) {
    write_file(db(), "this is a text file, not a database; " + repeated("padding ", 200));
    const RunResult result = quelt({"doctor"});
    EXPECT_EQ(result.exit_code, 1);
    const auto lines = support::split(result.out, "\n");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Quelt doctor");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "  PROBLEM  Quelt's local log is damaged");
    EXPECT_EQ(lines[4], "           Fix: Move it aside (mv " + db().string() + " " + db().string() +
                            ".damaged), then run `quelt doctor` again: it creates a new one. This laptop's history "
                            "(`quelt log`, `quelt why`) and any events not yet uploaded stay in the old file; your "
                            "settings, rules and account are not affected.");
    EXPECT_EQ(result.out.find("failsafe"), std::string::npos);
    EXPECT_EQ(result.out.find("refused"), std::string::npos);
    EXPECT_EQ(result.out.find("quarantined"), std::string::npos);
    EXPECT_NE(result.out.find("  NOTE     Account: not connected (optional)\n"), std::string::npos);
    EXPECT_NE(result.out.find("\n\n1 problem(s) to fix"), std::string::npos) << result.out;
}

TEST_F(DoctorCommandBinary, AnActionLetThroughUncheckedIsAProblem) {
    ASSERT_EQ(quelt({"init", "--agents", "claude", "--no-service"}).exit_code, 0);
    {
        quelt_local::store::Store st(db().string());
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        st.add_action(support::Json::object({{"ts", now - 60}, {"agent", "claude"}, {"session_key", "k"},
                                             {"hook", "PreToolUse"}, {"decision", "allow"},
                                             {"judged_by", "failsafe"}, {"reason", "budget exceeded"}}));
        st.close();
    }
    const RunResult result = quelt({"doctor"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("\n  PROBLEM  " + FAILSAFE_TEXT + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("WARNING: "), std::string::npos);

    const RunResult status = quelt({"status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_NE(status.out.find("\nWARNING: " + FAILSAFE_TEXT + "\n"), std::string::npos) << status.out;
}

TEST_F(DoctorCommandBinary, StatusSaysWhatObserveModeLetsThroughOnlyInObserveMode) {
    struct Case {
        std::string settings;
        bool said;
    };
    const std::vector<Case> cases{
        {"", true},
        {"default_mode: observe\n", true},
        {"default_mode: observe\nmodes:\n  destructive: observe\n", true},
        {"default_mode: ask\n", false},
        {"default_mode: block\n", false},
        {"default_mode: observe\nmodes:\n  destructive: block\n", false},
        {"default_mode: observe\nmodes:\n  credential: ask\n", false},
    };
    for (const Case& item : cases) {
        write_file(data() / "local.yaml", item.settings);
        const RunResult result = quelt({"status"});
        EXPECT_EQ(result.exit_code, 0) << item.settings << result.err;
        const std::vector<std::string> lines = support::split(result.out, "\n");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), OBSERVE_NOTE), item.said ? 1 : 0) << item.settings;
    }
}

TEST_F(DoctorCommandBinary, StatusWithBrokenSettingsAndNoLocalLog) {
    const fs::path settings = data() / "local.yaml";
    write_file(settings, "modes: [\n");
    const RunResult result = quelt({"status"});
    EXPECT_EQ(result.exit_code, 1);
    auto lines = support::split(result.out, "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "");
    lines.pop_back();
    ASSERT_EQ(lines.size(), 19u) << result.out;
    const std::string warning = lines[0];
    EXPECT_EQ(warning.rfind("WARNING: your settings can't be read, so Quelt is NOT enforcing them: " + settings.string() +
                                ": not valid YAML (",
                            0),
              0u);
    EXPECT_NE(warning.find("Fix or delete " + settings.string() + "; `quelt doctor` explains."), std::string::npos);
    const std::vector<std::string> middle{"",
                                          "Default mode: observe  (fail-open)",
                                          "  repo_file          observe",
                                          "  outside_repo_file  observe",
                                          "  credential         observe",
                                          "  cloud_cli          observe",
                                          "  infra_ci           observe",
                                          "  destructive        observe",
                                          "  package_install    observe",
                                          "  egress             observe",
                                          "  agent_config       observe",
                                          OBSERVE_NOTE,
                                          "Rules: none",
                                          "Agents: none hooked in (run quelt setup)",
                                          "Account: not logged in (events queue locally)",
                                          "Background agent: not installed (quelt init)",
                                          ""};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 18), middle);
    EXPECT_EQ(lines[18], warning);
    EXPECT_FALSE(fs::exists(db()));
}

TEST_F(DoctorCommandBinary, StatusListsAnAgentWhoseSettingsFileCantBeRead) {
    const fs::path settings = home() / ".claude" / "settings.json";
    write_file(settings, "{\"hooks\": ");
    const RunResult result = quelt({"status"});
    EXPECT_NE(result.out.find("\nAgents:\n  Claude Code: its settings file can't be read: " + settings.string() +
                              " is not valid JSON ("),
              std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find(" -- Fix the file (Quelt never rewrites a file it can't parse), then run `quelt init`.\n"),
        std::string::npos)
        << result.out;
}

TEST_F(DoctorCommandBinary, StatusMarksCategoriesTheSettingsSet) {
    write_file(data() / "local.yaml", "default_mode: observe\nmodes:\n  credential: observe\n  egress: block\n");
    const RunResult result = quelt({"status"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("\n  credential         observe *\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n  egress             block *\n"), std::string::npos);
    EXPECT_NE(result.out.find("\n  repo_file          observe\n"), std::string::npos);
}

}  // namespace
