/*
 * Turns a user rule held as JSON into English text for display. describe() chooses the sentence by
 * effect and fills it with the agents from who() and the action from doing(), which in turn names
 * the targets through target_list(). The effect also decides the verb form: "from" needs the -ing
 * form, the other sentences the third person. Nothing is kept between calls. A rule without a kind
 * or targets throws std::out_of_range, unless it is marked deleted.
 */
#include "contracts/user_rules_description.h"

#include <algorithm>
#include <stdexcept>

#include "contracts/user_rules_patterns.h"
#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_variants.h"
#include "contracts/user_rules_vocabulary.h"
#include "support/json.h"
#include "support/text.h"

namespace contracts::user_rules {

namespace {

using support::Json;

const Json& required(const Json& rule, std::string_view key) {
    const Json* value = support::find_member(rule, key);
    if (value == nullptr) throw std::out_of_range("the rule has no " + std::string(key));
    return *value;
}

// Items joined with ", " and a last " or ".
std::string or_list(const std::vector<std::string>& items) {
    if (items.empty()) return "";
    if (items.size() == 1) return items.front();
    std::string out;
    // Stops before the last item, which "or" introduces: three items give "a, b or c", two give "a
    // or b".
    for (std::size_t index = 0; index + 1 < items.size(); ++index) {
        if (index > 0) out += ", ";
        out += items[index];
    }
    return out + " or " + items.back();
}

std::string_view verb_words(std::string_view verb, bool third_person) {
    const VerbWords* words = verb_phrases(verb);
    // A verb without words is an error here, whereas an agent, ask flag or kind that is not known
    // still yields a phrase.
    if (words == nullptr) throw std::out_of_range("no words for the verb " + support::quoted(verb));
    return third_person ? words->third_person : words->ing;
}

std::string commands_doing(const std::vector<std::string>& targets, const std::vector<std::string>& verbs,
                           bool third_person) {
    const std::string base = std::string(third_person ? "runs" : "running") + " a command containing " +
                             target_list(targets);
    if (!verbs.empty()) {
        const bool any_reading = std::any_of(verbs.begin(), verbs.end(), [](const std::string& verb) {
            return is_reading_verb(verb);
        });
        const bool all_reading = std::all_of(verbs.begin(), verbs.end(), [](const std::string& verb) {
            return is_reading_verb(verb);
        });
        // Given verbs lead to three outcomes: none reading adds this note, all reading adds "only
        // reads", and a mixture adds nothing because both sorts of command are covered.
        if (!any_reading) return base + " that changes something (read-only commands don't count)";
        if (all_reading) return base + " that only reads";
        return base;
    }
    // Without verbs, a single selector among the targets is enough to add the note to the whole
    // phrase.
    if (std::any_of(targets.begin(), targets.end(), [](const std::string& target) { return is_selector(target); })) {
        return base + " that changes something (read-only commands don't count; add the verb read to include them)";
    }
    return base;
}

}  // namespace

std::string who(std::span<const std::string> agents) {
    // A "*" anywhere in the list outweighs the agents named beside it.
    if (agents.empty() || std::find(agents.begin(), agents.end(), "*") != agents.end()) return "any agent";
    std::vector<std::string> names;
    for (const std::string& agent : agents) {
        const auto row = std::find_if(AGENT_NAMES.begin(), AGENT_NAMES.end(),
                                      [&](const AgentName& known) { return known.agent == agent; });
        // An agent missing from AGENT_NAMES is shown by its own identifier.
        names.push_back(row != AGENT_NAMES.end() ? std::string(row->shown) : agent);
    }
    return or_list(names);
}

// Pairs the first target of each group with the number of later targets that are its variants; the
// head itself is not counted. Targets are compared with heads only, so the order of the list
// decides which spelling is shown: with b and c both variants of a, the list a, b, c gives a with
// 2.
std::vector<std::pair<std::string, std::size_t>> target_groups(std::span<const std::string> targets) {
    std::vector<std::pair<std::string, std::size_t>> groups;
    for (const std::string& target : targets) {
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& existing) {
            return is_variant_of(target, existing.first);
        });
        if (group != groups.end()) {
            ++group->second;
        } else {
            groups.emplace_back(target, 0);
        }
    }
    return groups;
}

