#include "quelt_local/cli/rules_cli.h"

#include <string>
#include <vector>

#include "quelt_local/cli/cli.h"

namespace quelt_local::rules_cli {

namespace {

// The handler of each subcommand word after its aliases are mapped; none
// where that part of the command is not in this build yet.
struct RulesRoute {
    std::string_view word;
    cli::Handler handler;
};

constexpr RulesRoute RULES_ROUTES[] = {
    {"list", list}, {"show_one", show_one}, {"presets", presets},        {"add", add},
    {"rm", remove_rules}, {"test", test},   {"sync", sync}, {"export", export_rules}, {"import", import_rules},
};

// The spellings that reach another handler's name.
constexpr std::pair<std::string_view, std::string_view> RULES_ALIASES[] = {
    {"ls", "list"}, {"remove", "rm"}, {"show", "show_one"}};

}  // namespace

int cmd_rules(const cli::ParsedArgs& args) {
    std::string word = args.text("rules_cmd").value_or("");
    if (word.empty()) word = "list";
    for (const auto& [alias, name] : RULES_ALIASES)
        if (word == alias) word = name;
    for (std::string_view effect : EFFECT_FLAGS)
        if (word == effect) return set_effect(args.texts("ids"), effect);
    for (const RulesRoute& route : RULES_ROUTES) {
        if (route.word != word) continue;
        if (route.handler == nullptr) return cli::not_available("rules " + word);
        return route.handler(args);
    }
    return cli::not_available("rules " + word);
}

}  // namespace quelt_local::rules_cli
