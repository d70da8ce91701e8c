// Queue flushing: each kind drained in frozen batches, each batch sent again
// byte for byte until its acknowledgement is recorded. The identity lock is
// held only to choose a batch and to record its acknowledgement.
#include "quelt_local/store/store.h"
#include "quelt_local/uplink/transaction.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::uplink {

using support::Json;

namespace {

// Ids a single count query names at most.
constexpr std::size_t OWNER_COUNT_CHUNK = 500;

// Takes the part before the first slash: "t1/c7" gives "t1". Without a slash `find` returns npos
// and the whole text is the result.
std::string tenant_of(const std::string& owner) { return owner.substr(0, owner.find('/')); }

// The row ids of the groups in order; none when an entry is not a
// non-empty list of integers.
std::optional<std::vector<std::int64_t>> flat_ids(const Json& groups) {
    std::vector<std::int64_t> ids;
    for (const Json& group : groups) {
        if (!group.is_array() || group.empty()) return std::nullopt;
        for (const Json& id : group) {
            if (!id.is_number_integer()) return std::nullopt;
            ids.push_back(id.get<std::int64_t>());
        }
    }
    return ids;
}

// Whether a stored in-flight record can be sent: the fields of their kinds,
// and a payload whose list holds one record per group.
bool valid_inflight(const Json& record, std::string_view list_key) {
    if (!record.is_object()) return false;
    for (std::string_view key : {"owner", "batch", "payload"}) {
        const Json* value = support::find_member(record, key);
        if (value == nullptr || !value->is_string()) return false;
    }
    const Json* groups = support::find_member(record, "groups");
    if (groups == nullptr || !groups->is_array() || !flat_ids(*groups)) return false;
    std::optional<Json> payload = decode_body(record["payload"].get<std::string>());
    if (!payload) return false;
    const Json* list = support::find_member(*payload, list_key);
    // `flush_kind` uses one refusal index for both the groups and the payload's records, so the
    // two lists must have the same length.
    return list != nullptr && list->is_array() && list->size() == groups->size();
}

// A key not yet present starts at 0, which "rejected" relies on because `flush` does not preset
// it. The amount may be negative.
void add_count(Json& sent, const std::string& key, std::int64_t amount) {
    const Json* before = support::find_member(sent, key);
    sent[key] = (before ? before->get<std::int64_t>() : 0) + amount;
}

}  // namespace

// Returns the stored in-flight batch of this kind if the present owner may still send it;
// otherwise it unsets the record and returns none, and the caller then chooses from the pending
// rows. `flush_kind` calls it under the identity lock, since it may rewrite the record.
std::optional<Json> Uplink::frozen(store::Store& store, const UploadKind& kind) {
    const std::string key = std::string(INFLIGHT) + std::string(kind.kind);
    std::optional<std::string> stored = store.meta(key);
    if (!stored || stored->empty()) return std::nullopt;
    std::optional<Json> record = decode_body(stored);
    if (!record || !valid_inflight(*record, kind.list_key)) {
        store.set_meta(key, std::nullopt);
        return std::nullopt;
    }
    const std::string owner = (*record)["owner"].get<std::string>();
    // A batch frozen under another tenant is given up, never sent with this device's credential.
    if (owner != owner_ && tenant_of(owner) != tenant_of(owner_)) {
        store.set_meta(key, std::nullopt);
        return std::nullopt;
    }
    // Same tenant but another owner key: the batch is kept only if at least one of its rows now
    // belongs to the present owner in the outbox.
    if (owner != owner_) {
        const std::vector<std::int64_t> ids = *flat_ids((*record)["groups"]);
        std::int64_t mine = 0;
        // Queries in slices to bound the number of bound values: 1200 ids make slices of 500, 500
        // and 200, and each query binds one more value for the owner.
        for (std::size_t start = 0; start < ids.size(); start += OWNER_COUNT_CHUNK) {
            const std::size_t end = std::min(ids.size(), start + OWNER_COUNT_CHUNK);
            std::string marks;
            sqlite::Values values{owner_};
            for (std::size_t at = start; at < end; ++at) {
                marks += at == start ? "?" : ",?";
                values.emplace_back(ids[at]);
            }
            std::optional<sqlite::Row> row =
                store.read("SELECT COUNT(*) AS n FROM outbox WHERE owner=? AND id IN (" + marks + ")", values);
            mine += row ? row->integer("n").value_or(0) : 0;
        }
        if (mine == 0) {
            store.set_meta(key, std::nullopt);
            return std::nullopt;
        }
        (*record)["owner"] = owner_;
        // Only the owner changes. The batch label and the payload text stay, so the resend still
        // carries the same label and bytes.
        store.set_meta(key, wire_json(*record));
    }
    return record;
}