std::string target_list(std::span<const std::string> targets, bool spellings) {
    std::vector<std::string> items;
    if (spellings) {
        for (const auto& [head, count] : target_groups(targets)) {
            std::string item = "`" + head + "`";
            if (count > 0) {
                item += " (and " + std::to_string(count) + " similar spelling" + (count == 1 ? "" : "s") + ")";
            }
            items.push_back(std::move(item));
        }
    } else {
        for (const std::string& target : targets) items.push_back("`" + target + "`");
    }
    // At most four items are named. Six items become the first four "or 2 more"; with spellings
    // grouped, the number left out counts groups, not single targets.
    constexpr std::size_t NAMED = 4;
    if (items.size() > NAMED) {
        const std::size_t left_out = items.size() - NAMED;
        items.resize(NAMED);
        items.push_back(std::to_string(left_out) + " more");
    }
    return or_list(items);
}

std::string doing(const Json& rule, bool third_person) {
    const Json& kind_value = required(rule, "kind");
    // A kind that is not text becomes empty and falls through to the general phrase at the end.
    const std::string kind = kind_value.is_string() ? kind_value.get<std::string>() : std::string();
    // Called only for the exception it throws when the member is missing; the texts themselves are
    // read on the next line.
    required(rule, "targets");
    const std::vector<std::string> targets = rule_texts(rule, "targets");
    const std::vector<std::string> verbs = rule_texts(rule, "verbs");

    if (kind == "commands") return commands_doing(targets, verbs, third_person);
    if (kind == "git") {
        const Json* force = support::find_member(rule, "force");
        const bool forced = force != nullptr && support::is_truthy(*force);
        const std::string action = forced ? (third_person ? "force-pushes" : "force-pushing")
                                          : (third_person ? "pushes" : "pushing");
        // The pattern `*` is every branch: say so rather than show the pattern.
        if (std::find(targets.begin(), targets.end(), "*") != targets.end()) return action + " to any branch";
        return action + " to " + target_list(targets);
    }
    if (kind == "web") {
        // Only a verb list of exactly "egress" has its own wording; any other list, including an
        // empty one, reads as "reaches".
        if (verbs == std::vector<std::string>{"egress"}) {
            return std::string(verb_words("egress", third_person)) + " " + target_list(targets);
        }
        return std::string(third_person ? "reaches" : "reaching") + " " + target_list(targets);
    }
    std::string verb;
    // Several verbs are joined by "or", each in the same grammatical form; an empty list becomes
    // "touches" or "touching" below.
    for (const std::string& name : verbs) {
        if (!verb.empty()) verb += " or ";
        verb += verb_words(name, third_person);
    }
    if (verbs.empty()) verb = third_person ? "touches" : "touching";
    const KindInfo* info = kind_info(kind);
    const std::string_view noun = info != nullptr ? info->noun : std::string_view();
    std::string phrase = verb + " ";
    if (!noun.empty()) phrase += std::string(noun) + " ";
    // Only file targets are grouped by similar spelling; other kinds list each target.
    phrase += target_list(targets, kind == "files");
    return support::replace_all(phrase, "  ", " ");
}

std::string describe(const Json& rule) {
    // Tested first, so a deleted rule needs neither kind nor targets.
    if (const Json* deleted = support::find_member(rule, "deleted"); deleted != nullptr && support::is_truthy(*deleted)) {
        return "(deleted)";
    }
    std::vector<std::string> agents = rule_texts(rule, "agents");
    if (agents.empty()) agents = {"*"};
    const std::string people = who(agents);
    // A rule without an effect is described as blocking.
    const std::string effect = support::string_member(rule, "effect", "block");
    std::string sentence;
    if (effect == "block") {
        sentence = "Block " + people + " from " + doing(rule, false) + ".";
    } else if (effect == "ask") {
        sentence = "Ask me before " + people + " " + doing(rule, true) + ".";
    } else if (effect == "alert") {
        sentence = "Tell me when " + people + " " + doing(rule, true) + ".";
    } else {
        // Every effect other than block, ask and alert is described as off.
        sentence = "Off: would cover " + people + " " + doing(rule, true) + ".";
    }
    const std::string flag = support::string_member(rule, "unless_asked");
    if (!flag.empty()) {
        const auto row = std::find_if(ASK_FLAG_WORDS.begin(), ASK_FLAG_WORDS.end(),
                                      [&](const AskFlag& known) { return known.flag == flag; });
        // Removes the full stop that each branch above has added, so the clause can continue the
        // sentence. This must happen before the note on commands is appended, or the note's
        // closing bracket would be removed instead.
        sentence.pop_back();
        sentence += ", unless my prompt asked for it (" + (row != ASK_FLAG_WORDS.end() ? std::string(row->words) : flag) +
                    ").";
    }
    if (support::string_member(rule, "kind") == "commands") {
        sentence += " (Checked on the laptop only: commands never leave it.)";
    }
    return sentence;
}

}  // namespace contracts::user_rules
