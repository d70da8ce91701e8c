// What a tool call that a user rule covers would do, in plain words: the
// command it runs with the fact of a risky one, or the file, host, repository
// or MCP tool the rule's hit names.
#include <array>
#include <exception>

#include "contracts/user_rules_facts.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/resources/rule_view.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

// Address schemes described by their resource rather than by the command.
constexpr std::array<std::string_view, 5> DESCRIBED_SCHEMES = {"file", "http", "ssh", "git", "mcp"};

// The word for the verb of a file action.
constexpr std::array<TextPair, 4> FILE_VERB_WORDS = {
    {{"write", "edits"}, {"delete", "deletes"}, {"read", "reads"}, {"list", "lists"}}};
constexpr std::string_view OTHER_VERB_WORD = "touches";

// The fact of the first text that has one: the forms in order, or the
// command alone when there are none.
std::optional<std::string> command_fact(const HookCall& call, std::string_view command, std::string_view collapsed) {
    std::vector<std::string> forms;
    try {
        const resources::ShellReading* reading = call.reading_of(command);
        forms = (reading ? resources::rule_view(*reading) : resources::rule_view(command)).forms;
    } catch (const std::exception&) {
        forms.clear();
    }
    if (forms.empty()) return contracts::user_rules::action_fact(collapsed);
    for (const std::string& form : forms)
        if (std::optional<std::string> fact = contracts::user_rules::action_fact(form); fact && !fact->empty())
            return fact;
    return std::nullopt;
}

}  // namespace

std::string plain_action(const HookCall& call, const user_rules::RuleHit& hit, std::string_view command) {
    const std::string collapsed = support::join(support::split_white_space(command), " ");
    const std::string& resource = hit.resource;
    const std::size_t colon = resource.find(':');
    const std::string_view scheme = std::string_view(resource).substr(0, colon);
    const std::string_view rest =
        colon == std::string::npos ? std::string_view() : std::string_view(resource).substr(colon + 1);

    if (!collapsed.empty() && !contains(DESCRIBED_SCHEMES, scheme)) {
        const std::optional<std::string> fact = command_fact(call, command, collapsed);
        const std::string shown = support::code_point_length(collapsed) <= PLAIN_COMMAND_MAX
                                      ? collapsed
                                      : support::cut_code_points(collapsed, PLAIN_COMMAND_KEPT) + "...";
        std::string phrase = "it runs `" + shown + "`";
        if (fact && !fact->empty()) phrase += ", which " + *fact;
        return phrase;
    }

    const std::size_t slash = rest.find('/');
    const std::string_view path = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (scheme == "file") {
        std::string_view verb;
        for (const resources::Action& action : call.actions) {
            if (action.resource == resource) {
                verb = action.verb;
                break;
            }
        }
        const std::string_view word = lookup(FILE_VERB_WORDS, verb);
        return "it " + std::string(word.empty() ? OTHER_VERB_WORD : word) + " /" + std::string(path);
    }
    if (scheme == "http" || scheme == "ssh") return "it reaches " + std::string(rest.substr(0, slash));
    if (scheme == "git") return "it pushes to " + std::string(rest);
    if (scheme == "mcp") return "it calls the MCP tool " + std::string(rest);
    return "it touches " + what(call, hit, command);
}

std::string plain_action(const HookCall& call, const user_rules::RuleHit& hit) {
    return plain_action(call, hit, call.command);
}

}  // namespace quelt_local::hook
