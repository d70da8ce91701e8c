// The record of a tool call about to run that yields no actions but matches
// the user's rules on its command text: one action row saying which rule
// decided what, and the pending ask of a call held for the person's answer.
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/store/store.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/json.h"

namespace quelt_local::hook {

// Picks one deciding hit, writes one action row for it, and adds a pending ask only when the
// decision is still an ask. Asks come before alerts; hits with neither leave no record.
void no_action_outcome(const HookCall& call, Writer& write, const std::string& aid,
                       std::span<const user_rules::RuleHit> hits, std::span<const user_rules::RuleHit> asks,
                       bool headless) {
    const user_rules::RuleHit* deciding = nullptr;
    std::string decision;
    std::string reason;
    std::optional<support::Json> outcome;
    std::optional<std::string_view> answer;

    if (!asks.empty()) {
        // The first ask decides, as the first asking hit does in user_ask for judged calls.
        deciding = &asks.front();
        reason = recorded_user_reason(call, *deciding);
        // Tested before cannot_pause, so a headless call is recorded as unanswered even when its
        // agent could not have held it either.
        if (headless) {
            decision = "deny";
            reason += " " + std::string(HEADLESS_NOTE);
            outcome = rule_outcome(rule_label(*deciding), "ask", "unanswered");
            answer = store::UNANSWERED_ANSWER;
        } else if (cannot_pause(call)) {
            decision = "deny";
            outcome = rule_outcome(rule_label(*deciding), "block", "blocked");
            answer = store::REFUSED_ANSWER;
        } else {
            // Outcome and answer stay empty, because the call is still waiting for one.
            decision = "ask";
        }
    } else {
        for (const user_rules::RuleHit& hit : hits) {
            if (hit.effect == "alert") {
                deciding = &hit;
                break;
            }
        }
        // Past this point deciding is never null, which the row's judged_by and the pending ask
        // rely on.
        if (deciding == nullptr) return;
        decision = "allow";
        reason = recorded_user_reason(call, *deciding);
        outcome = rule_outcome(rule_label(*deciding), "alert", "notified");
    }

    // The write gives an optional around the turn's own optional; both kinds of none collapse into
    // one, stored as null in the row.
    const std::optional<std::int64_t> turn = write(&store::Store::turn_number, aid).value_or(std::nullopt);
    support::Json rules_hit = support::Json::array();
    // Every hit is kept in the detail, not just the deciding one.
    for (const user_rules::RuleHit& hit : hits) rules_hit.push_back(hit.as_dict());
    support::Json detail = support::Json::object();
    detail["phase"] = call.kind;
    detail["user_rules"] = std::move(rules_hit);
    if (decision == "allow") detail["effect"] = "alert";
    if (outcome) detail["rule_outcome"] = *outcome;
    if (answer) detail[std::string(store::ANSWER_KEY)] = *answer;

    support::Json columns = check_row(call, aid, recorded_command(call, call.command));
    columns["decision"] = decision;
    columns["reason"] = reason;
    // The same prefix and id that user_ask writes, so strict_by would recognise this text as a
    // rule's too.
    columns["judged_by"] = std::string(USER_RULE_JUDGE) + deciding->id();
    columns["latency_ms"] = 0.0;
    columns["request_id"] = call.request_id ? support::Json(*call.request_id) : support::Json(nullptr);
    columns["turn"] = turn ? support::Json(*turn) : support::Json(nullptr);
    columns["detail_json"] = std::move(detail);
    const std::optional<std::int64_t> action_id = add_action_row(write, call, columns);

    if (decision != "ask") return;
    const std::optional<std::string> key = ask_key(call);
    // Without a key the ask's row stays, but no pending ask is stored for it.
    if (!key || key->empty()) return;
    write(&store::Store::add_pending_ask, aid, *key, action_id, rule_label(*deciding), call.agent, std::nullopt,
          std::nullopt, std::optional<std::string>(call.tool), turn);
}

}  // namespace quelt_local::hook
