// Upload batches: the oldest queued rows of one kind frozen into one request
// body (only the fields the server takes, secrets redacted, the account's
// tenant stamped, a stable batch id) kept as the kind's in-flight record until
// the server acknowledges it; and the check of an acknowledgement.
#include <algorithm>
#include <iterator>

#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/uplink/transaction.h"
#include "quelt_local/uplink/uplink.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::uplink {

using support::Json;

namespace {

template <std::size_t N>
FieldSet field_set(const std::array<std::string_view, N>& names) {
    return FieldSet(names.begin(), names.end());
}

// Sorted keys and compact separators give equal records equal text, which the digest in batch_id
// depends on.
std::string sorted_json(const Json& value) {
    support::JsonDumpOptions options;
    options.separators = support::JsonSeparators::compact;
    options.sort_keys = true;
    return support::dump_json(value, options);
}

std::string printed(const Json& value, std::size_t characters) {
    return support::cut_code_points(support::python_repr(value), characters);
}

}  // namespace

// Starts from the fixed event fields and adds optional ones the rule pack lists. Every failure on
// the way returns the fixed set, so an unreadable pack narrows the upload but does not stop it.
FieldSet accepted_fields() {
    FieldSet fields = field_set(EVENT_FIELDS);
    // Read as the rule pack is read: only a regular file, without blocking, and
    // no larger than PACK_READ_LIMIT; anything else accepts no optional field.
    std::optional<support::BoundedRead> read = support::read_regular_file(paths::pack_file(), paths::PACK_READ_LIMIT);
    if (!read || read->over) return fields;
    const std::string& text = read->bytes;
    if (!support::is_valid_utf8(text)) return fields;
    Json pack;
    try {
        pack = support::parse_json(text);
    } catch (const std::exception&) {
        return fields;
    }
    const Json* accepts = support::find_member(pack, "accepts");
    if (accepts == nullptr || !accepts->is_array()) return fields;
    for (const Json& name : *accepts) {
        if (!name.is_string()) continue;
        const std::string& text_name = name.get_ref<const std::string&>();
        // The pack can only switch on names this build already knows; an unknown name is ignored,
        // so the pack cannot make other record members leave the machine.
        if (std::find(OPTIONAL_EVENT_FIELDS.begin(), OPTIONAL_EVENT_FIELDS.end(), text_name) !=
            OPTIONAL_EVENT_FIELDS.end()) {
            fields.insert(text_name);
        }
    }
    return fields;
}

