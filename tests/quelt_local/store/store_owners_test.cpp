// Acknowledgements, refusals, local quarantine, adoption and its tracking,
// dropping an owner's rows, and the counts of refused records.

#include <gtest/gtest.h>

#include <algorithm>

#include "store_fixture.h"

namespace {

using quelt_local::store::AdoptedOutcome;
using quelt_local::store::OwnerRows;
using quelt_local::store::RefusalCount;
using store_test::StatementTrace;
using store_test::StoreFixture;
using support::Json;

// Adds short readers for the two tables these tests follow: outbox, which holds rows waiting for
// upload, and adopted, which records what became of tracked rows. Rows enter through queue(), are
// tracked by owner, and then pass through ack, reject or drop_owner. The tests check both the
// outbox and the recorded outcome after such steps.
class StoreOwnersTest : public StoreFixture {
protected:
    std::int64_t queue(const std::string& owner, const std::string& kind = "event") {
        return db().enqueue(kind, Json::object({{"n", 1}}), std::nullopt, std::nullopt, owner);
    }
    // Gives nullopt both for a row that is not tracked and for a tracked row without an outcome
    // yet.
    std::optional<std::string> outcome(std::int64_t id) {
        auto row = db().read("SELECT outcome FROM adopted WHERE id=?", {id});
        return row ? row->text("outcome") : std::nullopt;
    }
    // Reads through the result without checking it, so the id must already be in the adopted
    // table.
    std::optional<std::string> reason(std::int64_t id) {
        return db().read("SELECT reason FROM adopted WHERE id=?", {id})->text("reason");
    }
    bool queued(std::int64_t id) { return db().read("SELECT 1 FROM outbox WHERE id=?", {id}).has_value(); }
};

// Covers a mixed list: two owned rows, one with an empty owner and the id 999, which does not
// exist and is passed over. The "legacy" marker of the second owner becomes "1", and the empty
// owner gets no marker.
TEST_F(StoreOwnersTest, AckRemovesRowsAndMarksTheirOwners) {
    auto a = queue("t/a/1");
    auto b = queue("t/b/1");
    auto none = queue("");
    auto other = queue("t/c/1");
    db().set_meta("acked_owner:t/b/1", "legacy");
    // An empty list must not be taken as "everything": all four rows stay.
    db().ack({});
    EXPECT_EQ(db().queue_depth(), 4);

    db().ack({a, b, none, 999});
    EXPECT_FALSE(queued(a));
    EXPECT_FALSE(queued(b));
    EXPECT_FALSE(queued(none));
    EXPECT_TRUE(queued(other));
    EXPECT_EQ(db().meta("acked_owner:t/a/1"), "1");
    EXPECT_EQ(db().meta("acked_owner:t/b/1"), "1");
    EXPECT_FALSE(db().meta("acked_owner:"));
    EXPECT_FALSE(db().meta("acked_owner:t/c/1"));

    // Unreadable rows leave without marking their owner.
    db().ack({other}, false);
    EXPECT_FALSE(queued(other));
    EXPECT_FALSE(db().meta("acked_owner:t/c/1"));
}

// Uses more ids than one DELETE takes, to show that the slices of one ack form a single unit.
TEST_F(StoreOwnersTest, AckBindsSlicesAndIsAllOrNothing) {
    std::vector<std::int64_t> ids;
    db().atomic([&] {
        // The first 600 rows belong to one owner and the rest to another. Ids start at 1 in the
        // fresh file, so the trigger's id 1101 is among the last hundred.
        for (int index = 0; index < 1200; ++index) ids.push_back(queue(index < 600 ? "t/a/1" : "t/b/1"));
    });
    // The third slice fails: nothing of the first two stays done.
    db().db.execute(
        "CREATE TEMP TRIGGER refuse AFTER DELETE ON outbox WHEN old.id = 1101 BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    EXPECT_THROW(db().ack(ids), quelt_local::sqlite::Error);
    EXPECT_EQ(db().queue_depth(), 1200);
    EXPECT_FALSE(db().meta("acked_owner:t/a/1"));
    EXPECT_FALSE(db().meta("acked_owner:t/b/1"));

    // The trace has to exist before reopen(), because it only sees connections opened while it
    // lives. Reopening also removes the trigger, as a TEMP trigger belongs to its connection.
    StatementTrace trace;
    reopen();
    db().ack(ids);
    EXPECT_EQ(db().queue_depth(), 0);
    EXPECT_EQ(trace.count("DELETE FROM outbox WHERE id IN"), 3);
    EXPECT_EQ(db().meta("acked_owner:t/a/1"), "1");
    EXPECT_EQ(db().meta("acked_owner:t/b/1"), "1");
}

// The refusal comes before the ack, as it does not remove the row from the outbox by itself. The
// ack then removes it without turning "refused" into "accepted".
TEST_F(StoreOwnersTest, RefusalIsKeptThenTheAckLeavesItRefused) {
    auto id = queue("t/a/1");
    db().track_adopted({"t/a/1"});
    // At 400 characters the reason passes the limit of the adopted table, which keeps 300, while
    // the rejected table keeps all of it.
    std::string full(400, 'r');
    // The keys are given out of order and one value is not ASCII, so the stored body shows that
    // keys are sorted and such characters escaped.
    Json record = Json::object({{"z", 1}, {"a", "\u00e9"}});
    db().reject("event", {id}, record, full);
    EXPECT_TRUE(queued(id));
    db().ack({id});
    EXPECT_FALSE(queued(id));
    EXPECT_EQ(outcome(id), "refused");
    EXPECT_EQ(reason(id), std::string(300, 'r'));

    auto kept = *db().read("SELECT * FROM rejected");
    EXPECT_EQ(kept.text("kind"), "event");
    EXPECT_EQ(kept.text("rows"), "[" + std::to_string(id) + "]");
    EXPECT_EQ(kept.text("reason"), full);
    EXPECT_EQ(kept.text("body"), R"({"a": "\u00e9", "z": 1})");
    EXPECT_EQ(kept.integer("local"), 0);
    EXPECT_EQ(kept.real("ts"), clock);
}

// The last argument of reject marks a local quarantine. It stores the reason with a prefix, and
// the ack with false must not replace that with its own general reason. Local entries count in
// quarantined() and not in rejected().
TEST_F(StoreOwnersTest, QuarantineKeepsItsReasonThroughTheUnreadableAck) {
    auto id = queue("");
    db().track_adopted({""});
    db().reject("workflow", {id}, Json::object({{"raw", "x"}}), "corrupt outbox row", true);
    db().ack({id}, false);
    EXPECT_EQ(outcome(id), "dropped");
    EXPECT_EQ(reason(id), "quarantined locally: corrupt outbox row");
    EXPECT_EQ(db().read("SELECT local FROM rejected")->integer("local"), 1);
    EXPECT_EQ(db().quarantined(), (RefusalCount{1, "workflow: corrupt outbox row"}));
    EXPECT_EQ(db().rejected(), (RefusalCount{0, std::nullopt}));
}

// Walks one row through each path and leaves the sixth untouched, so that the totals at the end
// include a row that is still queued.
TEST_F(StoreOwnersTest, OutcomeTransitions) {
    std::vector<std::int64_t> ids;
    for (int index = 0; index < 6; ++index) ids.push_back(queue("old/o/1"));
    db().track_adopted({"old/o/1"});
    // Dropped by the cap, then acknowledged: accepted, reason cleared.
    db().db.execute("UPDATE adopted SET outcome='dropped', reason='the upload queue was full' WHERE id=?", {ids[0]});
    db().ack({ids[0]});
    EXPECT_EQ(outcome(ids[0]), "accepted");
    EXPECT_FALSE(reason(ids[0]));
    // Dropped, then refused by the server: refused.
    db().db.execute("UPDATE adopted SET outcome='dropped', reason='x' WHERE id=?", {ids[1]});
    db().reject("event", {ids[1]}, Json::object(), "no");
    EXPECT_EQ(outcome(ids[1]), "refused");
    // Accepted stays accepted whatever comes later.
    db().ack({ids[2]});
    // Tries both kinds of refusal after the acceptance, the local one first, and neither may
    // change the outcome.
    db().reject("event", {ids[2]}, Json::object(), "late", true);
    db().reject("event", {ids[2]}, Json::object(), "late");
    EXPECT_EQ(outcome(ids[2]), "accepted");
    // A refusal is not overridden by a local quarantine.
    db().reject("event", {ids[3]}, Json::object(), "no");
    db().reject("event", {ids[3]}, Json::object(), "bad", true);
    EXPECT_EQ(outcome(ids[3]), "refused");
    // Unreadable: dropped with its reason.
    db().ack({ids[4]}, false);
    EXPECT_EQ(outcome(ids[4]), "dropped");
    EXPECT_EQ(reason(ids[4]), "unreadable here, quarantined");

    // Six tracked: one queued, two accepted (the first and third), two refused (the second and
    // fourth) and one dropped (the fifth), with the refusal and drop reasons.
    EXPECT_EQ(db().adopted_outcome(), (AdoptedOutcome{6, 1, 2, 2, "no", 1, "unreadable here, quarantined"}));
    // Only the five rows with an outcome are forgotten. The queued one stays tracked, so its later
    // outcome can still be recorded.
    EXPECT_EQ(db().forget_adopted(), 5);
    EXPECT_EQ(db().adopted_outcome(), (AdoptedOutcome{1, 1, 0, 0, std::nullopt, 0, std::nullopt}));
}

// A refusal without row ids is stored with "[]" as its rows, while tracking or moving an empty
// list of owners has no effect.
TEST_F(StoreOwnersTest, EmptyListsChangeNothingButARefusalIsStillKept) {
    auto id = queue("t/a/1");
    db().track_adopted({});
    EXPECT_EQ(db().adopted_outcome(), AdoptedOutcome{});
    EXPECT_EQ(db().move_owners("x", {}), 0);
    db().reject("alert", {}, Json::object(), "why");
    EXPECT_EQ(count("rejected"), 1);
    EXPECT_EQ(db().read("SELECT rows FROM rejected")->text("rows"), "[]");
    EXPECT_TRUE(queued(id));
}

TEST_F(StoreOwnersTest, RejectedTableKeepsTheNewestThousandWithBodiesCut) {
    // Longer than the 20000 characters kept of a body. The stored text is cut in the middle and so
    // is no longer complete JSON.
    std::string long_text(25000, 'b');
    for (int index = 0; index < 1001; ++index)
        db().reject("event", {}, index == 1000 ? Json::object({{"t", long_text}}) : Json::object(),
                    "r" + std::to_string(index));
    EXPECT_EQ(count("rejected"), 1000);
    // The 1001 reasons run from r0 to r1000, so exactly the oldest has to go.
    EXPECT_FALSE(db().read("SELECT 1 FROM rejected WHERE reason='r0'"));
    auto body = db().read("SELECT body FROM rejected ORDER BY id DESC LIMIT 1")->text("body");
    EXPECT_EQ(body->size(), 20000u);
    EXPECT_EQ(body->substr(0, 8), R"({"t": "b)");
}

TEST_F(StoreOwnersTest, RefusalCountsByTime) {
    db().reject("event", {}, Json::object(), "first");
    clock += 100;
    db().reject("alert", {}, Json::object(), "second");
    db().reject("event", {}, Json::object(), "local", true);
    EXPECT_EQ(db().rejected(), (RefusalCount{2, "alert: second"}));
    // The start time is inclusive: the second refusal was made at this very clock value and still
    // counts, while one second later nothing does.
    EXPECT_EQ(db().rejected(clock), (RefusalCount{1, "alert: second"}));
    EXPECT_EQ(db().rejected(clock + 1), (RefusalCount{0, std::nullopt}));
    EXPECT_EQ(db().quarantined(), (RefusalCount{1, "event: local"}));
}

// Only rows whose owner begins with the given prefix move, and without a prefix none do. The slash
// in "t1/" keeps "t10/c1/1" out. The current owner's row is not counted, and this path tracks
// nothing.
TEST_F(StoreOwnersTest, AdoptReownsTheTenantsEarlierLogins) {
    auto first = queue("t1/c1/1");
    auto second = queue("t1/c2/2");
    auto current = queue("t1/c2/3");
    auto signed_out = queue("");
    auto other_tenant = queue("t10/c1/1");
    EXPECT_EQ(db().adopt("t1/c2/3"), 0);
    EXPECT_EQ(db().adopt("t1/c2/3", ""), 0);
    EXPECT_EQ(db().adopt("t1/c2/3", "t1/"), 2);
    auto owner = [&](std::int64_t id) { return db().read("SELECT owner FROM outbox WHERE id=?", {id})->text("owner"); };
    EXPECT_EQ(owner(first), "t1/c2/3");
    EXPECT_EQ(owner(second), "t1/c2/3");
    EXPECT_EQ(owner(current), "t1/c2/3");
    EXPECT_EQ(owner(signed_out), "");
    EXPECT_EQ(owner(other_tenant), "t10/c1/1");
    EXPECT_EQ(count("adopted"), 0);
}

TEST_F(StoreOwnersTest, AdoptionOfOtherOwnersIsTrackedThenMoved) {
    // The clock is moved between rows so that each owner's oldest and newest times differ: 10 and
    // 20 for the empty owner.
    clock = 10;
    queue("");
    clock = 20;
    queue("");
    clock = 30;
    queue("old/c/1");
    queue("new/c/1");
    auto groups = db().owners();
    // Sorted here so that the checks do not depend on the order in which owners() returns its
    // groups.
    std::sort(groups.begin(), groups.end(), [](const auto& l, const auto& r) { return l.owner < r.owner; });
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], (OwnerRows{"", 2, 10.0, 20.0}));
    EXPECT_EQ(groups[1], (OwnerRows{"new/c/1", 1, 30.0, 30.0}));

