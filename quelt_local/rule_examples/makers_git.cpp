// The maker of git rules.

#include <algorithm>

#include "contracts/user_rules_validation.h"
#include "quelt_local/rule_examples/makers.h"
#include "quelt_local/rule_examples/targets.h"
#include "support/text.h"

namespace quelt_local::rule_examples {

namespace {

// The word a segment's glob characters become, by its position: host, owner,
// repository, then "feature" for the branch and every later segment.
constexpr std::array<std::string_view, 4> GIT_FILL_WORDS = {SAMPLE_FORGE_HOST, "acme", "web", "feature"};

bool is_open_segment(std::string_view segment) { return segment == "*" || segment == "**"; }

// The repository address a sample pushes to when the target leaves everything open.
std::string default_repository() { return std::string(SAMPLE_FORGE_HOST) + "/acme/web/main"; }

Candidate git_push(std::string what, bool want, bool force, std::optional<std::string> agent = std::nullopt) {
    Candidate out = sample("write", std::move(what), want, std::move(agent));
    out.force = force;
    return out;
}

}  // namespace

std::string git_address(std::string_view target) {
    if (is_open_segment(target)) return default_repository();
    const std::vector<std::string> segments = support::split(target, "/");
    std::vector<std::string> filled;
    if (is_open_segment(segments.front())) {
        // An open host: the head words, as many as keep the address four segments long (at least one).
        const std::size_t rest = segments.size() - 1;
        const std::size_t heads = rest >= 3 ? 1 : 4 - rest;
        filled.assign(GIT_FILL_WORDS.begin(), GIT_FILL_WORDS.begin() + static_cast<std::ptrdiff_t>(heads));
        for (std::size_t index = 1; index < segments.size(); ++index) {
            filled.push_back(fill_glob(segments[index], "feature"));
        }
    } else {
        for (std::size_t index = 0; index < segments.size(); ++index) {
            filled.push_back(fill_glob(segments[index], GIT_FILL_WORDS[std::min(index, GIT_FILL_WORDS.size() - 1)]));
        }
    }
    return support::join(filled, "/");
}

Samples git_samples(const support::Json& rule) {
    const bool force = forced(rule);
    const std::vector<std::string> targets = contracts::user_rules::rule_texts(rule, "targets");

    Samples out;
    for (std::size_t index = 0; index < targets.size() && index < MAX_TARGETS_USED; ++index) {
        out.caught.push_back(git_push(git_address(targets[index]), true, force));
    }
    if (out.caught.empty()) return out;
    const std::string first = out.caught.front().what;

    if (force) out.allowed.push_back(git_push(first, false, false));
    if (std::optional<std::string> near = near_target(targets.front())) {
        out.allowed.push_back(git_push(git_address(*near), false, force));
    }
    if (std::optional<std::string> agent = other_agent(rule)) {
        out.allowed.push_back(git_push(first, false, force, std::move(agent)));
    }
    return out;
}

}  // namespace quelt_local::rule_examples
