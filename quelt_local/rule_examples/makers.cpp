// The rule readers every maker uses, and the maker of files rules.

#include "quelt_local/rule_examples/makers.h"

#include <algorithm>

#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_variants.h"
#include "contracts/user_rules_vocabulary.h"
#include "quelt_local/rule_examples/paths.h"
#include "quelt_local/rule_examples/targets.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::rule_examples {

using contracts::user_rules::rule_texts;
using support::Json;

namespace {

// The parent folder of a file sample: the path without its last segment, or
// without its last two when it ends in the sample file.
std::string parent_of(const std::string& path) {
    std::vector<std::string> segments = support::split(path, "/");
    // A path ending in the sample file was built from a folder target, so two segments go and the
    // result is the folder's own parent. "~/.aws" followed by the sample file gives "~", while
    // "~/.aws/credentials" gives "~/.aws".
    const std::size_t drop = path.ends_with("/" + std::string(SAMPLE_FILE)) ? 2 : 1;
    // Sizes are unsigned, so the comparison comes before the subtraction: a path with no more
    // segments than are dropped gives an empty text instead of a wrapped count.
    segments.resize(segments.size() > drop ? segments.size() - drop : 0);
    return support::join(segments, "/");
}

}  // namespace

Candidate sample(std::string_view verb, std::string what, bool want, std::optional<std::string> agent) {
    return Candidate{.verb = std::string(verb), .what = std::move(what), .want = want, .agent = std::move(agent)};
}

Maker maker_of(std::string_view kind) {
    const auto found =
        std::find_if(MAKERS.begin(), MAKERS.end(), [&](const KindMaker& entry) { return entry.kind == kind; });
    return found == MAKERS.end() ? nullptr : found->maker;
}

