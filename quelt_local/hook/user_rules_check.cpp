// The user's rules in the hook: the check of one tool call against the
// compiled rule set, the words a hit is given, the refusal of a call a
// blocking rule covers, the alerts of alert rules, and the decider named in
// each uploaded event.
#include <exception>

#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/judge/judgement.h"
#include "quelt_local/resources/rule_view.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/store/store.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

// "your rule "<name>" (<id>)", the rule's own name and id as they stand.
std::string your_rule(const user_rules::RuleHit& hit) { return "your rule \"" + hit.name() + "\" (" + hit.id() + ")"; }

}  // namespace

// A rule with an empty name is labelled by its id, so the label recorded with a block still points
// to a rule.
std::string rule_label(const user_rules::RuleHit& hit) {
    std::string name = hit.name();
    return name.empty() ? hit.id() : name;
}

// Gathers what the rules may look at beyond the actions, then leaves the matching to the rule set.
// With an empty command no view is built, so `options` keeps its default forms and read-only mark.
std::vector<user_rules::RuleHit> user_check(const user_rules::RuleSet& ruleset, const HookCall& call,
                                            std::span<const resources::Action> actions, store::Store& store,
                                            const std::string& aid) {
    user_rules::CheckOptions options;
    if (!call.command.empty()) {
        resources::RuleView view = resources::rule_view(call.command, actions);
        // No forms: the rules match the command text itself.
        if (!view.forms.empty()) options.forms = std::move(view.forms);
        options.read_only = view.read_only;
    }
    // The store is read for the latest turn only when the rule set wants it; other sets cost no
    // such read.
    if (ruleset.wants_turn()) options.asked = asked(store, aid);
    return ruleset.check(call.agent, actions, call.command, options);
}

// None means the turn is no object or has no `tags` array, while an empty array gives an empty
// list; the two stay distinct. A tag that is not a string is turned into text, not skipped.
std::optional<std::vector<std::string>> turn_flags(const support::Json& turn) {
    if (!turn.is_object()) return std::nullopt;
    const support::Json* tags = support::find_member(turn, "tags");
    if (tags == nullptr || !tags->is_array()) return std::nullopt;
    std::vector<std::string> flags;
    for (const support::Json& tag : *tags) flags.push_back(support::python_str(tag));
    return flags;
}

