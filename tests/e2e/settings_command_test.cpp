// `quelt mode`, `quelt share-titles` and `quelt settings` through the built
// binary, on a data folder of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/service/update.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

// The exact text expected on standard error when `quelt settings` refuses its words. It is
// compared whole, so the order of the values and the spaces that align the second line count too.
const std::string SETTINGS_USAGE =
    "usage: quelt settings upload_earlier auto|off\n       quelt settings auto_update on|off|dashboard\n";

// Each test gets a temporary folder of its own and starts the program afresh for each command.
// What one command leaves for the next therefore passes through files in that folder, and the
// order of the calls within a test matters.
class SettingsCommandsBinary : public ::testing::Test {
protected:
    // HOME and QUELT_HOME name the same folder, so the settings file, device.json and local.db
    // that the tests write or look for lie side by side, away from the real home.
    RunResult quelt(const std::vector<std::string>& words) {
        return run_quelt(words, "", {"HOME=" + home_.path().string(), "QUELT_HOME=" + home_.path().string(),
                                     "QUELT_NOTIFY=off"});
    }
    fs::path settings_file() const { return home_.path() / "local.yaml"; }
    // A missing file reads as empty text, so a test that must tell "not created" from "empty" asks
    // fs::exists instead.
    std::string settings() const { return fs::exists(settings_file()) ? read_file(settings_file()) : ""; }

    TemporaryFolder home_;
};

