// Damaged and foreign files through the built binary, in a home of their own:
// a settings file with a value that can't be used, a rules file that can't be
// read, a data folder of someone else's files, an agent settings file laid
// out by hand, a dangling link, and a background agent started by hand where
// the service manager can't run it. Each case checks the hook's answer, the
// commands' output and exit codes, and that no file outside the program's own
// was changed or deleted (byte for byte).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/json.h"
#include "support/line_diff.h"
#include "support/text.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

// Every file, folder and link under `folder`, with a file's bytes and a link's target.
std::map<std::string, std::string> snapshot(const fs::path& folder, const std::vector<fs::path>& skipped = {}) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(fs::symlink_status(folder))) return entries;
    if (!fs::is_directory(fs::symlink_status(folder))) {
        entries[folder.string()] = read_file(folder);
        return entries;
    }
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::path& path = entry->path();
        if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) {
            if (entry->is_directory() && !entry->is_symlink()) entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_symlink()) {
            entries[path.string()] = "(link to " + fs::read_symlink(path).string() + ")";
        } else if (entry->is_regular_file()) {
            entries[path.string()] = read_file(path);
        } else {
            entries[path.string()] = "(folder)";
        }
    }
    return entries;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& folder : {home(), tools(), app()}) fs::create_directories(folder);
        // Stand-ins first on the PATH: nothing reaches this machine's service
        // manager, and every desktop alert is written down.
        write_file(tools() / "systemctl", "#!/bin/sh\necho \"$@\" >> \"$TOOL_LOG\"\nexit 0\n");
        write_file(tools() / "notify-send", "#!/bin/sh\necho \"$*\" >> \"$NOTICES\"\n");
        for (const char* tool : {"systemctl", "notify-send"}) fs::permissions(tools() / tool, fs::perms::owner_all);
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path data() const { return home() / ".quelt"; }
    fs::path tools() const { return folder_.path() / "tools"; }
    fs::path app() const { return home() / "app"; }
    fs::path notices() const { return folder_.path() / "notices"; }

    std::vector<std::string> environment() const {
        return {"HOME=" + home().string(),
                "QUELT_HOME=" + data_folder_.string(),
                "TMPDIR=" + folder_.path().string(),
                "PATH=" + tools().string() + ":/usr/bin:/bin",
                "TOOL_LOG=" + (folder_.path() / "tools.log").string(),
                "NOTICES=" + notices().string(),
                "QUELT_NOTIFY=on",
                "QUELT_TOAST_INTERVAL=0",
                "QUELT_SECRET_STORE=file",
                "QUELT_UPDATE_CHECK=off",
                "QUELT_INGEST_URL=https://127.0.0.1:9",
                // A login without a user session bus: systemd can't run the background agent.
                "XDG_RUNTIME_DIR=",
                "DBUS_SESSION_BUS_ADDRESS="};
    }
    RunResult quelt(const std::vector<std::string>& words, const std::string& input = "") const {
        return run_quelt(words, input, environment(), app());
    }
    // The hook's answer to Claude Code running `command` with Bash.
    RunResult bash(const std::string& command) const {
        support::Json payload = {{"session_id", "s1"},          {"cwd", app().string()},
                                 {"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"},
                                 {"tool_input", {{"command", command}}}, {"tool_use_id", "toolu_01"}};
        return quelt({"hook", "claude"}, support::dump_json(payload));
    }
    // The decision in a hook reply; "allow" for a reply that objects to nothing.
    static std::string decision(const RunResult& reply) {
        if (reply.out.empty()) return "allow";
        const support::Json answer = support::parse_json(reply.out);
        return answer["hookSpecificOutput"].value("permissionDecision", "allow");
    }
    // The desktop alerts shown so far (the notifier runs on its own: a moment is given).
    std::vector<std::string> shown(std::size_t expected) const {
        std::vector<std::string> lines;
        for (int round = 0; round < 100; ++round) {
            lines = fs::exists(notices()) ? support::split_lines(read_file(notices())) : std::vector<std::string>{};
            if (lines.size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return fs::exists(notices()) ? support::split_lines(read_file(notices())) : std::vector<std::string>{};
    }

    TemporaryFolder folder_;
    fs::path data_folder_ = folder_.path() / "home" / ".quelt";
};

// ---- A settings file with a value that can't be used -----------------------------------------

// Each refused value takes its default while the protected paths still guard,
// and status and the doctor name the key, the value and what is accepted.
TEST_F(DamagedFiles, ASettingThatCantBeUsedKeepsEveryOtherSettingAndIsTold) {
    struct Case {
        std::string text;
        std::string key;
        std::string message;     // what status and the doctor say of it
        std::string protection;  // the hook's answer to reading the protected key
    };
    // (A long budget each: a slow, busy machine must not turn a call into a fail-safe allow.)
    const Case cases[] = {
        {"default_mode: strict\nbudget_ms: 5000\nprotected:\n- path: ~/.ssh/**\n  mode: block\n", "default_mode",
         "default_mode must be one of observe, ask, block (got 'strict')", "deny"},
        {"budget_ms: 5000\nprotected:\n- path: ~/.ssh/**\n  mode: Block\n", "protected[0].mode",
         "protected[0].mode must be one of ask, block (got 'Block'); the path is protected with mode ask", "ask"},
        {"protected: ~/.ssh/**\nretain_days: forever\nbudget_ms: 5000\n", "retain_days",
         "retain_days must be a whole number of days (0 keeps everything) (got 'forever'); the default, 90, applies",
         "ask"},
        {"budget_ms: 5000\nmodes:\n  credential: off\n  egress: ask\nprotected: [{path: ~/.ssh/**, mode: block}]\n",
         "modes.credential",
         "modes.credential must be one of observe, ask, block; YAML reads a bare off/no/false as False", "deny"},
        {"protected:\n- ~/.aws/**\nbudget_ms: 5000\nprotected:\n- path: ~/.ssh/**\n  mode: block\n", "protected",
         "protected is written 2 times (lines 1 and 4); only the last, on line 4, applies: join them into one",
         "deny"},
    };
    for (const Case& item : cases) {
        write_file(data() / "local.yaml", item.text);
        write_file(home() / ".ssh" / "id_rsa", "key");
        const auto before = snapshot(home(), {data()});

        EXPECT_EQ(decision(bash("cat ~/.ssh/id_rsa")), item.protection) << item.text;
        EXPECT_EQ(decision(bash("cat ~/.ssh/id_rsa")), item.protection) << item.text;

        const RunResult status = quelt({"status"});
        EXPECT_EQ(status.exit_code, 1) << item.text;
        EXPECT_TRUE(status.out.starts_with("WARNING: ")) << status.out;
        EXPECT_TRUE(has(status.out, " in " + (data() / "local.yaml").string() + " can't be used")) << status.out;
        EXPECT_TRUE(has(status.out, item.message)) << status.out;

        const RunResult doctor = quelt({"doctor"});
        EXPECT_EQ(doctor.exit_code, 1);
        EXPECT_TRUE(has(doctor.out, "PROBLEM  Setting " + item.key + " can't be used")) << doctor.out;
        EXPECT_TRUE(has(doctor.out, item.message)) << doctor.out;
        EXPECT_FALSE(has(doctor.out, "Fix or delete")) << doctor.out;

        EXPECT_EQ(snapshot(home(), {data()}), before) << item.text;
        EXPECT_EQ(read_file(data() / "local.yaml"), item.text);
    }
    // One desktop alert for each damaged version of the file, however many calls met it.
    std::vector<std::string> alerts = shown(std::size(cases));
    std::erase_if(alerts, [](const std::string& line) { return !has(line, "Quelt: a setting in local.yaml can't be used"); });
    EXPECT_EQ(alerts.size(), std::size(cases));
}

// `quelt mode`, `quelt protect` and `quelt settings` work on such a file and
// write only the key they change; the rest of its text stays as it was.
TEST_F(DamagedFiles, CommandsOnADamagedSettingsFileChangeOnlyTheirKey) {
    const std::string original =
        "# my settings\ndefault_mode: strict  # I meant block\nretain_days: forever\nbudget_ms: 5000\nprotected:\n"
        "  - path: ~/.ssh/**\n    mode: block\n";
    write_file(data() / "local.yaml", original);
    struct Step {
        std::vector<std::string> words;
        std::string said;
        std::string text;  // the file afterwards
    };
    const Step steps[] = {
        {{"protect", "add", "~/.aws/**", "--block"}, "Protected (block): ~/.aws/**\n",
         "# my settings\ndefault_mode: strict  # I meant block\nretain_days: forever\nbudget_ms: 5000\nprotected:\n  - path: ~/.ssh/**\n"
         "    mode: block\n  - path: ~/.aws/**\n    mode: block\n"},
        {{"settings", "auto_update", "off"}, "auto_update = off\n",
         "# my settings\ndefault_mode: strict  # I meant block\nretain_days: forever\nbudget_ms: 5000\nprotected:\n  - path: ~/.ssh/**\n"
         "    mode: block\n  - path: ~/.aws/**\n    mode: block\nauto_update: 'off'\n"},
        {{"mode", "observe"}, "Every category: observe\n",
         "# my settings\ndefault_mode: observe  # I meant block\nretain_days: forever\nbudget_ms: 5000\nprotected:\n  - path: ~/.ssh/**\n"
         "    mode: block\n  - path: ~/.aws/**\n    mode: block\nauto_update: 'off'\n"},
        {{"mode", "block", "--category", "egress"}, "egress: block\n",
         "# my settings\ndefault_mode: observe  # I meant block\nretain_days: forever\nbudget_ms: 5000\nprotected:\n  - path: ~/.ssh/**\n"
         "    mode: block\n  - path: ~/.aws/**\n    mode: block\nauto_update: 'off'\nmodes:\n  egress: block\n"},
    };
    for (const Step& step : steps) {
        const RunResult run = quelt(step.words);
        EXPECT_EQ(run.exit_code, 0) << step.words.front() << run.out << run.err;
        EXPECT_EQ(run.out, step.said);
        EXPECT_EQ(read_file(data() / "local.yaml"), step.text) << step.words.front();
    }
    // The new protection applies at once; the value still refused is still told.
    write_file(home() / ".aws" / "credentials", "key");
    EXPECT_EQ(decision(bash("cat ~/.aws/credentials")), "deny");
    EXPECT_TRUE(has(quelt({"status"}).out, "retain_days must be a whole number of days (0 keeps everything) (got 'forever')"));
}

// ---- A rules file that can't be read ----------------------------------------------------------

const std::string GOOD_RULES =
    "{\n  \"format\": 1,\n  \"rules\": [\n    {\n      \"agents\": [\"*\"],\n      \"effect\": \"block\",\n"
    "      \"force\": true,\n      \"id\": \"r-0000f00d\",\n      \"kind\": \"git\",\n"
    "      \"name\": \"No force pushes\",\n      \"targets\": [\"*\"],\n      \"verbs\": []\n    }\n  ]\n}\n";

// Whatever the damage, the hook asks in block mode instead of letting every
// call through, status says the file can't be read (exit 1), and the doctor's
// fix points at the fault without sending the person to `quelt rules`.
TEST_F(DamagedFiles, ARulesFileThatCantBeReadIsLoudAndAsksInBlockMode) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string where;  // the place of the fault the doctor names, when the reader gives one
    };
    const Case cases[] = {
        {"a stray comma",
         [](const fs::path& file) { write_file(file, support::replace_all(GOOD_RULES, "\"format\": 1,", "\"format\": 1,,")); },
         "at line 2, column 15"},
        {"a byte-order mark", [](const fs::path& file) { write_file(file, "\xEF\xBB\xBF" + GOOD_RULES); },
         "at line 1, column 1"},
        {"cut short", [](const fs::path& file) { write_file(file, GOOD_RULES.substr(0, 120)); }, ""},
        {"empty", [](const fs::path& file) { write_file(file, ""); }, "at line 1, column 1"},
        {"no list of rules", [](const fs::path& file) { write_file(file, "{\"format\": 1, \"rules\": {}}\n"); }, ""},
        {"a folder in its place", [](const fs::path& file) { fs::create_directories(file); }, ""},
    };
    for (const Case& item : cases) {
        fs::remove_all(data());
        write_file(data() / "local.yaml", "default_mode: block\nbudget_ms: 5000\n");
        item.damage(data() / "rules.json");
        const auto before = snapshot(home(), {data()});
        const auto rules_before = snapshot(data() / "rules.json");

        const RunResult asked = bash("ls");
        EXPECT_EQ(decision(asked), "ask") << item.name << asked.out;
        EXPECT_TRUE(has(asked.out, "your rules file can't be read")) << asked.out;

        const RunResult status = quelt({"status"});
        EXPECT_EQ(status.exit_code, 1) << item.name;
        EXPECT_TRUE(has(status.out, "Rules: WARNING: your rules file can't be read (")) << status.out;
        EXPECT_TRUE(has(status.out, "no rule applies until it is fixed")) << status.out;
        EXPECT_FALSE(has(status.out, "Rules: none")) << status.out;

        const RunResult doctor = quelt({"doctor"});
        EXPECT_EQ(doctor.exit_code, 1);
        EXPECT_TRUE(has(doctor.out, "PROBLEM  Your rules file can't be read")) << doctor.out;
        EXPECT_FALSE(has(doctor.out, "Run `quelt rules`")) << doctor.out;
        if (!item.where.empty()) {
            EXPECT_TRUE(has(doctor.out, item.where)) << item.name << doctor.out;
        }

        EXPECT_EQ(snapshot(home(), {data()}), before) << item.name;
        EXPECT_EQ(snapshot(data() / "rules.json"), rules_before) << item.name;
    }
    // Outside block mode the call keeps its own answer.
    write_file(data() / "local.yaml", "default_mode: observe\n");
    EXPECT_EQ(decision(bash("ls")), "allow");
}

