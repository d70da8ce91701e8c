/*
 * Turns typed rule objects into their canonical form, or throws ValueError at the first check that
 * fails. validate_rules runs validate_rule over a list, puts the position in front of each
 * refusal, and checks ids and the live count across the whole list. validate_rule builds a new
 * object field by field; the kind has to be settled before the targets, since clean_target picks
 * the rewriting by kind. List fields pass through string_list first, and the later checks work on
 * its trimmed texts.
 */
#include "contracts/user_rules_validation.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

#include "contracts/user_rules_patterns.h"
#include "contracts/user_rules_ports.h"
#include "contracts/user_rules_vocabulary.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace contracts::user_rules {

namespace {

using support::Json;
using support::ValueError;

template <typename Names>
std::string joined(const Names& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

const Json* member(const Json& object, std::string_view key) { return support::find_member(object, key); }

// Both count as a field left out. Fields tested against nullptr alone, such as rev, effect and
// force, refuse an explicit null instead.
bool absent_or_null(const Json* value) { return value == nullptr || value->is_null(); }

// The text after a leading `prefix` written in any letter case, or absent.
std::optional<std::string> without_prefix_any_case(std::string_view text, std::string_view prefix) {
    // The prefix must be lower case ASCII: its size serves as a count of characters, and the
    // lowered head is compared with it as it stands. "GIT:Owner/repo" with "git:" gives
    // "Owner/repo".
    const std::string head = support::cut_code_points(text, prefix.size());
    if (support::lower(head) != prefix) return std::nullopt;
    // Cuts by the byte size of the head as typed, which can exceed prefix.size() when a wider
    // character lowers to an ASCII letter.
    return std::string(text.substr(head.size()));
}

// Marked noreturn because callers go on to use pointers and values that are valid only once the
// check before has passed.
[[noreturn]] void refuse(const std::string& message) { throw ValueError(message); }

// An alias must match the whole target, in any letter case, and is replaced by its pattern.
// Anything else needs a scheme from CLOUD_SCHEMES before its first colon; then only the part up to
// the first slash is folded, so a bucket name after it keeps its letter case.
std::string clean_cloud(std::string_view target) {
    const std::string lowered = support::lower(target);
    for (const CloudAlias& alias : CLOUD_ALIASES) {
        if (alias.name == lowered) return std::string(alias.pattern);
    }
    const std::size_t colon = target.find(':');
    if (colon == std::string_view::npos || !holds(CLOUD_SCHEMES, support::lower(target.substr(0, colon)))) {
        std::vector<std::string> schemes;
        for (std::string_view scheme : CLOUD_SCHEMES) schemes.push_back(std::string(scheme) + ":");
        std::vector<std::string_view> tools;
        for (const CloudAlias& alias : CLOUD_ALIASES) tools.push_back(alias.name);
        std::sort(tools.begin(), tools.end());
        refuse("cloud target " + support::quoted(target) + ": start it with one of " + joined(schemes) +
               " or name a tool (" + joined(tools) + ")");
    }
    return fold_head(target);
}

std::string clean_web(std::string_view typed) {
    std::string target = support::lower(typed);
    std::string scheme;
    if (const std::size_t separator = target.find("://"); separator != std::string::npos) {
        scheme = target.substr(0, separator);
        target.erase(0, separator + 3);
    }
    // The scheme must be gone by now, or the cut would fall on its own slashes. std::min turns
    // npos into the full length when there is no path.
    target = target.substr(0, std::min(target.find('/'), target.size()));
    while (!target.empty() && target.back() == '.') target.pop_back();
    if (target.empty() || support::has_white_space(target)) {
        refuse("web target " + support::quoted(target) + " is not a host name");
    }
    // A bracketed IPv6 address has colons of its own, so it is rewritten before split_port looks
    // for a port.
    if (target.starts_with('[')) target = ipv6_target(target);
    const auto [name, port] = split_port(target);
    if (name.find(':') != std::string::npos) {
        refuse("web target " + support::quoted(target) + ": a port goes after one colon, as digits (localhost:3000)");
    }
    if (port) {
        const std::optional<int> number = port_value(*port);
        if (is_default_port(scheme, number)) return name;
        // Reached only with a scheme, since without one the line above has made the same test and
        // returned. The port counts as default with no scheme but not with the typed one, so the
        // result keeps both scheme and port.
        if (is_default_port("", number)) return scheme + "://" + target;
    }
    return target;
}

// '*' is tested first to get its own message, as it would fail the next test too. "~" and "~/x"
// pass while "~other/x" is refused. Trailing slashes go, so "/etc//" becomes "/etc" and "~/"
// becomes "~", but the root "/" stays whole.
std::string clean_file(std::string_view target) {
    if (target == "*") refuse("file target '*' matches no file; use ** to mean every file");
    if (!target.starts_with('/') && !target.starts_with('~') && !target.starts_with("**")) {
        refuse("file target " + support::quoted(target) +
               ": give a full path, or start it with ~ (your home) or ** (anywhere)");
    }
    if (target.starts_with('~') && target != "~" && !target.starts_with("~/")) {
        refuse("file target " + support::quoted(target) + ": only your own home (~/...) is supported");
    }
    while (target.size() > 1 && target.back() == '/') target.remove_suffix(1);
    return std::string(target);
}

// Runs of white space shrink to one blank, so "  No   force pushes " is stored as "No force
// pushes", and a name of blanks alone counts as none. The length is measured after that, in code
// points.
std::string checked_name(const Json* value) {
    if (value == nullptr || !value->is_string()) refuse("give the rule a name");
    const std::string name = support::join(support::split_white_space(value->get_ref<const std::string&>()), " ");
    if (name.empty()) refuse("give the rule a name");
    // A name is shown at the terminal and in agents' replies: no character may steer either.
    if (support::holds_control_character(name)) refuse("the name holds a control character; use plain text");
    if (support::code_point_length(name) > MAX_NAME) {
        refuse("name is longer than " + std::to_string(MAX_NAME) + " characters");
    }
    return name;
}

// The entries of a list field in lower case.
std::vector<std::string> lower_entries(std::vector<std::string> entries) {
    for (std::string& entry : entries) entry = support::lower(entry);
    return entries;
}

Json checked_agents(const Json& rule) {
    std::vector<std::string> agents =
        lower_entries(string_list(member(rule, "agents"), "agents", MAX_AGENT_ENTRIES, MAX_WORD));
    // An absent or empty list becomes ["*"]. A "*" anywhere takes over the whole list before the
    // names are checked, so ["*", "x"] also comes out as ["*"].
    if (agents.empty() || std::find(agents.begin(), agents.end(), "*") != agents.end()) agents = {"*"};
    std::vector<std::string> unknown;
    for (const std::string& agent : agents) {
        if (agent != "*" && !holds(AGENTS, agent)) unknown.push_back(agent);
    }
    if (!unknown.empty()) refuse("agents: unknown " + joined(unknown) + "; use * or some of " + joined(AGENTS));
    std::sort(agents.begin(), agents.end());
    return agents;
}

// Unlike agents, an empty list stays empty here, with no default put in. All unknown verbs are
// gathered first, so that one message names them together.
Json checked_verbs(const Json& rule) {
    std::vector<std::string> verbs =
        lower_entries(string_list(member(rule, "verbs"), "verbs", MAX_VERB_ENTRIES, MAX_WORD));
    std::vector<std::string> unknown;
    for (const std::string& verb : verbs) {
        if (!holds(VERBS, verb)) unknown.push_back(verb);
    }
    if (!unknown.empty()) refuse("verbs: unknown " + joined(unknown) + "; use some of " + joined(VERBS));
    std::sort(verbs.begin(), verbs.end());
    return verbs;
}

Json checked_targets(const Json& rule, std::string_view kind) {
    std::vector<std::string> targets;
    std::unordered_set<std::string> kept;
    for (const std::string& typed : string_list(member(rule, "targets"), "targets", MAX_TARGETS, MAX_TARGET)) {
        std::string target = clean_target(kind, typed);
        // string_list has dropped equal texts already; this catches those that become equal only
        // through clean_target, as "~/x" and "~/x/" do for files. The first keeps its place.
        if (kept.insert(target).second) targets.push_back(std::move(target));
    }
    if (targets.empty()) refuse("give at least one target (a path, host, resource or command)");
    if (targets.size() > MAX_TARGETS) refuse("targets: at most " + std::to_string(MAX_TARGETS));
    return targets;
}

}  // namespace

std::vector<std::string> rule_texts(const Json& rule, std::string_view key) {
    std::vector<std::string> out;
    if (const Json* list = member(rule, key); list != nullptr && list->is_array()) {
        for (const Json& entry : *list) {
            if (entry.is_string()) out.push_back(entry.get<std::string>());
        }
    }
    return out;
}

// Only the boolean true counts; 1 or "true" leaves the rule a live one. validate_rule also asks
// this of input it has not checked yet, hence the type test before get.
bool is_tombstone(const Json& rule) {
    const Json* deleted = member(rule, "deleted");
    return deleted != nullptr && deleted->is_boolean() && deleted->get<bool>();
}

std::vector<std::string> string_list(const Json* value, std::string_view field, std::size_t limit, std::size_t each) {
    if (absent_or_null(value)) return {};
    // Pointers into `value` let a single text and a list of texts share the loop below. One entry
    // that is no string refuses the whole field.
    std::vector<const std::string*> typed;
    if (value->is_string()) {
        typed.push_back(&value->get_ref<const std::string&>());
    } else if (value->is_array() &&
               std::all_of(value->begin(), value->end(), [](const Json& entry) { return entry.is_string(); })) {
        for (const Json& entry : *value) typed.push_back(&entry.get_ref<const std::string&>());
    } else {
        refuse(std::string(field) + " must be a list of strings");
    }
    std::vector<std::string> out;
    std::unordered_set<std::string> kept;
    for (const std::string* entry : typed) {
        std::string text = support::trim(*entry);
        if (text.empty()) continue;
        if (support::code_point_length(text) > each) {
            refuse(std::string(field) + ": " + support::quoted(support::cut_code_points(text, 40)) +
                   "... is longer than " + std::to_string(each) + " characters");
        }
        if (kept.insert(text).second) out.push_back(std::move(text));
    }
    // Counted after blanks and repeats are gone, so ["a", " a", ""] uses up one place.
    if (out.size() > limit) refuse(std::string(field) + ": at most " + std::to_string(limit));
    return out;
}

std::string fold_head(std::string_view target) {
    const std::size_t slash = target.find('/');
    if (slash == std::string_view::npos) return support::lower(target);
    return support::lower(target.substr(0, slash)) + std::string(target.substr(slash));
}

std::string fold_mcp(std::string_view target) {
    std::vector<std::string> pieces = support::split(target, "/");
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (index != 1) pieces[index] = support::lower(pieces[index]);
    }
    return support::join(pieces, "/");
}

