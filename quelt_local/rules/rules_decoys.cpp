/*
 * Looks for decoys by hashing what a call touches and comparing the result with the pack's keyed
 * hashes. bait_pre goes through the taint refusal, the paths of the actions and then the texts of
 * input, command and content, and the first finding ends it. bait_post repeats only the token
 * look, on the response. Neither looks for a bait without a non-empty key. A path must pass
 * through bait_text before it is hashed, since another spelling gives another hash.
 */
#include "quelt_local/rules/rules_decoys.h"

#include <algorithm>

#include "quelt_local/base/hk.h"
#include "quelt_local/judge/agent_words.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/rules/rules_pack.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

// One sign is enough: a kind in EGRESS_KINDS, the verb "egress", or the egress-candidate detail on
// an action of another kind.
bool sends_out(const resources::Action& action) {
    return std::find(std::begin(EGRESS_KINDS), std::end(EGRESS_KINDS), action.kind) != std::end(EGRESS_KINDS) ||
           action.verb == "egress" || action.detail.is_set(resources::detail_key::EGRESS_CANDIDATE);
}

// A token is found in the call's texts, not in one action, so the first action's resource stands
// for the call; it is empty when there are no actions.
std::string first_resource(const std::vector<resources::Action>& actions) {
    return actions.empty() ? std::string() : actions.front().resource;
}

Hit decoy_hit(std::string_view reason, std::string resource, std::string_view code, bool block = true) {
    return Hit(std::string(L6), std::string(reason), std::move(resource), true, true, block, false, std::string(code));
}

}  // namespace

std::string bait_text(std::string_view path, std::string_view home) {
    return home_relative(judge::norm(path), judge::norm(home));
}

std::unordered_set<std::string> token_hashes(const Pack& pack) {
    return {pack.bait_hashes.begin(), pack.bait_hashes.end()};
}

bool bait_path(std::string_view key, const std::set<std::string, std::less<>>& bait_paths, std::string_view path,
               std::string_view cwd, std::string_view home) {
    resources::Context context("", cwd.empty() ? std::string("/") : std::string(cwd), std::string(home));
    std::string text = bait_text(resources::abspath(path, context), home);
    return bait_paths.contains(hk::hk1(key, text));
}

std::optional<Hit> bait_pre(hook::HookCall& call, const std::vector<resources::Action>& actions,
                            std::string_view home, const std::optional<std::string>& key, bool tainted) {
    // Comes before the key check, so a tainted session is held back even without a key.
    if (tainted) {
        for (const resources::Action& action : actions) {
            if (sends_out(action)) {
                return Hit(std::string(L6), std::string(TAINT_REASON), action.resource, false, false, true, false,
                           std::string(CODE_TAINT));
            }
        }
    }
    if (!key || key->empty()) return std::nullopt;
    std::shared_ptr<const Pack> pack = load_pack();

    if (!pack->bait_paths.empty()) {
        for (const resources::Action& action : actions) {
            if (!action.path || action.path->empty()) continue;
            if (pack->bait_paths.contains(hk::hk1(*key, bait_text(*action.path, home)))) {
                return decoy_hit(BAIT_FILE_REASON, action.resource, CODE_BAIT_FILE);
            }
        }
    }
    if (pack->bait_hashes.empty()) return std::nullopt;

    std::vector<std::string> texts;
    const std::ptrdiff_t left =
        call.tool_input ? strings(*call.tool_input, texts, SCAN_BUDGET) : SCAN_BUDGET;
    // Added only when no collected text equals it, so the same command is not scanned twice.
    if (!call.command.empty() && std::find(texts.begin(), texts.end(), call.command) == texts.end()) {
        texts.insert(texts.begin(), call.command);
    }
    // The content gets a SCAN_MAX of its own, apart from the input's budget; a cut shows as a
    // smaller byte size.
    bool content_cut = false;
    if (!call.content.empty()) {
        texts.push_back(support::cut_code_points(call.content, SCAN_MAX));
        content_cut = texts.back().size() < call.content.size();
    }
    hk::ScanResult look = hk::scan(*key, token_hashes(*pack), texts);
    if (look.found) return decoy_hit(BAIT_TOKEN_REASON, first_resource(actions), CODE_BAIT_TOKEN);
    // Reached only when no token was found: the call is not refused here, only marked. A budget
    // used up exactly counts as an incomplete look too.
    if (!look.conclusive || left <= 0 || content_cut) call.unchecked = std::string(DECOYS_UNCHECKED);
    return std::nullopt;
}

std::optional<Hit> bait_post(const hook::HookCall& call, const std::vector<resources::Action>& actions,
                             const std::optional<std::string>& key) {
    if (!key || key->empty() || !call.response) return std::nullopt;
    std::shared_ptr<const Pack> pack = load_pack();
    if (pack->bait_hashes.empty()) return std::nullopt;
    std::vector<std::string> texts;
    strings(*call.response, texts, RESPONSE_BUDGET);
    if (!hk::match(*key, token_hashes(*pack), texts)) return std::nullopt;
    return decoy_hit(BAIT_READ_REASON, first_resource(actions), CODE_BAIT_TOKEN, false);
}

}  // namespace quelt_local::rules