// The doctor's fix works: the copy of the rules as last saved, put back with
// the command it gives, brings the rule back, and the hook enforces it again.
// One desktop alert is shown per damage, however many calls meet it.
TEST_F(DamagedFiles, TheDoctorsFixBringsTheRulesBackAndEachDamageIsAlertedOnce) {
    write_file(data() / "local.yaml", "default_mode: block\nbudget_ms: 5000\n");
    ASSERT_EQ(quelt({"rules", "add", "--preset", "git-force-push", "-y"}).exit_code, 0);
    const std::string saved = read_file(data() / "rules.json");
    EXPECT_EQ(decision(bash("git push --force origin main")), "deny");

    write_file(data() / "rules.json", support::replace_all(saved, "\"format\": 1,", "\"format\": 1,,"));
    for (int call = 0; call < 3; ++call) EXPECT_EQ(decision(bash("ls")), "ask");
    const auto rules_alerts = [&](std::size_t expected) {
        std::vector<std::string> alerts = shown(expected);
        std::erase_if(alerts, [](const std::string& line) { return !has(line, "Quelt: your rules file can't be read"); });
        return alerts.size();
    };
    EXPECT_EQ(rules_alerts(1), 1u);
    // Another damage is another alert.
    write_file(data() / "rules.json", "{\"rules\": [}");
    EXPECT_EQ(decision(bash("ls")), "ask");
    EXPECT_EQ(rules_alerts(2), 2u);

    const RunResult doctor = quelt({"doctor"});
    const std::string put_back = "cp " + (data() / "rules.json.bak").string() + " " + (data() / "rules.json").string();
    ASSERT_TRUE(has(doctor.out, "(1 rule): " + put_back)) << doctor.out;
    ASSERT_EQ(run_program({"/bin/sh", "-c", put_back}).exit_code, 0);
    EXPECT_EQ(read_file(data() / "rules.json"), saved);
    const RunResult status = quelt({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.out;
    EXPECT_TRUE(has(status.out, "Rules: 1 (quelt rules)")) << status.out;
    EXPECT_EQ(decision(bash("git push --force origin main")), "deny");
}

// ---- A data folder of someone else's files ------------------------------------------------------

// QUELT_HOME set to a project: nothing is set up, written or deleted there.
TEST_F(DamagedFiles, AFolderOfSomeoneElsesFilesIsNeitherSetUpNorEmptied) {
    const fs::path project = home() / "project";
    for (const char* name : {"local.yaml", "state.json", "rules.json", "preflight-notes.txt", "README.md",
                             "backups/2024.tar", "credentials/token"})
        write_file(project / name, std::string("the project's ") + name + "\n");
    write_file(home() / ".claude" / "settings.json", "{\n    \"model\": \"opus\"\n}\n");
    data_folder_ = project;
    const auto before = snapshot(folder_.path());
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"uninstall", "--all", "--yes"}, "`quelt uninstall --all` won't delete " + project.string() +
                                              ": it is not a Quelt data folder (check QUELT_HOME).\nNothing was removed.\n"},
        {{"uninstall"}, "Nothing was changed: the data folder " + project.string()},
        {{"init", "--agents", "claude", "--no-service"}, "Not set up: the data folder " + project.string()},
    };
    for (const auto& [words, said] : commands) {
        const RunResult run = quelt(words);
        EXPECT_EQ(run.exit_code, 1) << words.front();
        EXPECT_TRUE(run.out.starts_with(said)) << run.out;
        EXPECT_EQ(snapshot(folder_.path()), before) << words.front();
    }
}

