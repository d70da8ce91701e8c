// The two wire records: the action event and the task-assignment record, each
// checked by its contract before it is written.
#include <algorithm>

#include "contracts/resource.h"
#include "contracts/verb.h"
#include "contracts/workflow.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::events {

namespace {

// An empty string counts as not given, so action_event leaves its key out of the record instead of
// writing "".
std::optional<std::string> unless_empty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// A given object, or absent when it is empty (Python's falsy values).
std::optional<contracts::LooseValue> unless_empty(const std::optional<contracts::LooseValue>& value) {
    if (!value || !support::is_truthy(value->json())) return std::nullopt;
    return value;
}

// The first of each repeated item stays in its place, so "b", "a", "b" gives "b", "a". The search
// through `kept` is linear, which suits short lists.
std::vector<std::string> without_repeats(const std::vector<std::string>& items) {
    std::vector<std::string> kept;
    for (const std::string& item : items) {
        if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(item);
    }
    return kept;
}

// For keys that must appear in the record even without a value; an empty string stays an empty
// string here.
support::Json text_or_null(const std::optional<std::string>& text) {
    return text ? support::Json(*text) : support::Json(nullptr);
}

}  // namespace

// Inputs are first turned into contract types, then gathered in an Event, and the record is mostly
// read back from that Event. The event id override, sensor, request id, content fingerprint and
// decided_by bypass it and come straight from `options`, so the Event's checks do not cover them.
support::Json action_event(std::string_view agent, std::string_view aid, std::string_view resource,
                           std::string_view verb, std::string_view native, const ActionOptions& options) {
    // Read once and used twice: when `options.at` is absent, the event time and the observed time
    // are exactly equal.
    const contracts::DateTime now = contracts::DateTime::now_utc();
    // The fields are worked out in this order, so that the first refusal is the one reported.
    const contracts::AttributionGranularity attribution =
        contracts::attribution_granularity_from_value(options.attribution);
    const contracts::SourceTrust trust = contracts::SourceTrust::SELF_REPORTED;
    contracts::ResourceURI address = contracts::parse_resource(resource);
    const contracts::Verb action = contracts::parse_verb(verb);
    const contracts::DateTime event_time = options.at.value_or(now);
    std::string collector = "quelt-local-" + std::string(agent);
    // Native text longer than the limit is shortened before the Event sees it. The cut counts code
    // points, not bytes.
    std::string native_action = support::cut_code_points(native, NATIVE_ACTION_MAX);
    const contracts::Result result = contracts::result_from_value(options.result);

    // `address`, `collector` and `native_action` are moved from here; later code must read them
    // through `event`.
    const contracts::Event event(contracts::EventFields{
        .tenant_id = std::string(TENANT),
        .agent_id = std::string(aid),
        .attribution_granularity = attribution,
        .source_trust = trust,
        .resource = std::move(address),
        .verb = action,
        .event_time = event_time,
        .observed_time = now,
        .collector = std::move(collector),
        .native_action = std::move(native_action),
        .result = result,
        .action_summary = unless_empty(options.action_summary),
        .outcome = unless_empty(options.outcome),
        .flags = without_repeats(options.flags),
        .session_state = unless_empty(options.session_state),
        .turn = options.turn.get(),
        .rule_outcome = unless_empty(options.rule_outcome),
    });

    support::Json record = support::Json::object();
    record["tenant_id"] = event.tenant_id();
    // A caller's id is taken whole, at its own length. Otherwise the first 32 characters of the
    // correlation id serve, the same length that the event_id function returns.
    record["event_id"] = options.event_id.empty() ? event.correlation_id().substr(0, 32) : options.event_id;
    record["event_time"] = iso(event.event_time());
    record["observed_time"] = iso(event.observed_time());
    record["actor_id"] = event.agent_id();
    record["principal_id"] = nullptr;
    record["attribution"] = contracts::value_of(event.attribution_granularity());
    record["action"] = event.verb().word();
    record["resource"] = event.resource().to_string();
    record["result"] = contracts::value_of(event.result());
    record["sensor"] = options.sensor;
    record["source_trust"] = contracts::value_of(event.source_trust());
    // Absent and empty request ids both become null, and the key is written either way. A long one
    // is cut to the contract's limit.
    const bool has_request = options.request_id && !options.request_id->empty();
    record["request_id"] = has_request
                               ? support::Json(support::cut_code_points(*options.request_id, contracts::MAX_REQUEST_ID))
                               : support::Json(nullptr);
    // Unlike the request id, an empty fingerprint is written as "" and only an absent one as null.
    record["content_fingerprint"] = text_or_null(options.content_fingerprint);
    // From here on a key is written only when it has a value, so readers of the record must expect
    // these keys to be missing, not null.
    if (options.decided_by && !options.decided_by->empty()) record["decided_by"] = *options.decided_by;
    if (event.action_summary()) record["action_summary"] = *event.action_summary();
    if (event.outcome()) record["outcome"] = *event.outcome();
    if (!event.flags().empty()) record["flags"] = event.flags();
    // A null pointer stands for an absent state; otherwise the JSON value is copied into the
    // record.
    if (const support::Json* state = event.session_state()) record["session_state"] = *state;
    if (event.turn()) record["turn"] = *event.turn();
    if (const support::Json* rule = event.rule_outcome()) record["rule_outcome"] = *rule;
    return record;
}

