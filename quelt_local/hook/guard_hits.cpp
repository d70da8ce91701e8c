// What a built-in guard hit leaves behind: its action rows, upload events,
// the session's taint, the decoy alert record and the desktop alert; and the
// record of a hit found on the raw payload of a call that could not be judged.
#include <exception>
#include <memory>

#include "quelt_local/base/paths.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"

namespace quelt_local::hook {
namespace {

// A text column, null when empty.
support::Json text_or_null(std::string_view text) {
    return text.empty() ? support::Json(nullptr) : support::Json(text);
}

// Only an absent value becomes null here; an empty string that is present stays an empty string,
// unlike in text_or_null.
support::Json optional_json(const std::optional<std::string>& text) {
    return text ? support::Json(*text) : support::Json(nullptr);
}

// What a hit's flags make of its records.
std::string_view row_decision(const rules::Hit& hit) { return hit.block ? "deny" : hit.ask ? "ask" : "allow"; }
// Block is tested before ask, as in row_decision, so a hit with both flags is recorded as "deny"
// and shown as "Blocked". With neither flag the row says "allow" and the alert says "Alert".
std::string_view alert_verb(const rules::Hit& hit) { return hit.block ? "Blocked" : hit.ask ? "Asked" : "Alert"; }

// The upload event of one recorded action; none when the event contract refuses a value.
std::optional<support::Json> hit_event(const HookCall& call, const rules::Hit& hit, bool denied, const std::string& aid,
                                       const resources::Action& action, std::int64_t row,
                                       std::optional<std::int64_t> turn, const std::optional<support::Json>& outcome,
                                       UploadForms& forms) {
    const std::string phase(call.kind == PRE ? PRE : POST);
    events::ActionOptions options;
    options.result = denied ? std::string("denied") : call.result;
    // An absent or empty request id is replaced by the row number, so that calls without one still
    // get distinct event ids.
    const std::string named_by = call.request_id && !call.request_id->empty() ? *call.request_id : std::to_string(row);
    options.event_id = events::event_id({aid, named_by, phase, action.resource, action.verb});
    options.request_id = call.request_id;
    // The code is the narrower name: a blocking user rule has the rule "U", but its code ends in
    // that rule's own id.
    options.decided_by = hit.code.empty() ? hit.rule : hit.code;
    if (call.kind == PRE) options.action_summary = forms.summary();
    options.turn = turn;
    if (std::optional<support::Json> uploaded = uploaded_rule_outcome(outcome))
        options.rule_outcome = contracts::LooseValue(*uploaded);
    // Only a value error is turned into "no event"; other exceptions pass through rule_hit to its
    // caller.
    try {
        return events::action_event(call.agent, aid, forms.resource(action.resource, action.verb).value_or(""),
                                    action.verb, action.native.empty() ? call.tool : action.native, options);
    } catch (const support::ValueError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string rule_name(std::string_view rule) {
    const std::string_view name = lookup(RULE_NAMES, rule);
    return std::string(name.empty() ? rule : name);
}

// Writes one row per action and returns the id of the first one stored, which also stands for the
// whole call. The callers hold a Batch open around it, so that the rows, events and taint go in
// together with the session record.
std::optional<std::int64_t> rule_hit(const HookCall& call, const rules::Hit& hit, const std::string& aid,
                                     std::span<const resources::Action> actions, Writer& write, double t0,
                                     UploadForms& forms, const GuardRecord& record) {
    const double latency = latency_ms(t0);
    // Two cases fold into one empty turn here: the write proxy gave no answer, or the store has no
    // turn for the session.
    const std::optional<std::int64_t> turn = write(&store::Store::turn_number, aid).value_or(std::nullopt);
    const std::string summary = recorded_command(call, call.command);
    const std::string reason = recorded_text(call, hit.reason);
    const std::string judged_by = record.judged_by.empty() ? "rule:" + hit.rule : record.judged_by;
    // An ask no person could answer was refused: the rows record the denial.
    const std::string decision = record.answer ? std::string("deny") : std::string(row_decision(hit));

    // A call without actions still leaves one row, for the hit's own resource.
    const resources::Action empty_entry;
    // The placeholder entry makes the loop run once. Its fields are not used for the row, since
    // `real` is false, and no upload event is made for it.
    const std::span<const resources::Action> entries = actions.empty() ? std::span(&empty_entry, 1) : actions;
    std::optional<std::int64_t> first_row;
    for (const resources::Action& action : entries) {
        const bool real = !actions.empty();
        std::optional<support::Json> outcome;
        // The rule outcome belongs to the call, not to each action, so it is attached only until a
        // row has been stored.
        if (!first_row && record.rule_outcome && !record.rule_outcome->is_null() && !record.rule_outcome->empty())
            outcome = record.rule_outcome;

        support::Json detail = support::Json::object();
        detail["rule"] = hit.rule;
        detail["phase"] = call.kind;
        detail["path"] = real ? optional_json(action.path) : support::Json(nullptr);
        // Extra keys come after rule, phase and path and would replace them on a name clash; the
        // outcome, answer and call keys are set later and win over extra.
        if (record.extra && record.extra->is_object())
            for (const auto& [key, value] : record.extra->items()) detail[key] = value;
        if (outcome) detail["rule_outcome"] = *outcome;
        if (record.answer) detail[std::string(store::ANSWER_KEY)] = *record.answer;
        // Later rows point back to the first: if three actions are stored as rows 41, 42 and 43,
        // the last two carry 41 and row 41 carries no such key.
        if (first_row) detail[std::string(store::CALL_KEY)] = *first_row;

        support::Json columns = check_row(call, aid, summary);
        columns["resource"] = text_or_null(real ? action.resource : hit.resource);
        columns["verb"] = real ? text_or_null(action.verb) : support::Json(nullptr);
        columns["verdict"] = "out_of_scope";
        columns["mode"] = "always";
        columns["decision"] = decision;
        columns["reason"] = reason;
        columns["judged_by"] = judged_by;
        columns["latency_ms"] = latency;
        columns["request_id"] = optional_json(call.request_id);
        columns["turn"] = turn ? support::Json(*turn) : support::Json(nullptr);
        columns["detail_json"] = std::move(detail);
        const std::optional<std::int64_t> row = add_action_row(write, call, columns);
        if (!first_row) first_row = row;

        // A row not stored leaves the proxy failed: its event would not be queued either.
        if (!real || !row) continue;
        // Denial is taken from the recorded decision, not from hit.block, so an ask that no person
        // could answer is uploaded as denied too.
        const std::optional<support::Json> event =
            hit_event(call, hit, decision == "deny", aid, action, *row, turn, outcome, forms);
        if (!event) continue;
        // The queue entry knows only two decisions: a row recorded as "ask" is queued as "allow".
        write(&store::Store::enqueue, "event", *event, std::optional<std::string>(aid),
              std::optional<std::string>(decision == "deny" ? "deny" : "allow"), std::nullopt);
    }

    if (hit.taint) write(&store::Store::taint, aid);
    if (hit.alert) queue_alert(write, bait_alert(call, aid, hit.resource, first_row, contracts::DateTime::now_utc()));
    // The alert does not depend on the rows having been stored. It gets the raw reason because
    // desktop_alert removes the secrets itself.
    desktop_alert(alert_verb(hit), record.title.empty() ? rule_name(hit.rule) : record.title, call, hit.reason);
    return first_row;
}

std::optional<std::int64_t> record_unparsed_hit(const HookCall& call, const rules::Hit& hit, double t0,
                                                const config::Config* cfg) {
    std::unique_ptr<store::Store> handle;
    try {
        // A handle of its own: short busy time-out, no retries.
        handle = std::make_unique<store::Store>(std::string(), OPEN_TIMEOUT, store::Delays{});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<std::int64_t> row;
    try {
        Writer write(*handle);
        const std::string host = paths::hostname();
        const SessionPlace place = session_of(call, *handle, host);
        UploadForms forms(call, cfg);
        {
            Batch batch(write);
            Keys keys;
            record_session(call, write, keys, host, place);
            GuardRecord record;
            record.extra = support::Json{{"unparsed", true}};
            // With no actions passed, this gives a single row on the hit's own resource and no
            // upload event.
            row = rule_hit(call, hit, place.aid, {}, write, t0, forms, record);
        }
        // Checked after the inner block has closed the batch, so a failure while the batch ends
        // also drops the id, and the caller gets no pointer to a row that did not stand.
        if (!write.ok()) row.reset();
    } catch (const std::exception&) {
        row.reset();
    }
    // The writer and the batch live inside the try block, so both are gone before the store they
    // use is closed.
    close_quietly(*handle);
    return row;
}

}  // namespace quelt_local::hook