// In the program's own folder, --all names what it deletes before it deletes
// it, deletes only that, and leaves the person's files and the folder.
TEST_F(DamagedFiles, UninstallAllDeletesOnlyWhatTheProgramMadeAndNamesItFirst) {
    write_file(home() / ".claude" / "settings.json", "{\n    \"model\": \"opus\"\n}\n");
    ASSERT_EQ(quelt({"init", "--agents", "claude", "--no-service"}).exit_code, 0);
    for (const char* name : {"notes.txt", "backups/mine.txt", "credentials/readme", "preflight-notes.txt"})
        write_file(data() / name, std::string("mine: ") + name);
    const auto mine = [&] {
        auto entries = snapshot(data());
        std::erase_if(entries, [](const auto& entry) { return !has(entry.second, "mine: "); });
        return entries;
    };
    const auto kept = mine();
    const auto outside = snapshot(home(), {data(), home() / ".claude"});

    // A plain uninstall never advises deleting a folder that holds the person's files.
    const RunResult plain = quelt({"uninstall"});
    EXPECT_EQ(plain.exit_code, 0) << plain.out;
    EXPECT_FALSE(has(plain.out, "; delete that folder")) << plain.out;
    EXPECT_TRUE(has(plain.out, "so don't delete that folder")) << plain.out;

    const RunResult all = quelt({"uninstall", "--all", "--yes"});
    EXPECT_EQ(all.exit_code, 0) << all.out;
    const std::size_t named = all.out.find("Quelt's files in " + data().string() + " that `--all` deletes:\n");
    const std::size_t deleted = all.out.find("Deleted Quelt's files in " + data().string());
    ASSERT_NE(named, std::string::npos) << all.out;
    EXPECT_LT(named, deleted) << all.out;
    for (const char* line : {"  local.yaml\n", "  local.db\n", "  backups/ (", "  .quelt-data-folder\n"})
        EXPECT_TRUE(has(all.out, line)) << line << all.out;
    EXPECT_EQ(mine(), kept);
    EXPECT_FALSE(fs::exists(data() / "local.yaml"));
    EXPECT_FALSE(fs::exists(data() / "local.db"));
    EXPECT_EQ(snapshot(home(), {data(), home() / ".claude"}), outside);
    EXPECT_EQ(read_file(home() / ".claude" / "settings.json"), "{\n    \"model\": \"opus\"\n}\n");
}

