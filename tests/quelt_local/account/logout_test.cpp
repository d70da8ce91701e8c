// Logout against a real HTTPS server on 127.0.0.1: what is uploaded and told,
// what stays queued and marked, and what a newer login keeps.
#include <filesystem>

#include "account_server.h"
#include "quelt_local/account/account.h"
#include "quelt_local/base/paths.h"

namespace {

using namespace quelt_local;
using account_tests::AccountServerTest;
using support::Json;
namespace fs = std::filesystem;

constexpr std::string_view LOGOUT = "/v1/device/logout";
constexpr std::string_view LEAVING_PATH_SEEN = "/v1/device/leaving";
constexpr std::string_view EVENTS = "/v1/ingest/events";
const std::string CLOSING =
    "Logged out. Quelt keeps guarding this computer locally; nothing is uploaded until `quelt login`.";

// Each helper opens the local log for one call and closes it again, so the fixture holds no handle
// while logout works on the same log. The printed lines are kept in `lines` for comparison.
class LogoutTest : public AccountServerTest {
protected:
    // The ids are the owner followed by the row number, such as "u-1/c-1/30" and "u-1/c-1/31" for
    // two rows of "u-1/c-1/3", so they differ within one call.
    void queue_under(const std::string& owner, int rows) {
        store::Store log;
        for (int row = 0; row < rows; ++row)
            log.enqueue("event", Json{{"event_id", owner + std::to_string(row)}}, std::nullopt, std::nullopt, owner);
    }
    std::optional<std::string> meta(const std::string& key) {
        store::Store log;
        return log.meta(key);
    }
    void set_meta(const std::string& key, const std::string& value) {
        store::Store log;
        log.set_meta(key, value);
    }
    bool log_out() {
        return account::logout([this](const std::string& line) { lines.push_back(line); });
    }
    std::vector<std::string> lines;
};

// The owner is tenant, collector and generation joined by slashes, so signing in with generation 3
// matches the rows queued before. Logout uploads first; when that fails it skips the logout
// request and reports it, but still clears the local login.
TEST_F(LogoutTest, FailedUploadKeepsTheRowsMarkedAndRaisesTheGeneration) {
    // A local log made while signed in marks the owner of that time "legacy": make it first.
    queue_under("u-1/c-1/3", 2);
    signed_in("u-1", "c-1", "s-1", 3);
    set_meta("last_upload", "1700000000");
    set_meta(std::string(account::ENROLL_GENERATION), "7");
    // Written only so that its removal can be seen; without the file the later check would pass by
    // itself.
    test_support::write_file(paths::pack_path(), "{}");
    answer(std::string(EVENTS), 500, Json{{"detail", "down"}});

    EXPECT_TRUE(log_out());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].rfind("Could not tell Quelt (", 0) == 0) << lines[0];
    EXPECT_EQ(lines[1], "2 event(s) stay on this laptop; they upload if you log in to this account again.");
    EXPECT_EQ(lines[2], CLOSING);
    EXPECT_TRUE(requests_to(std::string(LOGOUT)).empty());
    EXPECT_FALSE(device::load());
    EXPECT_FALSE(fs::exists(paths::pack_path()));
    // The rows left behind get a mark under their owner's key, while the time of the last upload
    // is dropped and the stored counter goes from 7 to 8.
    EXPECT_EQ(meta(std::string(store::ACKED) + "u-1/c-1/3"), "1");
    EXPECT_EQ(meta("last_upload"), std::nullopt);
    EXPECT_EQ(meta(std::string(account::ENROLL_GENERATION)), "8");
}

// Logout writes its "1" only where no mark exists; overwriting "legacy" would lose what was noted
// before. The new counter is the record's generation 3 plus one.
TEST_F(LogoutTest, AnOwnersExistingMarkIsKept) {
    queue_under("u-1/c-1/3", 1);
    signed_in("u-1", "c-1", "s-1", 3);
    set_meta(std::string(store::ACKED) + "u-1/c-1/3", "legacy");
    answer(std::string(EVENTS), 500, Json::object());
    EXPECT_TRUE(log_out());
    EXPECT_EQ(meta(std::string(store::ACKED) + "u-1/c-1/3"), "legacy");
    // No stored counter: the record's generation decides.
    EXPECT_EQ(meta(std::string(account::ENROLL_GENERATION)), "4");
}

