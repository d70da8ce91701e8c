// The server alerts job: the alerts the account holds for this computer are
// shown as desktop notices, written to the local log as action rows and
// acknowledged once shown. An alert no notifier could show stays
// unacknowledged (remembered in "alerts_unshown" with its severity), so the
// server serves it again; its row is written again only when its severity
// changed.
#include <set>
#include <string>
#include <vector>

#include "quelt_local/agent/agent.h"
#include "quelt_local/rules/rules_pack.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::agent {

namespace {

using support::Json;

constexpr std::string_view DEFAULT_SEVERITY = "medium";
constexpr std::string_view DEFAULT_TITLE = "Quelt alert";
constexpr std::string_view NOT_SHOWN = " (not shown: no desktop notifier worked)";
// Both limits count code points rather than bytes, so a cut does not split a multi-byte character.
constexpr std::size_t SUMMARY_KEEP = 500;
constexpr std::size_t REASON_KEEP = 1000;
// The members of a served alert copied unchanged into its row's detail.
constexpr std::array<std::string_view, 6> ALERT_DETAIL = {"id", "severity", "title", "finding_id", "created_at", "url"};

// The stored alerts left unshown: id -> severity; an unreadable value reads as none.
Json unshown_alerts(store::Store& store) {
    return support::parse_json_object(store.meta(std::string(ALERTS_UNSHOWN)).value_or(""));
}

// The reason reads like "high: some detail", with NOT_SHOWN appended before the cut to
// REASON_KEEP. The shown flag in detail_json records the outcome whatever the cut leaves of that
// text.
void write_alert_row(store::Store& store, const Json& alert, const std::string& severity, const std::string& title,
                     bool shown) {
    std::string reason = severity + ": " + member_text_or(alert, "detail");
    if (!shown) reason += NOT_SHOWN;
    Json served = Json::object();
    for (std::string_view key : ALERT_DETAIL) {
        const Json* value = support::find_member(alert, key);
        // A member the server left out becomes null, so the row's detail has the same keys for
        // every alert.
        served[std::string(key)] = value != nullptr ? *value : Json(nullptr);
    }
    store.add_action(Json{{"agent", "quelt"},
                          {"session_key", "cloud"},
                          {"hook", "cloud-alert"},
                          {"tool", nullptr},
                          {"summary", support::cut_code_points(title, SUMMARY_KEEP)},
                          {"category", nullptr},
                          {"resource", nullptr},
                          {"verb", nullptr},
                          {"verdict", nullptr},
                          {"mode", nullptr},
                          {"decision", "allow"},
                          {"reason", support::cut_code_points(reason, REASON_KEEP)},
                          {"judged_by", "cloud"},
                          {"detail_json", Json{{"alert", served}, {"shown", shown}}}});
}

}  // namespace

// Runs in a fixed order: fetch, prune the remembered ids, show and record each alert, store what
// stayed unshown, then acknowledge. If the fetch throws, nothing stored has been touched yet.
std::optional<Json> Agent::alerts(uplink::Uplink& up, store::Store& store) {
    const std::vector<Json> got = up.alerts();
    Json unshown = unshown_alerts(store);
    std::set<std::string, std::less<>> served;
    for (const Json& alert : got) served.insert(member_text_or(alert, "id"));
    // Ids the server no longer serves are forgotten; otherwise they would stay stored and keep
    // inflating the warning's count. erase returns the next entry, so only the kept branch
    // advances the iterator.
    for (auto entry = unshown.begin(); entry != unshown.end();) {
        if (served.contains(entry.key())) {
            ++entry;
        } else {
            entry = unshown.erase(entry);
        }
    }

    std::vector<std::string> shown;
    for (const Json& alert : got) {
        const std::string id = member_text_or(alert, "id");
        const std::string severity = member_text_or(alert, "severity", DEFAULT_SEVERITY);
        const std::string title = member_text_or(alert, "title", DEFAULT_TITLE);
        std::vector<std::string> parts;
        for (std::string_view key : {"detail", "url"})
            if (std::string part = member_text_or(alert, key); !part.empty()) parts.push_back(std::move(part));
        const std::string body = support::join(parts, " ");
        bool ok = false;
        // A notifier that throws counts as one that could not show the alert, so the remaining
        // alerts still get their turn.
        try {
            ok = show("Quelt (" + severity + "): " + title, body.empty() ? title : body);
        } catch (const std::exception&) {
            ok = false;
        }
        const Json* known = support::find_member(unshown, id);
        // The lookup must come before unshown is updated below. Example: a1 fails as "medium" and
        // gets a row; failing again as "medium" adds none; turning "high" adds one. Showing it
        // later at the remembered severity adds no row either.
        if (known == nullptr || *known != Json(severity)) write_alert_row(store, alert, severity, title, ok);
        if (ok) {
            shown.push_back(id);
            unshown.erase(id);
        } else {
            unshown[id] = severity;
        }
    }

    const std::string unshown_key(ALERTS_UNSHOWN);
    if (unshown.empty()) {
        store.set_meta(unshown_key, std::nullopt);
    } else {
        support::JsonDumpOptions sorted;
        // Sorted keys give the same stored text for the same set of alerts, whatever order they
        // were served in.
        sorted.sort_keys = true;
        store.set_meta(unshown_key, support::dump_json(unshown, sorted));
    }
    // A named pack version that differs from the local one makes the pack job due at once; a
    // missing or empty version changes nothing.
    if (up.pack_version && !up.pack_version->empty() && *up.pack_version != rules::load_pack()->version)
        next["pack"] = 0;
    if (!unshown.empty()) {
        log("WARNING: " + std::to_string(unshown.size()) +
            " Quelt alert(s) could not be shown on this desktop; left un-acked (see `quelt log`)");
    }
    // Acknowledging comes last, so a failure here leaves the unshown alerts already stored.
    up.ack(shown);
    return Json(static_cast<std::int64_t>(shown.size()));
}

}  // namespace quelt_local::agent