// No turn, a turn without tags and a failed read all come back as none, so a store error does not
// end the rule check.
std::optional<std::vector<std::string>> asked(store::Store& store, const std::string& aid) {
    try {
        const std::optional<store::Turn> turn = store.latest_turn(aid);
        if (!turn) return std::nullopt;
        return turn_flags(store::to_json(*turn));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Takes the first non-empty of command, resource and tool name, else THIS_ACTION. With an empty
// command and the resource "notes.txt", the result is "notes.txt". The cut counts code points, so
// a long text is not split inside a UTF-8 character.
std::string what(const HookCall& call, const user_rules::RuleHit& hit, std::string_view command) {
    std::string_view said = THIS_ACTION;
    for (std::string_view candidate : {command, std::string_view(hit.resource), std::string_view(call.tool)}) {
        if (!candidate.empty()) {
            said = candidate;
            break;
        }
    }
    return support::cut_code_points(said, WHAT_MAX);
}

std::string what(const HookCall& call, const user_rules::RuleHit& hit) { return what(call, hit, call.command); }

// The command is a parameter so that one wording serves both the reply, with the command as it
// came, and records or alerts, with it redacted. An unresolved hit says only that the rule "may
// cover" the call. If the plain wording throws, `what` supplies the phrase.
std::string user_reason(const HookCall& call, const user_rules::RuleHit& hit, std::string_view command) {
    if (hit.unresolved)
        return your_rule(hit) +
               " may cover this, and Quelt could not read what the command does: " + what(call, hit, command);
    std::string phrase;
    try {
        phrase = plain_action(call, hit, command);
    } catch (const std::exception&) {
        phrase = what(call, hit, command);
    }
    return your_rule(hit) + " covers this: " + phrase;
}

std::string user_reason(const HookCall& call, const user_rules::RuleHit& hit) {
    return user_reason(call, hit, call.command);
}

// The command is redacted before the sentence is built, because `what` may shorten it and a cut
// secret could be harder to recognise. The finished sentence then passes through `recorded_text`
// as well, since it can also quote the resource or tool.
std::string recorded_user_reason(const HookCall& call, const user_rules::RuleHit& hit) {
    return recorded_text(call, user_reason(call, hit, redacted_command(call, call.command)));
}

Outcome user_rules_block(const HookCall& call, const user_rules::RuleHit& hit, const std::string& aid,
                         std::span<const resources::Action> actions, Writer& write, double t0,
                         const std::function<void()>& log_session, UploadForms& forms) {
    // Ending the budget first withdraws a pending overrun, so no safe point can cut the recording
    // or the denial short.
    disarm();
    const std::string why = user_reason(call, hit);
    // Declared outside the try so the answer can use it; it stays empty when recording throws
    // before a row id is returned.
    std::optional<std::int64_t> action_id;
    try {
        Batch batch(write);
        log_session();
        const rules::Hit guard("U", recorded_user_reason(call, hit), hit.resource, false, false, true, false,
                               std::string(USER_DECIDER) + hit.id());
        GuardRecord record;
        record.title = "your rule \"" + hit.name() + "\"";
        // `decided_by` recognises this prefix and takes the rule id from behind it.
        record.judged_by = std::string(USER_RULE_JUDGE) + hit.id();
        record.extra = support::Json{{"user_rules", support::Json::array({hit.as_dict()})}};
        record.rule_outcome = rule_outcome(rule_label(hit), "block", "blocked");
        action_id = rule_hit(call, guard, aid, actions, write, t0, forms, record);
    } catch (const std::exception&) {
        // The answer does not depend on the record; the batch has marked the proxy failed.
    }
    Outcome outcome;
    outcome.decision = "deny";
    outcome.reason = "Quelt blocked this: " + why +
                     ". The person who owns this computer set that rule; only they can change it (`quelt rules` in "
                     "their own terminal).";
    // The pointer to the row is added only if the writer reports the row as kept.
    if (const std::optional<std::int64_t> kept = write.kept(action_id)) outcome.reason += why_pointer(*kept);
    outcome.action_id = action_id;
    return outcome;
}

// Being noexcept, this must catch everything inside the loop: an escaping exception would end the
// process.
void user_rules_notify(const HookCall& call, std::span<const user_rules::RuleHit> hits) noexcept {
    // Filled at the first alert hit and reused for later ones, so calls without alert rules redact
    // nothing here.
    std::optional<std::string> command;
    for (const user_rules::RuleHit& hit : hits) {
        if (hit.effect != "alert") continue;
        try {
            // The alert quotes the command as the local log keeps it.
            if (!command) command = redacted_command(call, call.command);
            std::string said;
            try {
                said = plain_action(call, hit, *command);
            } catch (const std::exception&) {
                said = what(call, hit, *command);
            }
            desktop_alert("Alert", "your rule \"" + hit.name() + "\"", call, said);
        } catch (...) {
            // A failed alert is dropped; the next hit is handled.
        }
    }
}

// The order matters: a judgement by a user rule wins whatever the decision, then a deny or ask
// names its source and category, and only then does an alert rule count. None means no decider is
// named.
std::optional<std::string> decided_by(const judge::Judgement& judgement, std::string_view decision,
                                      std::span<const user_rules::RuleHit> hits) {
    const std::string& judged_by = judgement.judged_by;
    // The id is all that follows the first colon, so an id with colons stays whole: "x:r7:b" gives
    // "r7:b".
    if (support::starts_with(judged_by, USER_RULE_JUDGE))
        return std::string(USER_DECIDER) + judged_by.substr(judged_by.find(':') + 1);
    if (decision == "deny" || decision == "ask") {
        // Any judge other than "llm" and "failsafe" is reported as "mode".
        const std::string_view source = judged_by == "llm" ? "llm" : judged_by == "failsafe" ? "failsafe" : "mode";
        std::string category = judgement.category;
        // An empty category falls back to the first of `categories`, then to "action": "llm" with
        // no category and the list {"network"} gives "llm:network".
        if (category.empty()) category = judgement.categories.empty() ? "action" : judgement.categories.front();
        return std::string(source) + ":" + category;
    }
    // Reached only when the decision is neither deny nor ask; the first alert hit in list order is
    // named, later ones are not.
    for (const user_rules::RuleHit& hit : hits)
        if (hit.effect == "alert") return std::string(USER_DECIDER) + hit.id();
    return std::nullopt;
}

}  // namespace quelt_local::hook