// A team laptop sends the leaving notice first, and if it is taken that replaces the logout
// request. With 404 or 500 logout falls back to the ordinary request, so the server is still told.
// A single user's laptop goes straight to that request.
TEST_F(LogoutTest, ATeamLaptopIsLoggedOutOnlyWhenTheLeavingNoticeIsNotTaken) {
    struct Case {
        std::string tenant;
        int leaving_status;
        bool logout_sent;
    };
    for (const Case& c : {Case{"t-team", 200, false}, Case{"t-team", 404, true}, Case{"t-team", 500, true},
                          Case{"u-solo", 200, true}}) {
        SCOPED_TRACE(c.tenant + " " + std::to_string(c.leaving_status));
        {
            // The server's threads use these lists too, hence the lock. Without clearing them,
            // requests from the previous round would be counted again and unused answers would
            // carry over.
            std::lock_guard<std::mutex> guard(lock);
            received.clear();
            script.clear();
        }
        lines.clear();
        signed_in(c.tenant, "c-1", "s-1");
        answer(std::string(LEAVING_PATH_SEEN), c.leaving_status, Json::object());
        EXPECT_TRUE(log_out());
        EXPECT_EQ(requests_to(std::string(LEAVING_PATH_SEEN)).size(), c.tenant == "t-team" ? 1u : 0u);
        std::vector<account_tests::Received> sent = requests_to(std::string(LOGOUT));
        ASSERT_EQ(sent.size(), c.logout_sent ? 1u : 0u);
        if (c.logout_sent) { EXPECT_TRUE(sent[0].signature_ok); }
        // A notice that was not taken is not reported, since the logout request makes up for it.
        EXPECT_EQ(lines, std::vector<std::string>{CLOSING});
    }
}

// A revoked record no longer counts as a team computer, so no leaving notice is tried even though
// the tenant starts with "t-".
TEST_F(LogoutTest, ARevokedTeamRecordIsSentTheLogoutRequest) {
    Json record = identity("t-team", "c-1", "s-1");
    record["revoked"] = true;
    record["revoked_reason"] = "revoked";
    device::save(record);
    EXPECT_TRUE(log_out());
    EXPECT_TRUE(requests_to(std::string(LEAVING_PATH_SEEN)).empty());
    EXPECT_EQ(requests_to(std::string(LOGOUT)).size(), 1u);
}

TEST_F(LogoutTest, ANewerLoginMeanwhileIsLeftUntouched) {
    signed_in("u-1", "c-1", "s-1", 1);
    Json newer = identity("u-1", "c-2", "s-2", 2);
    // The new login is saved while the logout request is being handled, the moment between reading
    // the old record and removing it. Logout has to compare again before it removes anything.
    on_request = [&](const std::string& path) {
        if (path == LOGOUT) device::save(newer);
    };
    EXPECT_TRUE(log_out());
    EXPECT_EQ(lines, std::vector<std::string>{
                         "This computer was logged in again meanwhile; left the new login untouched."});
    ASSERT_TRUE(device::load());
    EXPECT_EQ(device::owner_key(device::load()), "u-1/c-2/2");
    // The new secret has to survive as well as the record; without it the new login could not sign
    // requests.
    EXPECT_EQ(device::get_secret(*device::load()), "s-2");
}

TEST_F(LogoutTest, AVanishedRecordCountsAsANewerLogin) {
    signed_in("u-1", "c-1", "s-1");
    // The record disappears during the request. Finding none is treated like finding a different
    // one, so the closing line is not printed.
    on_request = [](const std::string& path) {
        if (path == LOGOUT) device::remove();
    };
    EXPECT_TRUE(log_out());
    EXPECT_EQ(lines, std::vector<std::string>{
                         "This computer was logged in again meanwhile; left the new login untouched."});
}

TEST_F(LogoutTest, WithoutALocalLogNoneIsCreated) {
    signed_in("u-1", "c-1", "s-1");
    // Makes sure the later check means something: a log that existed before would hide whether
    // logout created one.
    ASSERT_FALSE(fs::exists(paths::db_path()));
    EXPECT_TRUE(log_out());
    EXPECT_EQ(lines, std::vector<std::string>{CLOSING});
    EXPECT_EQ(requests_to(std::string(LOGOUT)).size(), 1u);
    EXPECT_FALSE(fs::exists(paths::db_path()));
    EXPECT_FALSE(device::load());
}

TEST_F(LogoutTest, NoReadableSecretSaysTheServerWasNotTold) {
    Json record = identity("u-1", "c-1", "s-1");
    device::save(record);
    Json lost = record;
    // Only the secret goes; the saved record stays and still describes a login, which is the state
    // under test.
    device::delete_secret(lost);
    queue_under("u-1/c-1/1", 1);
    EXPECT_TRUE(log_out());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Could not tell Quelt (the device secret could not be read); revoke this device in the dashboard if it "
              "stays listed.");
    EXPECT_EQ(lines[1], "1 event(s) stay on this laptop; they upload if you log in to this account again.");
    // Without the secret nothing can be signed, so even the queued row is not offered for upload.
    // It stays and is counted in the message above.
    EXPECT_TRUE(requests().empty());
}

}  // namespace
