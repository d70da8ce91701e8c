// The doctor's system checks against a temporary home and data folder: the
// account link and its queue texts, the user's rules, the secret-egress key,
// malformed hook calls, job errors, the version match, the fail-safe warning
// and the order of the whole run.
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/sqlite.h"
#include "quelt_local/cli/doctor_cli.h"
#include "quelt_local/cli/status_cli.h"
#include "quelt_local/cli/system_checks.h"
#include "quelt_local/egress/key.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::cli;
namespace fs = std::filesystem;
namespace device = quelt_local::device;
namespace store = quelt_local::store;
using support::Json;

// A fixed clock handed to the checks, so that ages in the expected texts are exact: an upload at
// NOW - 180 must read "3 min ago" however long the test takes.
constexpr double NOW = 1'700'000'000.0;

// Points HOME, QUELT_HOME and PATH at folders below one temporary folder. The tools folder stays
// empty and is all that PATH names, which is why the full run at the end must report that `quelt`
// isn't on the PATH.
class SystemChecks : public ::testing::Test {
protected:
    // The initialisers call home(), data() and tools(), which read folder_. That works because
    // folder_ is declared before them: members are built in the order of their declaration, not in
    // the order written here.
    SystemChecks()
        : home_("HOME", home().c_str()),
          data_("QUELT_HOME", data().c_str()),
          path_("PATH", tools().c_str()) {
        fs::create_directories(home());
        fs::create_directories(data());
        fs::create_directories(tools());
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path data() const { return folder_.path() / "data"; }
    fs::path tools() const { return folder_.path() / "tools"; }

    // Saves a device record without storing a secret. Members of `extra` are laid over the
    // defaults one by one, so {"account", ""} replaces "Acme" while the two ids stay.
    static void connect(Json extra = Json::object()) {
        Json record = Json::object({{"collector_id", "c1"}, {"tenant_id", "t1"}, {"account", "Acme"}});
        for (const auto& item : extra.items()) record[item.key()] = item.value();
        device::save(record);
    }

    // Goes through a store of its own and closes it again, because most checks take no store and
    // have to find the value in the database file. Calling this also brings that file into being.
    static void meta(const std::string& key, const std::string& value) {
        store::Store st;
        st.set_meta(key, value);
        st.close();
    }

    // Puts all the events in with one atomic call around the loop instead of one for each event.
    static void queue(int count) {
        store::Store st;
        st.atomic([&] {
            for (int index = 0; index < count; ++index) st.enqueue("action", Json::object({{"n", index}}));
        });
        st.close();
    }

    // Builds the value kept under an "error:" key. `at` lies 60 s after `since`, so a text that
    // counted from the wrong member would show: job(NOW - 300, ...) must read "5 min ago", where
    // `at` would give 4.
    static std::string job(double since, const std::string& error) {
        return Json::object({{"since", since}, {"at", since + 60}, {"error", error}}).dump();
    }

    // Has to stay the first member: the variables below are built from its path, and they are
    // destroyed before the folder is.
    test_support::TemporaryFolder folder_;
    test_support::ScopedEnvironment home_, data_, path_;
    // Names a bus socket that doesn't exist, so that a check asking the user's session bus gets no
    // answer from the machine running the tests.
    test_support::ScopedEnvironment bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
};

TEST_F(SystemChecks, AccountWithoutDeviceOrRevoked) {
    // An upload time in the log must not matter while there is no device record.
    meta("last_upload", "1");
    EXPECT_EQ(check_account(NOW).title, "Account: not connected (optional)");
    connect(Json::object({{"revoked", true}, {"revoked_reason", "revoked"}}));
    auto check = check_account(NOW);
    EXPECT_EQ(check.title, "Account: this computer was disconnected from Quelt");
    EXPECT_EQ(check.why, "");
    // Any reason but "revoked", or none at all, must give the milder title about a refused
    // credential. The null Json stands for a record without the reason member, which is then left
    // out.
    for (const Json& reason : {Json("repeated-401"), Json()}) {
        Json extra = Json::object({{"revoked", true}});
        if (!reason.is_null()) extra["revoked_reason"] = reason;
        device::remove();
        connect(extra);
        EXPECT_EQ(check_account(NOW).title, "Account: uploads paused: Quelt refused this computer's credential");
    }
}

TEST_F(SystemChecks, AccountQueueTexts) {
    connect();
    auto check = check_account(NOW);
    EXPECT_EQ(check.status, "ok");
    EXPECT_EQ(check.title, "Account: connected to Acme");
    // Looking at the account must not create the local log. This has to be asked before the first
    // call of meta(), which creates it.
    EXPECT_FALSE(fs::exists(quelt_local::paths::db_path()));

    // An unrelated key is enough: the log now exists but holds no upload time, and the title gains
    // "nothing uploaded yet".
    meta("other", "x");
    EXPECT_EQ(check_account(NOW).title, "Account: connected to Acme; nothing uploaded yet");

    // A count above 999, so that the comma between the thousands shows in the text.
    queue(1234);
    meta("last_upload", std::to_string(NOW - 180));
    EXPECT_EQ(check_account(NOW).title, "Account: connected to Acme; last upload 3 min ago, 1,234 waiting");

    // A failing upload: the tail carries the sync text in parentheses.
    meta("error:upload", job(NOW - 300, "HTTP 503"));
    check = check_account(NOW);
    EXPECT_EQ(check.status, "problem");
    EXPECT_EQ(check.title, "Account: connected to Acme, but uploads have failed since 5 min ago");
    EXPECT_EQ(check.why, "HTTP 503. Events wait in the local queue ( last upload 3 min ago, 1,234 waiting).");
}

TEST_F(SystemChecks, AccountOtherJobsAndRefusals) {
    // With an empty account name the title falls back to the tenant id, "t1".
    connect(Json::object({{"account", ""}}));
    meta("last_upload", std::to_string(NOW - 300));
    // The rules error is written first, yet alerts must be named first. The ages also pin the
    // units: 60 s stays in seconds, 7200 s becomes 2 h, and the 3600 s used further down still
    // reads as 60 min.
    meta("error:rules", job(NOW - 7200, "bad pack"));
    meta("error:alerts", job(NOW - 60, "timeout"));
    // A well-formed error of a job that the account line doesn't report; it must appear in neither
    // the title nor the explanation.
    meta("error:update", job(NOW - 60, "never read"));
    auto check = check_account(NOW);
    EXPECT_EQ(check.status, "note");
    EXPECT_EQ(check.title, "Account: connected to t1; last upload 5 min ago; alerts, rules failing");
    EXPECT_EQ(check.why, "alerts since 60 s ago: timeout; rules since 2 h ago: bad pack");

    // Refused credentials win over a failing upload.
    meta("error:upload", job(NOW - 60, "HTTP 401"));
    // The upload error written just before stays in the log, so both conditions hold at once and
    // the title shows which one is chosen. Count and reason are carried into the explanation.
    meta("auth_failing", Json::object({{"since", NOW - 3600}, {"count", 7}, {"reason", "stale"}}).dump());
    check = check_account(NOW);
    EXPECT_EQ(check.title, "Account: connected to t1, but authentication failing since 60 min ago");
    EXPECT_EQ(check.why,
              "Quelt refused this computer's credential 7 times in a row (stale). It is not revoked: Quelt keeps "
              "retrying, local recording goes on and events wait in the local queue ( last upload 5 min ago).");
    EXPECT_EQ(check.fix, "Check this computer's date and time (it is off); if this stays, run `quelt login` again.");
    meta("auth_failing", Json::object({{"since", NOW - 3600}, {"count", 7}, {"reason", ""}}).dump());
    EXPECT_NE(check_account(NOW).why.find("(no reason given)"), std::string::npos);
}

TEST_F(SystemChecks, AccountOnADamagedLocalLogGoesOn) {
    connect();
    // Text in place of a database makes opening the log fail. The check must fall back to what the
    // device record alone tells, the same title as with no log at all.
    test_support::write_file(quelt_local::paths::db_path(), "this is not a database, just text\n");
    EXPECT_EQ(check_account(NOW).title, "Account: connected to Acme");
}

TEST_F(SystemChecks, UserRules) {
    const fs::path file = quelt_local::paths::rules_file();
    EXPECT_EQ(check_user_rules().title, "Your rules: none yet");
    EXPECT_EQ(check_user_rules().fix, "`quelt rules add \"never destroy terraform\"` adds one.");

    struct Case {
        const char* content;
        const char* title;
        // Null means that the explanation must begin with the file's path, leaving the parser's
        // words after it open; any other value is compared whole, so "" demands an empty
        // explanation.
        const char* why;
    };
    // Valid JSON without a "rules" list counts as unreadable too. In the third case "block" and
    // "ask" both count as on, giving 2 on and 1 off. In the last the kind is unknown, but the rule
    // is off, so it is counted and not reported as invalid.
    const Case cases[] = {
        {"not json", "Your rules file can't be read: none of your rules applies", nullptr},
        {R"({"other": []})", "Your rules file can't be read: none of your rules applies", nullptr},
        {R"({"rules": [{"id": "r-0000000a", "name": "a", "effect": "block", "kind": "git", "targets": ["*"]},
                       {"id": "r-0000000b", "name": "b", "effect": "ask", "kind": "files", "targets": ["**"]},
                       {"id": "r-0000000c", "name": "c", "effect": "off", "kind": "git", "targets": ["*"]}]})",
         "Your rules: 2 on, 1 off", ""},
        {R"({"rules": [{"id": "r-000000ff", "name": "x", "effect": "off", "kind": "nonsense", "targets": []}]})", "Your rules: 0 on, 1 off", ""},
    };
    for (const auto& c : cases) {
        test_support::write_file(file, c.content);
        const auto check = check_user_rules();
        EXPECT_EQ(check.title, c.title) << c.content << "\n" << check.why;
        if (c.why == nullptr) {
            // rfind with position 0 can match at the start alone, so a result of 0 means "starts
            // with" and anything else is npos.
            EXPECT_EQ(check.why.rfind(file.string(), 0), 0u) << check.why;
        } else {
            EXPECT_EQ(check.why, c.why);
        }
    }
    // The rule of the last case with "block" instead of "off": now its unknown kind matters. It is
    // skipped, counts neither as on nor as off, and is named by its id in the explanation.
    test_support::write_file(file, R"({"rules": [{"id": "r-000000ff", "name": "x", "effect": "block", "kind": "nonsense", "targets": []}]})");
    const auto skipped = check_user_rules();
    EXPECT_EQ(skipped.title, "Your rules: 0 on, 0 off; some skipped as invalid");
    EXPECT_EQ(skipped.why.rfind("r-000000ff: ", 0), 0u) << skipped.why;
}