// The record says that the user on `host` gave a task to the agent `aid`. As in action_event, the
// values pass through a contract object first and are then read back from it.
support::Json assignment_event(std::string_view aid, std::string_view host, std::string_view session,
                               std::string_view prompt_hash, std::int64_t seq,
                               const std::optional<std::vector<std::string>>& artifacts, std::string_view event_id) {
    // One reading serves as both times, so `time` and `observed_time` are equal in each assignment
    // record.
    const contracts::DateTime now = contracts::DateTime::now_utc();
    // Without a given id, the agent id and the sequence number form one: "local:x:h:s" with 3
    // gives "local:x:h:s:prompt:3". The same pair gives the same id again, so `seq` must differ
    // between prompts of one agent id.
    std::string id = event_id.empty() ? std::string(aid) + ":prompt:" + std::to_string(seq) : std::string(event_id);
    // A given list replaces the default entirely, even when it is empty, and `prompt_hash` is then
    // unused. The default is a single entry that carries the hash.
    std::vector<std::string> listed =
        artifacts ? *artifacts : std::vector<std::string>{"objective:sha256:" + std::string(prompt_hash)};

    // The actor comes from user_id, which looks up the login name at the time of the call, hence
    // the INFERRED granularity beside it. The session becomes the task id as it stands, neither
    // cleaned nor cut as in agent_id, and an empty one becomes absent.
    const contracts::WorkflowEvent workflow(contracts::WorkflowEventFields{
        .event_id = std::move(id),
        .tenant_id = std::string(TENANT),
        .kind = contracts::WorkflowKind::ASSIGNMENT,
        .time = now,
        .observed_time = now,
        .actor = user_id(host),
        .actor_granularity = contracts::AttributionGranularity::INFERRED,
        .source = contracts::WorkflowSource::COLLECTOR,
        .source_trust = contracts::SourceTrust::SELF_REPORTED,
        .subject = std::string(aid),
        .subject_granularity = contracts::AttributionGranularity::AGENT,
        .task_id = session.empty() ? std::nullopt : std::optional<std::string>(session),
        .artifacts = std::move(listed),
    });

    support::Json record = support::Json::object();
    record["event_id"] = workflow.event_id();
    record["tenant_id"] = workflow.tenant_id();
    record["kind"] = contracts::value_of(workflow.kind());
    record["time"] = iso(workflow.time());
    record["observed_time"] = iso(workflow.observed_time());
    record["actor"] = workflow.actor();
    record["actor_granularity"] = contracts::value_of(workflow.actor_granularity());
    record["source"] = contracts::value_of(workflow.source());
    record["source_trust"] = contracts::value_of(workflow.source_trust());
    record["subject"] = text_or_null(workflow.subject());
    // The optional is tested before it is read, because value_of needs an actual value; an absent
    // granularity is written as null.
    record["subject_granularity"] = workflow.subject_granularity()
                                        ? support::Json(contracts::value_of(*workflow.subject_granularity()))
                                        : support::Json(nullptr);
    record["task_id"] = text_or_null(workflow.task_id());
    record["artifacts"] = workflow.artifacts();
    // The sensor is the module's constant here, whereas action_event takes it from its options.
    record["sensor"] = SENSOR;
    return record;
}

}  // namespace quelt_local::events
