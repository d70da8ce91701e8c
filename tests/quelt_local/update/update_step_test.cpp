/*
 * Runs one scheduled update step at a time against a real store and scripted operations, and
 * checks what it returns, shows, logs and records. A step asks for the latest release, then
 * reports that nothing is newer, installs it, or announces it. The record lives under the store's
 * meta key "update" and carries over from step to step, which is how an alert or announcement is
 * shown once per version. Tests therefore seed or clear that record first, set the fixture's
 * fields to choose the outcome, and then run the step. The last two tests cover the record's
 * stored form and how the update mode is decided.
 */
#include "quelt_local/update/update_step.h"

#include <gtest/gtest.h>

#include "support/json.h"
#include "test_support/helpers.h"

namespace update = quelt_local::update;
using support::Json;
using test_support::ScopedEnvironment;

namespace {

// The operations read the fixture's fields when they are called, not when they are built, so a
// test can change the release, method or mode between two steps.
class UpdateStep : public ::testing::Test {
protected:
    // The four callbacks are passed by position: check, install, method, mode. The last two both
    // return strings, so swapping them would still compile.
    update::StepOperations operations() {
        return update::StepOperations{
            [this]() -> update::ReleaseInfo {
                if (check_failure_) throw update::FetchError(update::FetchError::Kind::NETWORK, *check_failure_);
                return info_;
            },
            [this](const update::ReleaseInfo&) -> update::InstallResult {
                // Counted before the possible throw, so a failed attempt counts too and a total of
                // 0 proves that no install was even tried.
                ++applied_;
                if (apply_failure_) throw update::UpdateError(*apply_failure_);
                return update::InstallResult{info_.current, info_.latest, "/opt/quelt", kept_, "quelt " + info_.latest};
            },
            [this] { return method_; }, [this] { return mode_; }};
    }
    // Title and body are joined with " | ", so one string comparison covers both parts of a
    // notification.
    Json step() {
        return update::scheduled(
            store_, [this](const std::string& title, const std::string& body) { shown_.push_back(title + " | " + body); },
            [this](const std::string& line) { logged_.push_back(line); }, operations());
    }
    // Tells a key that was never written from one that was cleared to null, since the step uses
    // both. Any other value must be a string, or the conversion throws.
    std::string stored(const char* key) {
        Json current = update::state(store_);
        const Json* value = support::find_member(current, key);
        return value == nullptr ? "(absent)" : value->is_null() ? "(null)" : value->get<std::string>();
    }

