// Alert records: a decoy touched, a risky action a scripted run was let
// through, risky or changed agent settings of a project.
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/summary/sentence.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {

namespace {

// The fields every alert begins with, in their order.
support::Json alert_head(const std::string& alert_id, std::string_view kind, const std::string& aid,
                         const std::optional<std::string>& resource, const contracts::DateTime& detected) {
    support::Json record = support::Json::object();
    record["alert_id"] = alert_id;
    record["kind"] = kind;
    // Only a touched decoy is critical. Every other kind passed in, the scripted action and both
    // settings kinds, comes out as a warning.
    record["severity"] = kind == "local_bait" ? "critical" : "warning";
    record["actor_id"] = aid;
    // A missing resource and an empty one both become JSON null, so a record never carries an
    // empty text here.
    record["resource"] = resource && !resource->empty() ? support::Json(*resource) : support::Json(nullptr);
    record["detected_at"] = events::iso(detected);
    return record;
}

// Unlike finding_name, this passes an empty request id on as an empty text. Only a missing one
// becomes null.
support::Json request_id_of(const HookCall& call) {
    return call.request_id ? support::Json(*call.request_id) : support::Json(nullptr);
}

// The call's request id, else the text of a row id, naming the finding.
std::string finding_name(const HookCall& call, std::optional<std::int64_t> row) {
    // An empty request id counts as missing here, so the row id takes over: row 42 gives "42".
    // With neither, the name is empty and the alert id rests on its other parts alone.
    if (call.request_id && !call.request_id->empty()) return *call.request_id;
    return row ? std::to_string(*row) : "";
}

}  // namespace

// The resource is part of the id, so two decoys touched by one call get ids built from different
// parts, though they share the finding name.
support::Json bait_alert(const HookCall& call, const std::string& aid, const std::string& resource,
                         std::optional<std::int64_t> first_row, const contracts::DateTime& detected) {
    support::Json record = alert_head(events::event_id({aid, "bait", finding_name(call, first_row), resource}),
                                      "local_bait", aid, resource, detected);
    record["request_id"] = request_id_of(call);
    return record;
}

support::Json scripted_alert(const HookCall& call, const std::string& aid, const ScriptedAction& action,
                             const contracts::DateTime& detected) {
    // The id is built from action.resource, while the record shows action.uploaded. Keep the two
    // apart: the form sent can differ from the resource that names the finding.
    support::Json record =
        alert_head(events::event_id({aid, "scripted", finding_name(call, action.row), action.resource}),
                   "scripted_risky_action", aid, action.uploaded, detected);
    record["request_id"] = request_id_of(call);
    // The reason and the command are scrubbed of the call's secrets before the command is cut.
    record["detail"] =
        support::Json{{"category", action.category},
                      {"reason", recorded_text(call, action.reason)},
                      {"command", summary::short_value(redacted_command(call, call.command), ALERT_COMMAND_MAX)}};
    return record;
}

// No call is at hand, so the record has no request_id. The id comes from the project root and the
// digest of the signals. The changed flag sets the kind but is not part of the id, so the same
// digest in the same project gives the same id parts for either kind.
support::Json settings_alert(const std::string& aid, const SettingsRisks& risks, bool changed,
                             const contracts::DateTime& detected) {
    support::Json record =
        alert_head(events::event_id({aid, "session_config", risks.project_root, risks.signals_digest}),
                   changed ? "agent_config_changed" : "agent_config_risky", aid, "file:" + risks.project_root,
                   detected);
    // Taking the smaller number keeps the end iterator inside the list when there are fewer
    // reasons than the limit. Only the reasons are capped; the added and removed lists go in
    // whole.
    const std::size_t kept = std::min(risks.why.size(), ALERT_WHY_MAX);
    record["detail"] = support::Json{
        {"added", risks.added},
        {"removed", risks.removed},
        {"why", std::vector<std::string>(risks.why.begin(), risks.why.begin() + static_cast<std::ptrdiff_t>(kept))}};
    return record;
}

// Kind and actor are read back from the record itself, so it must come from one of the builders
// above. The decision queued beside it is deny for a decoy and allow for the other kinds, which
// report something that was let through or merely noticed.
void queue_alert(Writer& write, const support::Json& record) {
    const std::string kind = support::string_member(record, "kind");
    write(&store::Store::enqueue, "alert", record, std::optional<std::string>(support::string_member(record, "actor_id")),
          std::optional<std::string>(kind == "local_bait" ? "deny" : "allow"), std::nullopt);
}

}  // namespace quelt_local::hook
