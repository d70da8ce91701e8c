// The queue by owner and by the server's answer: acknowledgements, refusals
// kept with their reason, local quarantine, adoption of other owners' rows
// with the tracking of their outcome, and dropping an owner's rows.

#include <algorithm>
#include <limits>

#include "quelt_local/store/store.h"
#include "quelt_local/store/store_internal.h"
#include "support/text.h"

namespace quelt_local::store {

using internal::placeholders;
using internal::slices;

namespace {

// Settles queued rows and remembers what became of them. Rows wait in `outbox` under an owner,
// while `adopted` keeps the ids being tracked, where a NULL outcome means still queued and a
// settled one outlives the queued row. A refusal is written to `rejected` and leaves the outbox
// row in place; acknowledging or dropping is what deletes it. Outcomes and owners are read or
// written before the rows they depend on are deleted, inside one transaction.
constexpr std::string_view QUARANTINED_PREFIX = "quarantined locally: ";

// The cut counts code points, so a multi-byte character at the limit is not split.
std::string adopted_reason(std::string_view reason) { return support::cut_code_points(reason, ADOPTED_REASON_MAX); }

}  // namespace

void Store::ack(const std::vector<std::int64_t>& ids, bool mark) {
    atomic([&] { ack_in_transaction(ids, mark); });
}

// Expects the caller to hold the transaction, as `ack` does, so that marks, outcomes and deletions
// of all slices take effect together.
void Store::ack_in_transaction(const std::vector<std::int64_t>& ids, bool mark) {
    const std::string acked(ACKED);
    for (const auto& slice : slices(ids)) {
        Values values = internal::bound(slice);
        std::string marks = placeholders(slice.size());
        if (mark) {
            // The owners have to be read before the DELETE below, because the outbox rows are
            // where they come from. The empty owner gets no mark, in step with `ever_acked`, which
            // answers false for it.
            for (const auto& row :
                 db.query("SELECT DISTINCT owner FROM outbox WHERE id IN (" + marks + ") AND owner<>''", values))
                set_meta(acked + row["owner"].as_text(), "1");
            // An acceptance fills an open outcome and replaces 'dropped', but a row already
            // 'refused' keeps its refusal and reason.
            db.execute("UPDATE adopted SET outcome='accepted', reason=NULL WHERE id IN (" + marks +
                           ") AND (outcome IS NULL OR outcome='dropped')",
                       values);
        } else {
            // Only open outcomes change here, so a reason that `reject` stored earlier for the
            // same row survives.
            db.execute("UPDATE adopted SET outcome='dropped', reason='unreadable here, quarantined' WHERE id IN (" +
                           marks + ") AND outcome IS NULL",
                       values);
        }
        db.execute("DELETE FROM outbox WHERE id IN (" + marks + ")", values);
    }
}

void Store::reject(const std::string& kind, const std::vector<std::int64_t>& rows, const Json& record,
                   const std::string& reason, bool local) {
    atomic([&] { reject_in_transaction(kind, rows, record, reason, local); });
}

void Store::reject_in_transaction(const std::string& kind, const std::vector<std::int64_t>& rows, const Json& record,
                                  const std::string& reason, bool local) {
    double time = now();
    // Written before any change, so a record without a JSON form changes nothing.
    std::string body = support::cut_code_points(internal::stored_json(record, true), REJECTED_BODY_MAX);
    // The ids become one JSON array, so rows 4 and 9 are kept as "[4, 9]" in a single column.
    std::string rows_text = internal::stored_json(Json(rows), false);
    std::string outcome = local ? "dropped" : "refused";
    // The cut is made before the prefix is added, so a local reason can be longer than
    // ADOPTED_REASON_MAX by the prefix. The `rejected` row below gets the reason uncut.
    std::string why = local ? std::string(QUARANTINED_PREFIX) + adopted_reason(reason) : adopted_reason(reason);
    for (const auto& slice : slices(rows)) {
        // Binding follows the order of the marks: outcome and reason for SET, then the ids for IN.
        Values values{outcome, why};
        for (std::int64_t id : slice) values.emplace_back(id);
        // A local quarantine settles open outcomes alone, while a server refusal also replaces
        // 'dropped'. Neither overrides 'accepted'.
        db.execute("UPDATE adopted SET outcome=?, reason=? WHERE id IN (" + placeholders(slice.size()) + ")" +
                       (local ? " AND outcome IS NULL" : " AND (outcome IS NULL OR outcome='dropped')"),
                   values);
    }
    // One row is written per call, however many ids it covers, even when `rows` is empty and the
    // loop above did nothing.
    db.execute("INSERT INTO rejected(ts, kind, rows, reason, body, local) VALUES (?,?,?,?,?,?)",
               {time, kind, rows_text, reason, body, local ? 1 : 0});
    // Trimming goes by distance from the highest id: with a highest id of 250 and a limit of 100,
    // ids up to 150 would go.
    db.execute("DELETE FROM rejected WHERE id <= (SELECT MAX(id) FROM rejected) - ?", {MAX_REJECTED});
}

std::int64_t Store::adopt(const std::string& owner, const std::optional<std::string>& also) {
    // An empty prefix would match every owner, so it is treated like an absent one.
    if (!also || also->empty()) return 0;
    // SQLite's substr counts characters, hence the length in code points. Comparing a prefix this
    // way, rather than with LIKE, keeps % and _ in an owner literal, and rows already under
    // `owner` are left out of the update and the count.
    return db.execute("UPDATE outbox SET owner=? WHERE owner<>? AND substr(owner, 1, ?)=?",
                      {owner, owner, static_cast<std::int64_t>(support::code_point_length(*also)), *also});
}

std::vector<OwnerRows> Store::owners() {
    std::vector<OwnerRows> result;
    for (const auto& row :
         db.query("SELECT owner, COUNT(*) AS n, MIN(ts) AS oldest, MAX(ts) AS newest FROM outbox GROUP BY owner"))
        result.push_back(
            {row["owner"].as_text(), row["n"].as_integer(), row["oldest"].as_real(), row["newest"].as_real()});
    return result;
}

std::int64_t Store::move_owners(const std::string& to, const std::vector<std::string>& owners) {
    if (owners.empty()) return 0;
    // Each owner once, `to` first: slice by slice, the rows change exactly as
    // they would in one statement, and each changed row is counted once.
    std::vector<std::string> distinct;
    // Were `to` in a later slice, rows moved to it by an earlier slice would match again there and
    // be counted twice.
    if (std::find(owners.begin(), owners.end(), to) != owners.end()) distinct.push_back(to);
    for (const auto& owner : owners)
        if (std::find(distinct.begin(), distinct.end(), owner) == distinct.end()) distinct.push_back(owner);
    std::int64_t moved = 0;
    atomic([&] {
        for (const auto& slice : slices(distinct)) {
            Values values{to};
            values.insert(values.end(), slice.begin(), slice.end());
            moved +=
                db.execute("UPDATE outbox SET owner=? WHERE owner IN (" + placeholders(slice.size()) + ")", values);
        }
    });
    return moved;
}

bool Store::ever_acked(const std::string& owner) {
    if (owner.empty()) return false;
    auto mark = meta(std::string(ACKED) + owner);
    // `ack` writes "1"; "legacy" is accepted as an equal mark, and other values count as not
    // acknowledged.
    return mark && (*mark == "1" || *mark == "legacy");
}

std::int64_t Store::drop_owner(const std::string& owner, const std::string& why) {
    std::int64_t removed = 0;
    atomic([&] {
        // Has to run before the DELETE, since the subquery finds the ids through the owner's
        // outbox rows.
        db.execute(
            "UPDATE adopted SET outcome='dropped', reason=? WHERE outcome IS NULL AND id IN "
            "(SELECT id FROM outbox WHERE owner=?)",
            {why, owner});
        removed = db.execute("DELETE FROM outbox WHERE owner=?", {owner});
    });
    return removed;
}

void Store::track_adopted(const std::vector<std::string>& owners) {
    if (owners.empty()) return;
    atomic([&] {
        // Ids are chosen by their present owner, so tracking under the old names has to come
        // before `adopt` or `move_owners` rewrites them. An id already tracked is ignored and
        // keeps its outcome.
        for (const auto& slice : slices(owners))
            db.execute("INSERT OR IGNORE INTO adopted(id) SELECT id FROM outbox WHERE owner IN (" +
                           placeholders(slice.size()) + ")",
                       internal::bound(slice));
    });
}

AdoptedOutcome Store::adopted_outcome() {
    AdoptedOutcome result;
    for (const auto& row :
         db.query("SELECT outcome, COUNT(*) AS n, MAX(reason) AS largest FROM adopted GROUP BY outcome")) {
        std::int64_t count = row["n"].as_integer();
        // NULL forms a group of its own, so every group adds to the total: 3 open and 2 accepted
        // rows give 5 tracked, 3 queued and 2 accepted.
        result.tracked += count;
        auto outcome = row.text("outcome");
        if (!outcome)
            result.queued = count;
        else if (*outcome == "accepted")
            result.accepted = count;
        else if (*outcome == "refused")
            result.refused = count;
        else if (*outcome == "dropped") {
            result.dropped = count;
            // This is the greatest reason in text order, not the latest one; the refusal reason
            // below is the one picked by newest id.
            result.dropped_reason = row.text("largest");
        }
    }
    auto newest = db.query_one("SELECT reason FROM adopted WHERE outcome='refused' ORDER BY id DESC LIMIT 1");
    if (newest) result.reason = newest->text("reason");
    return result;
}

// Open outcomes stay, so rows still queued go on being tracked.
std::int64_t Store::forget_adopted() { return db.execute("DELETE FROM adopted WHERE outcome IS NOT NULL"); }

namespace {

// `filter` is spliced into both statements as SQL, so it must be fixed text with anything variable
// passed through `values`. Both statements bind the same values, which keeps the count and the
// newest reason on the same set of rows.
RefusalCount refusals(sqlite::Connection& db, const std::string& filter, const Values& values) {
    RefusalCount result;
    auto count = db.query_one("SELECT COUNT(*) AS n FROM rejected WHERE " + filter, values);
    result.count = count ? count->at("n").as_integer() : 0;
    auto newest =
        db.query_one("SELECT kind, reason FROM rejected WHERE " + filter + " ORDER BY id DESC LIMIT 1", values);
    if (newest) result.newest = newest->at("kind").as_text() + ": " + newest->at("reason").as_text();
    return result;
}

}  // namespace

RefusalCount Store::rejected(std::optional<double> since) {
    // Without a start, minus infinity is bound, so one condition serves both cases.
    return refusals(db, "local=0 AND ts >= ?", {since.value_or(-std::numeric_limits<double>::infinity())});
}

RefusalCount Store::quarantined() { return refusals(db, "local=1", {}); }

}  // namespace quelt_local::store