TEST_F(SystemChecks, SecretEgressKey) {
    // Without a key file there is nothing to warn about; a key that is there but unusable is what
    // the check reports.
    EXPECT_FALSE(check_secret_egress());
    const std::string key = quelt_local::egress::key_path();
    // One byte short of the 32 that are accepted further down, so the length alone makes this key
    // unreadable.
    test_support::write_file(key, std::string(31, 'k'));
    ::chmod(key.c_str(), 0600);
    auto check = check_secret_egress();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->title, "WARNING: secret-egress check off: key unreadable");
    EXPECT_EQ(check->why.rfind(key + " can't be read", 0), 0u);
    EXPECT_NE(check->fix.find("sudo chown $USER " + key), std::string::npos);

    test_support::write_file(key, std::string(32, 'k'));
    EXPECT_FALSE(check_secret_egress());
    // The key file is good at this point. The note in the log is enough to bring the warning back,
    // so the check depends on both the file and the log.
    meta("secret_egress_key", "unreadable");
    EXPECT_TRUE(check_secret_egress());
}

TEST_F(SystemChecks, SecretEgressFixQuotesThePath) {
    const fs::path odd = folder_.path() / "my data";
    fs::create_directories(odd);
    // Overrides the fixture's QUELT_HOME until the test ends. The space in the folder's name is
    // what forces the quotes around the path in the suggested command; the plain path in the test
    // before gets none.
    test_support::ScopedEnvironment data("QUELT_HOME", odd.c_str());
    const std::string key = quelt_local::egress::key_path();
    test_support::write_file(key, "short");
    ::chmod(key.c_str(), 0600);
    auto check = check_secret_egress();
    ASSERT_TRUE(check);
    EXPECT_NE(check->fix.find("sudo chown $USER '" + key + "'"), std::string::npos) << check->fix;
}