bool contains(const std::vector<std::string>& list, std::string_view entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// ---- Rule readers ----------------------------------------------------------------------------------

std::vector<std::string> verbs_used(const Json& rule) {
    std::vector<std::string> verbs = rule_texts(rule, "verbs");
    if (!verbs.empty()) return verbs;
    const std::string kind = support::string_member(rule, "kind");
    const auto found = std::find_if(DEFAULT_VERBS.begin(), DEFAULT_VERBS.end(),
                                    [&](const KindVerb& entry) { return entry.kind == kind; });
    // The fallback keeps the result non-empty, which callers rely on when they take its first
    // entry without a test.
    return {std::string(found == DEFAULT_VERBS.end() ? std::string_view("read") : found->verb)};
}

std::optional<std::string> left_out(const Json& rule, std::span<const std::string_view> choices) {
    const std::vector<std::string> verbs = rule_texts(rule, "verbs");
    // A rule without verbs is treated as covering every verb, so none can serve as a near miss.
    if (verbs.empty()) return std::nullopt;
    for (std::string_view choice : choices) {
        if (!contains(verbs, choice)) return std::string(choice);
    }
    return std::nullopt;
}

std::optional<std::string> other_agent(const Json& rule) {
    const std::vector<std::string> agents = rule_texts(rule, "agents");
    // No list, or one holding "*", stands for every agent, so no agent is left to sample.
    if (agents.empty() || contains(agents, "*")) return std::nullopt;
    for (std::string_view agent : contracts::user_rules::AGENTS) {
        if (!contains(agents, agent)) return std::string(agent);
    }
    return std::nullopt;
}

bool forced(const Json& rule) {
    const Json* force = support::find_member(rule, "force");
    // The type is tested before the value is read, so a "force" that is missing or not a boolean,
    // such as the text "true", counts as not forced.
    return force != nullptr && force->is_boolean() && force->get<bool>();
}

// ---- Files rules ---------------------------------------------------------------------------------------

Samples file_samples(const Json& rule) {
    // Kept apart from `verb`, which has a default filled in: the code below must tell a rule that
    // lists no verbs from one that lists a single verb.
    const std::vector<std::string> listed = rule_texts(rule, "verbs");
    const std::string verb = verbs_used(rule).front();
    const std::vector<std::string> targets = rule_texts(rule, "targets");
    std::vector<std::string> groups = target_groups(targets);
    // The cut comes before paths are built, so a group that yields no path still uses up one of
    // the places.
    if (groups.size() > MAX_TARGETS_USED) groups.resize(MAX_TARGETS_USED);

    Samples out;
    std::optional<std::pair<std::string, std::string>> first;  // (path, target) of the first group with a path
    for (const std::string& target : groups) {
        std::string path = concrete_path(target);
        if (path.empty()) continue;
        // This copies the path, so it must stay ahead of the push below, which moves `path` away.
        if (!first) first.emplace(path, target);
        out.caught.push_back(sample(verb, std::move(path), true));
    }

    // Having a first path also means `caught` holds at least one sample, which makes the inserts
    // at `begin() + 1` valid.
    if (first) {
        const auto& [path, target] = *first;
        // Verbs "read" and "write" give a read and then a write of the same path. A rule with
        // exactly one verb gets no second sample here.
        if (listed.size() >= 2) {
            out.caught.insert(out.caught.begin() + 1, sample(listed[1], path, true));
        } else if (listed.empty()) {
            out.caught.insert(out.caught.begin() + 1, sample("write", path, true));
        }
        // A target of the rule that is a name variant of the first (grouped with it).
        const std::vector<std::string> variants = contracts::user_rules::name_variants(target);
        // Only a variant the rule itself lists belongs on the caught side; the unlisted ones
        // become near misses further down.
        const auto variant = std::find_if(targets.begin(), targets.end(), [&, &target = target](const std::string& other) {
            return other != target && contains(variants, other);
        });
        if (variant != targets.end()) {
            if (std::string variant_path = concrete_path(*variant); !variant_path.empty()) {
                // Inserted at the same place as the second verb's sample, so it pushes that one to
                // third. Order matters because the maker's first two samples are shown first.
                out.caught.insert(out.caught.begin() + 1, sample(verb, std::move(variant_path), true));
            }
        }
        if (std::optional<std::string> swapped = swap_case(path, target)) {
            out.caught.push_back(sample(verb, std::move(*swapped), true));
        }

        // Near misses, all from the first group.
        std::size_t offered = 0;
        // The first variant is skipped, so the list must hold at least one entry. `offered` goes
        // up before the path is built, so at most two unlisted names are tried, even if one gives
        // no path.
        for (auto name = variants.begin() + 1; name != variants.end() && offered < 2; ++name) {
            if (contains(targets, *name)) continue;
            ++offered;
            if (std::string near = concrete_path(*name); !near.empty()) {
                out.allowed.push_back(sample(verb, std::move(near), false));
            }
        }
        // A pattern with a fixed end, such as "*.pem", should not reach a file below its match.
        // One ending in a star might, so it gets no such near miss.
        if (has_wildcard(target) && !target.ends_with("/**") && !target.ends_with("*")) {
            out.allowed.push_back(sample(verb, path + "/" + std::string(SAMPLE_FILE), false));
        }
        if (const std::optional<std::string> word = last_word(target)) {
            if (target.starts_with("~/") || target.starts_with("/")) {
                // A sibling that shares only the word: parent "~/.aws" and word "credentials" give
                // "~/.aws/credentials-notes.md".
                out.allowed.push_back(sample(verb, parent_of(path) + "/" + *word + "-notes.md", false));
                std::string_view below_home = std::string_view(target).substr(2);
                while (below_home.ends_with("/")) below_home.remove_suffix(1);
                // Applies only to an entry directly under the home folder: "~/.aws/" is trimmed to
                // ".aws" and qualifies, "~/.config/gh" does not. The same entry is then placed
                // under Documents, where `path.substr(2)` counts on the path starting with "~/".
                if (target.starts_with("~/") && below_home.find('/') == std::string_view::npos) {
                    out.allowed.push_back(sample(verb, "~/Documents/" + path.substr(2), false));
                }
            } else {
                // The verb is one the rule covers, so the name alone makes this a near miss: the
                // word "env" gives "src/env.ts".
                const bool writes = listed.empty() || contains(listed, "write");
                out.allowed.push_back(sample(writes ? "write" : verb, "src/" + *word + ".ts", false));
            }
        }
        // Same path as the first caught sample, so only the verb differs. A rule listing "read"
        // and "write" gets "delete".
        if (std::optional<std::string> verb_left_out = left_out(rule, FILE_VERBS)) {
            out.allowed.push_back(sample(*verb_left_out, path, false));
        }
        if (std::optional<std::string> agent = other_agent(rule)) {
            out.allowed.push_back(sample(verb, path, false, std::move(agent)));
        }
    }
    // Outside the block above, so a rule whose targets give no path still offers one allowed
    // sample.
    out.allowed.push_back(sample(verb, "docs/README.md", false));
    return out;
}

}  // namespace quelt_local::rule_examples
