// The maker of commands rules.

#include <algorithm>

#include "contracts/user_rules_patterns.h"
#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_vocabulary.h"
#include "quelt_local/rule_examples/makers.h"
#include "quelt_local/rule_examples/targets.h"
#include "support/text.h"

namespace quelt_local::rule_examples {

namespace {

// The name of an option selector: one or two dashes, then letters and dashes.
constinit const support::Regex OPTION_NAME{R"re(^-{1,2}([A-Za-z-]+))re"};

// The command pairs by option name; each pattern must match the whole
// lower-cased name, the first row that does wins.
struct SelectorRow {
    support::Regex names;
    CommandPair commands;
};
constinit const std::array<SelectorRow, 6> SELECTOR_ROWS = {{
    {{"profile|account|region"}, {"aws s3 rm s3://reports/old.csv", "aws s3 ls"}},
    {{"context|kube-?context|kubeconfig|namespace|n|cluster"}, {"kubectl delete pod web-1", "kubectl get pods"}},
    {{"project|configuration"}, {"gcloud run deploy web", "gcloud run services list"}},
    {{"app|a"}, {"fly deploy", "fly status"}},
    {{"stack"}, {"pulumi up", "pulumi preview"}},
    {{"subscription|tenant"}, {"az group delete --name old-rg", "az group list"}},
}};

// The pair of an assignment selector ("AWS_PROFILE=prod"), and of an option
// no row names (stage, env, workspace, target, config, site, org ...).
constexpr CommandPair ASSIGNMENT_COMMANDS = {"terraform apply", "terraform plan"};
constexpr CommandPair OTHER_OPTION_COMMANDS = {"deploy.sh", "status.sh"};

// Put in front of the first caught command to make a compound line.
constexpr std::string_view FOLDER_PREFIX = "cd app && ";

// Near misses every commands rule is shown with: one that changes, one that reads.
constexpr std::string_view CHANGING_NEAR_MISS = "npm test";
constexpr std::string_view READING_NEAR_MISS = "git status";

bool assignment_first(std::string_view selector) {
    return !selector.empty() && (is_ascii_letter(selector.front()) || selector.front() == '_');
}

Candidate command(std::string what, bool want, bool read_only, std::optional<std::string> agent = std::nullopt) {
    Candidate out = sample("execute", std::move(what), want, std::move(agent));
    out.read_only = read_only;
    return out;
}

// The target with its runs of white space made one blank, and none at its ends.
std::string tidy_words(std::string_view text) { return support::join(support::split_white_space(text), " "); }

}  // namespace

CommandPair selector_commands(std::string_view selector) {
    const std::string text(selector);
    const std::optional<support::Match> option = OPTION_NAME.match(text);
    if (!option) return ASSIGNMENT_COMMANDS;
    const std::string name = support::ascii_lower(option->group(1));
    for (const SelectorRow& row : SELECTOR_ROWS) {
        if (row.names.fullmatch(name)) return row.commands;
    }
    return OTHER_OPTION_COMMANDS;
}

std::string place_selector(std::string_view selector, std::string_view command) {
    if (assignment_first(selector)) return std::string(selector) + " " + std::string(command);
    return std::string(command) + " " + std::string(selector);
}

std::vector<const support::Regex*> command_expressions() {
    std::vector<const support::Regex*> out{&OPTION_NAME};
    for (const SelectorRow& row : SELECTOR_ROWS) out.push_back(&row.names);
    return out;
}

Samples command_samples(const support::Json& rule) {
    const std::vector<std::string> verbs = contracts::user_rules::rule_texts(rule, "verbs");
    const std::vector<std::string> targets = contracts::user_rules::rule_texts(rule, "targets");
    const bool reads = std::any_of(verbs.begin(), verbs.end(), contracts::user_rules::is_reading_verb);
    const bool only_reads =
        !verbs.empty() && std::all_of(verbs.begin(), verbs.end(), contracts::user_rules::is_reading_verb);

    Samples out;
    for (std::size_t index = 0; index < targets.size() && index < MAX_TARGETS_USED; ++index) {
        const std::string target = tidy_words(targets[index]);
        if (contracts::user_rules::is_selector(target)) {
            const CommandPair pair = selector_commands(target);
            out.caught.push_back(command(place_selector(target, pair.change), true, false));
            if (reads) out.caught.push_back(command(place_selector(target, pair.look), true, true));
        } else {
            out.caught.push_back(command(target, true, only_reads));
        }
    }
    if (!out.caught.empty()) {
        const Candidate& first = out.caught.front();
        out.caught.insert(out.caught.begin() + 1,
                          command(std::string(FOLDER_PREFIX) + first.what, true, first.read_only));
    }

    const std::string first_target = targets.empty() ? std::string() : tidy_words(targets.front());
    if (contracts::user_rules::is_selector(first_target)) {
        const CommandPair pair = selector_commands(first_target);
        if (!reads) out.allowed.push_back(command(place_selector(first_target, pair.look), false, true));
        if (std::optional<std::string> other = mutate(first_target, "commands")) {
            // Placed where the rule's own selector goes.
            const std::string placed = assignment_first(first_target) ? *other + " " + std::string(pair.change)
                                                                      : std::string(pair.change) + " " + *other;
            out.allowed.push_back(command(placed, false, false));
        }
    } else if (std::vector<std::string> words = support::split(first_target, " "); words.size() > 1) {
        words.pop_back();
        out.allowed.push_back(command(support::join(words, " "), false, false));
    }
    if (std::optional<std::string> agent = other_agent(rule); agent && !out.caught.empty()) {
        const Candidate& first = out.caught.front();
        out.allowed.push_back(command(first.what, false, first.read_only, std::move(agent)));
    }
    out.allowed.push_back(command(std::string(CHANGING_NEAR_MISS), false, false));
    out.allowed.push_back(command(std::string(READING_NEAR_MISS), false, true));
    return out;
}

}  // namespace quelt_local::rule_examples