TEST_F(SystemChecks, MalformedHookCalls) {
    EXPECT_FALSE(check_malformed_hook_calls());
    // Zero, empty and unreadable counts all stay silent. "3x" shows that the whole value has to be
    // a number: its leading 3 must not be taken as the count.
    for (const char* value : {"0", "", "three", "3x"}) {
        meta("malformed_hook_calls", value);
        EXPECT_FALSE(check_malformed_hook_calls()) << value;
    }
    meta("malformed_hook_calls", "3");
    auto check = check_malformed_hook_calls();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->title, "Hooks: 3 call(s) with input that wasn't a hook call");
}

// Of the six values, two are to be returned. The others fall out because they are not JSON, lack
// "error", have a "since" that is no number, or belong to a job that isn't reported.
TEST_F(SystemChecks, JobErrorsReadOnlyWellFormedValues) {
    store::Store st;
    st.set_meta("error:pack", job(500, "pack failed"));
    st.set_meta("error:upload", "not json");
    st.set_meta("error:alerts", R"({"since": 5})");
    // A number written as a string is accepted for "since" and comes back as 12.5.
    st.set_meta("error:heartbeat", R"({"since": "12.5", "error": "down"})");
    st.set_meta("error:rules", R"({"since": "soon", "error": "x"})");
    st.set_meta("error:update", job(1, "never"));
    const auto jobs = job_errors(st);
    // The size also proves that "update", well formed as it is, was left out.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs.at("pack").since, 500.0);
    EXPECT_EQ(jobs.at("pack").error, "pack failed");
    EXPECT_EQ(jobs.at("heartbeat").since, 12.5);
}