// Options that can't all be honoured together are refused before anything changes.
TEST_F(DamagedFiles, EveryUninstallOptionIsHonouredOrRefused) {
    write_file(home() / ".cursor" / "hooks.json", "{}\n");
    write_file(home() / ".claude" / "settings.json", "{}\n");
    ASSERT_EQ(quelt({"init", "--agents", "claude,cursor", "--no-service"}).exit_code, 0);
    const auto before = snapshot(folder_.path());
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"uninstall", "--agents", "cursor", "--logs", "laptop"},
         "--logs deletes this laptop's logs only when Quelt is removed from every agent"},
        {{"uninstall", "--all", "--logs", "keep", "--yes"}, "--all deletes this laptop's logs with Quelt's files"},
        {{"uninstall", "--all", "--agents", "claude", "--yes"}, "--all removes Quelt from every agent"},
    };
    for (const auto& [words, said] : refused) {
        const RunResult run = quelt(words);
        EXPECT_EQ(run.exit_code, 2) << support::join(words, " ");
        EXPECT_TRUE(run.out.starts_with(said)) << run.out;
        EXPECT_EQ(snapshot(folder_.path()), before) << support::join(words, " ");
    }
    // --yes at a terminal asks nothing: the logs stay.
    const RunResult quiet = run_quelt_at_terminal({"uninstall", "--yes"}, "1\n", environment());
    EXPECT_EQ(quiet.exit_code, 0) << quiet.out;
    EXPECT_FALSE(has(quiet.out, "Where should this laptop's Quelt logs be deleted?")) << quiet.out;
    EXPECT_TRUE(fs::exists(data() / "local.db"));
}

