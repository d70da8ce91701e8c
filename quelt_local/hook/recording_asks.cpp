// Pending asks and rule outcomes: the ask key of a held call, the calls no one
// can answer, and the settling of held calls allowed or denied.
#include <exception>

#include "quelt_local/adapters/cursor.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/judge/judgement.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/rule_set.h"
#include "quelt_local/wire/events.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {

// Builds the one shape used both for the stored row and for the upload, so the name is cleaned and
// capped here for both.
support::Json rule_outcome(const std::optional<std::string>& rule, std::string_view effect, std::string_view answer) {
    // White space first, then what does not print: two words with only a
    // zero-width character between them end up joined.
    const std::string single = support::join(support::split_white_space(rule.value_or("")), " ");
    std::u32string kept;
    for (char32_t code_point : support::to_code_points(single)) {
        // The limit counts code points kept, not bytes or code points read: characters that do not
        // print use up none of it, and no multi-byte character is cut in half.
        if (kept.size() == RULE_NAME_MAX) break;
        if (support::is_printable(code_point)) kept.push_back(code_point);
    }
    std::string name = support::from_code_points(kept);
    // Reached with no rule, with a blank one, and with a name in which nothing prints, so the name
    // field is never empty.
    if (name.empty()) name = "rule";
    return support::Json{{"rule", name}, {"effect", effect}, {"answer", answer}};
}

// A failure while reading the accepted fields counts as a no, so the field is held back and the
// caller's own work goes on.
bool upload_accepts(std::string_view field) {
    try {
        return uplink::accepted_fields().contains(field);
    } catch (const std::exception&) {
        return false;
    }
}

// None, JSON null and an empty object all mean there is nothing to send. An outcome that passes
// both checks is returned unchanged.
std::optional<support::Json> uploaded_rule_outcome(const std::optional<support::Json>& outcome) {
    if (!outcome || outcome->is_null() || outcome->empty()) return std::nullopt;
    if (!upload_accepts("rule_outcome")) return std::nullopt;
    return outcome;
}

// When two hits share an id, the label of the later one wins.
std::map<std::string, std::string> rule_names(const std::vector<user_rules::RuleHit>& hits) {
    std::map<std::string, std::string> names;
    for (const user_rules::RuleHit& hit : hits) names[hit.id()] = rule_label(hit);
    return names;
}

// Gives a name only for an ask that a user rule decided. With "a:b" after the first colon of
// judged_by, the id looked up is "a:b". An id without a hit, or with an empty label, is returned
// as it is, so the ask still names its rule.
std::optional<std::string> ask_rule(const judge::Judgement& judgement, const std::vector<user_rules::RuleHit>& hits) {
    if (judgement.decision != "ask" || !support::starts_with(judgement.judged_by, USER_RULE_JUDGE)) return std::nullopt;
    // Everything after the first colon: a rule id may hold colons of its own.
    const std::string id = judgement.judged_by.substr(judgement.judged_by.find(':') + 1);
    const std::map<std::string, std::string> names = rule_names(hits);
    const auto found = names.find(id);
    if (found == names.end() || found->second.empty()) return id;
    return found->second;
}

// The agent's own request id comes first. Only Cursor has a substitute key, made by its adapter;
// for other agents a call without an id gets no key.
std::optional<std::string> ask_key(const HookCall& call) {
    if (call.request_id && !call.request_id->empty()) return call.request_id;
    if (call.agent == "cursor") return adapters::cursor::ask_key(call);
    return std::nullopt;
}

// Only calls before an action count. Codex can pause at none of them, Cursor at all but the hooks
// listed in CURSOR_NO_ASK, and any other agent is taken to be able to.
bool cannot_pause(const HookCall& call) {
    if (call.kind != PRE) return false;
    if (call.agent == "codex") return true;
    return call.agent == "cursor" && contains(CURSOR_NO_ASK, call.hook);
}

// Turns an ask that no one can answer into a denial. The note is appended to the reason, and
// strict_ask stays set on the outcome beside the deny.
Outcome headless_ask(std::string_view reason) {
    Outcome outcome;
    outcome.decision = "deny";
    outcome.reason = std::string(reason) + " " + std::string(HEADLESS_NOTE);
    outcome.strict_ask = true;
    return outcome;
}

namespace {

// The answer event of one settled ask; none when the event contract refuses a value.
std::optional<support::Json> answer_event(const store::Row& row, std::string_view answer, const support::Json& outcome) {
    const std::string key = row.text("session_key").value_or("");
    const std::string request_id = row.text("request_id").value_or("");
    const std::string resource = row.text("resource").value_or("");
    const std::string verb = row.text("verb").value_or("");
    events::ActionOptions options;
    // Only the exact answer "denied" gives a denied result; any other answer counts as success.
    // settle_asks makes the same split for the queued decision, so change both together.
    options.result = answer == "denied" ? "denied" : "success";
    options.request_id = request_id;
    options.turn = row.integer("turn");
    options.rule_outcome = contracts::LooseValue(outcome);
    // The fixed part "answer" keeps the id apart from the held call's own events.
    options.event_id = events::event_id({key, request_id, "answer", resource, verb});
    try {
        return events::action_event(row.text("agent").value_or(""), key, resource, verb,
                                    row.text("native").value_or(""), options);
    } catch (const support::ValueError&) {
        return std::nullopt;
    }
}

}  // namespace

// With a request id at most that one ask is settled; without one, all that the store hands back
// for this agent key are settled with the same answer.
void settle_asks(Writer& write, const std::string& aid, std::string_view answer,
                 const std::optional<std::string>& request_id) {
    std::vector<store::Row> rows;
    if (request_id) {
        // Two layers of optional: the outer is empty when the write gave no result, the inner when
        // no ask was found. Both must hold before the row is moved out.
        if (auto taken = write(&store::Store::take_pending_ask, aid, request_id); taken && *taken)
            rows.push_back(std::move(**taken));
    } else if (auto taken = write(&store::Store::take_pending_asks, aid)) {
        rows = std::move(*taken);
    }
    if (rows.empty()) return;

    // Asked once, before the loop, so all rows of one settling are treated alike.
    const bool send = upload_accepts("rule_outcome");
    for (const store::Row& row : rows) {
        const support::Json outcome = rule_outcome(row.text("rule"), "ask", answer);
        // The local outcome is stored before any check on uploading. An ask without a resource or
        // verb, or one whose event is refused, therefore still shows its answer in its action row.
        write(&store::Store::set_rule_outcome, row.integer("action_id"), outcome);
        if (!send || row.text("resource").value_or("").empty() || row.text("verb").value_or("").empty()) continue;
        const std::optional<support::Json> event = answer_event(row, answer, outcome);
        if (!event) continue;
        write(&store::Store::enqueue, "event", *event, row.text("session_key"),
              std::optional<std::string>(answer == "denied" ? "deny" : "allow"), std::nullopt);
    }
}

}  // namespace quelt_local::hook
