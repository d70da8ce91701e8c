// The guards that hold in every mode, on a tool call's whole raw input before
// any reader runs, and the two ways their finding answers a call: inside the
// decision pipeline when the readers could not read the whole input, and on
// the failure path when the call's checks ran out of time or failed.
#include "quelt_local/hook/first_guards.h"

#include <exception>
#include <memory>

#include "contracts/user_rules_case.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/pipeline.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/judge/judge.h"
#include "quelt_local/protect/named_entries.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/store/store.h"
#include "quelt_local/user_rules/rule_set.h"
#include "quelt_local/user_rules/rules_file.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

constexpr std::string_view PROTECTED_JUDGE = "protected";

std::optional<FirstFinding> own_commands_and_places(const rules::RawTexts& texts, std::string_view home) {
    std::optional<rules::Hit> hit = rules::raw_self_hit(texts, home, contracts::user_rules::folds_case());
    if (!hit) return std::nullopt;
    std::string refusal = "Quelt (" + rule_name(hit->rule) + "): " + hit->reason + ".";
    return FirstFinding{std::move(*hit), GuardRecord{}, std::move(refusal)};
}

// Whether one of the rule's phrases that a command may meet stands in the
// text; a search that runs out of steps counts as standing there.
bool phrase_found(const user_rules::CompiledRule& rule, std::string_view text) {
    const std::vector<support::Regex>& phrases = rule.phrase_expressions();
    for (std::size_t index = 0; index < phrases.size(); ++index) {
        if (!user_rules::verb_ok(rule, rule.selectors()[index], false)) continue;
        try {
            if (phrases[index].search_valid(text)) return true;
        } catch (const support::RegexLimitError&) {
            return true;
        }
    }
    return false;
}

// The first of the user's rules of effect "block" whose command phrase stands
// in a command text. A rule waived when the prompt asks for it is not looked
// at: the prompt is read only with the local log, after the readers.
std::optional<FirstFinding> blocking_rule(const HookCall& call, const rules::RawTexts& texts, const std::string& home) {
    if (texts.shell_texts.empty()) return std::nullopt;
    const std::shared_ptr<const user_rules::RuleSet> ruleset = user_rules::load(home);
    if (!ruleset) return std::nullopt;
    std::vector<std::string> checked;
    for (const std::string& text : texts.shell_texts)
        checked.push_back(support::is_valid_utf8(text) ? text : support::make_valid_utf8(text));
    for (const user_rules::CompiledRule& rule : ruleset->rules) {
        if (rule.kind() != "commands" || rule.effect() != "block" || !rule.unless_asked().empty() ||
            !user_rules::applies(rule, call.agent))
            continue;
        bool found = false;
        try {
            for (const std::string& text : checked) found = found || phrase_found(rule, text);
        } catch (const std::exception&) {
            continue;  // a phrase that does not compile meets nothing, as in the rule check
        }
        if (!found) continue;
        const user_rules::RuleHit hit{rule.rule(), rule.effect(), "", false};
        const std::string why = user_reason(call, hit, support::cut_code_points(texts.shell_texts.front(), WHAT_MAX));
        GuardRecord record;
        record.title = "your rule \"" + hit.name() + "\"";
        record.judged_by = std::string(USER_RULE_JUDGE) + hit.id();
        record.extra = support::Json{{"user_rules", support::Json::array({hit.as_dict()})}};
        record.rule_outcome = rule_outcome(rule_label(hit), "block", "blocked");
        rules::Hit guard("U", why, "", false, false, true, false, std::string(USER_DECIDER) + hit.id());
        return FirstFinding{std::move(guard), std::move(record), user_rule_refusal(why)};
    }
    return std::nullopt;
}

// The first protected entry that blocks named in a command text or a named path.
std::optional<FirstFinding> blocking_entry(const HookCall& call, const rules::RawTexts& texts,
                                           const config::Config& cfg, const std::string& home) {
    if (cfg.protected_paths.empty()) return std::nullopt;
    const std::string root = resources::repo_root(call.cwd).value_or(call.cwd);
    std::optional<protect::Hit> hit;
    for (const std::vector<std::string>* list : {&texts.shell_texts, &texts.named_paths}) {
        for (std::size_t at = 0; !hit && at < list->size(); ++at)
            hit = protect::blocking_entry_named((*list)[at], cfg, call.cwd, root, home);
    }
    if (!hit) return std::nullopt;
    const std::string message = hit->message();
    GuardRecord record;
    record.title = "protected path";
    record.judged_by = std::string(PROTECTED_JUDGE);
    record.extra = support::Json{{"protected", hit->glob}};
    rules::Hit guard(std::string(PROTECTED_JUDGE), message, "", false, false, true, false,
                     std::string(PROTECTED_JUDGE));
    return FirstFinding{std::move(guard), std::move(record), judge::protected_user_message("deny", message)};
}

}  // namespace

std::optional<FirstFinding> first_guards(const HookCall& call, const support::Json& payload, const config::Config& cfg) {
    if (call.kind != PRE || !payload.is_object()) return std::nullopt;
    const support::DeadlineHeld whole;
    const rules::RawTexts texts = rules::raw_texts(call, payload);
    if (texts.shell_texts.empty() && texts.named_paths.empty()) return std::nullopt;
    const std::string home = paths::home_dir();
    std::optional<FirstFinding> finding;
    try {
        finding = own_commands_and_places(texts, home);
    } catch (const std::exception&) {
    }
    if (!finding) {
        try {
            finding = blocking_rule(call, texts, home);
        } catch (const std::exception&) {
        }
    }
    if (!finding) {
        try {
            finding = blocking_entry(call, texts, cfg, home);
        } catch (const std::exception&) {
        }
    }
    return finding;
}

bool read_whole(const HookCall& call) {
    return call.input_unchecked.empty() && (!call.reading || call.reading->whole);
}

Outcome first_refusal(CallState& state, std::span<const resources::Action> actions, const FirstFinding& finding) {
    disarm();
    std::optional<std::int64_t> row;
    try {
        const Batch batch(state.write);
        state.log_session();
        row = rule_hit(state.call, finding.hit, state.aid(), actions, state.write, state.t0, state.forms,
                       finding.record);
    } catch (const std::exception&) {
        // The answer does not depend on the record; the batch has marked the proxy failed.
    }
    Outcome outcome;
    outcome.decision = "deny";
    outcome.reason = finding.refusal;
    if (const std::optional<std::int64_t> kept = state.write.kept(row)) outcome.reason += why_pointer(*kept);
    outcome.action_id = row;
    return outcome;
}

Outcome unjudged_refusal(const HookCall& call, const FirstFinding& finding, const config::Config* cfg, double t0) {
    const std::optional<std::int64_t> row = record_unparsed_hit(call, finding.hit, t0, cfg, finding.record);
    Outcome outcome;
    outcome.decision = "deny";
    outcome.reason = finding.refusal + " " + std::string(UNJUDGED_NOTE);
    if (row) outcome.reason += why_pointer(*row);
    outcome.action_id = row;
    outcome.failsafe = !row.has_value();
    return outcome;
}

}  // namespace quelt_local::hook
