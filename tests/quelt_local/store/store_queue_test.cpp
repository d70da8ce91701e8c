// The upload queue: queueing under an owner, the cap and its prune, batches.

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using store_test::StoreFixture;
using support::Json;

// Rows are read back with plain SQL where a test must see what was stored, since pending() would
// filter them by kind and owner.
class StoreQueueTest : public StoreFixture {
protected:
    // Queues `count` rows directly, in one transaction, with ids 1..count.
    void fill(int count, const std::string& owner = "") {
        // Committing 50,000 inserts one by one would make the cap test slow.
        db().atomic([&] {
            for (int index = 0; index < count; ++index)
                db().db.execute("INSERT INTO outbox(ts, kind, body, owner) VALUES (?, 'event', '{}', ?)",
                                {static_cast<double>(index), owner});
        });
    }
    // SQLite keeps the highest id handed out by an AUTOINCREMENT table in sqlite_sequence and
    // gives the next row one more, so next_id(256) stores 255. The entry appears with the table's
    // first insert, so fill() has to run before this or the UPDATE changes nothing.
    void next_id(std::int64_t id) {
        db().db.execute("UPDATE sqlite_sequence SET seq=? WHERE name='outbox'", {id - 1});
    }
};

TEST_F(StoreQueueTest, EnqueueStoresTheBodyAsSortedAsciiJson) {
    Json body = Json::object();
    // The keys go in as b, a, c, so the expected text, which starts with a, shows the sorting.
    body["b"] = 1;
    body["a"] = Json::array({true, nullptr});
    body["c"] = "caf\u00e9";
    auto id = db().enqueue("event", body, "key", "deny", "t/c/1");
    auto row = *db().read("SELECT * FROM outbox WHERE id=?", {id});
    EXPECT_EQ(row.text("body"), R"({"a": [true, null], "b": 1, "c": "caf\u00e9"})");
    EXPECT_EQ(row.text("kind"), "event");
    EXPECT_EQ(row.text("session_key"), "key");
    EXPECT_EQ(row.text("decision"), "deny");
    EXPECT_EQ(row.text("owner"), "t/c/1");
    EXPECT_EQ(row.real("ts"), clock);

    // A session key or decision left out becomes NULL, not empty text.
    auto bare = *db().read("SELECT * FROM outbox WHERE id=?", {db().enqueue("alert", Json::object())});
    EXPECT_TRUE(bare["session_key"].is_null());
    EXPECT_TRUE(bare["decision"].is_null());
    EXPECT_EQ(bare.text("body"), "{}");
}

TEST_F(StoreQueueTest, OwnerIsTheGivenOneOrTheDeviceOfTheMoment) {
    // Signed out: the empty owner.
    auto signed_out = db().enqueue("event", Json::object());
    // The store is already open when the device file appears, yet the next row gets t1/c2/3. An
    // owner found earlier must not be kept for later rows.
    test_support::write_file(folder.path() / "device.json",
                             R"({"tenant_id": "t1", "collector_id": "c2", "generation": 3})");
    auto signed_in = db().enqueue("event", Json::object());
    // An empty owner that is passed in counts as given; only an omitted one falls back to the
    // device.
    auto given_empty = db().enqueue("event", Json::object(), std::nullopt, std::nullopt, "");
    auto given = db().enqueue("event", Json::object(), std::nullopt, std::nullopt, "x/y/1");
    auto owner = [&](std::int64_t id) { return db().read("SELECT owner FROM outbox WHERE id=?", {id})->text("owner"); };
    EXPECT_EQ(owner(signed_out), "");
    EXPECT_EQ(owner(signed_in), "t1/c2/3");
    EXPECT_EQ(owner(given_empty), "");
    EXPECT_EQ(owner(given), "x/y/1");
}

TEST_F(StoreQueueTest, BodyWithoutJsonFormInsertsNothing) {
    Json body = Json::object();
    // A binary value has no JSON text, so making the body fails, and the depth of 0 shows that no
    // half-made row stays behind.
    body["bad"] = Json::binary({1, 2});
    EXPECT_ANY_THROW(db().enqueue("event", body));
    EXPECT_EQ(db().queue_depth(), 0);
}