    // Declaration order matters: the folder must exist before the environment variable and the
    // database path are built from it, and it is destroyed last, after the store has closed its
    // file.
    test_support::TemporaryFolder folder_;
    ScopedEnvironment data_{"QUELT_HOME", folder_.path().c_str()};
    quelt_local::store::Store store_{(folder_.path() / "local.db").string()};
    // The default is a newer, signed release. With the method "installer" and the mode "on" below,
    // an unchanged fixture leads to an automatic install.
    update::ReleaseInfo info_{"1.0.0", "1.2.3", true, "quelt-linux-x86_64.tar.gz", "https://x", std::string(64, 'a'), true};
    // When set, the matching operation throws with this text instead of returning.
    std::optional<std::string> check_failure_;
    std::optional<std::string> apply_failure_;
    std::string method_ = "installer";
    std::string mode_ = "on";
    std::string kept_;
    int applied_ = 0;
    std::vector<std::string> shown_;
    std::vector<std::string> logged_;
};

// The returned error is the bare message cut to 200 characters. The stored one gets the prefix
// "network: " before the cut, so it keeps 9 characters of prefix and 191 of the message.
TEST_F(UpdateStep, AFailedCheckIsRecordedAndReturnedCut) {
    update::save_state(store_, {{"latest", "1.0.0"}, {"told", "1.0.0"}});
    check_failure_ = std::string(300, 'n');
    EXPECT_EQ(step(), Json({{"error", std::string(200, 'n')}}));
    EXPECT_EQ(stored("error"), ("network: " + std::string(300, 'n')).substr(0, 200));
    // Saving the error merges into the record, so the version last seen and last announced
    // survive. A failed check is neither shown nor logged.
    EXPECT_EQ(stored("latest"), "1.0.0");
    EXPECT_EQ(stored("told"), "1.0.0");
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(logged_.empty());
}

TEST_F(UpdateStep, NoNewerRelease) {
    update::save_state(store_, {{"error", "old failure"}});
    info_.newer = false;
    EXPECT_EQ(step(), Json({{"latest", "1.2.3"}, {"up_to_date", true}}));
    // A check that succeeds clears the earlier error to null; the key itself stays.
    EXPECT_EQ(stored("error"), "(null)");
    EXPECT_EQ(stored("current"), "1.0.0");
    EXPECT_EQ(stored("at").size(), 20u);
}

TEST_F(UpdateStep, InstallsASignedReleaseAutomatically) {
    kept_ = "/opt/quelt.previous";
    // An earlier failure of this same version does not stop another attempt, and success sets the
    // mark back to null.
    update::save_state(store_, {{"failed", "1.2.3"}});
    EXPECT_EQ(step(), Json({{"updated", "1.2.3"}, {"restart", true}}));
    EXPECT_EQ(stored("updated_to"), "1.2.3");
    EXPECT_EQ(stored("updated_from"), "1.0.0");
    EXPECT_EQ(stored("failed"), "(null)");
    EXPECT_EQ(shown_, std::vector<std::string>{"Quelt Local updated | Quelt Local 1.2.3 is installed and running (was 1.0.0)."});
    // The part after the semicolon comes from the kept path in the install result, which this test
    // sets.
    EXPECT_EQ(logged_, std::vector<std::string>{"updated from 1.0.0 to 1.2.3; kept other files in /opt/quelt.previous"});
}

// Both rounds attempt the install, return the error and log it. Only the first one alerts, because
// it leaves "failed" at 1.2.3 and the second finds its own version there.
TEST_F(UpdateStep, AFailedInstallAlertsOncePerVersion) {
    apply_failure_ = "the download does not match the release's sha256; nothing was changed";
    for (int round = 0; round < 2; ++round) EXPECT_EQ(step(), Json({{"error", *apply_failure_}}));
    EXPECT_EQ(shown_, std::vector<std::string>{"Quelt Local could not update | " + *apply_failure_ + ". Still on 1.0.0."});
    EXPECT_EQ(logged_, std::vector<std::string>(2, "update to 1.2.3 failed: " + *apply_failure_));
    EXPECT_EQ(stored("failed"), "1.2.3");
    EXPECT_EQ(stored("error"), *apply_failure_);
}

TEST_F(UpdateStep, AnnouncesOncePerVersionInTheMethodsWords) {
    struct Case {
        std::string method;
        std::string mode;
        std::optional<bool> is_signed;
        std::string body_end;
    };
    // Each row misses one condition for an automatic install: the method is not "installer", the
    // mode is off, or the release is not signed. An unknown signature state (nullopt) is treated
    // like an unsigned release.
    const Case cases[] = {
        {"brew", "on", true, "Run `brew upgrade quelt` to update."},
        {"windows", "off", true,
         "To update, run `" + std::string(update::INSTALL_COMMAND_WINDOWS) + "` in PowerShell again."},
        {"installer", "on", std::nullopt,
         "Run `quelt update` to install it (automatic updates install signed releases only)."},
        {"installer", "on", false,
         "Run `quelt update` to install it (automatic updates install signed releases only)."},
        {"installer", "off", true,
         "Run `quelt update`, or turn on automatic updates in your Quelt dashboard (Settings)."},
    };
    for (const Case& c : cases) {
        // Clears "told" from the previous row; otherwise the same version 1.2.3 would count as
        // announced already and nothing would be shown.
        store_.set_meta("update", std::nullopt);
        shown_.clear();
        method_ = c.method;
        mode_ = c.mode;
        info_.is_signed = c.is_signed;
        EXPECT_EQ(step(), Json({{"latest", "1.2.3"}, {"available", true}, {"told", true}}));
        EXPECT_EQ(shown_, std::vector<std::string>{"Quelt Local update available | Quelt Local 1.2.3 is available. " +
                                                   c.body_end});
        EXPECT_EQ(stored("told"), "1.2.3");
        // The same release again: nothing shown.
        EXPECT_EQ(step(), Json({{"latest", "1.2.3"}, {"available", true}}));
        EXPECT_EQ(shown_.size(), 1u);
    }
    // No row reached the install operation, in either of its two steps.
    EXPECT_EQ(applied_, 0);
    // The record still says 1.2.3 was told, so a different latest version is announced afresh.
    info_.latest = "1.2.4";
    EXPECT_EQ(step(), Json({{"latest", "1.2.4"}, {"available", true}, {"told", true}}));

    // A development copy never announces.
    store_.set_meta("update", std::nullopt);
    method_ = "source";
    EXPECT_EQ(step(), Json({{"latest", "1.2.4"}, {"available", true}}));
    // The step still reports the release as available, but marks nothing as told because nothing
    // was shown.
    EXPECT_EQ(stored("told"), "(absent)");
}

TEST_F(UpdateStep, TheStoredStateReadsAsAnObjectAndMergesSorted) {
    // A list, broken text and an empty text read as an empty object, so a damaged record cannot
    // stop later steps.
    for (const char* text : {"[]", "not json", ""}) {
        store_.set_meta("update", std::string(text));
        EXPECT_EQ(update::state(store_), Json::object()) << text;
    }
    store_.set_meta("update", std::nullopt);
    EXPECT_EQ(update::state(store_), Json::object());
    // A nullopt value is written as null rather than removing the key; the text below shows
    // "error": null.
    update::save_state(store_, {{"latest", "1.2.3"}, {"error", std::nullopt}});
    Json merged = update::save_state(store_, {{"told", "1.2.3"}});
    EXPECT_EQ(merged["latest"], "1.2.3");
    std::string text = *store_.meta("update");
    // Keys are sorted, so "at" leads. No caller passed it: saving adds the time by itself.
    EXPECT_TRUE(text.starts_with("{\"at\": \"")) << text;
    EXPECT_NE(text.find("\"error\": null, \"latest\": \"1.2.3\", \"told\": \"1.2.3\"}"), std::string::npos) << text;
}

TEST_F(UpdateStep, ModeFollowsTheSettingThenTheAccountsChoice) {
    struct Case {
        std::optional<std::string> settings;
        std::optional<std::string> pack;
        std::string mode;
    };
    // An explicit on or off in the settings wins. "dashboard", a missing file or an unknown word
    // leaves the choice to the pack, where only the boolean true counts: the string "true" gives
    // off, as does having neither file.
    const Case cases[] = {
        {"auto_update: off\n", R"({"updates": {"auto": true}})", "off"},
        {"auto_update: on\n", std::nullopt, "on"},
        {std::nullopt, R"({"updates": {"auto": true}})", "on"},
        {"auto_update: dashboard\n", R"({"updates": {"auto": true}})", "on"},
        {std::nullopt, R"({"updates": {"auto": "true"}})", "off"},
        {std::nullopt, R"({"other": 1})", "off"},
        {"auto_update: sometimes\n", R"({"updates": {"auto": true}})", "on"},  // a broken file: the pack decides
        {std::nullopt, std::nullopt, "off"},
    };
    for (const Case& c : cases) {
        // Removing a file that does not exist is no error, so each row starts without the files of
        // the row before.
        std::filesystem::remove(folder_.path() / "local.yaml");
        std::filesystem::remove(folder_.path() / "pack.json");
        if (c.settings) test_support::write_file(folder_.path() / "local.yaml", *c.settings);
        if (c.pack) test_support::write_file(folder_.path() / "pack.json", *c.pack);
        EXPECT_EQ(update::mode(), c.mode) << c.settings.value_or("-") << " " << c.pack.value_or("-");
        // The words shown differ from the mode in one case: the mode is on but the build has no
        // public key, and then the waiting text replaces "on".
        EXPECT_EQ(update::auto_words(),
                  c.mode == "on" && update::PUBLIC_KEY.empty() ? std::string(update::AUTO_WAITING) : c.mode);
    }
}

}  // namespace
