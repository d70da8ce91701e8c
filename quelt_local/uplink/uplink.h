#pragma once
// The signed client of the product's server for one enrolled device. Every
// request passes through send(): fixed headers, an optional gzip body, the
// signature under the device secret with a clock-corrected timestamp, the
// HTTPS client, and the refusal protocol of a 401 reply: a revoked device
// raises Revoked (with the server's farewell), a stale clock is repaired and
// the request sent again (three sends at most), any other refusal raises
// AuthFailing, and any other status outside 200-299 UplinkError.

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quelt_local/base/net.h"
#include "quelt_local/base/redactor.h"
#include "quelt_local/base/sqlite.h"
#include "support/json.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::uplink {

// A call that failed; whatever it was sending stays queued.
class UplinkError : public std::runtime_error {
public:
    explicit UplinkError(const std::string& message) : std::runtime_error(message) {}
};

// The server refused the device's credentials without saying it is revoked.
class AuthFailing : public UplinkError {
public:
    AuthFailing(const std::string& message, std::optional<std::string> reason)
        : UplinkError(message), reason_(std::move(reason)) {}
    const std::optional<std::string>& reason() const { return reason_; }

private:
    std::optional<std::string> reason_;
};

// The removal instructions of a revocation.
struct Farewell {
    bool remove = false;       // take the product off this computer
    bool delete_logs = false;  // delete the local logs as well
    bool operator==(const Farewell&) const = default;
};

// The server says that this device is revoked. Not an UplinkError, so no
// handler of failed calls catches it.
class Revoked : public std::runtime_error {
public:
    Revoked(const std::string& message, std::optional<Farewell> farewell)
        : std::runtime_error(message), farewell_(farewell) {}
    const std::optional<Farewell>& farewell() const { return farewell_; }

private:
    std::optional<Farewell> farewell_;
};

// How many times one request is sent again after a stale-clock refusal.
inline constexpr int STALE_RETRIES = 2;
// The largest clock offset, in seconds either way, repaired without asking anyone.
inline constexpr double MAX_CLOCK_OFFSET = 604800;

// The local clock: seconds since the epoch.
double wall_seconds();

// Seconds to add to the local clock to get the server's: one value per
// process, 0 at start, replaced by each repair, never stored.
double clock_offset();
void set_clock_offset(double seconds);

// The sending collaborators; by default the HTTPS client's.
using Post = std::function<net::Reply(std::string_view url, std::string_view body, const net::Headers& headers)>;
using Get = std::function<net::Reply(std::string_view url, const net::Headers& headers)>;

// What a refusal says: its reason word (trimmed, lower case) and the server's clock.
struct Refusal {
    std::optional<std::string> reason;
    std::optional<double> server_time;
};

// Reads a 401 reply: the reason from the X-Quelt-Auth-Reason header (when not
// empty) or the body's "reason"; the server time from X-Quelt-Server-Time,
// the body's "server_time", or else the Date header. Never fails.
Refusal refusal_of(const net::Headers& headers, std::string_view body);

// The farewell object of a refusal's body: none unless the body is an object
// whose "farewell" is an object; each flag true only for the JSON value true.
std::optional<Farewell> farewell_of(std::string_view body);

// An HTTP date (IMF-fixdate, RFC 850 or asctime form, or a numeric zone) as
// seconds since the epoch; none for anything else.
std::optional<double> http_date(std::string_view text);

// `bytes` compressed with gzip (header and trailer) at level 9.
std::string gzip(std::string_view bytes);

// The label of a signed call that is not an upload batch:
// "<kind>-<collector_id>-<nanoseconds since the epoch>".
std::string batch_label(std::string_view kind, std::string_view collector);

// The JSON that the client sends: compact, keys in their order, every
// character outside ASCII as a \u escape.
std::string wire_json(const support::Json& value);

// ---- Upload batches -----------------------------------------------------------------

// One kind of queued record and where it goes.
struct UploadKind {
    std::string_view kind;      // "alert", "workflow" or "event"
    std::string_view path;      // the endpoint
    std::int64_t per_request;   // most records per request
    std::string_view list_key;  // the list key of the batch body
};
// The kinds in the order of a flush: alerts, workflow records, events.
inline constexpr std::array<UploadKind, 3> KINDS = {{
    {"alert", "/v1/alerts", 100, "alerts"},
    {"workflow", "/v1/workflow-events", 1000, "events"},
    {"event", "/v1/ingest/events", 1000, "events"},
}};
// The upper bound of the rows one batch takes.
inline constexpr std::int64_t BATCH = 1000;
// The meta key prefix of a kind's in-flight record.
inline constexpr std::string_view INFLIGHT = "inflight:";
// The reason of a queued row that cannot be decoded.
inline constexpr std::string_view CORRUPT_REASON = "corrupt outbox row (not valid JSON); quarantined locally, not sent";

// The fields sent of each kind of record.
inline constexpr std::array<std::string_view, 19> EVENT_FIELDS = {
    "action",      "actor_id",    "attribution",   "bytes_transferred", "content_fingerprint",
    "count",       "event_id",    "event_time",    "last_event_time",   "member_request_ids",
    "members_dropped", "observed_time", "principal_id", "request_id",    "resource",
    "result",      "sensor",      "source_trust",  "tenant_id"};
inline constexpr std::array<std::string_view, 8> OPTIONAL_EVENT_FIELDS = {
    "action_summary", "decided_by", "flags", "outcome", "rule_outcome", "session_state", "session_state.tz", "turn"};