    db().track_adopted({"", "old/c/1"});
    db().track_adopted({""});  // already tracked rows keep their state
    EXPECT_EQ(db().move_owners("new/c/1", {"", "old/c/1"}), 3);
    EXPECT_EQ(db().adopted_outcome().queued, 3);
    EXPECT_EQ(db().owners().size(), 1u);

    // Four rows go: the three moved ones and the new owner's own. Only the three were tracked, so
    // the dropped count below is 3.
    EXPECT_EQ(db().drop_owner("new/c/1", "deleted at logout before it was uploaded"), 4);
    EXPECT_EQ(db().queue_depth(), 0);
    auto outcome = db().adopted_outcome();
    EXPECT_EQ(outcome.dropped, 3);
    EXPECT_EQ(outcome.dropped_reason, "deleted at logout before it was uploaded");
    EXPECT_EQ(db().drop_owner("nobody", "x"), 0);
}

// The 700 owners with one row each plus two rows of the target make 702. A long list must give the
// same count as a short one, even with the target and a repeated owner in it.
TEST_F(StoreOwnersTest, LongOwnerListsCountEachMovedRowOnce) {
    std::vector<std::string> owners;
    db().atomic([&] {
        for (int index = 0; index < 700; ++index) {
            owners.push_back("o/" + std::to_string(index) + "/1");
            queue(owners.back());
        }
        queue("to/c/1");
        queue("to/c/1");
    });
    owners.push_back("to/c/1");  // the target late in the list, and an owner twice
    owners.push_back(owners.front());
    db().track_adopted(owners);
    EXPECT_EQ(db().adopted_outcome().tracked, 702);
    // As one statement would: the target's own rows count as changed too.
    EXPECT_EQ(db().move_owners("to/c/1", owners), 702);
    EXPECT_EQ(db().owners(), (std::vector<OwnerRows>{{"to/c/1", 702, clock, clock}}));
}

// Only the values "1" and "legacy" count as acknowledged. The empty owner never does, even when a
// marker for it exists.
TEST_F(StoreOwnersTest, EverAcked) {
    db().set_meta("acked_owner:", "1");
    EXPECT_FALSE(db().ever_acked(""));
    db().set_meta("acked_owner:a", "legacy");
    db().set_meta("acked_owner:b", "1");
    db().set_meta("acked_owner:c", "yes");
    EXPECT_TRUE(db().ever_acked("a"));
    EXPECT_TRUE(db().ever_acked("b"));
    EXPECT_FALSE(db().ever_acked("c"));
    EXPECT_FALSE(db().ever_acked("d"));
}

}  // namespace
