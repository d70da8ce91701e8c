/*
 * Turns samples and rules into the words shown to people. example_text picks a phrase by the
 * rule's kind and puts the agent's name in front; lines sets these finished texts under the
 * headings that heading chooses by effect. prompt_facts goes another way: it validates a rule and
 * copies out a short record that to_json can write. The lookups share one pattern, a search in a
 * fixed table with a fallback for words the table lacks.
 */
#include "quelt_local/rule_examples/wording.h"

#include <algorithm>

#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_vocabulary.h"
#include "quelt_local/rule_examples/makers.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::rule_examples {

using support::Json;

namespace {

// The facts name three times as many targets as the makers use.
constexpr std::size_t FACT_TARGETS = MAX_TARGETS_USED * 3;

// The view returned points into the table or at the caller's own text, so it must not outlive
// `verb`.
std::string_view ing_of(std::string_view verb) {
    const auto found =
        std::find_if(ING_WORDS.begin(), ING_WORDS.end(), [&](const VerbIng& entry) { return entry.verb == verb; });
    return found == ING_WORDS.end() ? verb : found->ing;
}

// An agent without an entry is shown under the name it came with; as with ing_of, that view
// belongs to the caller.
std::string_view shown_agent(std::string_view agent) {
    const auto& names = contracts::user_rules::AGENT_NAMES;
    const auto found = std::find_if(names.begin(), names.end(),
                                    [&](const contracts::user_rules::AgentName& entry) { return entry.agent == agent; });
    return found == names.end() ? agent : found->shown;
}

// The text before `separator` and the text after it; the whole text and an
// empty rest when it holds none.
std::pair<std::string_view, std::string_view> split_at(std::string_view text, std::size_t separator) {
    if (separator == std::string_view::npos) return {text, {}};
    // The separator itself is dropped. One at the very end is fine, as substr accepts an offset
    // equal to the size: "aws:" split at 3 gives "aws" and an empty rest.
    return {text.substr(0, separator), text.substr(separator + 1)};
}

// The phrase of a sample without the agent's name.
std::string phrase(std::string_view kind, const Candidate& candidate) {
    const std::string& what = candidate.what;
    const std::string ing(ing_of(candidate.verb));
    if (kind == "commands") return "running " + inline_code(what);
    if (kind == "web") return std::string(candidate.verb == "egress" ? "sending data to" : "opening") + " " +
                              inline_code(what);
    if (kind == "git") return std::string(candidate.force ? "force-pushing" : "pushing") + " to " + inline_code(what);
    if (kind == "installs") {
        // The registry before the last "/", the package after it.
        const std::size_t slash = what.rfind('/');
        // Splitting at the last slash leaves earlier ones in the source: "a/b/c" reads "installing
        // `c` from a/b". Without a slash there is no source and the whole text is the package.
        const std::string_view source = slash == std::string::npos ? std::string_view() : split_at(what, slash).first;
        const std::string_view package = slash == std::string::npos ? std::string_view(what) : split_at(what, slash).second;
        std::string out = "installing " + inline_code(package.empty() ? std::string_view(what) : package);
        if (!source.empty()) out += " from " + std::string(source);
        return out;
    }
    if (kind == "mcp") {
        // The first slash counts here, unlike for installs, so a tool name may hold more of them:
        // "files/read/all" is the tool "read/all" of the server "files".
        const auto [server, tool] = split_at(what, what.find('/'));
        return "using the " + inline_code(tool.empty() ? std::string_view(what) : tool) + " tool of the " +
               std::string(server) + " MCP server";
    }
    if (kind == "cloud" || kind == "any") {
        // Only the first colon splits, so "aws:s3:reports-bucket" gives the scheme "aws" and the
        // rest "s3:reports-bucket". With the verb "delete" that reads "deleting AWS
        // `s3:reports-bucket`".
        const auto [scheme, rest] = split_at(what, what.find(':'));
        const auto cloud = std::find_if(CLOUD_NAMES.begin(), CLOUD_NAMES.end(),
                                        [scheme = scheme](const CloudName& entry) { return entry.scheme == scheme; });
        // Without a known scheme the whole address is kept in the phrase, so nothing in front of
        // the colon is lost.
        if (cloud == CLOUD_NAMES.end()) return ing + " " + inline_code(what);
        // The sample home inside an address reads as "~".
        std::string shown(rest);
        const std::string home = std::string(HOST) + std::string(HOME);
        if (const std::size_t at = shown.find(home); at != std::string::npos) shown.replace(at, home.size(), "~");
        return ing + " " + std::string(cloud->name) + " " + inline_code(shown);
    }
    return ing + " " + inline_code(what);
}

}  // namespace

