// The upload queue: wire records waiting in the outbox under their owner,
// capped at MAX_QUEUE rows with the oldest dropped first.

#include "quelt_local/store/store.h"
#include "quelt_local/store/store_internal.h"
#include "quelt_local/wire/device.h"

namespace quelt_local::store {

// Adds records at the new end of the outbox and, when it grows past its cap, removes them from the
// old end. `enqueue` prunes only when the new id is a multiple of PRUNE_EVERY, so the queue can
// stand above the cap between runs. A missing owner is replaced by the device's current one, while
// an empty owner is stored as given. `pending` reads oldest first, and `prune` adds what it
// removes to a running total in the meta entry "dropped".
std::int64_t Store::enqueue(const std::string& kind, const Json& body, const std::optional<std::string>& session_key,
                            const std::optional<std::string>& decision, const std::optional<std::string>& owner) {
    // The body is written first: a value that has no JSON form fails here,
    // before anything is inserted.
    std::string text = internal::stored_json(body, true);
    std::string queued_owner = owner ? *owner : device::current_owner();
    db.execute("INSERT INTO outbox(ts, kind, session_key, decision, body, owner) VALUES (?,?,?,?,?,?)",
               {now(), kind, session_key, decision, text, queued_owner});
    std::int64_t id = db.last_insert_rowid();
    if (id % PRUNE_EVERY == 0) prune();
    return id;
}

std::int64_t Store::prune(std::optional<std::int64_t> cap) {
    std::int64_t limit = cap.value_or(MAX_QUEUE);
    auto count = db.query_one("SELECT COUNT(*) AS n FROM outbox");
    if (!count || count->at("n").as_integer() <= limit) return 0;
    // Skipping the newest `limit` rows lands on the newest row to remove: with ids 1 to 10 and a
    // limit of 7, the cut is 3 and ids 1 to 3 go.
    auto cut_row = db.query_one("SELECT id FROM outbox ORDER BY id DESC LIMIT 1 OFFSET ?", {limit});
    if (!cut_row) return 0;
    std::int64_t cut = cut_row->at("id").as_integer();
    std::int64_t removed = 0;
    atomic([&] {
        // Settled in the same transaction as the deletion, so a tracked row does not go on
        // counting as queued once it is gone.
        db.execute(
            "UPDATE adopted SET outcome='dropped', reason='the upload queue was full' "
            "WHERE id <= ? AND outcome IS NULL",
            {cut});
        removed = db.execute("DELETE FROM outbox WHERE id <= ?", {cut});
        std::optional<std::string> stored = meta("dropped");
        // An absent or empty total starts at 0; a stored "5" with 3 rows removed becomes "8". Text
        // that is no integer throws inside the transaction.
        std::int64_t dropped = stored && !stored->empty() ? *internal::strict_integer(Value(*stored), "dropped") : 0;
        set_meta("dropped", std::to_string(dropped + removed));
    });
    return removed;
}

std::vector<Row> Store::pending(const std::string& kind, std::int64_t limit, const std::optional<std::string>& owner) {
    // Without an owner, rows of all owners are returned; an empty owner still filters, for rows
    // whose owner is empty.
    if (!owner) return db.query("SELECT * FROM outbox WHERE kind=? ORDER BY id LIMIT ?", {kind, limit});
    return db.query("SELECT * FROM outbox WHERE owner=? AND kind=? ORDER BY id LIMIT ?", {*owner, kind, limit});
}

std::int64_t Store::queue_depth() {
    auto row = db.query_one("SELECT COUNT(*) AS n FROM outbox");
    return row ? row->at("n").as_integer() : 0;
}

}  // namespace quelt_local::store