// ---- An agent settings file laid out by hand --------------------------------------------------

// Init changes only the hook entries: the layout of everything else stays
// byte for byte, the dry run shows the diff of the very bytes written, and
// uninstall after an edit of the person's keeps their layout too.
TEST_F(DamagedFiles, InitKeepsTheLayoutOfTheAgentsFile) {
    const std::string layouts[] = {
        "{\n    \"model\": \"opus\",\n    \"permissions\": {\"allow\": [\"Bash(ls)\"], \"deny\": []},\n"
        "    \"cleanupPeriodDays\": 30.0,\n    \"env\": {\"LIMIT\": 1e3}\n}\n",
        "{\n\t\"env\": {\n\t\t\"A\": \"1\"\n\t},\n\t\"model\": \"opus\"\n}",
        "{\r\n  \"z\": [1, 2],\r\n  \"model\": \"opus\",\r\n  \"a\": {}\r\n}\r\n",
        "{\"model\": \"opus\", \"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"echo mine\"}]}]}}",
    };
    const fs::path file = home() / ".claude" / "settings.json";
    for (const std::string& original : layouts) {
        write_file(file, original);
        const RunResult dry = quelt({"init", "--agents", "claude", "--dry-run", "--no-service"});
        ASSERT_EQ(dry.exit_code, 0);
        ASSERT_EQ(quelt({"init", "--agents", "claude", "--no-service"}).exit_code, 0);
        const std::string written = read_file(file);
        const auto lines = [](const std::string& text) {
            std::vector<std::string> found = support::split(text, "\n");
            if (!found.empty() && found.back().empty()) found.pop_back();
            return found;
        };
        const std::string diff = support::unified_diff(lines(original), lines(written), file.string() + " (now)",
                                                       file.string() + " (after)");
        // (The terminal shows a carriage return as a blank.)
        EXPECT_TRUE(dry.out.starts_with(support::replace_all(diff, "\r", " ") + "\n")) << dry.out;
        // Every line of the original but the one that gains a comma stays as it was.
        std::size_t changed = 0;
        const std::vector<std::string> written_lines = lines(written);
        for (const std::string& line : lines(original))
            if (std::find(written_lines.begin(), written_lines.end(), line) == written_lines.end()) ++changed;
        EXPECT_LE(changed, 1u) << written;
        EXPECT_TRUE(has(written, " hook claude")) << written;

        // The person's edit, in their layout, then uninstall: their file without the hooks.
        const std::string edited = support::replace_all(written, "\"opus\"", "\"sonnet\"");
        write_file(file, edited);
        ASSERT_EQ(quelt({"uninstall", "--agents", "claude"}).exit_code, 0);
        EXPECT_EQ(read_file(file), support::replace_all(original, "\"opus\"", "\"sonnet\""));
        fs::remove_all(data());
    }
}

