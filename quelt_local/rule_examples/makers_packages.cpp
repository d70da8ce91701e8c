// The makers of install, MCP and any-kind rules.

#include <algorithm>

#include "contracts/user_rules_validation.h"
#include "quelt_local/rule_examples/makers.h"
#include "quelt_local/rule_examples/targets.h"

namespace quelt_local::rule_examples {

namespace {

// The verbs offered as a left-out verb of an any-kind rule, in order.
constexpr std::array<std::string_view, 3> ANY_VERBS = {"read", "write", "delete"};

// The words of MCP samples: the server and tool an open part becomes, the
// other tool and other server of the near misses, and their stand-ins when
// the rule names those already.
constexpr std::string_view MCP_SERVER = "github";
constexpr std::string_view MCP_TOOL = "create_issue";
constexpr std::string_view MCP_OTHER_TOOL = "list_items";
constexpr std::string_view MCP_OTHER_TOOL_ELSE = "search";
constexpr std::string_view MCP_OTHER_SERVER = "filesystem";
constexpr std::string_view MCP_OTHER_SERVER_ELSE = "slack";

// The text before the first "/" and the text after it (empty when there is none).
std::pair<std::string_view, std::string_view> split_first_slash(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return {text, {}};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

std::vector<std::string> first_targets(const support::Json& rule) {
    std::vector<std::string> targets = contracts::user_rules::rule_texts(rule, "targets");
    if (targets.size() > MAX_TARGETS_USED) targets.resize(MAX_TARGETS_USED);
    return targets;
}

}  // namespace

Samples install_samples(const support::Json& rule) {
    const std::string verb = verbs_used(rule).front();
    Samples out;
    for (const std::string& target : first_targets(rule)) {
        // Any registry: every star, not only the leading one, becomes the sample registry.
        std::string what = target.starts_with("*/") ? fill_glob(target, SAMPLE_REGISTRY_HOST) : fill_glob(target);
        out.caught.push_back(sample(verb, std::move(what), true));
    }
    if (out.caught.empty()) return out;
    const std::string first = out.caught.front().what;

    if (std::optional<std::string> near = mutate(first, "installs")) {
        out.allowed.push_back(sample(verb, std::move(*near), false));
    }
    out.allowed.push_back(sample(verb, std::string(SAMPLE_REGISTRY_HOST) + "/react", false));
    if (std::optional<std::string> agent = other_agent(rule)) {
        out.allowed.push_back(sample(verb, first, false, std::move(agent)));
    }
    return out;
}

Samples mcp_samples(const support::Json& rule) {
    const std::string verb = verbs_used(rule).front();
    const std::vector<std::string> targets = first_targets(rule);
    Samples out;
    for (const std::string& target : targets) {
        const auto [server, tool] = split_first_slash(target);
        out.caught.push_back(sample(
            verb, fill_glob(server, MCP_SERVER) + "/" + fill_glob(tool.empty() ? "*" : tool, MCP_TOOL), true));
    }
    if (out.caught.empty()) return out;
    const std::string first = out.caught.front().what;
    const auto [server, tool] = split_first_slash(first);

    // Another tool only when the first target names its tool (a target
    // without "/" counts as naming none open).
    if (split_first_slash(targets.front()).second.find('*') == std::string_view::npos) {
        const std::string_view other = tool == MCP_OTHER_TOOL ? MCP_OTHER_TOOL_ELSE : MCP_OTHER_TOOL;
        out.allowed.push_back(sample(verb, std::string(server) + "/" + std::string(other), false));
    }
    const std::string_view other_server = server == MCP_OTHER_SERVER ? MCP_OTHER_SERVER_ELSE : MCP_OTHER_SERVER;
    out.allowed.push_back(sample(verb, std::string(other_server) + "/" + std::string(tool), false));
    if (std::optional<std::string> agent = other_agent(rule)) {
        out.allowed.push_back(sample(verb, first, false, std::move(agent)));
    }
    return out;
}

Samples any_samples(const support::Json& rule) {
    const std::string verb = verbs_used(rule).front();
    const std::vector<std::string> targets = first_targets(rule);
    Samples out;
    for (const std::string& target : targets) {
        if (target == "*") continue;
        std::string what;
        if (target.ends_with(":*")) {
            // The last part left open: the sample address of the scheme's cloud.
            const std::string_view scheme = std::string_view(target).substr(0, target.find(':'));
            const bool known = std::any_of(CLOUD_SAMPLES.begin(), CLOUD_SAMPLES.end(),
                                           [&](const CloudSample& entry) { return entry.scheme == scheme; });
            what = known ? cloud_sample(scheme) : fill_glob(target);
        } else {
            what = fill_glob(target);
        }
        out.caught.push_back(sample(verb, std::move(what), true));
    }
    if (out.caught.empty()) return out;
    const std::string first = out.caught.front().what;

    if (std::optional<std::string> near = near_target(targets.front(), true)) {
        out.allowed.push_back(sample(verb, fill_glob(*near), false));
    }
    if (std::optional<std::string> verb_left_out = left_out(rule, ANY_VERBS)) {
        out.allowed.push_back(sample(*verb_left_out, first, false));
    }
    return out;
}

}  // namespace quelt_local::rule_examples