// Versions are compared character by character: a trailing space or a different letter case is
// already a mismatch, and a missing version is shown as "unknown".
TEST(SystemVersion, ExactComparison) {
    EXPECT_EQ(compare_versions("1.2", std::string("1.2")).title, "Quelt's parts match (quelt_local and contracts 1.2)");
    EXPECT_EQ(compare_versions("1.2", std::nullopt).title, "Quelt's parts don't match: quelt_local 1.2, contracts unknown");
    EXPECT_EQ(compare_versions("1.2", std::string("1.2 ")).status, "problem");
    EXPECT_EQ(compare_versions("1.2a", std::string("1.2A")).status, "problem");
    EXPECT_EQ(check_contracts_version().status, "ok");
}

TEST_F(SystemChecks, FailsafeWarningWindow) {
    store::Store st;
    EXPECT_FALSE(failsafe_warning(st, NOW));
    // Records an allowed action judged by the failsafe, the kind that the warning counts; the time
    // and the reason vary.
    auto failsafe = [&](double ts, const char* reason) {
        st.add_action(Json::object({{"ts", ts}, {"agent", "claude"}, {"session_key", "k"}, {"hook", "PreToolUse"},
                                    {"decision", "allow"}, {"judged_by", "failsafe"}, {"reason", reason}}));
    };
    failsafe(NOW - 86401, "too old");
    EXPECT_FALSE(failsafe_warning(st, NOW));
    // Exactly 86400 s is 24 h and still counts, while the action one second older before it did
    // not. Together they pin the edge of the window.
    failsafe(NOW - 86400, "budget exceeded");
    EXPECT_EQ(failsafe_warning(st, NOW),
              "WARNING: 1 agent action(s) in the last 24 h were allowed without being checked (failsafe: Quelt hit an "
              "error or ran out of time). Last reason: budget exceeded. `quelt doctor` checks the install.");
    // These two join the one at the edge, which makes 3; the action that is too old stays out. The
    // newest has an empty reason, so the text must say "unknown" and not reach back to "budget
    // exceeded".
    failsafe(NOW - 5, "");
    failsafe(NOW - 4, "");
    EXPECT_NE(failsafe_warning(st, NOW)->find("WARNING: 3 agent action(s)"), std::string::npos);
    EXPECT_NE(failsafe_warning(st, NOW)->find("Last reason: unknown."), std::string::npos);
}