// A dangling settings.json link, and a QUELT_HOME that begins with a "~" no
// shell expanded, are refused with a message; nothing is created anywhere.
TEST_F(DamagedFiles, ADanglingLinkAndAnUnexpandedTildeAreRefused) {
    const fs::path elsewhere = folder_.path() / "dotfiles" / "claude-settings.json";
    fs::create_directories(home() / ".claude");
    fs::create_symlink(elsewhere, home() / ".claude" / "settings.json");
    const auto before = snapshot(home(), {data()});
    const RunResult init = quelt({"init", "--agents", "claude", "--no-service"});
    EXPECT_EQ(init.exit_code, 1);
    EXPECT_TRUE(has(init.out, "claude: NOT installed: " + (home() / ".claude" / "settings.json").string() +
                                  " is a link to " + elsewhere.string() + ", which does not exist; left untouched"))
        << init.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    EXPECT_EQ(snapshot(home(), {data()}), before);

    data_folder_ = "~/quelt-data";
    const auto everything = snapshot(folder_.path());
    for (const std::vector<std::string>& words : {std::vector<std::string>{"init", "--agents", "claude"},
                                                  std::vector<std::string>{"status"}}) {
        const RunResult run = quelt(words);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(run.err.starts_with("quelt: QUELT_HOME is ~/quelt-data, and no shell expanded its ~")) << run.err;
        EXPECT_TRUE(has(run.err, home().string() + "/quelt-data")) << run.err;
        EXPECT_EQ(snapshot(folder_.path()), everything);
    }
}