inline constexpr std::array<std::string_view, 21> WORKFLOW_FIELDS = {
    "actor",          "actor_granularity", "artifacts", "episode_id", "event_id", "evidence", "exception_ref",
    "kind",           "label",             "objective_id", "policy_id", "policy_version", "run_id", "source",
    "source_trust",   "subject",           "subject_granularity", "task_id", "tenant_id", "time", "value"};
inline constexpr std::array<std::string_view, 7> ALERT_FIELDS = {"actor_id", "alert_id", "detected_at", "kind",
                                                                 "request_id", "resource", "severity"};

using FieldSet = std::set<std::string, std::less<>>;

// The event fields that may be sent now: EVENT_FIELDS and the optional ones
// that the rule pack file's "accepts" lists (read afresh on every call; a
// missing or malformed file adds none).
FieldSet accepted_fields();

// A queued body decoded: none when it is not JSON text holding an object.
std::optional<support::Json> decode_body(const std::optional<std::string>& body);

// The members of `record` named in `fields`, in its order; a "tz" inside
// "session_state" only when `fields` holds "session_state.tz".
support::Json wire_fields(const support::Json& record, const FieldSet& fields);

// The wire form of a queued alert: a null or missing resource sent as the
// empty text, the resource cleaned by the alert rule of `redactor`, and only
// the ALERT_FIELDS kept ("detail" stays in the local log).
support::Json alert_wire_form(const support::Json& record, const redact::Redactor& redactor);

// "<collector>:<first row>-<last row>:<16 hex digits of the SHA-256 of the
// records written with sorted keys>".
std::string batch_id(std::string_view collector, const std::vector<std::int64_t>& ids, const support::Json& records);

// The refusals of an acknowledgement: index of the refused record -> reason, in list order.
using Refusals = std::vector<std::pair<std::int64_t, std::string>>;

// Checks the acknowledgement `body` of a batch of `count` records sent under
// `batch` to `path`; its refusals, or UplinkError with the reason the batch is kept.
Refusals acknowledged(std::string_view path, std::string_view body, std::string_view batch, std::int64_t count);

// True for a JSON integer (not a boolean) of zero or more.
bool is_count(const support::Json& value);

class Uplink {
public:
    // A client of the device `dev` (its record) signing with `secret`.
    // Throws support::ValueError when the record has no "ingest_url".
    Uplink(support::Json dev, std::string secret, Post post = {}, Get get = {});

    // Whether the client's owner key is not empty and the device file still names it.
    bool current() const;

    // Sends one request (POST with `body`, or GET with an empty body, signed
    // with its method and path) and returns a reply with a 2xx status.
    // Throws Revoked, AuthFailing, UplinkError, or the HTTPS client's
    // NetError and BadURL unchanged.
    net::Reply send(std::string_view path, std::string_view body, std::string_view batch, bool gz,
                    std::string_view method = "POST");

    // POSTs `payload` as wire JSON under the label of `kind`; the reply's JSON
    // object, or an empty object for an empty, non-JSON or non-object reply.
    support::Json call(std::string_view path, const support::Json& payload, std::string_view kind);

    // ---- Uploading the queue ----
    // Drains the queue kind by kind (alerts, workflow records, events) for the
    // client's owner and returns the summary {"event", "workflow", "alert"
    // counts, then "quarantined", "rejected", "stale" when set}. Raises
    // AuthFailing, Revoked, network and database errors at once; gathers other
    // UplinkErrors and raises them together after every kind was tried.
    support::Json flush(store::Store& store);
    // flush() on the data folder's own store, closed afterwards.
    support::Json flush_all();

    // ---- Device endpoints ----
    // The account's day view: a signed GET, or the POST form when the server
    // answers 404 or 405.
    support::Json today(const std::optional<std::string>& date = std::nullopt);
    // The account's alerts that carry an id; sets pack_version.
    std::vector<support::Json> alerts();
    // Acknowledges alerts by id (nothing is sent for none).
    void ack(const std::vector<std::string>& ids);
    // The signed rule pack; none when unchanged. Raises UplinkError when the
    // reply's signature does not verify.
    std::optional<support::Json> pack(std::string_view have);
    // Rule drafting and backtesting on the server.
    support::Json draft_rules(std::string_view text, const std::optional<std::string>& effect = std::nullopt);
    support::Json backtest_rules(const support::Json& rules);
    // The collector heartbeat: the program's version, then `stats`.
    support::Json heartbeat(const support::Json& stats);
    // A copy of a JSON tree with every text redacted (keys kept).
    support::Json redact_tree(const support::Json& value) const;

    const support::Json& dev() const { return dev_; }
    const std::string& base() const { return base_; }
    const redact::Redactor& redactor() const { return redactor_; }
    const std::string& owner() const { return owner_; }
    // Whether any reply of this client had a 2xx status.
    bool authenticated() const { return authenticated_; }

    // The version of the rule pack the server announced in its alerts reply.
    std::optional<std::string> pack_version;

    // The kind's in-flight record, checked and re-owned; none when there is
    // none or it was discarded (its meta entry is then deleted).
    std::optional<support::Json> frozen(store::Store& store, const UploadKind& kind);
    // Freezes queued rows into the kind's in-flight record (quarantining rows
    // that cannot be decoded); none when no row could be decoded.
    std::optional<support::Json> freeze(store::Store& store, const UploadKind& kind,
                                        const std::vector<sqlite::Row>& rows, support::Json& sent);

private:
    // Drains one kind; true when it stopped because the owner is no longer current.
    bool flush_kind(store::Store& store, const UploadKind& kind, support::Json& sent);

    support::Json dev_;
    std::string secret_;
    std::string base_;
    Post post_;
    Get get_;
    redact::Redactor redactor_;
    std::string owner_;
    bool authenticated_ = false;
};

}  // namespace quelt_local::uplink
