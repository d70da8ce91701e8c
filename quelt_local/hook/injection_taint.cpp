// The prompt-injection tripwire: a tool response from outside the project
// that carries injected instructions marks the session untrusted, and an
// untrusted session's egress, credential and destructive actions are judged
// one step stricter.
#include "quelt_local/config/config.h"
#include "quelt_local/egress/injection.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/judge/judge.h"
#include "quelt_local/judge/paths.h"
#include "support/json.h"

namespace quelt_local::hook {
namespace {

// Kinds of action that bring text in from outside the computer.
constexpr std::array<std::string_view, 3> OUTSIDE_KINDS = {"mcp", "search", "egress"};

// Whether the action brought outside text into the session.
bool brings_outside_text(const resources::Action& action, std::string_view root) {
    // The kind alone settles it here: the verb and the path are not looked at.
    if (contains(OUTSIDE_KINDS, action.kind)) return true;
    if (action.kind != "file" || action.verb != "read" || !action.path || action.path->empty()) return false;
    // A read with no known project root counts as outside, since there is nothing to place the
    // path in; with a root, only a path that judge::inside does not put under it counts.
    return root.empty() || !judge::inside(*action.path, root);
}

// One shared category is enough, whatever else the judgement touches; a judgement without
// categories is never raised.
bool touches_raised_category(const judge::Judgement& judgement) {
    for (const std::string& category : judgement.categories)
        if (contains(UNTRUSTED_RAISED, category)) return true;
    return false;
}

}  // namespace

std::optional<std::string> injection_found(const HookCall& call, const config::Config& cfg,
                                           std::span<const resources::Action> actions, std::string_view root) {
    const support::Json* response = call.response.get();
    if (response == nullptr || !cfg.injection_taint) return std::nullopt;
    bool outside = false;
    for (const resources::Action& action : actions)
        if (brings_outside_text(action, root)) {
            outside = true;
            break;
        }
    // One outside action has the whole response searched, because its text is not split by action;
    // with none, no text is collected at all.
    if (!outside) return std::nullopt;
    std::vector<std::string> texts;
    support::collect_texts(*response, texts, static_cast<std::ptrdiff_t>(injection::MAX_TEXT));
    std::optional<std::string_view> kind = injection::detect_any(texts);
    if (!kind) return std::nullopt;
    return std::string(*kind);
}

// Judges again under a stricter copy of the settings and replaces elements in place, so places in
// the vector stay valid. judge_call runs it before the model's opinion and the user rules, which
// therefore see the raised judgements.
void raise_untrusted(std::vector<judge::Judgement>& judgements, const config::Config& cfg,
                     const judge::TaskScope* scope, std::string_view root, std::string_view home,
                     std::string_view command) {
    config::Config stricter = cfg;
    for (std::string_view category : UNTRUSTED_RAISED) {
        // Reading the mode from cfg, not from the copy being changed, keeps each category to a
        // single step; a mode with no entry in STEP stays as it is.
        const std::string mode = cfg.mode_for(category);
        const std::string_view step = lookup(STEP, mode);
        stricter.set_mode(category, step.empty() ? std::string_view(mode) : step);
    }
    for (judge::Judgement& judgement : judgements) {
        if (!touches_raised_category(judgement)) continue;
        judge::Judgement raised = judge::judge(judgement.action, scope, stricter, root, home, command);
        // Only a strictly higher rank replaces the judgement: an ask that comes out as an ask
        // again keeps its first reason and judged_by, without the untrusted note.
        if (judge::decision_rank(raised.decision) <= judge::decision_rank(judgement.decision)) continue;
        raised.reason += "; ";
        raised.reason += UNTRUSTED_NOTE;
        raised.judged_by = "rules:untrusted";
        judgement = std::move(raised);
    }
}

}  // namespace quelt_local::hook