// The prefixes for git, installs and mcp are optional, so "git:Owner/Repo" and "Owner/Repo" both
// give "owner/Repo" for git. A kind with no branch here gets its target back as typed.
std::string clean_target(std::string_view kind, std::string_view target) {
    if (kind == "cloud") return clean_cloud(target);
    if (kind == "git") return fold_head(without_prefix_any_case(target, "git:").value_or(std::string(target)));
    if (kind == "installs") {
        // Nothing is folded for installs: the rest keeps its letter case.
        if (auto rest = without_prefix_any_case(target, "pkg:public/")) return *rest;
        return std::string(target);
    }
    if (kind == "mcp") return fold_mcp(without_prefix_any_case(target, "mcp:").value_or(std::string(target)));
    if (kind == "web") return clean_web(target);
    if (kind == "files") return clean_file(target);
    if (kind == "any") {
        // A lone "*" is let through without a scheme; everything else needs a colon.
        if (target.find(':') == std::string_view::npos && target != "*") {
            refuse("target " + support::quoted(target) + ": give a whole resource address (scheme:...)");
        }
        return fold_head(target);
    }
    return std::string(target);
}

// A missing rev becomes 0, but null, -1, 1.5 and "3" are refused. The two stamps are optional, and
// nothing is written for an absent or null one.
void bookkeeping(Json& out, const Json& rule) {
    const Json* rev = member(rule, "rev");
    if (rev == nullptr) {
        out["rev"] = 0;
    } else {
        // An integer above the int64_t range is held as unsigned, so the first test accepts it and
        // the signed conversion never sees it.
        const bool integer = rev->is_number_unsigned() || (rev->is_number_integer() && rev->get<std::int64_t>() >= 0);
        if (!integer) refuse("rev must be a non-negative integer");
        out["rev"] = *rev;
    }
    for (std::string_view field : {std::string_view("updated_at"), std::string_view("updated_via")}) {
        const Json* value = member(rule, field);
        if (absent_or_null(value)) continue;
        if (!value->is_string() || support::code_point_length(value->get_ref<const std::string&>()) > MAX_STAMP) {
            refuse(std::string(field) + " must be text of at most " + std::to_string(MAX_STAMP) + " characters");
        }
        out[std::string(field)] = *value;
    }
}