// Loops until the kind has no pending rows (false) or the device's identity is no longer the one
// this object was built for (true). Each round chooses a batch under the lock, sends it without
// the lock, then takes the lock again to record the result.
bool Uplink::flush_kind(store::Store& store, const UploadKind& kind, Json& sent) {
    // The lower bound keeps the batch size usable: a per_request of 0 still gives a limit of 1.
    const std::int64_t limit = std::max<std::int64_t>(1, std::min(BATCH, kind.per_request));
    const std::string inflight_key = std::string(INFLIGHT) + std::string(kind.kind);
    for (;;) {
        std::optional<Json> record;
        {
            device::IdentityLock lock;
            if (!current()) return true;
            // An earlier batch still in flight goes first; pending rows are looked at only when
            // there is none.
            record = frozen(store, kind);
            if (!record) {
                std::vector<sqlite::Row> rows = store.pending(std::string(kind.kind), limit, owner_);
                if (rows.empty()) return false;
                record = freeze(store, kind, rows, sent);
            }
        }
        // Every row of that batch was quarantined: choose again.
        if (!record) continue;

        const std::string batch = (*record)["batch"].get<std::string>();
        const std::string payload = (*record)["payload"].get<std::string>();
        const std::vector<std::int64_t> ids = *flat_ids((*record)["groups"]);
        // Record i of the payload belongs to group i of row ids. With groups [[4], [5, 6], [7]], a
        // refusal of index 1 rejects rows 5 and 6 and passes on records[1].
        const Json records = support::parse_json(payload)[std::string(kind.list_key)];
        const auto count = static_cast<std::int64_t>(records.size());

        // If this call or the reading of its reply throws, nothing below runs: no row is
        // acknowledged and the in-flight entry is not cleared here.
        net::Reply reply = send(kind.path, payload, batch, true);
        const Refusals refusals = acknowledged(kind.path, reply.body, batch, count);

        {
            device::IdentityLock lock;
            // Rejections, acknowledgement and the clearing of the in-flight entry take effect
            // together or not at all. Being declared after the lock, the transaction is destroyed
            // first, so a rollback happens while the lock is still held.
            WriteTransaction transaction(store);
            const Json& groups = (*record)["groups"];
            for (const auto& [index, reason] : refusals) {
                std::vector<std::int64_t> rows;
                for (const Json& id : groups[static_cast<std::size_t>(index)]) rows.push_back(id.get<std::int64_t>());
                store.reject_in_transaction(std::string(kind.kind), rows, records[static_cast<std::size_t>(index)],
                                            reason, false);
            }
            store.ack_in_transaction(ids, true);
            const std::string owner = (*record)["owner"].get<std::string>();
            if (!owner.empty()) store.set_meta(std::string(store::ACKED) + owner, "1");
            std::optional<Json> now_inflight = decode_body(store.meta(inflight_key));
            // The lock was free during the send, so the entry may have been replaced meanwhile; it
            // is cleared only if it still names this batch.
            if (now_inflight && support::string_member(*now_inflight, "batch") == batch) {
                store.set_meta(inflight_key, std::nullopt);
            }
            // The acknowledgement is recorded even if the identity changed during the send, but
            // the upload time is written only for the current one.
            if (current()) store.set_meta("last_upload", support::float_repr(wall_seconds()));
            transaction.commit();
        }

        if (!refusals.empty()) {
            add_count(sent, "rejected", static_cast<std::int64_t>(refusals.size()));
            // The refused records are taken off here because the full count is added below: 10
            // sent with 2 refused gives -2 + 10 = 8, and "rejected" grows by 2.
            add_count(sent, std::string(kind.kind), -static_cast<std::int64_t>(refusals.size()));
        }
        add_count(sent, std::string(kind.kind), count);
    }
}

// Tries the kinds in turn. An UplinkError in one kind is kept and the next kind still runs; the
// collected texts are thrown as one error at the end. A refused credential ends the run at once,
// and a changed identity returns the counts so far with "stale" set.
Json Uplink::flush(store::Store& store) {
    Json sent = {{"event", 0}, {"workflow", 0}, {"alert", 0}};
    std::vector<std::string> failures;
    for (const UploadKind& kind : KINDS) {
        try {
            if (flush_kind(store, kind, sent)) {
                sent["stale"] = true;
                return sent;
            }
        } catch (const AuthFailing&) {
            throw;
        } catch (const UplinkError& failure) {
            failures.emplace_back(failure.what());
        }
    }
    if (!failures.empty()) throw UplinkError(support::join(failures, "; "));
    return sent;
}

Json Uplink::flush_all() {
    store::Store store;
    try {
        Json sent = flush(store);
        store.close();
        return sent;
    } catch (...) {
        // A failure to close is swallowed here so that the error which ended the flush is the one
        // the caller sees.
        try {
            store.close();
        } catch (...) {
        }
        throw;
    }
}

}  // namespace quelt_local::uplink
