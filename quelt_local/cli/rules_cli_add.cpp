// `quelt rules presets` and `quelt rules add`: rules built from target flags
// and ready-made presets (with similar spellings of file names offered), or
// drafted from plain words by the server; shown, confirmed and saved within
// the limit on the number of rules.
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "contracts/user_rules.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/rule_examples/examples.h"
#include "quelt_local/rule_examples/wording.h"
#include "quelt_local/rules_draft/rules_draft.h"
#include "support/errors.h"
#include "support/text.h"

namespace quelt_local::rules_cli {

namespace {

namespace model = contracts::user_rules;

// `group` is compared for equality with a preset's own group word; `title` is the heading printed
// above the presets that match.
struct PresetGroup {
    std::string_view group;
    std::string_view title;
};
// The array order is the printing order. The empty key matches presets whose group is empty, not
// every leftover: a preset with a group word missing from this table is not listed by `presets`.
constexpr PresetGroup PRESET_GROUPS[] = {
    {"starter", "Recommended for everyone (not switched on until you add them):"},
    {"stack", "For your stack:"},
    {"", "More ready-made rules:"},
};

// The preset ids stand here as plain text, so a renamed preset needs the same change in this hint.
constexpr std::string_view PRESETS_HINT =
    "Add one with `quelt rules add --preset <id>` (add --alert or --block to change what it does); the recommended ones "
    "together: `quelt rules add --preset prod-deploys --preset publishes --preset public-uploads --preset ci-edits "
    "--preset test-config`.";

constexpr std::string_view NOTHING_TO_ADD =
    "Nothing to add. Describe it in your own words (`quelt rules add \"never destroy terraform\"`), with flags "
    "(`--path`, `--host`, `--cloud`, `--git`, `--command`, ...) or with `--preset`; see `quelt rules add -h`.";

// The column of a preset's why and caught lines: two blanks and 27 more.
constexpr std::string_view PRESET_TEXT_INDENT = "                             ";  // 29 blanks

// Being noreturn, it can end a catch block or a failed check without a return value after it.
[[noreturn]] void stop_adding(const std::string& message) { throw cli::ExitRequest(message); }

// The limit on live rules, checked against the rules as read.
void check_limit(std::size_t live_rules, std::size_t new_rules) {
    // Reaching the limit exactly is allowed; only a sum above MAX_RULES stops the command.
    if (live_rules + new_rules > model::MAX_RULES)
        stop_adding("quelt: at most " + std::to_string(model::MAX_RULES) + " rules");
}

// Plain ASCII arithmetic that needs a first letter from a to z: for "block", 'b' is 98, and 98 -
// 97 + 65 gives 66, 'B'. Any other first character would turn into an unrelated one. An empty word
// comes back unchanged.
std::string capitalised(std::string word) {
    if (!word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// A missing or non-array `targets` gives an empty list, and entries that are not text are passed
// over.
std::vector<std::string> rule_targets(const Json& rule) {
    std::vector<std::string> targets;
    if (const Json* listed = support::find_member(rule, "targets"); listed != nullptr && listed->is_array())
        for (const Json& target : *listed)
            if (target.is_string()) targets.push_back(target.get<std::string>());
    return targets;
}

// The rules of the rules file with `added` stamped and appended, saved under
// the rules lock; the number of live rules afterwards.
std::size_t save_added(std::vector<Json> added) {
    for (Json& rule : added) stamp(rule);
    std::size_t total = 0;
    // The limit is checked again here on the rules as stored under the lock, because another
    // process may have added some since the caller's check. The stop thrown by check_limit leaves
    // through `save` before anything is written.
    save([&](const std::vector<Json>& stored) {
        // Deletion markers do not count towards the limit, yet they stay in the list that is
        // saved, since `change` starts from all of `stored`.
        std::size_t live_rules = live(stored).size();
        check_limit(live_rules, added.size());
        total = live_rules + added.size();
        // The empty second member means that no rule may be carried past a failed validation.
        user_rules::RuleChange change{stored, {}};
        change.rules.insert(change.rules.end(), added.begin(), added.end());
        return change;
    });
    return total;
}

}  // namespace

Json spellings(const Json& rule, const cli::ParsedArgs& args, const cli::Console& console) {
    if (support::string_member(rule, "kind") != "files" || args.flag("exact")) return rule;
    std::vector<std::string> targets = rule_targets(rule);
    auto offers = model::offered_variants(targets);
    if (offers.empty()) return rule;
    std::vector<std::string> add;
    for (const auto& [target, variants] : offers) add.insert(add.end(), variants.begin(), variants.end());
    // The spellings are taken all together or not at all, and this is settled before anything is
    // printed, so the user is never asked about an offer that could not fit.
    if (targets.size() + add.size() > model::MAX_TARGETS) return rule;

    out(support::string_member(rule, "name") + ": Quelt can also match similar spellings of the name.", console.out);
    for (const auto& [target, variants] : offers)
        out("  " + target + " also as: " + support::join(variants, ", "), console.out);
    // Input that is not a terminal counts as acceptance here, whereas `confirm` refuses in that
    // case unless `yes` is set. A piped `add` with flags alone therefore shows the widened rule
    // but does not save it.
    const bool without_asking = args.flag("variants") || args.flag("yes") || !terminal::is_terminal(console.in);
    if (!without_asking && !cli::ask("Also match these similar spellings?", console)) {
        out("Matching the exact name only.", console.out);
        return rule;
    }
    // Widening a copy keeps `rule` intact as the result to fall back on when validation refuses
    // the longer list.
    Json wider = rule;
    Json& listed = wider["targets"];
    for (const std::string& variant : add) listed.push_back(variant);
    try {
        return model::validate_rule(wider);
    } catch (const support::ValueError&) {
        // A spelling the model refuses (one past the length limit): the rule keeps its own targets.
        return rule;
    }
}

std::vector<Json> built(const cli::ParsedArgs& args, const cli::Console& console) {
    std::vector<std::string> agents = split(args.texts("agent"));
    // A lone "*" is treated like no --agent at all, so presets get no agent list in either case. A
    // list that mixes "*" with other names is handed on as given.
    const bool every_agent = agents.empty() || agents == std::vector<std::string>{"*"};
    if (agents.empty()) agents = {"*"};
    const std::string effect = args.text("effect").value_or("");

    std::vector<Json> rules;
    for (const std::string& preset : args.texts("preset")) {
        try {
            // An empty effect is passed on as it is, while the target-flag rules below replace it
            // with "block". One preset can add several rules.
            std::vector<Json> made = model::preset_rules(
                preset, effect, every_agent ? std::nullopt : std::optional<std::vector<std::string>>(agents));
            rules.insert(rules.end(), made.begin(), made.end());
        } catch (const support::ValueError& error) {
            stop_adding("quelt: " + std::string(error.what()));
        }
    }

    struct Kept {
        std::string_view option;
        std::string_view kind;
        std::vector<std::string> targets;
    };
    std::vector<Kept> kept;
    // Values of one option are pooled into one rule: `--path a,b --path c` makes a single files
    // rule with three targets. An option whose pieces are all blank makes none.
    for (const TargetFlag& flag : TARGET_FLAGS) {
        std::vector<std::string> targets = split(args.texts(flag.option));
        if (!targets.empty()) kept.push_back({flag.option, flag.kind, std::move(targets)});
    }
    const bool force = args.flag("force");
    // The test looks at `kept`, not at the raw option, so a --git holding only blank pieces does
    // not satisfy --force.
    if (force && std::none_of(kept.begin(), kept.end(), [](const Kept& item) { return item.kind == "git"; }))
        stop_adding("quelt: --force goes with --git");

    const std::vector<std::string> verbs = split(args.texts("verb"));
    const std::string name = args.text("name").value_or("");
    const std::optional<std::string> unless_asked = args.text("unless_asked");
    for (const Kept& item : kept) {
        // With effect "ask" and `--path .env,keys` the name is "Ask .env", from the first target
        // only. If --host is given too, it becomes "Ask .env (path)"; the suffix also tells the
        // rules apart when they share one --name.
        std::string rule_name =
            !name.empty() ? name : capitalised(effect.empty() ? "block" : effect) + " " + item.targets.front();
        if (kept.size() > 1) rule_name += " (" + std::string(item.option) + ")";
        Json rule = Json::object();
        rule["id"] = model::new_id();
        rule["name"] = rule_name;
        rule["effect"] = effect.empty() ? "block" : effect;
        rule["agents"] = agents;
        rule["kind"] = item.kind;
        rule["verbs"] = verbs;
        rule["targets"] = item.targets;
        if (item.kind == "git" && force) rule["force"] = true;
        // Tests presence, not content: an empty value that was given still reaches validation.
        if (unless_asked) rule["unless_asked"] = *unless_asked;
        Json valid;
        try {
            valid = model::validate_rule(rule);
        } catch (const support::ValueError& error) {
            stop_adding("quelt: --" + std::string(item.option) + ": " + error.what());
        }
        // This may ask a question while the list is still being built, so a refusal of a later
        // option can come after the user has already answered for an earlier one.
        rules.push_back(spellings(valid, args, console));
    }
    return rules;
}

int presets(const cli::ParsedArgs&) {
    for (const PresetGroup& group : PRESET_GROUPS) {
        std::vector<const model::Preset*> items;
        for (const model::Preset& preset : model::PRESETS)
            if (preset.group == group.group) items.push_back(&preset);
        if (items.empty()) continue;
        out(group.title);
        for (const model::Preset* preset : items) {
            // The set drops repeated effects and sorts them by word, so a preset with block and
            // ask rules reads "ASK/BLOCK". That is 9 characters in a column of 6, and as `padded`
            // never cuts, the preset's label moves right.
            std::set<std::string_view> effects;
            for (const model::PresetRule& rule : preset->rules) effects.insert(rule.effect);
            std::vector<std::string> labels;
            for (std::string_view effect : effects) labels.push_back(label(effect));
            // The preset's label starts after 2 + 20 + 1 + 6 + 1 = 30 characters, which matches
            // the 29 blanks and one space before the lines below it.
            out("  " + padded(preset->id, 20) + " " + padded(support::join(labels, "/"), 6) + " " +
                std::string(preset->label));
            out(std::string(PRESET_TEXT_INDENT) + " " + std::string(preset->why));
            for (std::string_view caught : preset->caught)
                out(std::string(PRESET_TEXT_INDENT) + " would have caught: " + std::string(caught));
        }
        out();
    }
    out(PRESETS_HINT);
    return 0;
}

rules_draft::Display draft_display() {
    return {
        .row = [](const Json& rule) { return row(rule); },
        .examples = [](const Json& rule) {
            return rule_examples::lines(rule_examples::examples(rule, {.view = laptop_view()}));
        },
        .notes = [](const std::vector<Json>& rules) {
            // One replay covers all the rules, so the log is not read again for each note.
            Replay replay = history(rules);
            std::vector<std::string> notes;
            for (const Json& rule : rules) {
                const Json* id = support::find_member(rule, "id");
                // A rule without a text id, or with an id the replay did not count, gets a note
                // for 0 matches.
                auto count = id != nullptr && id->is_string() ? replay.counts.find(id->get<std::string>())
                                                              : replay.counts.end();
                notes.push_back(note(rule, count == replay.counts.end() ? 0 : count->second, replay.coverage));
            }
            return notes;
        },
    };
}

int add(const cli::ParsedArgs& args) {
    const std::string text = args.text("text").value_or("");
    const std::string effect = args.text("effect").value_or("");
    const bool yes = args.flag("yes");
    if (!text.empty()) {
        // This route has no `confirm` of its own; `yes` goes to the drafting step instead. No
        // draft, or an empty one, ends with 1 before any flag or preset is looked at.
        std::optional<std::vector<Json>> drafted =
            rules_draft::draft(text, effect, yes, [](std::string_view line) { out(line); }, draft_display());
        if (!drafted || drafted->empty()) return 1;
        std::vector<Json> added;
        for (const Json& rule : *drafted) added.push_back(spellings(rule, args));
        for (Json& rule : built(args)) added.push_back(std::move(rule));
        check_limit(live(read_rules()).size(), added.size());
        // Taken before the move below, after which the size of `added` can no longer be relied on.
        const std::size_t saved = added.size();
        const std::size_t total = save_added(std::move(added));
        out("Saved " + count_of(static_cast<std::int64_t>(saved), "rule") + ". Your agents are checked against " +
            count_of(static_cast<std::int64_t>(total), "rule") + " from their next action.");
        return 0;
    }

    std::vector<Json> added = built(args);
    if (added.empty()) {
        out(NOTHING_TO_ADD);
        return 1;
    }
    // Checked before the rules are shown, so that nobody confirms a list that is already too long;
    // save_added repeats it because the file can change while the question is open.
    check_limit(live(read_rules()).size(), added.size());
    // The last argument is true exactly when `confirm` below will refuse for lack of a terminal,
    // so the ids of these rules will never be stored.
    show(added, true, true, !yes && !terminal::is_terminal(stdin));
    if (!confirm("Save " + std::to_string(added.size()) + " rule(s)?", yes)) return 1;
    const std::size_t total = save_added(std::move(added));
    out("Saved. Your agents are checked against " + std::to_string(total) + " rule(s) from their next action.");
    return 0;
}

}  // namespace quelt_local::rules_cli
