/*
 * Compiles the user's rule records and matches tool calls and recorded events against them. The
 * constructor validates the records and fills the rule list, which check() and check_event() then
 * walk in order without changing it, taking at most one hit from a rule. A commands rule is
 * decided by searching the command's texts; another rule is decided by meets_action() on the
 * call's actions, and check() falls back to unresolved() when no action meets it. Each hit keeps
 * the validated record, so its id and name are looked up there on demand.
 */
#include "quelt_local/user_rules/rule_set.h"

#include <algorithm>
#include <ostream>
#include <set>

#include "contracts/user_rules_case.h"
#include "contracts/user_rules_patterns.h"
#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_vocabulary.h"
#include "quelt_local/user_rules/unreadable.h"
#include "support/deadline.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::user_rules {

namespace rule_model = contracts::user_rules;
using support::Json;

namespace {

// How a refused record is named in `skipped`: its id in text form ("None"
// without one), or "?" for a record that is no object.
std::string skipped_id(const Json& record) {
    if (!record.is_object()) return "?";
    const Json* id = support::find_member(record, "id");
    return id == nullptr ? std::string("None") : support::python_str(*id);
}

// Builds a resolved hit; check() sets the unresolved flag afterwards where it applies. Without a
// resource the address stays empty, which as_dict() turns into null.
RuleHit hit_of(const CompiledRule& rule, std::string resource = "") {
    return RuleHit{rule.rule(), rule.effect(), std::move(resource), false};
}

}  // namespace

// ---- RuleHit -------------------------------------------------------------------------------------

std::string RuleHit::id() const { return support::string_member(*rule, "id"); }

std::string RuleHit::name() const { return support::string_member(*rule, "name"); }

Json RuleHit::as_dict() const {
    Json out = Json::object();
    out["id"] = id();
    out["name"] = name();
    out["effect"] = effect;
    out["resource"] = resource.empty() ? Json(nullptr) : Json(resource);
    out["unresolved"] = unresolved;
    return out;
}

std::string RuleHit::repr() const {
    return "RuleHit(" + id() + ", " + effect + ", " + support::quoted(resource) + (unresolved ? ", unresolved" : "") +
           ")";
}

std::ostream& operator<<(std::ostream& out, const RuleHit& hit) { return out << hit.repr(); }

// ---- Rule tests ------------------------------------------------------------------------------------

bool applies(const CompiledRule& rule, std::string_view agent) {
    // A rule without an agent set covers every agent, even the empty name that check_event() may
    // start from.
    return !rule.agents() || rule.agents()->contains(std::string(agent));
}

// The tests narrow one after another: a condition the rule sets must hold, and one it leaves out
// passes. The target comes last, so its expression is tried only for an action whose scheme, verb
// and force already fit.
bool meets_action(const CompiledRule& rule, std::string_view resource, std::string_view verb,
                  std::optional<std::string_view> path, std::optional<std::string_view> host,
                  const resources::Detail* detail, bool know_force) {
    if (rule.kind() == "commands") return false;
    if (const auto schemes = rule.schemes()) {
        if (!rule_model::holds(*schemes, rule_model::split_resource(resource).first)) return false;
    }
    if (rule.verbs() && !rule.verbs()->contains(std::string(verb))) return false;
    if (rule.force() && !(know_force && detail != nullptr && detail->is_set("force"))) return false;
    try {
        return rule.target_hit(resource, path, host);
    } catch (const support::RegexCompileError&) {
        return false;
    }
}

// Without verbs, a target is turned down only when it is a selector and the command just reads.
// With verbs, the selector flag plays no part: a reading command needs at least one reading verb
// in the rule, any other command at least one verb that is not reading. A rule listing only
// reading verbs therefore stays silent on a command that writes.
bool verb_ok(const CompiledRule& rule, bool selector, bool read_only) {
    if (!rule.verbs()) return !(read_only && selector);
    const auto& verbs = *rule.verbs();
    if (read_only) return std::any_of(verbs.begin(), verbs.end(), rule_model::is_reading_verb);
    return std::any_of(verbs.begin(), verbs.end(), [](const std::string& verb) { return !rule_model::is_reading_verb(verb); });
}

// ---- RuleSet -------------------------------------------------------------------------------------

RuleSet::RuleSet(std::span<const Json> records, std::optional<std::string> home,
                 std::optional<std::string_view> platform) {
    const std::string_view platform_name = platform ? *platform : rule_model::running_platform();
    const bool slash = platform_name == "win32";
    const bool fold = true;
    for (const Json& record : records) {
        Json validated;
        try {
            // Validation comes before the tombstone and "off" tests, so a malformed record is
            // listed in `skipped` even if it is deleted or switched off. One refused record
            // doesn't stop the others from being compiled.
            validated = rule_model::validate_rule(record);
        } catch (const support::ValueError& refusal) {
            skipped.push_back(skipped_id(record) + ": " + refusal.what());
            continue;
        }
        if (rule_model::is_tombstone(validated) || support::string_member(validated, "effect") == "off") continue;
        rules.emplace_back(std::make_shared<const Json>(std::move(validated)), home, fold, slash);
    }
}

