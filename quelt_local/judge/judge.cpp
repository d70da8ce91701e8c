/*
 * Reduces one action to a single Judgement. The judge function settles the form of home and root,
 * has classify name the risk categories, then gets a verdict and a decision for each; the
 * strictest becomes the outcome and the results of all stay in per_category. A protected-path hit
 * is looked up before that loop but applied last, so it competes with the finished decision.
 */
#include "quelt_local/judge/judge.h"

#include <algorithm>
#include <stdexcept>

#include "quelt_local/judge/categories.h"
#include "quelt_local/judge/paths.h"
#include "quelt_local/judge/verdicts.h"
#include "quelt_local/protect/check.h"

namespace quelt_local::judge {

// Ranks are compared before a field is written, so a false return leaves the judgement untouched.
// A tie goes to the hit: an "ask" hit (1) replaces an "ask" judgement (1) but not a "deny" (2).
bool apply_protected_hit(Judgement& judgement, const protect::Hit& hit) {
    if (decision_rank(hit.decision) < decision_rank(judgement.decision)) return false;
    judgement.verdict = std::string(OUT);
    const std::string message = hit.message();
    judgement.reason = message;
    judgement.decision = hit.decision;
    judgement.mode = hit.decision == "deny" ? "block" : "ask";
    judgement.category = "protected";
    judgement.judged_by = "protected";
    if (std::find(judgement.categories.begin(), judgement.categories.end(), "protected") == judgement.categories.end()) {
        judgement.categories.emplace_back("protected");
    }
    judgement.per_category.set("protected", {std::string(OUT), message});
    return true;
}

std::string protected_user_message(const Judgement& judgement) {
    return protected_user_message(judgement.decision, judgement.reason);
}

// Adds the full stop after the reason itself, so the reason should come without one.
std::string protected_user_message(std::string_view decision, std::string_view reason) {
    const std::string_view tail =
        decision == "deny" ? " Only the person who owns this computer can change that: `quelt protect rm <glob>`."
                           : " Ask the person to approve it, or to add the path to protected_exceptions.";
    return "Quelt (protected path): " + std::string(reason) + "." + std::string(tail);
}

Judgement judge(const resources::Action& action, const TaskScope* scope, const config::Config& cfg,
                std::string_view root_in, std::string_view home_in, std::string_view command) {
    std::string home(home_in);
    std::string root(root_in);
    // One backslash in either path sends both through wslash; an empty root stays empty, since
    // that means no project root.
    if (home.find('\\') != std::string::npos || root.find('\\') != std::string::npos) {
        home = wslash(home);
        if (!root.empty()) root = wslash(root);
    }
    const std::vector<std::string> categories = classify(action, root, home);

    std::optional<protect::Hit> hit;
    if (!cfg.protected_paths.empty()) hit = protect::check_action(action, cfg, root, home);

    if (categories.empty()) {
        Judgement judgement(action, {}, std::string(IN), "nothing to judge");
        if (hit) apply_protected_hit(judgement, *hit);
        return judgement;
    }

    PerCategory per;
    std::optional<Judgement> best;
    for (const std::string& category : categories) {
        auto [verdict, why] = verdict_for(category, action, scope, cfg, home, command, root);
        per.set(category, {verdict, why});
        std::string mode = cfg.mode_for(category);
        std::string decision = decide(verdict, mode);
        // The earlier category keeps a tie: "ask" with UNCLEAR, ranks (1, 1), yields to "ask" with
        // OUT, (1, 2), but not to another (1, 1).
        if (!best || stricter(decision, verdict, best->decision, best->verdict)) {
            best.emplace(action, categories, std::move(verdict), std::move(why), std::move(decision), std::move(mode),
                         category);
        }
    }
    if (!best) throw std::logic_error("judge: no judgement for a classified action");
    // Must precede the hit, which adds its own "protected" entry to this map; the other order
    // would overwrite that entry.
    best->per_category = std::move(per);
    if (hit) apply_protected_hit(*best, *hit);
    return std::move(*best);
}

}  // namespace quelt_local::judge