// A backtick left inside the text would end the code span early, which is why it is swapped before
// wrapping.
std::string inline_code(std::string_view text) { return "`" + support::replace_all(text, "`", "'") + "`"; }

// The kind comes from the rule but the verb, the force mark and the agent come from the candidate,
// so both must belong together. An agent that is unset or empty leaves the phrase without a
// prefix.
std::string example_text(const Json& rule, const Candidate& candidate) {
    std::string out = phrase(support::string_member(rule, "kind"), candidate);
    if (candidate.agent && !candidate.agent->empty()) out = std::string(shown_agent(*candidate.agent)) + " " + out;
    return out;
}

// An effect outside the table, the empty one included, gets the neutral headings, so each call
// returns some heading.
std::string heading(std::string_view effect, bool caught) {
    const auto found = std::find_if(HEADINGS.begin(), HEADINGS.end(),
                                    [&](const EffectHeadings& entry) { return entry.effect == effect; });
    const EffectHeadings& row = found == HEADINGS.end() ? OTHER_EFFECT_HEADINGS : *found;
    return std::string(caught ? row.covered : row.not_covered);
}

std::vector<std::string> lines(const Examples& result, std::string_view indent) {
    if (result.caught.empty() && result.allowed.empty()) return {};
    // A missing or empty effect words the headings as block; an effect that is
    // no text is no known effect.
    std::string effect = "block";
    // The type is tested before get_ref, which needs a string. An effect of 5, for example, ends
    // up as the empty text and so gets the neutral headings, while null or "" keeps "block".
    if (result.effect.is_string() && !result.effect.get_ref<const std::string&>().empty()) {
        effect = result.effect.get<std::string>();
    } else if (!result.effect.is_null() && !result.effect.is_string()) {
        effect.clear();
    }

    const std::string margin(indent);
    std::vector<std::string> out{margin + std::string(EXAMPLES_TITLE)};
    // The pairs hold pointers, so the example lists are not copied. The covered side is listed
    // first, and a side without examples gets no heading.
    for (const auto& [side, covered] : {std::pair{&result.caught, true}, std::pair{&result.allowed, false}}) {
        if (side->empty()) continue;
        out.push_back(margin + "  " + heading(effect, covered) + ":");
        for (const Example& entry : *side) out.push_back(margin + "    " + entry.text);
    }
    // Reached only when the other side has examples, as two empty sides returned at the top.
    if (result.caught.empty()) out.push_back(margin + "  " + std::string(NO_CAUGHT_EXAMPLE));
    return out;
}

// All five keys are written even when their values are empty, so a reader need not test for a
// missing one.
Json RuleFacts::to_json() const {
    Json out = Json::object();
    out["kind"] = kind;
    out["targets"] = targets;
    out["verbs"] = verbs;
    out["effect"] = effect;
    out["force"] = force;
    return out;
}

RuleFacts prompt_facts(const Json& rule) {
    // The facts are read from the validated copy, not from the argument. Validation comes first,
    // so a refused rule throws before any fact is taken.
    const Json valid = contracts::user_rules::validate_rule(rule);
    RuleFacts facts;
    facts.kind = support::string_member(valid, "kind");
    facts.targets = contracts::user_rules::rule_texts(valid, "targets");
    // Only the first targets are kept and their order stays; the verbs are not cut.
    if (facts.targets.size() > FACT_TARGETS) facts.targets.resize(FACT_TARGETS);
    facts.verbs = contracts::user_rules::rule_texts(valid, "verbs");
    facts.effect = support::string_member(valid, "effect");
    facts.force = forced(valid);
    return facts;
}

}  // namespace quelt_local::rule_examples