bool RuleSet::wants_turn() const {
    return std::any_of(rules.begin(), rules.end(), [](const CompiledRule& rule) { return !rule.unless_asked().empty(); });
}

// For each rule the agent and the prompt flag are settled first, then the rule goes down one of
// two paths: phrase search for a commands rule, or actions and then the unresolved fallback for
// the rest.
std::vector<RuleHit> RuleSet::check(std::string_view agent, std::span<const resources::Action> actions,
                                    std::string_view command, const CheckOptions& options) const {
    std::vector<RuleHit> hits;
    std::vector<std::string> texts;
    // Given forms replace the command text altogether: with an empty list there is nothing to
    // search, even if `command` holds text.
    if (options.forms) {
        for (const std::string& form : *options.forms) {
            if (!form.empty()) texts.push_back(form);
        }
    } else if (!command.empty()) {
        texts.emplace_back(command);
    }
    // Checked once here, so that the many phrase searches need not check again.
    for (std::string& text : texts) {
        if (!support::is_valid_utf8(text)) text = support::make_valid_utf8(text);
    }
    // Absent and empty differ: with no flags worked out, a rule with a prompt flag is still
    // checked, since nothing shows that the user asked.
    std::optional<std::set<std::string>> asked;
    if (options.asked) asked.emplace(options.asked->begin(), options.asked->end());

    for (const CompiledRule& rule : rules) {
        support::checkpoint();
        if (!applies(rule, agent)) continue;
        if (!rule.unless_asked().empty() && asked && asked->contains(rule.unless_asked())) continue;

        if (rule.kind() == "commands") {
            if (texts.empty()) continue;
            const auto& phrases = rule.phrase_expressions();
            for (std::size_t index = 0; index < phrases.size(); ++index) {
                // Selectors and phrases run in parallel, so one index must serve both. With
                // targets 0 and 1, a failed verb test on 0 still leaves 1 to be searched.
                if (!verb_ok(rule, rule.selectors()[index], options.read_only)) continue;
                const bool found = std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
                    return phrases[index].search_valid(text).has_value();
                });
                if (found) {
                    hits.push_back(hit_of(rule));
                    break;
                }
            }
            continue;
        }

        // The first action that meets the rule supplies the hit's address; later ones that would
        // also match add nothing.
        const auto met = std::find_if(actions.begin(), actions.end(), [&](const resources::Action& action) {
            return meets_action(rule, action.resource, action.verb, action.path, action.host, &action.detail, true);
        });
        if (met != actions.end()) {
            hits.push_back(hit_of(rule, met->resource));
            continue;
        }

        // Reached only when no action met the rule. All texts are judged as one string, so "a" and
        // "b" become "a ; b"; without any text there is nothing unresolved to report.
        const std::string joined = support::join(texts, " ; ");
        if (!joined.empty() && unresolved(rule, actions, joined, options.read_only)) {
            RuleHit hit = hit_of(rule);
            hit.unresolved = true;
            // An unresolved hit is no proof that the rule was met, so a block is lowered to a
            // question; other effects stay as they are.
            if (hit.effect == "block") hit.effect = "ask";
            hits.push_back(std::move(hit));
        }
    }
    return hits;
}

std::vector<RuleHit> RuleSet::check_event(std::string_view actor_id, std::string_view verb,
                                          std::string_view resource) const {
    // The agent is taken only from an id with the prefix and at least two colons: "local:x:pc:7"
    // gives "x", while "local:x" leaves it empty. The result is then mapped to the name that rules
    // use.
    std::string_view agent;
    if (actor_id.starts_with("local:") && std::count(actor_id.begin(), actor_id.end(), ':') >= 2) {
        const std::string_view rest = actor_id.substr(6);
        agent = rest.substr(0, rest.find(':'));
    }
    agent = rule_model::wire_agent_to_rule_agent(agent);
    std::vector<RuleHit> hits;
    for (const CompiledRule& rule : rules) {
        support::checkpoint();
        // An event carries no path, host or detail, so the target is judged by the resource
        // address alone.
        if (applies(rule, agent) && meets_action(rule, resource, verb, std::nullopt, std::nullopt, nullptr, false)) {
            hits.push_back(hit_of(rule, std::string(resource)));
        }
    }
    return hits;
}

}  // namespace quelt_local::user_rules