// The order of the checks decides which message appears when several fields are wrong. Unknown
// keys come before the tombstone branch, so a misspelt field is reported there too instead of
// being dropped.
Json validate_rule(const Json& rule, bool need_id) {
    if (!rule.is_object()) refuse("a rule must be an object");
    std::vector<std::string> unknown;
    for (const auto& [key, value] : rule.items()) {
        if (std::find(std::begin(RULE_KEYS), std::end(RULE_KEYS), key) == std::end(RULE_KEYS)) unknown.push_back(key);
    }
    if (!unknown.empty()) {
        std::sort(unknown.begin(), unknown.end());
        refuse("unknown fields: " + joined(unknown));
    }

    const Json* id = member(rule, "id");
    std::string fresh_id;
    // A false need_id excuses only an absent or null id; one that is given but malformed is
    // refused either way.
    if (absent_or_null(id) && !need_id) {
        fresh_id = new_id();
    } else if (id == nullptr || !id->is_string() || !is_rule_id(id->get_ref<const std::string&>())) {
        refuse("id must look like r-1a2b3c4d");
    } else {
        fresh_id = id->get<std::string>();
    }
    Json out = Json::object();
    out["id"] = fresh_id;

    // A removed rule ends here: its name, kind, targets and other fields are neither checked nor
    // kept.
    if (is_tombstone(rule)) {
        out["deleted"] = true;
        // The values are copied unchecked, and bookkeeping then throws on a bad one before `out`
        // is returned. A null stamp stays in the tombstone, because bookkeeping skips it without
        // removing it.
        for (std::string_view field : {"rev", "updated_at", "updated_via"}) {
            if (const Json* value = member(rule, field)) out[std::string(field)] = *value;
        }
        bookkeeping(out, rule);
        return out;
    }

    out["name"] = checked_name(member(rule, "name"));

    const Json* effect = member(rule, "effect");
    if (effect != nullptr && !(effect->is_string() && holds(EFFECTS, effect->get_ref<const std::string&>()))) {
        refuse("effect must be one of " + joined(EFFECTS));
    }
    // Only a missing effect takes the default, as a null one was refused above.
    out["effect"] = effect != nullptr ? *effect : Json("block");

    out["agents"] = checked_agents(rule);

    const Json* kind = member(rule, "kind");
    if (kind == nullptr || !kind->is_string() || !holds(KINDS, kind->get_ref<const std::string&>())) {
        refuse("kind must be one of " + joined(KINDS));
    }
    const std::string kind_name = kind->get<std::string>();
    out["kind"] = kind_name;

    out["verbs"] = checked_verbs(rule);
    out["targets"] = checked_targets(rule, kind_name);

    // False is accepted for every kind and then left out, so in a canonical rule the key is either
    // true or missing.
    if (const Json* force = member(rule, "force")) {
        if (!force->is_boolean()) refuse("force must be true or false");
        if (force->get<bool>()) {
            if (kind_name != "git") refuse("force applies to git rules only");
            out["force"] = true;
        }
    }

    // An empty string means the same as null or no entry: the key is left out.
    const Json* unless_asked = member(rule, "unless_asked");
    if (!absent_or_null(unless_asked) && !(unless_asked->is_string() && unless_asked->get_ref<const std::string&>().empty())) {
        if (!unless_asked->is_string() || !holds(ASK_FLAGS, unless_asked->get_ref<const std::string&>())) {
            refuse("unless_asked must be one of " + joined(ASK_FLAGS));
        }
        out["unless_asked"] = *unless_asked;
    }

    const Json* source = member(rule, "source");
    if (!absent_or_null(source)) {
        // The limit applies to the text as typed, outer blanks included. Trimming comes
        // afterwards, and a source of blanks alone is left out.
        if (!source->is_string() || support::code_point_length(source->get_ref<const std::string&>()) > MAX_SOURCE) {
            refuse("source must be text of at most " + std::to_string(MAX_SOURCE) + " characters");
        }
        std::string trimmed = support::trim(source->get_ref<const std::string&>());
        if (!trimmed.empty()) out["source"] = std::move(trimmed);
    }

    bookkeeping(out, rule);
    return out;
}

