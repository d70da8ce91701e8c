// whoami's lines, the one-line status and the team sign-up address.
#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/account/account.h"
#include "quelt_local/uplink/refused_credential.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local;
using support::Json;

// GoogleTest builds a new fixture for each test, so a change one test makes to the record does not
// reach the next.
class AccountStatusTest : public ::testing::Test, protected test_support::HookHome {
protected:
    // Collects what whoami writes through its callback and checks its exit code. A wrong code
    // fails the test but still returns the lines, so the later checks also report.
    std::vector<std::string> whoami_lines(int expected_code = 0) {
        std::vector<std::string> lines;
        EXPECT_EQ(account::whoami([&](const std::string& line) { lines.push_back(line); }), expected_code);
        return lines;
    }
    // Stores the refusal state in the local log, under the key the uplink code names. The store is
    // closed on return, before whoami runs.
    void refusals(const Json& state) {
        store::Store log;
        log.set_meta(std::string(uplink::AUTH_STATE), state.dump());
    }
    // Tenant, collector and generation together form the owner "u-1/c-1/1" that the refusal cases
    // use.
    Json record_{{"tenant_id", "u-1"}, {"collector_id", "c-1"}, {"generation", 1}, {"host", "box"},
                 {"ingest_url", "https://q.example"}, {"secret_store", "keychain"}};
};

// A status line needs both enough refusals and enough time: 5 over 2000 seconds show, while 4 over
// 7200 seconds and 10 over 1200 seconds do not. A state owned by another generation, "u-1/c-1/0",
// is ignored, but one that names no owner still counts.
TEST_F(AccountStatusTest, WhoamiShowsTheRefusedCredentialOnlyOnceItIsWorthReporting) {
    // With an empty account name the first line falls back to the tenant id, "u-1".
    record_["account"] = "";
    device::save(record_);
    const double now = store::wall_clock();
    struct Case {
        Json state;
        std::string status;  // "" for no status line
    };
    const std::string head = "Status:    authentication failing (";
    const std::string tail = "); not revoked: Quelt keeps retrying and recording goes on.";
    const Case cases[] = {
        {Json{{"since", now - 2000}, {"count", 5}, {"owner", "u-1/c-1/1"}, {"reason", "stale"}},
         head + "5 refusals in a row, stale" + tail + " Check this computer clock."},
        {Json{{"since", now - 2000}, {"count", 7}, {"reason", nullptr}}, head + "7 refusals in a row, no reason given" + tail},
        {Json{{"since", now - 7200}, {"count", 4}, {"reason", "stale"}}, ""},
        {Json{{"since", now - 1200}, {"count", 10}, {"reason", "stale"}}, ""},
        {Json{{"since", now - 2000}, {"count", 5}, {"owner", "u-1/c-1/0"}, {"reason", "x"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.dump());
        refusals(c.state);
        std::vector<std::string> lines = whoami_lines();
        // Stops the test here if lines are missing, because the indexes below would run past the
        // end.
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[0], "Account:   u-1");
        EXPECT_EQ(lines[4], "Secret:    macOS Keychain");
        // Five lines are the plain report and a sixth is the status, so a report without one
        // compares as empty text.
        EXPECT_EQ(lines.size() == 6 ? lines[5] : std::string(), c.status);
    }
}

// Asking who is signed in must not leave a database behind, so this test never stores a refusal
// state. The revocation comes from the device record itself and is therefore reported without a
// log.
TEST_F(AccountStatusTest, WhoamiWithoutALocalLogCreatesNone) {
    device::save(record_);
    std::vector<std::string> lines = whoami_lines();
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_FALSE(std::filesystem::exists(paths::db_path()));
    record_["revoked"] = true;
    record_["revoked_reason"] = "revoked";
    device::save(record_);
    EXPECT_EQ(whoami_lines().back(), "Status:    REVOKED by Quelt. Run `quelt login` again.");
}

// The cases overlap on purpose to pin the order: a missing or empty record first, then revocation,
// then the connected text. Only the reason "revoked" reads as disconnected; no reason or
// "repeated-401" reads as paused. A missing host becomes "this computer" and an empty account
// becomes the tenant.
TEST(AccountDescribe, FirstMatchWins) {
    const Json base{{"tenant_id", "u-1"}, {"collector_id", "c"}};
    // Lays the extra members over a copy of the base, so no case sees another's members.
    auto with = [&](const Json& extra) {
        Json record = base;
        record.update(extra);
        return record;
    };
    const std::pair<std::optional<Json>, std::string> cases[] = {
        {std::nullopt, "not logged in (events queue locally)"},
        {Json::object(), "not logged in (events queue locally)"},
        {with({{"revoked", true}}), "uploads paused (Quelt refused the credential; re-checked every 15 minutes)"},
        {with({{"revoked", true}, {"revoked_reason", "repeated-401"}}),
         "uploads paused (Quelt refused the credential; re-checked every 15 minutes)"},
        {with({{"revoked", true}, {"revoked_reason", "revoked"}}),
         "disconnected by Quelt (revoked); run `quelt login` to connect again"},
        {with({{"account", "a@b"}, {"host", "box"}}), "connected to a@b as box"},
        {with({{"account", ""}}), "connected to tenant u-1 as this computer"},
    };
    for (const auto& [record, expected] : cases) EXPECT_EQ(account::describe(record), expected);
}

TEST(AccountTeamUrl, FromTheTeamsAddressOrTheDashboard) {
    const std::pair<Json, std::string> cases[] = {
        {Json{{"teams_url", "https://t.example/x//"}}, "https://t.example/x/signup"},
        {Json{{"teams_url", ""}, {"dashboard_url", "https://d.example/"}}, ""},
        {Json{{"teams_url", "///"}}, ""},
        {Json{{"dashboard_url", "https://d.example/app/?tenant=1"}}, "https://d.example/app/teams/signup"},
        {Json{{"dashboard_url", "https://d.example/app//"}}, "https://d.example/app/teams/signup"},
        {Json{{"dashboard_url", "?x=1"}}, ""},
        {Json::object(), ""},
    };
    for (const auto& [record, expected] : cases) EXPECT_EQ(account::team_url(record), expected) << record.dump();
    EXPECT_EQ(account::team_url(std::nullopt), "");
}

// Both calls fail with 1 but for different reasons: first no device record exists, then a record
// whose empty teams address rules out the dashboard.
TEST(AccountTeam, NoAddressSaysWhy) {
    test_support::HookHome home;
    std::vector<std::string> lines;
    account::Out out = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_EQ(account::team(out, false), 1);
    device::save(Json{{"tenant_id", "u"}, {"collector_id", "c"}, {"teams_url", ""}, {"dashboard_url", "https://d/"}});
    EXPECT_EQ(account::team(out, false), 1);
    // The lines of both calls are compared together, which also proves that each call wrote
    // exactly one.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Not connected. Run `quelt login` first; then `quelt team` opens your Quelt server's team "
                         "sign-up.",
                         "Your Quelt server does not offer teams."}));
}

}  // namespace
