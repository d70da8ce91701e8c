// The upload job, which drains the upload queue through the upload client,
// and the upload health the heartbeat reports: records the queue cap dropped,
// records the server refused, and the last upload error with its HTTP status.
#include <string>

#include "quelt_local/account/earlier.h"
#include "quelt_local/agent/agent.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::agent {

namespace {

using support::Json;

// Most characters of the stored upload error's detail that the health reports.
constexpr std::size_t HEALTH_DETAIL_KEEP = 300;
// The upload client's non-success errors read "<call> returned <status>: ...".
constexpr std::string_view STATUS_MARK = "returned ";

// The first three-digit status that follows "returned " in `detail`; none when there is none.
std::optional<std::int64_t> status_in(std::string_view detail) {
    for (std::size_t at = detail.find(STATUS_MARK); at != std::string_view::npos;
         at = detail.find(STATUS_MARK, at + 1)) {
        const std::size_t digits = at + STATUS_MARK.size();
        if (digits + 3 > detail.size()) break;
        const std::string_view three = detail.substr(digits, 3);
        if (three.find_first_not_of("0123456789") == std::string_view::npos) return support::python_int(three);
    }
    return std::nullopt;
}

// Whether the flush summary reports anything: a non-zero count or a true flag.
bool reports_something(const Json& summary) {
    for (const auto& member : summary.items())
        if (support::is_truthy(member.value())) return true;
    return false;
}

std::int64_t count_member(const Json& summary, std::string_view key) {
    const Json* value = support::find_member(summary, key);
    return value != nullptr && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

}  // namespace

std::optional<Json> Agent::upload(uplink::Uplink& up, store::Store& store) {
    const std::string error_key(UPLOAD_ERROR);
    if (account::earlier::waiting(store) == 0) {
        store.set_meta(error_key, std::nullopt);
        return Json::object();
    }
    Json summary = up.flush(store);
    store.set_meta(error_key, std::nullopt);
    if (reports_something(summary)) log("uploaded " + support::python_repr(summary));
    if (std::int64_t quarantined = count_member(summary, "quarantined")) {
        const store::RefusalCount all = store.quarantined();
        log("WARNING: " + std::to_string(quarantined) +
            " queued record(s) could not be read on this laptop and were quarantined, never sent (kept in local.db "
            "'rejected', " +
            std::to_string(all.count) + " in all); last: " + all.newest.value_or("None"));
    }
    if (std::int64_t rejected = count_member(summary, "rejected")) {
        const store::RefusalCount all = store.rejected();
        log("WARNING: Quelt refused " + std::to_string(rejected) + " record(s) (kept in local.db 'rejected', " +
            std::to_string(all.count) + " in all); last reason: " + all.newest.value_or("None"));
    }
    return summary;
}

Json upload_health(store::Store& store) {
    const std::string dropped = store.meta("dropped").value_or("");
    // The store writes the count itself; a text that is not a number counts as none dropped.
    const std::int64_t queue_dropped = dropped.empty() ? 0 : support::python_int(dropped).value_or(0);
    Json health = {{"queue_dropped", queue_dropped}, {"rejected", store.rejected().count}, {"upload_error", nullptr}};

    Json stored;
    try {
        stored = support::parse_json(store.meta(std::string(UPLOAD_ERROR)).value_or("null"));
    } catch (const support::JsonError&) {
        return health;
    }
    if (!stored.is_object()) return health;
    const std::string detail = support::cut_code_points(member_text(stored, "detail"), HEALTH_DETAIL_KEEP);
    const std::optional<std::int64_t> status = status_in(detail);
    const Json* at = support::find_member(stored, "at");
    std::optional<std::string> when;
    if (at != nullptr && support::is_truthy(*at)) when = iso(member_text(stored, "at"));
    health["upload_error"] = Json{{"status", status ? Json(*status) : Json(nullptr)},
                                  {"detail", detail},
                                  {"at", when ? Json(*when) : Json(nullptr)}};
    return health;
}

}  // namespace quelt_local::agent
