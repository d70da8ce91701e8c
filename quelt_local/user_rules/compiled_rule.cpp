/*
 * Prepares one validated rule for matching and decides whether an action's resource meets one of
 * its targets. The constructor only reads the record into plain fields; expressions are built by
 * the first call that needs them and cached in mutable members. target_hit() picks the subject
 * text by the rule's kind, and file and web subjects are normalised before they are compared. A
 * commands rule never hits there, because its targets become phrase expressions instead.
 */
#include "quelt_local/user_rules/compiled_rule.h"

#include <algorithm>

#include "contracts/user_rules_patterns.h"
#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_vocabulary.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::user_rules {

namespace rule_model = contracts::user_rules;
using support::Json;

namespace {

std::string with_forward_slashes(std::string_view path) { return support::replace_all(path, "\\", "/"); }

// Removes "[" and "]" characters from both ends.
std::string_view strip_brackets(std::string_view text) {
    while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
    return text;
}

}  // namespace

CompiledRule::CompiledRule(RuleRecord rule, std::optional<std::string> home, bool fold, bool slash)
    : rule_(std::move(rule)), fold_(fold), slash_(slash) {
    const Json& record = *rule_;
    kind_ = support::string_member(record, "kind");
    effect_ = support::string_member(record, "effect", "block");
    const std::vector<std::string> agents = rule_model::rule_texts(record, "agents");
    // A "*" anywhere in the list leaves agents_ absent. An empty list without it gives a present
    // but empty set, unlike verbs_, which stays absent when empty.
    if (std::find(agents.begin(), agents.end(), "*") == agents.end()) agents_.emplace(agents.begin(), agents.end());
    const std::vector<std::string> verbs = rule_model::rule_texts(record, "verbs");
    if (!verbs.empty()) verbs_.emplace(verbs.begin(), verbs.end());
    if (const rule_model::KindInfo* info = rule_model::kind_info(kind_)) schemes_ = info->schemes;
    // The home folder gets the same separators as the subjects in files_hit(), since it becomes
    // part of the file expressions.
    if (home && !home->empty() && slash_) home = with_forward_slashes(*home);
    home_ = std::move(home);
    const Json* force = support::find_member(record, "force");
    force_ = force != nullptr && force->is_boolean() && force->get<bool>();
    unless_asked_ = support::string_member(record, "unless_asked");
    targets_ = rule_model::rule_texts(record, "targets");
    if (kind_ == "commands") {
        for (const std::string& target : targets_) selectors_.push_back(rule_model::is_selector(target));
    }
}

const std::vector<rule_model::GlobMatcher>& CompiledRule::target_matchers() const {
    if (matchers_) return *matchers_;
    std::vector<rule_model::GlobMatcher> built;
    std::vector<bool> ported;
    if (kind_ != "commands") {
        for (const std::string& target : targets_) {
            if (kind_ == "files") {
                built.push_back(rule_model::path_regex(target, home_, fold_));
            } else if (kind_ == "web") {
                const std::size_t scheme_end = target.find("://");
                const std::string_view host =
                    scheme_end == std::string::npos ? std::string_view(target) : std::string_view(target).substr(scheme_end + 3);
                built.push_back(rule_model::host_regex(host));
                ported.push_back(rule_model::split_port(host).second.has_value());
            } else {
                built.emplace_back(rule_model::glob(target, false), false);
            }
        }
    }
    // Both lists are stored only after every target has compiled, so a throw above leaves the
    // cache unset and the next call starts over.
    ported_ = std::move(ported);
    matchers_ = std::move(built);
    return *matchers_;
}

const std::vector<support::Regex>& CompiledRule::phrase_expressions() const {
    if (phrases_) return *phrases_;
    std::vector<support::Regex> built;
    if (kind_ == "commands") {
        for (const std::string& target : targets_) {
            built.push_back(rule_model::words_regex(target));
            // Compiling before phrases_ is set lets a bad phrase throw here, with nothing cached.
            built.back().compile_now();
        }
    }
    phrases_ = std::move(built);
    return *phrases_;
}

bool CompiledRule::any_whole(std::string_view subject) const {
    const auto& matchers = target_matchers();
    return std::any_of(matchers.begin(), matchers.end(),
                       [&](const rule_model::GlobMatcher& matcher) { return matcher.fullmatch(subject); });
}

bool CompiledRule::files_hit(std::string_view resource, std::optional<std::string_view> path) const {
    std::string subject;
    // The action's own path wins over the one in the address; an empty path counts as not given.
    if (path && !path->empty()) {
        subject = std::string(*path);
    } else if (auto from_address = rule_model::file_path(resource)) {
        subject = std::move(*from_address);
    }
    // Without a path there is no hit, however broad the target is.
    if (subject.empty()) return false;
    if (slash_) subject = with_forward_slashes(subject);
    if (fold_) subject = support::casefold(subject);
    return any_whole(subject);
}

bool CompiledRule::web_hit(std::string_view resource, std::optional<std::string_view> host) const {
    const std::optional<std::string> address_host = rule_model::resource_host(resource);
    std::string subject;
    if (host && !host->empty()) {
        subject = std::string(*host);
    } else if (address_host) {
        subject = *address_host;
    }
    subject = support::lower(subject);
    // More than one colon means an IPv6 address, not a host with a port. Its colons become dashes
    // so that split_port() finds none to split at: "[::1]" becomes "--1".
    if (std::count(subject.begin(), subject.end(), ':') > 1) {
        subject = support::replace_all(strip_brackets(subject), ":", "-");
    }
    auto [name, port] = rule_model::split_port(subject);
    // A host given without a port borrows the port of the resource address.
    if (!port) port = rule_model::split_port(address_host.value_or("")).second;
    if (name.empty()) return false;
    // This call must come before ported_ is read, because it fills that list, one entry per
    // matcher.
    const auto& matchers = target_matchers();
    for (std::size_t index = 0; index < matchers.size(); ++index) {
        // A target with a port needs the action's port to be known and compares "name:port"; a
        // target without one compares the name alone and so accepts any port.
        if (ported_[index]) {
            if (port && !port->empty() && matchers[index].fullmatch(name + ":" + *port)) return true;
        } else if (matchers[index].fullmatch(name)) {
            return true;
        }
    }
    return false;
}

bool CompiledRule::target_hit(std::string_view resource, std::optional<std::string_view> path,
                              std::optional<std::string_view> host) const {
    if (kind_ == "files") return files_hit(resource, path);
    if (kind_ == "web") return web_hit(resource, host);
    if (kind_ == "commands") return false;
    const auto [scheme, rest] = rule_model::split_resource(resource);
    if (kind_ == "git") return any_whole(rest);
    // The 7 is the length of "public/", so "public/npm/x" is matched as "npm/x".
    if (kind_ == "installs") return any_whole(std::string_view(rest).substr(rest.starts_with("public/") ? 7 : 0));
    if (kind_ == "mcp") {
        const std::string folded = rule_model::fold_mcp(rest);
        const auto& matchers = target_matchers();
        return std::any_of(matchers.begin(), matchers.end(), [&](const rule_model::GlobMatcher& matcher) {
            return matcher.fullmatch_before_separator(folded, U'/');
        });
    }
    // Kinds not handled above are matched against the whole resource, scheme included.
    return any_whole(resource);
}

}  // namespace quelt_local::user_rules
