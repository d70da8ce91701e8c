// `quelt rules` and `quelt rules list`: every live rule as its block; `quelt
// rules show <id>`: one rule with its checked examples, its history note and
// the stored rule as JSON.
#include <algorithm>
#include <string>
#include <vector>

#include "contracts/user_rules.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/resources/rule_view.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/rule_examples/examples.h"
#include "quelt_local/rule_examples/wording.h"
#include "quelt_local/rules/rules_pack.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/deadline.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::rules_cli {

namespace {

// Prints rules for a person, either the whole list or one rule in full, both through show. For
// each rule, show joins the shared row with the reason it is not checked, the account's refusal,
// its description and, when asked, examples and a history note. The skip reasons, refusals and
// replay are fetched once before the loop and looked up by rule id. Examples are made against a
// fixed sample computer, so they don't depend on this one's folders.
constexpr std::string_view NO_RULES_HINT[] = {
    "No rules yet. Add one, for example:",
    "  quelt rules add --preset terraform-destroy",
    "  quelt rules add --block --path '~/finance' --name 'Stay out of finance'",
    "See the ready-made ones with `quelt rules presets`.",
};

// The indent of a rule's description and history note under its row.
constexpr std::string_view BLOCK_INDENT = "    ";
// What stands in a row's id column for a new rule this run does not save.
constexpr std::string_view UNSAVED_ID = "new";

}  // namespace

// Finds which rules can't be enforced by building a RuleSet from them and reading back what it
// left out, so the listing agrees with the checker about which rules count.
std::map<std::string, std::string> skipped(const std::vector<Json>& rules) {
    std::map<std::string, std::string> reasons;
    user_rules::RuleSet rule_set(rules);
    for (const std::string& entry : rule_set.skipped) {
        // Only the first ": " separates id from reason, so "r1: bad: x" gives id "r1" and reason
        // "bad: x". An entry without one is kept whole as the id, with an empty reason.
        std::size_t colon = entry.find(": ");
        if (colon == std::string::npos) {
            reasons[entry] = "";
        } else {
            reasons[entry.substr(0, colon)] = entry.substr(colon + 2);
        }
    }
    return reasons;
}

std::string fix(std::string_view id, std::string_view why) {
    std::string advice = "Remove it with `quelt rules rm " + std::string(id) + "`";
    // The advice is chosen by looking for "**" in the reason's text, so a change to the wording of
    // those reasons can change the advice given here.
    if (why.find("**") != std::string_view::npos) return advice + ", or re-add it with ** where it says *.";
    return advice + ", or add it again in a form Quelt accepts.";
}

rule_examples::View laptop_view() {
    const resources::Context context{std::string(rule_examples::HOST), std::string(rule_examples::PROJECT),
                                     std::string(rule_examples::HOME)};
    // The context is captured by value because the returned function outlives this call.
    return [context](const std::string& command) -> rule_examples::CommandReading {
        try {
            resources::ShellReading reading;
            reading.command = command;
            const std::vector<resources::Action> actions =
                resources::shell_actions(command, context, 0, std::nullopt, &reading);
            resources::RuleView view = resources::rule_view(reading, actions);
            return {std::move(view.forms), view.read_only};
        } catch (const support::BudgetExceeded&) {
            // Running out of time must reach the caller, so it is rethrown ahead of the general
            // handler, which would otherwise turn it into an ordinary fallback reading.
            throw;
        } catch (const std::exception&) {
            // A command that can't be read stands as its own single form and is not treated as
            // read-only, so examples can still be tried against it.
            return {{command}, false};
        }
    };
}

void print_examples(const Json& rule) {
    std::vector<std::string> shown;
    try {
        // All the lines are made before the first is printed, so a failure leaves out the examples
        // as a whole instead of showing half of them.
        shown = rule_examples::lines(rule_examples::examples(rule, {.view = laptop_view()}));
    } catch (const support::BudgetExceeded&) {
        throw;
    } catch (const std::exception&) {
        return;
    }
    for (const std::string& line : shown) out(line);
}

