// The maker of web rules.

#include <algorithm>

#include "contracts/user_rules_validation.h"
#include "quelt_local/rule_examples/makers.h"
#include "quelt_local/rule_examples/targets.h"

namespace quelt_local::rule_examples {

namespace {

// The text before the first "." and the text after it.
std::pair<std::string_view, std::string_view> first_label(std::string_view host) {
    // With no dot the rest is empty, which look_alike takes as "one label"; both views point into
    // the caller's text.
    const std::size_t dot = host.find('.');
    if (dot == std::string_view::npos) return {host, {}};
    return {host.substr(0, dot), host.substr(dot + 1)};
}

// The look-alike of a host: its first label, "-mirror.", the rest; none for a
// host of one label.
std::optional<std::string> look_alike(std::string_view host) {
    const auto [label, rest] = first_label(host);
    if (rest.empty()) return std::nullopt;
    return "https://" + std::string(label) + "-mirror." + std::string(rest);
}

}  // namespace

Samples web_samples(const support::Json& rule) {
    const std::vector<std::string> verbs = contracts::user_rules::rule_texts(rule, "verbs");
    const std::vector<std::string> targets = contracts::user_rules::rule_texts(rule, "targets");
    // True when the rule names verbs but not "read"; a rule without verbs is not send-only, since
    // it covers both directions.
    const bool send_only = !verbs.empty() && !contains(verbs, "read");
    // The verb shared by the samples: {"read", "egress"} gives "egress", {"read"} gives "read",
    // and no verbs give "read".
    const std::string verb = send_only || contains(verbs, "egress") ? "egress" : verbs.empty() ? "read" : verbs.front();

    Samples out;
    for (std::size_t index = 0; index < targets.size() && index < MAX_TARGETS_USED; ++index) {
        const std::string_view host = after_scheme(targets[index]);
        if (host.starts_with("*.")) {
            const std::string base(host.substr(2));
            out.caught.push_back(sample(verb, "https://" + fill_glob("portal." + base), true));
            out.caught.push_back(sample(verb, "https://" + fill_glob(base), true));
        } else {
            const std::string scheme = split_port(host).port.empty() ? "https" : "http";
            out.caught.push_back(sample(verb, scheme + "://" + fill_glob(host), true));
        }
    }
    if (out.caught.empty()) {
        out.allowed.push_back(sample(verb, std::string(UNRELATED_SITE), false));
        return out;
    }
    // Kept as a copy, because the insert below may move the vector's elements and leave a
    // reference to the front one dangling.
    const std::string first = out.caught.front().what;
    // Without verbs both directions are covered, so the first site is shown again as egress, right
    // after its read sample.
    if (verbs.empty()) out.caught.insert(out.caught.begin() + 1, sample("egress", first, true));

    // Near misses of the host, from the first target.
    const std::string_view host = after_scheme(targets.front());
    const auto [name, port] = split_port(host);
    if (!port.empty()) {
        // The near miss must differ in port, so a target that is itself on 8080 gets 3000 instead.
        const std::string_view other_port = port == "8080" ? "3000" : "8080";
        out.allowed.push_back(sample(verb, "http://" + fill_glob(name) + ":" + std::string(other_port), false));
    }
    if (host.starts_with("*.")) {
        const std::string base = fill_glob(name.substr(std::min<std::size_t>(2, name.size())));
        if (std::optional<std::string> url = look_alike(base)) {
            out.allowed.push_back(sample(verb, std::move(*url), false));
        }
    } else if (port.empty()) {
        const std::string filled = fill_glob(name);
        if (!filled.starts_with("www.")) out.allowed.push_back(sample(verb, "https://www." + filled, false));
        if (std::optional<std::string> url = look_alike(filled)) {
            out.allowed.push_back(sample(verb, std::move(*url), false));
        }
    }

    // The other direction of traffic.
    if (send_only) {
        // Put at the front so that the opposite direction is the first near miss. Rules that name
        // both "read" and "egress", or no verbs, get none.
        out.allowed.insert(out.allowed.begin(), sample("read", first, false));
    } else if (!verbs.empty() && !contains(verbs, "egress")) {
        out.allowed.insert(out.allowed.begin(), sample("egress", first, false));
    }
    if (std::optional<std::string> agent = other_agent(rule)) {
        out.allowed.push_back(sample(verb, first, false, std::move(agent)));
    }
    out.allowed.push_back(sample(verb, std::string(UNRELATED_SITE), false));
    return out;
}

}  // namespace quelt_local::rule_examples
