// The maker of cloud rules.

#include <algorithm>

#include "contracts/user_rules_validation.h"
#include "quelt_local/rule_examples/makers.h"
#include "quelt_local/rule_examples/targets.h"

namespace quelt_local::rule_examples {

namespace {

// The verbs offered as a left-out verb, in order.
constexpr std::array<std::string_view, 4> CLOUD_VERBS = {"read", "list", "write", "delete"};

// Without a colon `find` gives npos and the whole target is returned. The result is a view into
// the target's text, so that text must outlive it.
std::string_view scheme_of(std::string_view target) { return target.substr(0, target.find(':')); }

}  // namespace

std::string cloud_sample(std::string_view scheme) {
    const auto found = std::find_if(CLOUD_SAMPLES.begin(), CLOUD_SAMPLES.end(),
                                    [&](const CloudSample& entry) { return entry.scheme == scheme; });
    return found == CLOUD_SAMPLES.end() ? std::string(scheme) + ":web" : std::string(found->address);
}

std::string cloud_resource(std::string_view target) {
    const std::string scheme(scheme_of(target));
    // Must come before the open-head case, which would also match "terraform:*" and build a
    // project path instead of the scheme's sample address.
    if (target == scheme + ":*" || target == scheme + ":**") return cloud_sample(scheme);
    if ((scheme == "terraform" || scheme == "pulumi") && target.starts_with(scheme + ":*")) {
        return scheme + ":" + std::string(HOST) + std::string(HOME) + "/infra" +
               fill_glob(target.substr(scheme.size() + 2));
    }
    return fill_glob(target);
}

Samples cloud_samples(const support::Json& rule) {
    const std::vector<std::string> verbs = verbs_used(rule);
    const std::vector<std::string> targets = contracts::user_rules::rule_texts(rule, "targets");
    const std::string& verb = verbs.front();

    Samples out;
    std::vector<std::string_view> seen_schemes;
    for (std::size_t index = 0; index < targets.size() && index < MAX_TARGETS_USED; ++index) {
        out.caught.push_back(sample(verb, cloud_resource(targets[index]), true));
        // These views point into `targets`, which must stay unchanged while they are in use.
        seen_schemes.push_back(scheme_of(targets[index]));
    }
    // Without targets there is nothing to vary, and the `front()` calls below need a non-empty
    // list.
    if (out.caught.empty()) return out;
    // A copy, because the insert below may move the elements of `caught` in memory.
    const std::string first = out.caught.front().what;
    // Two or more listed verbs give the second one; no listed verbs give "delete" beside the
    // default "write"; a single listed verb adds nothing.
    if (verbs.size() > 1 || contracts::user_rules::rule_texts(rule, "verbs").empty()) {
        out.caught.insert(out.caught.begin() + 1, sample(verbs.size() > 1 ? verbs[1] : "delete", first, true));
    }

    // For a rule listing "read" and "write" this is "list", the first of CLOUD_VERBS it lacks.
    if (std::optional<std::string> verb_left_out = left_out(rule, CLOUD_VERBS)) {
        out.allowed.push_back(sample(*verb_left_out, first, false));
    }
    if (std::optional<std::string> near = near_target(targets.front(), true)) {
        out.allowed.push_back(sample(verb, cloud_resource(*near), false));
    }
    std::size_t other_clouds = 0;
    for (std::string_view scheme : OTHER_CLOUDS) {
        // At most two other clouds are offered, in the order of OTHER_CLOUDS: a rule on "aws"
        // alone gets "gcp" and "az".
        if (other_clouds == 2) break;
        if (std::find(seen_schemes.begin(), seen_schemes.end(), scheme) != seen_schemes.end()) continue;
        out.allowed.push_back(sample(verb, cloud_sample(scheme), false));
        ++other_clouds;
    }
    // Repeats the first caught address and verb, so the agent is the only difference.
    if (std::optional<std::string> agent = other_agent(rule)) {
        out.allowed.push_back(sample(verb, first, false, std::move(agent)));
    }
    return out;
}

}  // namespace quelt_local::rule_examples
