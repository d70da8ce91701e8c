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
#include "e2e/first_use_words.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

using first_use_words::OBSERVE_NOTE;

namespace fs = std::filesystem;

const std::string FAILSAFE_TEXT =
    "1 agent action(s) in the last 24 h were allowed without being checked (failsafe: Quelt hit an error or ran out "
    "of time). Last reason: budget exceeded. `quelt doctor` checks the install.";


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

    // A Claude Code settings file whose every event runs `command`.
    static std::string hook_file(const std::string& command) {
        support::Json handler = {{"type", "command"}, {"command", command}};
        support::Json hooks = support::Json::object();
        for (const char* event : {"PreToolUse", "PostToolUse", "PostToolUseFailure", "UserPromptSubmit",
                                  "SessionStart", "SessionEnd", "Stop", "SubagentStart", "SubagentStop"})
            hooks[event] = support::Json::array({{{"matcher", "*"}, {"hooks", support::Json::array({handler})}}});
        return support::Json{{"hooks", hooks}}.dump();
    }

    // The doctor's finding whose title starts with `title`; null when there is none.
    static support::Json finding(const support::Json& found, const std::string& title) {
        for (const auto& check : found)
            if (check.at("title").get<std::string>().starts_with(title)) return check;
        return nullptr;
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
    // Never "delete": the file holds the protected paths, which come back once it reads.
    EXPECT_EQ(first.at("fix"), "Mend " + settings.string() +
                                   " where the message points; keep the file, which holds your protected paths and "
                                   "modes: they apply again as soon as it reads.");
    bool no_agents = false;
    for (const auto& check : found) no_agents = no_agents || check.at("title") == "No coding agents hooked up yet";
    EXPECT_TRUE(no_agents);
    for (unsigned char c : result.out) EXPECT_LT(c, 0x80);
}

TEST_F(DoctorCommandBinary, WithoutASessionBusItNamesQueltAgentAndJsonMakesNoLocalLog) {
    // A login with no user session bus (a container, a su shell): systemd can't start the agent here. An agent is
    // hooked, so the helper has work to do.
    fs::create_directories(home() / ".claude");
    write_file(home() / ".claude" / "settings.json", hook_file((folder_.path() / "moved" / "quelt").string() + " hook claude"));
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
    EXPECT_NE(warning.find("Mend " + settings.string() + " (keep it: it holds them); `quelt doctor` explains."),
              std::string::npos)
        << warning;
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

// What the doctor says about a hook that cannot do its work is what happens to
// the agent's calls, and its cause is the one that holds for that hook.
TEST_F(DoctorCommandBinary, AHookThatCannotRunIsDescribedAsItIs) {
    const std::string gone = (folder_.path() / "moved" / "quelt").string();
    const std::string other = (folder_.path() / "other").string();
    const std::string program = fs::canonical(quelt_binary()).string();
    struct Case {
        std::string command;  // what Claude Code's settings file runs
        std::string title;
        std::string why;
    };
    const Case cases[] = {
        // Quelt's own guard lets the calls through when the program is gone: they run unchecked, they don't fail.
        {"[ -x " + gone + " ] && exec " + gone + " hook claude --data-folder " + data().string() + " || exit 0",
         "Claude Code: Quelt's hook points to a program that isn't there",
         "The hook runs " + gone +
             ", but the program was moved or deleted, so every call runs unchecked: the hook lets it through without "
             "Quelt."},
        {gone + " hook claude --data-folder " + data().string(), "Claude Code: Quelt's hook points to a program that isn't there",
         "The hook runs " + gone + ", but the program was moved or deleted, so every hook call fails."},
        // A hook that names its folder uses it whatever the agent passes on.
        {program + " hook claude --data-folder " + other, "Claude Code: Quelt's hook uses another data folder",
         "The hook names its own data folder: it keeps its log and reads its rules, protected paths and modes in " +
             other + ", not in " + data().string() + " where this Quelt keeps them."},
        // A hook that names none uses the default folder: the agent does not pass QUELT_HOME on.
        {program + " hook claude", "Claude Code: Quelt's hook uses another data folder",
         "Run by Claude Code (which doesn't pass QUELT_HOME on), the hook keeps its log and reads its rules, protected "
         "paths and modes in " + (home() / ".quelt").string() + ", not in " + data().string() +
             " where this Quelt keeps them."},
    };
    fs::create_directories(home() / ".claude");
    for (const Case& one : cases) {
        write_file(home() / ".claude" / "settings.json", hook_file(one.command));
        const RunResult result = quelt({"doctor", "--json"});
        const support::Json found = finding(support::parse_json(result.out), one.title);
        ASSERT_FALSE(found.is_null()) << one.command << "\n" << result.out;
        EXPECT_EQ(result.out.find("some of Quelt's hooks"), std::string::npos) << result.out;
        EXPECT_EQ(found.at("status"), "problem") << one.command;
        EXPECT_EQ(found.at("why"), one.why) << one.command;
        // `quelt status` agrees with the doctor.
        const RunResult status = quelt({"status"});
        EXPECT_NE(status.out.find("\nAgents:\n  " + one.title + " -- " + found.at("fix").get<std::string>() + "\n"),
                  std::string::npos)
            << status.out;
    }
}

// After `quelt uninstall` nothing needs the background helper, and Codex's
// hooks waiting for trust are explained once.
TEST_F(DoctorCommandBinary, AdviceOnlyWhereItHelps) {
    fs::create_directories(home() / ".codex");
    ASSERT_EQ(quelt({"init", "--agents", "codex", "--no-service"}).exit_code, 0);
    RunResult result = quelt({"doctor"});
    std::size_t trust = 0;
    for (std::size_t at = result.out.find("/hooks"); at != std::string::npos; at = result.out.find("/hooks", at + 1))
        ++trust;
    EXPECT_EQ(trust, 1u) << result.out;
    EXPECT_NE(result.out.find("Codex: hooks configured, waiting for you to trust them"), std::string::npos)
        << result.out;

    ASSERT_EQ(quelt({"uninstall", "--logs", "keep"}).exit_code, 0);
    result = quelt({"doctor"});
    EXPECT_EQ(result.out.find("quelt agent"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("/hooks"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  NOTE     Background agent: not installed\n"
                              "           Quelt is hooked into no agent, so nothing needs it.\n"),
              std::string::npos)
        << result.out;
}

}  // namespace