// None covers a null body, ill-formed UTF-8, broken JSON and valid JSON that is no object, such as
// [1]. freeze treats all of these as corrupt rows.
std::optional<Json> decode_body(const std::optional<std::string>& body) {
    if (!body || !support::is_valid_utf8(*body)) return std::nullopt;
    try {
        Json value = support::parse_json(*body);
        if (value.is_object()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Copies by allow-list at the top level only: a kept member goes out with its whole nested value,
// apart from the time zone handled below.
Json wire_fields(const Json& record, const FieldSet& fields) {
    Json copy = Json::object();
    if (!record.is_object()) return copy;
    for (auto member = record.begin(); member != record.end(); ++member) {
        if (fields.contains(member.key())) copy[member.key()] = member.value();
    }
    auto state = copy.find("session_state");
    // The dotted name in the field set stands for a nested member. Without it "tz" is taken out,
    // and a session_state that held nothing else is dropped rather than sent as an empty object.
    if (state != copy.end() && state->is_object() && state->contains("tz") && !fields.contains("session_state.tz")) {
        state->erase("tz");
        if (state->empty()) copy.erase("session_state");
    }
    return copy;
}

Json alert_wire_form(const Json& record, const redact::Redactor& redactor) {
    Json copy = record;
    const Json* resource = support::find_member(copy, "resource");
    // A missing, null or otherwise falsy resource becomes the empty text, so the member is there
    // before redaction and filtering. The record must be an object, which decode_body ensures for
    // freeze.
    copy["resource"] = resource != nullptr && support::is_truthy(*resource) ? *resource : Json("");
    return wire_fields(redactor.alert(copy), field_set(ALERT_FIELDS));
}

// For collector "c1" and ids 5, 6, 9 the result is "c1:5-9:" and 16 hex digits. The range alone
// does not show the gap at 7 and 8; the digest over the records tells apart batches that share
// their end ids but differ in content.
std::string batch_id(std::string_view collector, const std::vector<std::int64_t>& ids, const Json& records) {
    const std::string first = ids.empty() ? std::string() : std::to_string(ids.front());
    const std::string last = ids.empty() ? std::string() : std::to_string(ids.back());
    return std::string(collector) + ":" + first + "-" + last + ":" + support::sha256_hex(sorted_json(records)).substr(0, 16);
}

// Accepts non-negative integers only: -1, 3.0, true and "3" all fail.
bool is_count(const Json& value) {
    if (value.is_number_unsigned()) return true;
    return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

// Returns the refused records as pairs of position and reason, and only when the reply accounts
// for the whole batch. Any doubt throws UplinkError, so a caller must not drop rows unless this
// returns normally.
Refusals acknowledged(std::string_view path, std::string_view body, std::string_view batch, std::int64_t count) {
    const std::string head(path);
    Json reply;
    try {
        // Thrown inside the try so that an empty or ill-formed body ends in the same "not JSON"
        // error as a parse failure.
        if (body.empty() || !support::is_valid_utf8(body)) throw support::JsonError("no JSON");
        reply = support::parse_json(body);
    } catch (const std::exception&) {
        throw UplinkError(head + ": the reply is not JSON; kept the batch");
    }
    if (!reply.is_object()) throw UplinkError(head + ": the reply is not an object; kept the batch");
    const Json* given_batch = support::find_member(reply, "batch_id");
    const Json batch_value = given_batch ? *given_batch : Json(nullptr);
    if (!(batch_value.is_string() && batch_value.get_ref<const std::string&>() == batch)) {
        throw UplinkError(head + ": the reply is for batch " + support::python_repr(batch_value) +
                          ", not ours; kept the batch");
    }
    auto member = [&](std::string_view key) {
        const Json* value = support::find_member(reply, key);
        return value ? *value : Json(nullptr);
    };
    const Json received = member("received");
    const Json accepted = member("accepted");
    const Json rejected = member("rejected");
    Json duplicates = member("duplicates");
    // Only the alerts path may leave "duplicates" out, which then counts as 0. An explicit null
    // still fails the check below, as does a missing member on other paths.
    if (!reply.contains("duplicates") && path == "/v1/alerts") duplicates = 0;
    if (!is_count(received) || !is_count(accepted) || !is_count(duplicates) || !rejected.is_array()) {
        throw UplinkError(head + ": incomplete acknowledgement " + printed(reply, 200) + "; kept the batch");
    }
    // Both integer forms are compared as long double, so an unsigned value above the int64 range
    // stays large instead of turning negative in a cast.
    const auto as_number = [](const Json& value) {
        return value.is_number_unsigned() ? static_cast<long double>(value.get<std::uint64_t>())
                                          : static_cast<long double>(value.get<std::int64_t>());
    };
    if (as_number(received) != static_cast<long double>(count)) {
        throw UplinkError(head + ": Quelt read " + support::dump_json(received) + " of " + std::to_string(count) +
                          " records; kept the batch");
    }
    Refusals refusals;
    for (const Json& entry : rejected) {
        const Json index = entry.is_object() && entry.contains("index") ? entry["index"] : Json(nullptr);
        bool taken = false;
        // The bound is tested before the cast to int64, so the cast cannot overflow. With a count
        // of 10, positions 0 to 9 are valid.
        if (is_count(index) && as_number(index) < static_cast<long double>(count)) {
            const auto at = static_cast<std::int64_t>(as_number(index));
            taken = std::any_of(refusals.begin(), refusals.end(), [&](const auto& pair) { return pair.first == at; });
            if (!taken) {
                std::string reason = "rejected";
                // The first truthy one of "reason" and "detail" wins; with neither, the text stays
                // "rejected".
                for (std::string_view key : {"reason", "detail"}) {
                    const Json* value = support::find_member(entry, key);
                    if (value != nullptr && support::is_truthy(*value)) {
                        reason = support::python_str(*value);
                        break;
                    }
                }
                refusals.emplace_back(at, support::cut_code_points(reason, 1000));
                continue;
            }
        }
        // Reached for an entry without a usable index, for a position outside the batch and for
        // one listed twice. A repeat would otherwise inflate the sum below.
        throw UplinkError(head + ": malformed rejection " + printed(entry, 200) + "; kept the batch");
    }
    // Each record must end in exactly one group: for 10 sent, 7 accepted, 2 duplicates and 1
    // refusal pass, while 7, 2 and 0 throw.
    const long double sum = as_number(accepted) + as_number(duplicates) + static_cast<long double>(refusals.size());
    if (sum != static_cast<long double>(count)) {
        throw UplinkError(head + ": " + support::dump_json(accepted) + " accepted + " + support::dump_json(duplicates) +
                          " duplicates + " + std::to_string(refusals.size()) + " rejected is not " +
                          std::to_string(count) + "; kept the batch");
    }
    return refusals;
}

// Builds the request first and touches the store only at the end. Good rows stay queued here; rows
// that do not decode are set aside. Returns none when no row is usable.
std::optional<Json> Uplink::freeze(store::Store& store, const UploadKind& kind, const std::vector<sqlite::Row>& rows,
                                   Json& sent) {
    const Json* tenant = support::find_member(dev_, "tenant_id");
    if (tenant == nullptr) throw support::ValueError("the device record has no tenant_id");

    std::vector<std::int64_t> ids;
    std::vector<std::pair<std::int64_t, std::string>> corrupt;
    Json records = Json::array();
    std::optional<FieldSet> fields;
    for (const sqlite::Row& row : rows) {
        const std::int64_t id = row.integer("id").value_or(0);
        const std::optional<std::string> body = row.text("body");
        std::optional<Json> event = decode_body(body);
        if (!event) {
            corrupt.emplace_back(id, body.value_or(""));
            continue;
        }
        Json record;
        if (kind.kind == "event") {
            // Loaded at the first event and reused, so all events of one batch are filtered by the
            // same set even if the pack file changes meanwhile.
            if (!fields) fields = accepted_fields();
            record = wire_fields(redactor_.event(*event), *fields);
            // Stamped after filtering, so the device's tenant replaces any tenant_id the record
            // carried.
            record["tenant_id"] = *tenant;
        } else if (kind.kind == "workflow") {
            record = wire_fields(redactor_.workflow(*event), field_set(WORKFLOW_FIELDS));
            record["tenant_id"] = *tenant;
        } else {
            record = alert_wire_form(*event, redactor_);
        }
        // ids and records grow together, so position i in one matches position i in the other.
        // Corrupt rows enter neither, which keeps the positions in line.
        ids.push_back(id);
        records.push_back(std::move(record));
    }

    std::optional<Json> inflight;
    if (!ids.empty()) {
        const std::string id = batch_id(support::string_member(dev_, "collector_id"), ids, records);
        Json body = Json::object();
        body["batch_id"] = id;
        body[std::string(kind.list_key)] = records;
        Json groups = Json::array();
        // One group per record, in record order: ids 5, 6, 9 become [[5],[6],[9]].
        for (std::int64_t row : ids) groups.push_back(Json::array({row}));
        // The payload is stored as finished text, so changed redaction rules or accepted fields do
        // not alter a batch that already has its id.
        inflight = Json::object();
        (*inflight)["owner"] = owner_;
        (*inflight)["batch"] = id;
        (*inflight)["groups"] = groups;
        (*inflight)["payload"] = wire_json(body);
    }

    // One transaction covers setting corrupt rows aside, acknowledging them and writing the
    // in-flight record, so they are committed together.
    WriteTransaction transaction(store);
    std::vector<std::int64_t> corrupt_ids;
    for (const auto& [id, body] : corrupt) {
        // The body did not decode, so it is redacted as plain text rather than field by field, and
        // cut to 4000 code points.
        Json kept = {{"body", redactor_.text(support::cut_code_points(body, 4000))}};
        store.reject_in_transaction(std::string(kind.kind), {id}, kept, std::string(CORRUPT_REASON), true);
        corrupt_ids.push_back(id);
    }
    if (!corrupt_ids.empty()) store.ack_in_transaction(corrupt_ids, false);
    if (inflight) store.set_meta(std::string(INFLIGHT) + std::string(kind.kind), wire_json(*inflight));
    transaction.commit();

    // Counted after the commit, so a failed write adds nothing; the number is added to what
    // earlier batches left in sent.
    if (!corrupt.empty()) {
        const Json* before = support::find_member(sent, "quarantined");
        sent["quarantined"] = (before ? before->get<std::int64_t>() : 0) + static_cast<std::int64_t>(corrupt.size());
    }
    return inflight;
}

}  // namespace quelt_local::uplink
