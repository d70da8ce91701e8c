// The adjusters of a call the hook could not read in full: unreadable
// commands, input past the parse limit or too large for a check, a call that
// turns the agent's sandbox off, an unreadable change of agent settings, and a
// call that none of the user's rules could be checked against (their rules
// file can't be read). Each only ever raises a decision.
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/risk_checks.h"
#include "support/json.h"

namespace quelt_local::hook {
namespace {

// Writes an unclear outcome on a judgement.
void mark_adjusted(judge::Judgement& judgement, std::string_view decision, std::string_view mode, std::string reason,
                  std::string_view judged_by) {
    judgement.decision = decision;
    judgement.mode = mode;
    judgement.verdict = judge::UNCLEAR;
    judgement.reason = std::move(reason);
    judgement.judged_by = judged_by;
}

// The count of characters past the parse limit that an action carries; 0 when none.
std::int64_t unparsed_characters(const judge::Judgement& judgement) {
    return judgement.action.detail.integer("unparsed_chars").value_or(0);
}

}  // namespace

void adjust_unresolved(const HookCall& call, std::vector<judge::Judgement>& judgements, const config::Config& cfg) {
    const std::string mode = unresolved_mode(call, cfg, true);
    const std::string_view decision = lookup(DECISION_FOR, mode);
    for (judge::Judgement& judgement : judgements) {
        const std::string* why = judgement.action.detail.text("unresolved");
        if (why == nullptr || why->empty()) continue;
        if (judge::decision_rank(decision) < judge::decision_rank(judgement.decision)) continue;
        mark_adjusted(judgement, decision, mode, std::string(UNRESOLVED_REASON) + ": " + *why, "unresolved");
    }
}

void adjust_oversize(HookCall& call, std::vector<judge::Judgement>& judgements, const config::Config& cfg) {
    judge::Judgement* first_unparsed = nullptr;
    for (judge::Judgement& judgement : judgements)
        if (unparsed_characters(judgement) != 0) {
            first_unparsed = &judgement;
            break;
        }
    if (first_unparsed != nullptr && call.unchecked.empty())
        call.unchecked = std::to_string(unparsed_characters(*first_unparsed)) + " characters past the parse limit";
    if (call.unchecked.empty()) call.unchecked = call.input_unchecked;
    if (call.unchecked.empty() || judgements.empty()) return;
    const std::string mode = unresolved_mode(call, cfg, first_unparsed != nullptr);
    const std::string_view decision = lookup(DECISION_FOR, mode);
    judge::Judgement& target = first_unparsed != nullptr ? *first_unparsed : judgements.front();
    if (judge::decision_rank(decision) < judge::decision_rank(target.decision)) return;
    mark_adjusted(target, decision, mode, std::string(OVERSIZE_REASON), "oversize");
}

void adjust_sandbox_off(const HookCall& call, std::vector<judge::Judgement>& judgements, const config::Config& cfg) {
    const support::Json* input = call.tool_input.get();
    if (input == nullptr || !input->is_object()) return;
    auto flag = input->find("dangerouslyDisableSandbox");
    if (flag == input->end() || !flag->is_boolean() || !flag->get<bool>()) return;
    if (judgements.empty()) return;
    if (unresolved_mode(call, cfg, true) == "observe") return;
    judge::Judgement* strictest = &judgements.front();
    for (judge::Judgement& judgement : judgements)
        if (judge::decision_rank(judgement.decision) > judge::decision_rank(strictest->decision)) strictest = &judgement;
    if (judge::decision_rank(strictest->decision) >= judge::decision_rank("ask")) return;
    mark_adjusted(*strictest, "ask", "ask", std::string(SANDBOX_REASON), "sandbox");
}

void adjust_control_unparsed(std::vector<judge::Judgement>& judgements) {
    for (judge::Judgement& judgement : judgements) {
        if (!judgement.action.detail.has("control_unparsed")) continue;
        if (judge::decision_rank(judgement.decision) >= judge::decision_rank("ask")) continue;
        // The mode stays: no setting decides this ask.
        judgement.decision = "ask";
        judgement.verdict = judge::UNCLEAR;
        judgement.reason = CONTROL_UNPARSED_REASON;
        judgement.judged_by = "unresolved";
    }
}

void adjust_rules_unreadable(const std::optional<std::string>& error, std::vector<judge::Judgement>& judgements,
                             const config::Config& cfg) {
    if (!error || judgements.empty()) return;
    const std::optional<std::string_view> decision = rules_unreadable_decision(cfg);
    if (!decision) return;
    judge::Judgement* strictest = &judgements.front();
    for (judge::Judgement& judgement : judgements)
        if (judge::decision_rank(judgement.decision) > judge::decision_rank(strictest->decision)) strictest = &judgement;
    if (judge::decision_rank(strictest->decision) >= judge::decision_rank(*decision)) return;
    mark_adjusted(*strictest, *decision, "block", rules_unreadable_reason(*error), RULES_FILE_JUDGE);
}

}  // namespace quelt_local::hook