// Prints each rule as a block. Each lookup by id copes with a rule whose id is missing or not
// text: such a rule shows no skip reason or refusal, and its history count is 0.
void show(const std::vector<Json>& rules, bool with_history, bool with_examples, bool unsaved) {
    Replay replay;
    if (with_history) replay = history(rules);
    std::map<std::string, std::string> skip = skipped(rules);
    Json refusals = user_rules::refused();
    for (const Json& rule : rules) {
        std::string line = row(rule);
        const Json* id_value = support::find_member(rule, "id");
        std::optional<std::string> id;
        if (id_value != nullptr && id_value->is_string()) id = id_value->get<std::string>();
        // Swaps the padded id at the start of the row for "new". The cut is measured from the
        // padded id itself, so an id wider than the column is removed whole too; this relies on
        // row putting the id first.
        if (unsaved && id)
            line = padded(UNSAVED_ID, ID_COLUMN) + line.substr(std::min(line.size(), padded(*id, ID_COLUMN).size()));
        auto skip_entry = id ? skip.find(*id) : skip.end();
        if (skip_entry != skip.end()) line += "  (skipped: " + skip_entry->second + ")";
        if (id) {
            if (const Json* reason = support::find_member(refusals, *id))
                line += "  (Quelt's cloud refused it: " + support::python_str(*reason) + "; kept on this laptop only)";
        }
        out(line);
        if (skip_entry != skip.end()) {
            out(std::string(BLOCK_INDENT) + "not checked. " + fix(*id, skip_entry->second));
            // A skipped rule is never enforced, so a description, examples or match count would
            // suggest an effect it doesn't have.
            continue;
        }
        out(std::string(BLOCK_INDENT) + contracts::user_rules::describe(rule));
        if (with_examples) print_examples(rule);
        if (with_history) {
            auto count = id ? replay.counts.find(*id) : replay.counts.end();
            out(std::string(BLOCK_INDENT) +
                note(rule, count == replay.counts.end() ? 0 : count->second, replay.coverage));
        }
    }
    // These lines come from the replay as a whole and are not sorted by rule; without history the
    // list is empty and nothing is printed.
    for (const std::string& example : replay.examples) out("      e.g. " + example);
}

int list(const cli::ParsedArgs&) {
    std::vector<Json> rules = live(read_rules());
    if (rules.empty()) {
        for (std::string_view line : NO_RULES_HINT) out(line);
        elsewhere();
        return 0;
    }
    show(rules, false);
    out();
    out(count_of(static_cast<std::int64_t>(rules.size()), "rule") +
        ". Change one with `quelt rules block|ask|alert|off <id>`.");
    elsewhere();
    return 0;
}

void elsewhere() {
    std::shared_ptr<const rules::Pack> pack = rules::load_pack();
    // Having no pack, or a pack without this list, is normal and prints nothing.
    if (!pack || !pack->rules_elsewhere) return;
    std::vector<std::string> entries;
    for (const Json& entry : *pack->rules_elsewhere) {
        std::string text = "\"" + support::string_member(entry, "name") + "\"";
        const Json* applies = support::find_member(entry, "applies_to");
        if (applies != nullptr && applies->is_string() && !applies->get<std::string>().empty())
            text += " (" + applies->get<std::string>() + ")";
        entries.push_back(std::move(text));
    }
    if (!entries.empty()) out("Team rules that don't apply to this laptop: " + support::join(entries, ", "));
}

int show_one(const cli::ParsedArgs& args) {
    std::string wanted = args.text("id").value_or("");
    // Deleted rules are filtered out first, so asking for the id of one gives "No rule" and exit
    // code 1.
    for (const Json& rule : live(read_rules())) {
        const Json* id = support::find_member(rule, "id");
        if (id == nullptr || !id->is_string() || id->get<std::string>() != wanted) continue;
        show({rule}, true, true);
        // The JSON is printed line by line because out makes each text it is given a single line,
        // which would lose the indented layout. Sorted keys keep the output the same from run to
        // run.
        for (const std::string& line :
             support::split_lines(support::dump_json(rule, {.indent = 2, .ensure_ascii = true, .sort_keys = true})))
            out(line);
        return 0;
    }
    out("No rule " + wanted + ". See `quelt rules`.");
    return 1;
}

}  // namespace quelt_local::rules_cli