// ---- A background agent started by hand --------------------------------------------------------

// Where systemd can't run the agent, one started with `quelt agent` counts as
// running for init, status and the doctor, and `quelt service stop` stops it.
TEST_F(DamagedFiles, ABackgroundAgentStartedByHandCounts) {
    write_file(home() / ".claude" / "settings.json", "{}\n");
    ASSERT_EQ(quelt({"init", "--agents", "claude", "--no-service"}).exit_code, 0);
    pid_t agent = start_quelt({"agent"}, environment());
    ASSERT_GT(agent, 0);
    // However the test ends, the agent does not outlive it.
    struct Reaped {
        pid_t& pid;
        ~Reaped() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaped{agent};
    const std::string pid = std::to_string(agent);
    for (int step = 0; step < 200 && !fs::exists(data() / "agent.pid"); ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const RunResult init = quelt({"init", "--agents", "claude"});
    EXPECT_EQ(init.exit_code, 0) << init.out;
    EXPECT_TRUE(has(init.out, "  background agent: running (pid " + pid + ", started by hand")) << init.out;
    EXPECT_FALSE(has(init.out, "Setup incomplete")) << init.out;
    const RunResult setup = quelt({"setup", "--yes", "--local-only", "--agents", "claude"});
    EXPECT_EQ(setup.exit_code, 0) << setup.out;
    EXPECT_TRUE(has(setup.out, "OK       Background agent: running, started by hand")) << setup.out;
    EXPECT_TRUE(has(quelt({"status"}).out, "Background agent: running (pid " + pid + ")"));
    EXPECT_TRUE(has(quelt({"doctor"}).out, "OK       Background agent: running, started by hand"));

    // Asked to start, the service says the agent runs already: no second one.
    const RunResult start = quelt({"service", "start"});
    EXPECT_EQ(start.exit_code, 0) << start.err;
    EXPECT_EQ(start.out, "The Quelt background agent is already running (pid " + pid + ").\n");

    const RunResult stop = quelt({"service", "stop"});
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_EQ(stop.out, "The Quelt background agent is stopped.\n");
    int status = 0;
    EXPECT_EQ(::waitpid(agent, &status, 0), agent);
    agent = 0;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_FALSE(fs::exists(data() / "agent.pid"));

    // Stopped, it can't be started by a service manager this login can't reach: the way that works is named.
    const RunResult restart = quelt({"service", "start"});
    EXPECT_EQ(restart.exit_code, 1);
    EXPECT_EQ(restart.err, "quelt: the background agent could not be started: this login has no user session bus, so "
                           "systemd can't run it. Start it by hand with `quelt agent`.\n");
}

}  // namespace