TEST_F(SystemChecks, RunAllOrderWithFailingNotes) {
    // Creates the log with a count of zero, so the hook check runs against a real value and still
    // adds no entry to the list below.
    meta("malformed_hook_calls", "0");
    // The function that supplies extra notes throws. The run must go on without them, and no entry
    // for the failure appears in the titles.
    const auto found = run_all({}, []() -> std::vector<std::pair<std::string, std::string>> {
        throw std::runtime_error("inventory broke");
    });
    std::vector<std::string> titles;
    for (const auto& check : found) titles.push_back(check.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"No coding agents hooked up yet", "Background agent: not installed",
                                                "`quelt` isn't on your PATH", "Account: not connected (optional)"}));

    const auto with_notes = run_all({}, [] {
        return std::vector<std::pair<std::string, std::string>>{{"Inventory: one", "detail"}};
    });
    // Keeps the indexing below inside the vector. The note must stand second, right after the line
    // about agents.
    ASSERT_GE(with_notes.size(), 2u);
    EXPECT_EQ(with_notes[1].title, "Inventory: one");
    EXPECT_EQ(with_notes[1].why, "detail");
}

}  // namespace

namespace {

// All the errors carry the same code, 26, so the message decides, and its letter case doesn't
// matter. The type counts as well: a runtime_error with the very same words is not taken for a
// damaged log.
TEST(DoctorLocalLog, DamagedMeansASqliteErrorNamingADamagedFile) {
    using quelt_local::sqlite::Error;
    EXPECT_TRUE(quelt_local::cli::corrupt(Error(26, "file is not a database")));
    EXPECT_TRUE(quelt_local::cli::corrupt(Error(26, "database disk image is MALFORMED")));
    EXPECT_TRUE(quelt_local::cli::corrupt(Error(26, "File is encrypted or is not a database")));
    EXPECT_FALSE(quelt_local::cli::corrupt(Error(26, "database is locked")));
    EXPECT_FALSE(quelt_local::cli::corrupt(std::runtime_error("file is not a database")));
}

}  // namespace

namespace {

TEST(StatusWhen, FixedWidthLocalTime) {
    {
        // The variable goes back at the end of this block. tzset is called after each change
        // because the C library keeps the zone it read before; the call outside the block restores
        // it for later tests.
        test_support::ScopedEnvironment zone("TZ", "UTC");
        ::tzset();
        // The fraction is dropped and not rounded: .75 of a second must still show :20.
        EXPECT_EQ(quelt_local::cli::when(1'700'000'000.75), "11-14 22:13:20");
        // Checks the width alone: "11-14 22:13:20" has 14 characters, and time zero must fill as
        // many so that columns line up.
        EXPECT_EQ(quelt_local::cli::when(0).size(), 14u);
    }
    ::tzset();
}

}  // namespace