TEST_F(StoreQueueTest, CapKeepsTheNewestRowsAndCountsTheDropped) {
    // Exactly the cap: nothing is over it, and the counter key is not even created.
    fill(50000);
    EXPECT_EQ(db().prune(), 0);
    EXPECT_FALSE(db().meta("dropped"));

    // The 256th-id trigger: the next id is a multiple of 256, so queueing it
    // prunes the queue of 50,001 rows back to the cap.
    next_id(50176);
    // 50,176 is 196 times 256. The owner is passed as empty to match the rows from fill().
    EXPECT_EQ(db().enqueue("event", Json::object(), std::nullopt, std::nullopt, ""), 50176);
    EXPECT_EQ(db().queue_depth(), 50000);
    // The lowest id goes first, so one row over the cap costs row 1 and leaves row 2.
    EXPECT_FALSE(db().read("SELECT 1 FROM outbox WHERE id=1"));
    EXPECT_TRUE(db().read("SELECT 1 FROM outbox WHERE id=2"));
    EXPECT_EQ(db().meta("dropped"), "1");

    // Further prunes add to the counter.
    EXPECT_EQ(db().prune(49990), 10);
    EXPECT_EQ(db().meta("dropped"), "11");
    EXPECT_EQ(db().prune(0), 49990);
    EXPECT_EQ(db().queue_depth(), 0);
    // 1 + 10 + 49,990: the 50,000 filled rows and the one queued after them have each been counted
    // once.
    EXPECT_EQ(db().meta("dropped"), "50001");
    EXPECT_EQ(db().prune(), 0);
    EXPECT_EQ(db().prune(0), 0);
}

TEST_F(StoreQueueTest, TriggerOnASmallQueueRemovesAndWritesNothing) {
    fill(10);
    // 256 sets off the prune, but 11 rows are far below the cap, so no counter appears.
    next_id(256);
    EXPECT_EQ(db().enqueue("event", Json::object()), 256);
    EXPECT_EQ(db().queue_depth(), 11);
    EXPECT_FALSE(db().meta("dropped"));
}

TEST_F(StoreQueueTest, PruneClosesTheTrackingOfAdoptedRowsItRemoves) {
    fill(5);
    for (int id : {1, 2, 4}) db().db.execute("INSERT INTO adopted(id) VALUES (?)", {id});
    db().db.execute("UPDATE adopted SET outcome='accepted' WHERE id=2");
    // Keeping two of five rows removes 1, 2 and 3. Row 3 was never tracked and still counts in the
    // result.
    EXPECT_EQ(db().prune(2), 3);
    auto outcome = [&](int id) { return *db().read("SELECT outcome, reason FROM adopted WHERE id=?", {id}); };
    EXPECT_EQ(outcome(1).text("outcome"), "dropped");
    EXPECT_EQ(outcome(1).text("reason"), "the upload queue was full");
    // An outcome that is already settled is not replaced by the drop.
    EXPECT_EQ(outcome(2).text("outcome"), "accepted");
    EXPECT_TRUE(outcome(2)["reason"].is_null());
    // Row 4 is still queued, so its tracking stays open.
    EXPECT_TRUE(outcome(4)["outcome"].is_null());
}

TEST_F(StoreQueueTest, CounterReadsAnEmptyValueAsZero) {
    // The key exists but holds no number; adding the two dropped rows must give 2, not an error.
    db().set_meta("dropped", "");
    fill(3);
    EXPECT_EQ(db().prune(1), 2);
    EXPECT_EQ(db().meta("dropped"), "2");
}

TEST_F(StoreQueueTest, PendingReadsOneKindOfOneOwnerOldestFirst) {
    // Ids follow the order of queueing: 1 to 120 here, then 121 without an owner, 122 for another
    // owner and 123 of another kind.
    for (int index = 0; index < 120; ++index)
        db().enqueue("alert", Json::object(), std::nullopt, std::nullopt, "a/b/1");
    db().enqueue("alert", Json::object(), std::nullopt, std::nullopt, "");
    db().enqueue("alert", Json::object(), std::nullopt, std::nullopt, "a/b/2");
    db().enqueue("event", Json::object(), std::nullopt, std::nullopt, "a/b/1");

    auto batch = db().pending("alert", 100, "a/b/1");
    ASSERT_EQ(batch.size(), 100u);
    EXPECT_EQ(batch.front().integer("id"), 1);
    EXPECT_EQ(batch.back().integer("id"), 100);
    for (const auto& row : batch) EXPECT_EQ(row.text("owner"), "a/b/1");
    EXPECT_EQ(batch.front().size(), 7u);

    auto signed_out = db().pending("alert", 1000, "");
    ASSERT_EQ(signed_out.size(), 1u);
    EXPECT_EQ(signed_out[0].integer("id"), 121);
    // Leaving the owner out reads the alerts of all owners, 120 + 1 + 1, whereas the empty owner
    // above is a filter of its own that matches one row.
    EXPECT_EQ(db().pending("alert").size(), 122u);
    EXPECT_EQ(db().pending("workflow").size(), 0u);
    // Reading a batch takes nothing out of the queue.
    EXPECT_EQ(db().queue_depth(), 123);
}

}  // namespace