Json validate_rules(const Json& rules) {
    if (!rules.is_array()) refuse("rules must be a list");
    Json out = Json::array();
    std::set<std::string> ids;
    std::size_t live = 0;
    std::size_t position = 0;
    for (const Json& entry : rules) {
        ++position;
        Json rule;
        try {
            // need_id keeps its default of true, so each entry of a list must bring its own id.
            rule = validate_rule(entry);
        } catch (const ValueError& error) {
            // The label is read from the raw entry, since `rule` was never filled. A truthy name
            // wins over the id, and python_str makes a label even of a value that is no string.
            // With neither, the message carries the position alone.
            std::optional<std::string> label;
            if (entry.is_object()) {
                for (std::string_view field : {"name", "id"}) {
                    const Json* value = member(entry, field);
                    if (value != nullptr && support::is_truthy(*value)) {
                        label = support::python_str(*value);
                        break;
                    }
                }
            }
            const std::string where = "rule " + std::to_string(position) + (label ? " (" + *label + ")" : "");
            refuse(where + ": " + error.what());
        }
        const std::string id = rule["id"].get<std::string>();
        // Tombstones take part too, so a removed rule and a live one cannot share an id.
        if (!ids.insert(id).second) refuse("rule " + std::to_string(position) + ": id " + id + " is used twice");
        if (!is_tombstone(rule)) ++live;
        out.push_back(std::move(rule));
    }
    // Tested after the loop, so a bad rule anywhere is reported ahead of this limit. Tombstones do
    // not count toward it.
    if (live > MAX_RULES) refuse("at most " + std::to_string(MAX_RULES) + " rules");
    return out;
}

}  // namespace contracts::user_rules
