// Queue generations, the same tenant's queue handed to the newest identity,
// and forgetting or flushing a link.
#include <filesystem>

#include "account_server.h"
#include "quelt_local/account/account.h"
#include "quelt_local/base/paths.h"

namespace {

using namespace quelt_local;
using account_tests::AccountServerTest;
using support::Json;

// The helpers each open a Store for one step and let it go, so what a test reads back is what the
// tested function left in the database.
class GenerationsTest : public AccountServerTest {
protected:
    // No value takes the counter away, which is how a case gets back to a database that has seen
    // no enrolment.
    void set_counter(const std::optional<std::string>& value) {
        store::Store log;
        log.set_meta("enroll_gen", value);
    }
    std::optional<std::string> counter() {
        store::Store log;
        return log.meta("enroll_gen");
    }
    // Returns the row id, so a test can follow each row even after its owner has changed.
    std::int64_t queue_under(const std::string& owner) {
        store::Store log;
        return log.enqueue("event", Json{{"event_id", owner}}, std::nullopt, std::nullopt, owner);
    }
    std::map<std::int64_t, std::string> owners_by_row() {
        store::Store log;
        std::map<std::int64_t, std::string> out;
        for (const auto& row : log.db.query("SELECT id, owner FROM outbox")) out[row["id"].as_integer()] = row["owner"].as_text();
        return out;
    }
};

TEST_F(GenerationsTest, EachEnrolmentTakesAGenerationNoneHadBefore) {
    EXPECT_EQ(account::next_generation(std::nullopt), 1);
    EXPECT_EQ(counter(), "1");

    struct Case {
        std::optional<std::string> stored;
        Json previous;
        std::int64_t expected;
    };
    // The result is one more than the higher of the counter and the previous generation: 7 and 9
    // give 10, 12 and 3 give 13. An empty counter, an absent generation and a null one count as
    // nothing, and the text "4" is read as a number.
    const std::vector<Case> cases = {
        {"7", Json{{"generation", 9}}, 10},
        {"12", Json{{"generation", 3}}, 13},
        {"7", Json{{"collector_id", "c"}}, 8},
        {"", Json{{"generation", "4"}}, 5},
        {std::nullopt, Json{{"generation", nullptr}}, 1},
    };
    for (const Case& c : cases) {
        set_counter(c.stored);
        EXPECT_EQ(account::next_generation(c.previous), c.expected) << c.previous.dump();
        EXPECT_EQ(counter(), std::to_string(c.expected));
    }

    // A word where a number belongs raises and leaves the counter alone.
    set_counter("7");
    // The counter is usable here and the previous record is not; the second half turns this
    // around. Neither may be skipped in favour of the other, as a guessed generation could be one
    // already in use.
    EXPECT_THROW(account::next_generation(Json{{"generation", "seven"}}), std::exception);
    EXPECT_EQ(counter(), "7");
    set_counter("seven");
    EXPECT_THROW(account::next_generation(std::nullopt), std::exception);
    EXPECT_EQ(counter(), "seven");
}

TEST_F(GenerationsTest, TheNewIdentityTakesItsOwnTenantsQueueOnly) {
    const std::int64_t other_collector = queue_under("t-1/c-1/1");
    const std::int64_t older_generation = queue_under("t-1/c-2/2");
    const std::int64_t already_new = queue_under("t-1/c-2/3");
    // The tenant "t-10" starts with "t-1", so comparing the beginning of the key without the slash
    // after the tenant would hand over another tenant's events.
    const std::int64_t longer_tenant = queue_under("t-10/c-1/1");
    const std::int64_t other_tenant = queue_under("t-2/c-2/3");
    const std::int64_t signed_out = queue_under("");

    const Json fresh{{"tenant_id", "t-1"}, {"collector_id", "c-2"}, {"generation", 3}};
    // No previous identity is passed, yet the rows move: the tenant in the owner key decides, not
    // who was signed in before.
    account::forget_old_queue(std::nullopt, fresh);
    EXPECT_EQ(owners_by_row(), (std::map<std::int64_t, std::string>{{other_collector, "t-1/c-2/3"},
                                                                     {older_generation, "t-1/c-2/3"},
                                                                     {already_new, "t-1/c-2/3"},
                                                                     {longer_tenant, "t-10/c-1/1"},
                                                                     {other_tenant, "t-2/c-2/3"},
                                                                     {signed_out, ""}}));

    // Without a tenant nothing moves.
    const auto before = owners_by_row();
    account::forget_old_queue(std::nullopt, Json{{"collector_id", "c-9"}, {"generation", 1}});
    EXPECT_EQ(owners_by_row(), before);
}

TEST_F(GenerationsTest, NoLocalLogIsNoQueue) {
    // The helpers above would create the database, so this test must not use them. It shows that
    // the call does not create one just to find it empty.
    ASSERT_FALSE(std::filesystem::exists(paths::db_path()));
    account::forget_old_queue(std::nullopt, Json{{"tenant_id", "t-1"}, {"collector_id", "c-2"}});
    EXPECT_FALSE(std::filesystem::exists(paths::db_path()));
}

TEST_F(GenerationsTest, ForgettingALinkLeavesANewerLoginAlone) {
    const Json old = signed_in("t-1", "c-1", "first", 1);
    // Overwrites device.json, but the secret of c-1 stays in the store, so both identities still
    // have one when the first is forgotten.
    const Json newer = signed_in("t-1", "c-2", "second", 2);
    // The record on disk belongs to a later login, so a late call for the old identity must leave
    // the file and both secrets alone.
    account::forget_link(old);
    EXPECT_EQ(device::owner_key(device::load()), "t-1/c-2/2");
    EXPECT_EQ(device::get_secret(newer), "second");
    EXPECT_EQ(device::get_secret(old), "first");  // not this call's to remove

    account::forget_link(newer);
    EXPECT_FALSE(device::load());
    EXPECT_FALSE(std::filesystem::exists(paths::device_path()));
    EXPECT_EQ(device::get_secret(newer), std::nullopt);
}

TEST_F(GenerationsTest, FlushingQuietlySendsNothingWithoutAUsableCredential) {
    Json record = signed_in("t-1", "c-1", "first");
    // Something has to be waiting, or an empty queue would explain why no request is sent.
    queue_under(device::owner_key(record));
    Json revoked = record;
    revoked["revoked"] = true;
    account::flush_quietly(revoked);
    Json no_secret = record;
    // No secret was stored under this collector, so there is nothing to sign a request with.
    no_secret["collector_id"] = "c-unknown";
    account::flush_quietly(no_secret);
    EXPECT_TRUE(requests().empty());

    // With the credential the queue goes out; a refusal is swallowed.
    answer("/v1/ingest/events", 500, Json::object());
    account::flush_quietly(record);
    // The refusal neither throws nor leads to a second attempt within the same call.
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].path, "/v1/ingest/events");
    EXPECT_TRUE(requests()[0].signature_ok);
}

}  // namespace