TEST_F(SettingsCommandsBinary, ModeForEveryCategoryDropsTheCategoryModes) {
    // Two category modes are there at the start, so that a command for every category has
    // something to drop.
    write_file(settings_file(), "default_mode: ask\nmodes:\n  egress: block\n  credential: observe\n");
    RunResult result = quelt({"mode", "block"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Every category: block\n");
    // The whole file is compared: the `modes` key stays as an empty map and is not removed.
    EXPECT_EQ(settings(), "default_mode: block\nmodes: {}\n");

    result = quelt({"mode", "ask", "--category", "egress"});
    EXPECT_EQ(result.out, "egress: ask\n");
    // Setting one category leaves `default_mode` at block and adds a single entry.
    EXPECT_EQ(settings(), "default_mode: block\nmodes:\n  egress: ask\n");

    // An empty category is no category.
    result = quelt({"mode", "observe", "--category", ""});
    // The egress entry saved just before is gone again, which shows that the empty value took the
    // path for every category and was not stored as a name.
    EXPECT_EQ(result.out, "Every category: observe\n");
    EXPECT_EQ(settings(), "default_mode: observe\nmodes: {}\n");
}

// A category named after the mode is the same as --category; both at once must agree.
TEST_F(SettingsCommandsBinary, ModeTakesTheCategoryAsAWord) {
    struct Case {
        std::vector<std::string> words;
        int exit_code;
        std::string out;
        std::string modes;  // what the settings file holds afterwards
    };
    // The first three rows are spellings of one request and must end in the same file. The fourth
    // names two different categories, a usage error with exit code 2; the fifth names an unknown
    // one, which gives exit code 1 and the list of choices on standard output.
    const Case cases[] = {
        {{"mode", "block", "destructive"}, 0, "destructive: block\n", "modes:\n  destructive: block\n"},
        {{"mode", "block", "--category", "destructive"}, 0, "destructive: block\n", "modes:\n  destructive: block\n"},
        {{"mode", "block", "destructive", "--category", "destructive"},
         0,
         "destructive: block\n",
         "modes:\n  destructive: block\n"},
        {{"mode", "block", "egress", "--category", "destructive"}, 2, "", ""},
        {{"mode", "block", "disks"},
         1,
         "Unknown category 'disks'. Choose from: repo_file, outside_repo_file, credential, cloud_cli, infra_ci, "
         "destructive, package_install, egress, agent_config\n",
         ""},
    };
    for (const Case& one : cases) {
        // Written anew for each row, so a mode saved by one row cannot satisfy the check of the
        // next.
        write_file(settings_file(), "default_mode: observe\n");
        const RunResult result = quelt(one.words);
        EXPECT_EQ(result.exit_code, one.exit_code) << one.words[2];
        EXPECT_EQ(result.out, one.out) << one.words[2];
        // The message holds the two categories of the fourth row, so another row with exit code 2
        // would need a text of its own.
        if (one.exit_code == 2) {
            EXPECT_EQ(result.err, "quelt mode: give one category: 'egress' or 'destructive'\n");
        }
        // A success must keep `default_mode: observe` directly before the new entry; a refusal
        // must leave the file exactly as written.
        if (one.exit_code == 0) {
            EXPECT_NE(settings().find("default_mode: observe\n" + one.modes), std::string::npos) << settings();
        } else {
            EXPECT_EQ(settings(), "default_mode: observe\n") << one.words[2];
        }
    }
}

TEST_F(SettingsCommandsBinary, ModeRefusesACategoryWithoutAModeAndABrokenFile) {
    write_file(settings_file(), "default_mode: ask\n");
    // `agent_memory` gets the same answer as a made-up word, and the list of choices does not
    // offer it.
    RunResult result = quelt({"mode", "ask", "--category", "agent_memory"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              "Unknown category 'agent_memory'. Choose from: repo_file, outside_repo_file, credential, cloud_cli, "
              "infra_ci, destructive, package_install, egress, agent_config\n");
    EXPECT_EQ(settings(), "default_mode: ask\n");

    // A file no key of which can be read is left as it is (a refused value
    // alone is no such file: the commands work on it).
    write_file(settings_file(), "default_mode: [block\n");
    // The unclosed bracket makes the file unreadable as YAML. Commands that show and commands that
    // change are both tried, since one that went on from the defaults would overwrite what the
    // user wrote.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"mode", "block"}, {"share-titles"}, {"share-titles", "off"}, {"settings", "auto_update", "on"},
             {"settings", "upload_earlier", "off"}}) {
        result = quelt(words);
        EXPECT_EQ(result.exit_code, 1) << words[0];
        // The error names the settings file.
        EXPECT_TRUE(result.out.starts_with("config error: " + fs::path(settings_file()).string() + ": not valid YAML ("))
            << result.out;
        EXPECT_EQ(settings(), "default_mode: [block\n");
    }
}

TEST_F(SettingsCommandsBinary, ShareTitlesShowsAndSwitches) {
    // No settings file exists yet, so this is the answer of a fresh data folder.
    EXPECT_EQ(quelt({"share-titles"}).out, "Task titles: shared (the default)\n");
    RunResult result = quelt({"share-titles", "off"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "Task titles are not shared. Your dashboard describes sessions by what they did.\n");
    EXPECT_EQ(quelt({"share-titles"}).out, "Task titles: not shared\n");
    result = quelt({"share-titles", "on"});
    EXPECT_EQ(result.out,
              "Task titles are shared from your next task: the kind of request you made (words like \"Fix. Push.\" or "
              "\"Diagnose.\" from a fixed list), so your dashboard can say what each session was asked to do. Nothing "
              "you type is sent: your prompts never leave this computer. `quelt share-titles off` stops.\n");
    // After `on` the answer is the same as for a fresh folder: sharing is again told as the
    // default, not as a choice of its own.
    EXPECT_EQ(quelt({"share-titles"}).out, "Task titles: shared (the default)\n");
}

TEST_F(SettingsCommandsBinary, SettingsShowsAndChangesItsTwoKeys) {
    RunResult result = quelt({"settings"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              "upload_earlier = off (not asked yet)\nauto_update = dashboard (follows your account setting)\n");
    // Showing the settings must not create the file.
    EXPECT_FALSE(fs::exists(settings_file()));

    // In turn: an unknown key, a key without a value, and two values that only the other key takes
    // (`on` belongs to auto_update, `auto` to upload_earlier).
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"settings", "retain_days", "30"}, {"settings", "upload_earlier"}, {"settings", "upload_earlier", "on"},
             {"settings", "auto_update", "auto"}}) {
        result = quelt(words);
        EXPECT_EQ(result.exit_code, 2) << words[1];
        // The usage is an error: on standard error, nothing on standard output.
        EXPECT_EQ(result.err, SETTINGS_USAGE) << words[1];
        EXPECT_EQ(result.out, "") << words[1];
    }
    EXPECT_FALSE(fs::exists(settings_file()));

    // Automatic updates wait for a release key when the build has none.
    result = quelt({"settings", "auto_update", "on"});
    // The expected text follows the build under test: with a key compiled in, `waiting` is empty
    // and the answer is the single line `auto_update = on`.
    const std::string waiting = quelt_local::update::PUBLIC_KEY.empty()
                                    ? "  automatic updates on (waiting for Quelt's first signed release)\n"
                                    : "";
    EXPECT_EQ(result.out, "auto_update = on\n" + waiting);
    // Setting auto_update does not count as an answer about earlier uploads, which still show as
    // not asked.
    EXPECT_EQ(quelt({"settings"}).out, "upload_earlier = off (not asked yet)\nauto_update = on\n" + waiting);

    result = quelt({"settings", "auto_update", "off"});
    EXPECT_EQ(result.out, "auto_update = off\n");
    // The quotes matter: YAML 1.1 readers take a plain `off` as the boolean false, not as a word.
    EXPECT_NE(settings().find("\nauto_update: 'off'\n"), std::string::npos) << settings();
    result = quelt({"settings", "auto_update", "dashboard"});
    EXPECT_EQ(result.out, "auto_update = dashboard\n");
    // `dashboard` is kept as the absence of the key, so the file must not mention auto_update at
    // all.
    EXPECT_EQ(settings().find("auto_update"), std::string::npos) << settings();

    // With no local log none is created.
    result = quelt({"settings", "upload_earlier", "auto"});
    EXPECT_EQ(result.out, "upload_earlier = auto\n");
    EXPECT_FALSE(fs::exists(home_.path() / "local.db"));
    EXPECT_EQ(quelt({"settings"}).out, "upload_earlier = auto\nauto_update = dashboard (follows your account setting)\n");

    // A settings file that can't be loaded shows as the defaults.
    write_file(settings_file(), "auto_update: [\n");
    // Only the bare listing falls back like this; changing a setting on an unreadable file is an
    // error, as the test of the broken file checks.
    EXPECT_EQ(quelt({"settings"}).out,
              "upload_earlier = off (not asked yet)\nauto_update = dashboard (follows your account setting)\n");
}

TEST_F(SettingsCommandsBinary, UploadEarlierAutoHandsOverWhatWasRecordedSignedOut) {
    {
        // The inner block closes this store before the program opens the same local.db from its
        // own process.
        quelt_local::store::Store log((home_.path() / "local.db").string());
        for (int row = 0; row < 3; ++row)
            log.enqueue("event", support::Json{{"event_id", "e" + std::to_string(row)}}, std::nullopt, std::nullopt, "");
    }
    // Written after the three events are queued, so they come from before this computer had an
    // identity.
    write_file(home_.path() / "device.json", R"({"collector_id": "c1", "tenant_id": "u-1", "generation": 2})");
    RunResult result = quelt({"settings", "upload_earlier", "auto"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The 3 is the number of rows queued above, e0 to e2.
    EXPECT_EQ(result.out,
              "upload_earlier = auto\nUploading 3 earlier event(s) recorded while signed out (within a minute).\n");
    // Nothing is left to hand over.
    EXPECT_EQ(quelt({"settings", "upload_earlier", "auto"}).out, "upload_earlier = auto\n");
    EXPECT_EQ(quelt({"settings", "upload_earlier", "off"}).out, "upload_earlier = off\n");
}

}  // namespace
