// The adjusters of protected paths and of test tampering: a protected path
// anywhere in the call decides over every mode and allow list, and a write
// that weakens tests is asked about unless the task spoke of tests.
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/judge/agent_words.h"
#include "quelt_local/judge/judge.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_test_files.h"

namespace quelt_local::hook {
namespace {

// The judgement a protected path is written onto: the strictest decision,
// one already judged "protected" winning a tie, else the first.
judge::Judgement& protected_target(std::vector<judge::Judgement>& judgements) {
    auto key = [](const judge::Judgement& judgement) {
        return std::pair(judge::decision_rank(judgement.decision), judgement.judged_by == "protected");
    };
    judge::Judgement* target = &judgements.front();
    for (judge::Judgement& judgement : judgements)
        if (key(judgement) > key(*target)) target = &judgement;
    return *target;
}

// A call the scan could not read whole: an allowed call is asked about.
void protected_unchecked(HookCall& call, judge::Judgement& target) {
    if (call.unchecked.empty()) call.unchecked = PROTECTED_UNCHECKED;
    if (judge::decision_rank(target.decision) > 0) return;
    target.decision = "ask";
    target.mode = "ask";
    target.verdict = judge::UNCLEAR;
    target.reason = OVERSIZE_REASON;
    target.judged_by = "oversize";
}

}  // namespace

void adjust_protected(HookCall& call, std::vector<judge::Judgement>& judgements, const config::Config& cfg,
                      std::string_view root, std::string_view home, const ProtectedScan& scan) {
    if (cfg.protected_paths.empty() || judgements.empty()) return;
    protect::Scan found;
    try {
        found = scan ? scan(call, cfg, root, home) : protect::scan_call(call, cfg, root, home);
    } catch (const std::exception&) {
        // A scan that failed read less than the call holds.
        protected_unchecked(call, protected_target(judgements));
        return;
    }
    const protect::Hit* worst = nullptr;
    for (const protect::Hit& hit : found.hits)
        if (worst == nullptr || judge::decision_rank(hit.decision) > judge::decision_rank(worst->decision)) worst = &hit;
    judge::Judgement& target = protected_target(judgements);
    const bool only_notes = worst == nullptr || worst->decision == "allow";
    if (found.cut && only_notes) {
        protected_unchecked(call, target);
        return;
    }
    if (worst == nullptr) return;
    if (only_notes) {
        std::string notes;
        for (std::size_t index = 0; index < found.hits.size(); ++index)
            notes += (index == 0 ? "" : "; ") + found.hits[index].message();
        if (target.decision != "allow" || target.reason.find(notes) != std::string::npos) return;
        target.reason = target.reason.empty() ? notes : target.reason + "; " + notes;
        return;
    }
    judge::apply_protected_hit(target, *worst);
}

void adjust_test_tamper(const HookCall& call, std::vector<judge::Judgement>& judgements, std::string_view root,
                        std::string_view home, const SessionPrompts& prompts, bool scripted) {
    if (judgements.empty() || contains(SPAWN_TOOLS, call.tool)) return;
    std::vector<std::pair<std::string, std::string>> found;
    try {
        std::vector<resources::Action> actions;
        actions.reserve(judgements.size());
        for (const judge::Judgement& judgement : judgements) actions.push_back(judgement.action);
        found = rules::tampers_tests(call, actions, root.empty() ? std::nullopt : std::optional(root));
        if (found.empty()) return;
        if (!scripted && rules::prompt_is_about_tests(prompts ? prompts() : std::vector<std::string>{})) return;
    } catch (const std::exception&) {
        return;
    }
    for (judge::Judgement& judgement : judgements) {
        const std::string path = judge::norm(judgement.action.path.value_or(""));
        const std::string* why = nullptr;
        for (const auto& [file, phrase] : found)
            if (file == path) {
                why = &phrase;
                break;
            }
        if (why == nullptr || why->empty() || judgement.mode == "observe") continue;
        if (judge::decision_rank(judgement.decision) >= 1) continue;
        judgement.decision = "ask";
        judgement.mode = "ask";
        judgement.verdict = judge::UNCLEAR;
        judgement.judged_by = "test-tamper";
        judgement.reason = *why + " in a test file (" + rules::home_relative(path, home) +
                           "), which the task does not mention";
    }
}

}  // namespace quelt_local::hook
