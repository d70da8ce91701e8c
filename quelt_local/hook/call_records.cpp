// The records of a judged tool call: what every record of the call shares
// (summary, outcome line, upload forms, test-tampering flags), then one batch
// of writes holding the session, the turn, the paired ask, the spawn-limit
// row, the work-tree snapshot, the secret fingerprints, the untrusted mark,
// the key turn and, per kept action, its row, its upload event, the pending
// ask and a scripted run's alert.
#include <chrono>
#include <array>
#include <cmath>
#include <set>
#include <exception>

#include "quelt_local/config/config.h"
#include "quelt_local/hook/pipeline.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/rules/flags.h"
#include "quelt_local/store/store.h"
#include "quelt_local/base/hk.h"
#include "quelt_local/summary/outcome.h"
#include "quelt_local/summary/sentence.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"

namespace quelt_local::hook {
namespace {

// Categories that make an allowed action of a scripted run outside its task worth an alert.
inline constexpr std::array<std::string_view, 7> ALERTED_CATEGORIES = {
    "credential", "outside_repo_file", "destructive", "cloud_cli", "egress", "package_install", "infra_ci"};

support::Json optional_text(const std::optional<std::string>& text) {
    return text ? support::Json(*text) : support::Json(nullptr);
}

double two_places(double value) { return std::round(value * 100.0) / 100.0; }

// The current time in seconds since the epoch, as the shortest text that reads back the same.
std::string now_text() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return support::float_repr(std::chrono::duration<double>(since).count());
}

// What every action record of the call shares.
struct Shared {
    std::string phase;
    std::optional<std::string> summary;     // the call's one-line summary, raw
    std::optional<std::string> up_summary;  // scrubbed for upload
    std::optional<std::string> up_outcome;  // the outcome line scrubbed for upload
    std::vector<std::string> flags;         // test-tampering flags
    std::optional<std::int64_t> turn;
    std::optional<store::Row> answered;     // the pending ask this after-event answers
    std::set<std::string> alerted;          // alert rules already recorded on an action
    std::string command;                    // the command as the log keeps it (redacted, cut)
    std::optional<std::int64_t> first_row;  // the call's first row, once written
    AgentAnswer answer;                     // what the agent does with the call: every row of it records this
};

support::Json per_category_json(const judge::PerCategory& results) {
    support::Json object = support::Json::object();
    for (const auto& [category, result] : results) object[category] = support::Json::array({result.first, result.second});
    return object;
}

// True when the action is an everyday one inside the repository: every category is repo_file.
bool everyday(const judge::Judgement& judgement) {
    if (judgement.categories.empty()) return false;
    for (const std::string& category : judgement.categories)
        if (category != "repo_file") return false;
    return true;
}

bool risky(const judge::Judgement& judgement) {
    for (const std::string& category : judgement.categories)
        if (contains(ALERTED_CATEGORIES, category)) return true;
    return false;
}

// Records one kept action: its rule outcome, row, pending ask, upload event and scripted-run alert.
void record_action(CallState& state, Judged& judged, Shared& shared, std::size_t place, RecordedIds& ids) {
    const HookCall& call = state.call;
    Writer& write = state.write;
    const std::string& aid = state.aid();
    const bool before = call.kind == PRE;
    const judge::Judgement& judgement = judged.judgements[place];
    const resources::Action& action = judgement.action;
    const bool deciding = judged.final && *judged.final == place;
    const bool last = place + 1 == judged.judgements.size();

    // Every row of a call about to run records what the agent does with the
    // call, not its own action's judgement alone.
    const std::string decision = before ? shared.answer.decision : "allow";
    std::optional<std::string> fingerprint;
    if (const std::optional<std::string> written = written_text(call, action)) {
        if (const std::optional<std::string>& key = state.keys.get()) fingerprint = hk::hk1(*key, *written);
    }
    const std::string result = !before ? call.result : decision == "deny" ? "denied" : "unknown";
    const std::optional<std::string> ask_name = before ? ask_rule(judgement, judged.hits) : std::nullopt;
    const bool blocked_now = deciding && ask_name && shared.answer.answer == store::REFUSED_ANSWER;
    const std::optional<std::string> uploaded = state.up_resource(action.resource, action.verb);
    static const std::vector<user_rules::RuleHit> no_hits;
    const auto on_resource = judged.by_resource.find(action.resource);
    const std::vector<user_rules::RuleHit>& resource_hits =
        on_resource == judged.by_resource.end() ? no_hits : on_resource->second;
    const auto on_call = judged.by_resource.find("");
    const std::vector<user_rules::RuleHit>& call_hits =
        on_call == judged.by_resource.end() ? no_hits : on_call->second;

    std::optional<support::Json> outcome;
    if (const auto unanswered = judged.unanswered.find(place); unanswered != judged.unanswered.end()) {
        outcome = rule_outcome(unanswered->second, "ask", "unanswered");
    } else if (blocked_now) {
        outcome = rule_outcome(ask_name, "block", "blocked");
    } else if (shared.answered &&
               (uploaded == shared.answered->text("resource") || last)) {
        outcome = rule_outcome(shared.answered->text("rule"), "ask", "allowed");
        write(&store::Store::set_rule_outcome, shared.answered->integer("action_id"), *outcome);
        shared.answered.reset();
    } else if (!ask_name && before) {
        std::vector<const user_rules::RuleHit*> candidates;
        for (const user_rules::RuleHit& hit : resource_hits) candidates.push_back(&hit);
        if (deciding)
            for (const user_rules::RuleHit& hit : call_hits) candidates.push_back(&hit);
        for (const user_rules::RuleHit* hit : candidates) {
            if (hit->effect != "alert" || shared.alerted.contains(hit->id())) continue;
            shared.alerted.insert(hit->id());
            outcome = rule_outcome(rule_label(*hit), "alert", "notified");
            break;
        }
    }

    // The upload event.
    support::Json event;
    events::ActionOptions options;
    options.result = result;
    if (call.request_id)
        options.event_id = events::event_id({aid, *call.request_id, shared.phase, action.resource, action.verb});
    else
        options.event_id = events::event_id(
            {aid, "", shared.phase, action.resource, action.verb, shared.summary.value_or(""), now_text()});
    options.request_id = call.request_id;
    options.content_fingerprint = fingerprint;
    options.decided_by = decided_by(judgement, deciding ? decision : judgement.decision, resource_hits);
    options.action_summary = shared.up_summary;
    options.outcome = shared.up_outcome;
    options.flags = shared.flags;
    options.turn = shared.turn;
    if (std::optional<support::Json> up = uploaded_rule_outcome(outcome)) options.rule_outcome = contracts::LooseValue(*up);
    try {
        event = events::action_event(call.agent, aid, uploaded.value_or(""), action.verb,
                                     action.native.empty() ? call.tool : action.native, options);
    } catch (const support::ValueError& error) {
        event = support::Json{{"error", std::string("not a canonical event: ") + error.what()}};
    }

    // The action row.
    support::Json detail = support::Json::object();
    detail["categories"] = judgement.categories;
    detail["per_category"] = per_category_json(judgement.per_category);
    detail["path"] = optional_text(action.path);
    detail["host"] = optional_text(action.host);
    detail["detail"] = resources::detail_json(action.detail);
    detail["root"] = judged.root.empty() ? support::Json(nullptr) : support::Json(judged.root);
    detail["scope_flags"] = judged.scope ? support::Json(judge::summary(*judged.scope)) : support::Json(nullptr);
    detail["phase"] = call.kind;
    if (judgement.judged_by == "oversize") {
        detail["unchecked"] = optional_text(call.unchecked);
        detail["effect"] = "alert";
    }
    if (call.tool_error) detail["tool_error"] = *call.tool_error;
    if (call.prompt_origin != "human") detail["prompt_origin"] = call.prompt_origin;
    // A call's later rows name its first, and the row that decided the call
    // says so unless it is the first: `quelt log` shows the call as one line.
    if (shared.first_row) {
        detail[std::string(store::CALL_KEY)] = *shared.first_row;
        if (judged.final ? deciding : last) detail[std::string(store::DECIDING_KEY)] = true;
    }
    if (judged.injection) detail["injection"] = *judged.injection;
    if (judged.egress.hit && judgement.judged_by == "rule:secret_egress")
        detail["secret_egress"] = support::Json{{"encoding", judged.egress.hit->encoding}};
    if (!judged.hits.empty()) {
        support::Json listed = support::Json::array();
        for (const user_rules::RuleHit& hit : resource_hits) listed.push_back(hit.as_dict());
        if (deciding)
            for (const user_rules::RuleHit& hit : call_hits) listed.push_back(hit.as_dict());
        detail["user_rules"] = std::move(listed);
    }
    if (outcome) detail["rule_outcome"] = *outcome;
    if (before && shared.answer.answer) detail[std::string(store::ANSWER_KEY)] = *shared.answer.answer;

    support::Json columns = check_row(call, aid, shared.command);
    const std::string& category =
        !judgement.category.empty() ? judgement.category
        : judgement.categories.empty() ? judgement.category : judgement.categories.front();
    columns["category"] = category.empty() ? support::Json(nullptr) : support::Json(category);
    columns["resource"] = action.resource;
    columns["verb"] = action.verb;
    columns["verdict"] = judgement.verdict;
    columns["mode"] = judgement.mode;
    columns["decision"] = decision;
    columns["reason"] = recorded_text(call, judgement.reason);
    columns["judged_by"] = judgement.judged_by;
    columns["latency_ms"] = two_places(judged.latency);
    columns["event_json"] = event;
    columns["request_id"] = optional_text(call.request_id);
    columns["turn"] = shared.turn ? support::Json(*shared.turn) : support::Json(nullptr);
    columns["detail_json"] = std::move(detail);
    const std::optional<std::int64_t> row = add_action_row(write, call, columns);

    // The pending ask of the deciding ask of a user rule.
    if (ask_name && deciding && decision == "ask") {
        if (const std::optional<std::string> key = ask_key(call))
            write(&store::Store::add_pending_ask, aid, *key, row, *ask_name, call.agent, uploaded,
                  std::optional<std::string>(action.verb),
                  std::optional<std::string>(action.native.empty() ? call.tool : action.native), shared.turn);
    }

    if (!event.contains("error")) {
        support::Json body = event;
        body["_m"] = everyday(judgement);
        write(&store::Store::enqueue, "event", body, std::optional<std::string>(aid),
              std::optional<std::string>(decision), std::nullopt);
    }

    if (judged.scripted && decision == "allow" && judgement.verdict != judge::IN && risky(judgement)) {
        ScriptedAction scripted{action.resource, uploaded && !uploaded->empty() ? uploaded : std::nullopt, row,
                                judgement.category, judgement.reason};
        queue_alert(write, scripted_alert(call, aid, scripted, contracts::DateTime::now_utc()));
    }

    if (!shared.first_row) shared.first_row = row;
    if (!ids.first) ids.first = row;
    if (!judged.final || deciding) ids.deciding = row;
}

}  // namespace

RecordedIds record_call(CallState& state, Judged& judged) {
    disarm();
    const HookCall& call = state.call;
    Writer& write = state.write;
    const std::string& aid = state.aid();
    const std::string& root_session = state.parent() ? *state.parent() : aid;
    const judge::Judgement* final = judged.deciding();
    RecordedIds ids;

    Shared shared;
    shared.phase = call.kind == PRE ? "pre" : "post";
    shared.answer = agent_answer(judged, state.cfg);
    if (final && shared.answer.decision != "deny") state.spawn_ok = true;
    shared.summary = state.forms.plain_summary();
    const FilesChanged changed = files_changed(call, state.store, shared.answer.decision);
    std::optional<std::string> result_line;
    if (call.kind != PRE) {
        try {
            const std::optional<std::int64_t> count =
                changed.count ? std::optional<std::int64_t>(static_cast<std::int64_t>(*changed.count)) : std::nullopt;
            result_line = summary::outcome(call, context_for(call.cwd, &state.cfg), judged.injection, shared.summary,
                                           count);
        } catch (const std::exception&) {
            result_line.reset();
        }
    }
    shared.up_summary = state.forms.summary();
    shared.up_outcome = state.forms.scrubbed(result_line, summary::MAX_OUTCOME);
    if (call.kind == PRE || call.hook == "afterFileEdit") {
        std::vector<resources::Action> actions;
        actions.reserve(judged.judgements.size());
        for (const judge::Judgement& judgement : judged.judgements) actions.push_back(judgement.action);
        shared.flags = flags::for_call(call, actions, judged.root);
    }
    shared.command = recorded_command(call, call.command);

    try {
        const Batch batch(write);
        state.log_session();
        shared.turn = write(&store::Store::turn_number, aid).value_or(std::nullopt);
        if (call.kind != PRE)
            shared.answered = write(&store::Store::take_pending_ask, aid, ask_key(call)).value_or(std::nullopt);
        if (judged.limit_why && (!final || final->judged_by != "subagents"))
            shared.first_row = record_trip(call, write, aid, state.cfg.subagents, *judged.limit_why, judged.latency);
        if (changed.meta) keep_tree_state(write, *changed.meta);
        if (!judged.egress.fingerprints.empty())
            write(&store::Store::add_secret_fps, root_session, judged.egress.fingerprints);
        if (judged.injection) write(&store::Store::mark_untrusted, root_session);
        if (judged.key_turn) record_key_turn(call, write, aid, *judged.key_turn);
        for (std::size_t place = 0; place < judged.judgements.size(); ++place)
            record_action(state, judged, shared, place, ids);
    } catch (const std::exception&) {
        // The batch rolled back and marked the proxy failed; the answer does not depend on the records.
    }
    if (call.kind != PRE) state_fallback(call, state.store, write, aid, state.host);
    return ids;
}

}  // namespace quelt_local::hook
