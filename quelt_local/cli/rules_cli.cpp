#include "quelt_local/cli/rules_cli.h"

#include <span>
#include <string>
#include <vector>

#include "quelt_local/cli/cli.h"

namespace quelt_local::rules_cli {

namespace {

using cli::ArgKind;
using cli::ArgumentSpec;
using cli::Count;

struct Action {
    std::string_view name;
    std::string_view alias;
    std::string_view help;  // empty for the effect actions: "set rules to <effect>"
};

constexpr Action ACTIONS[] = {
    {"list", "ls", "list your rules (the default)"},
    {"show", "", "one rule in full"},
    {"presets", "", "ready-made rules to add with --preset"},
    {"add", "", "add rules from flags or presets"},
    {"block", "", ""},
    {"ask", "", ""},
    {"alert", "", ""},
    {"off", "", ""},
    {"rm", "remove", "delete rules"},
    {"test", "",
     "what your rules would do to a command (nothing is run), or with --history what each would have matched lately"},
    {"sync", "", "send changes made here and take in your account's rules now"},
    {"export", "", "print the rules as JSON (or write them to a file)"},
    {"import", "", "add or update rules from a JSON file"},
};

struct ActionArgument {
    std::string_view action;
    ArgumentSpec spec;
};

constexpr ArgKind FLAG = ArgKind::Flag;
constexpr ArgKind VALUE = ArgKind::Value;
constexpr ArgKind APPEND = ArgKind::Append;
constexpr ArgKind POSITIONAL = ArgKind::Positional;

// The effect options of `add` come between the text and --name.
constexpr ActionArgument ADD_BEFORE_EFFECTS[] = {
    {"add",
     {.names = "text",
      .kind = POSITIONAL,
      .help = "the rule in your own words (needs `quelt login`)",
      .count = Count::Optional}},
};

constexpr ActionArgument ARGUMENTS[] = {
    {"show", {.names = "id", .kind = POSITIONAL}},
    {"add", {.names = "--name", .kind = VALUE, .help = "what to call it"}},
    {"add", {.names = "--agent", .kind = APPEND, .help = "claude, codex or cursor (repeat or comma-separate; default all)"}},
    {"add",
     {.names = "--verb",
      .kind = APPEND,
      .help = "read, write, delete, list, execute, auth, egress or grant (repeat or comma-separate; default any; for "
              "--command, leave out read to skip read-only commands)"}},
    {"add",
     {.names = "--unless-asked",
      .kind = VALUE,
      .help = "don't match while your prompt asked for this: deploy, publish, pr, commit, git_push, cloud_cli, "
              "infra_ci, credential, destructive, package_install, egress or outside_repo_file",
      .metavar = "FLAG"}},
    {"add", {.names = "--path", .kind = APPEND, .help = "files and folders: '~/finance', '**/.env' (quote the glob)"}},
    {"add", {.names = "--host", .kind = APPEND, .help = "sites: 'pastebin.com', '*.amazonaws.com'"}},
    {"add", {.names = "--cloud", .kind = APPEND, .help = "cloud tools or resources: terraform, azure, 'aws:s3:*'"}},
    {"add", {.names = "--git", .kind = APPEND, .help = "pushes: '*/main', 'github.com/acme/*/release'"}},
    {"add", {.names = "--force", .kind = FLAG, .help = "with --git: force pushes only"}},
    {"add", {.names = "--install", .kind = APPEND, .help = "package installs: '*/left-pad'"}},
    {"add", {.names = "--mcp", .kind = APPEND, .help = "MCP tools: 'github/*'"}},
    {"add", {.names = "--command", .kind = APPEND, .help = "words in a command: 'docker system prune'"}},
    {"add", {.names = "--resource", .kind = APPEND, .help = "whole resource addresses: 'k8s:prod/*'"}},
    {"add", {.names = "--preset", .kind = APPEND, .help = "a ready-made rule (quelt rules presets)"}},
    {"add", {.names = "-y --yes", .kind = FLAG, .help = "save without asking"}},
    {"add",
     {.names = "--exact",
      .kind = FLAG,
      .help = "a --path folder or file name matches that exact name only",
      .group = "exact_or_variants"}},
    {"add",
     {.names = "--variants",
      .kind = FLAG,
      .help = "a --path folder or file name also matches similar spellings, without asking",
      .group = "exact_or_variants"}},
    {"block", {.names = "ids", .kind = POSITIONAL, .count = Count::OneOrMore}},
    {"ask", {.names = "ids", .kind = POSITIONAL, .count = Count::OneOrMore}},
    {"alert", {.names = "ids", .kind = POSITIONAL, .count = Count::OneOrMore}},
    {"off", {.names = "ids", .kind = POSITIONAL, .count = Count::OneOrMore}},
    {"rm", {.names = "ids", .kind = POSITIONAL, .count = Count::OneOrMore}},
    {"rm", {.names = "-y --yes", .kind = FLAG}},
    {"test", {.names = "command", .kind = POSITIONAL, .count = Count::Optional}},
    {"test", {.names = "--history", .kind = FLAG, .help = "what each rule would have matched on this laptop lately"}},
    {"test",
     {.names = "--days",
      .kind = VALUE,
      .help = "with --history: how many days back (default 7)",
      .number = cli::read_int,
      .default_value = "7",
      .has_default = true}},
    {"test",
     {.names = "--agent", .kind = VALUE, .choices = "claude,codex,cursor", .default_value = "claude", .has_default = true}},
    {"test", {.names = "--cwd", .kind = VALUE, .help = "the folder it would run in (default: here)"}},
    {"export", {.names = "file", .kind = POSITIONAL, .count = Count::Optional}},
    {"import", {.names = "file", .kind = POSITIONAL}},
    {"import", {.names = "--replace", .kind = FLAG, .help = "replace all your rules with the file's"}},
    {"import", {.names = "-y --yes", .kind = FLAG}},
};

void add_arguments(cli::Parser& parser, std::string_view action, std::span<const ActionArgument> arguments) {
    for (const ActionArgument& argument : arguments)
        if (argument.action == action) parser.add(argument.spec);
}

}  // namespace

void add_parser(cli::SubcommandSet& subcommands) {
    cli::Parser& rules = subcommands.add("rules", "your own rules for your agents: list, add, block/ask/alert/off, test");
    cli::SubcommandSet& actions = rules.add_subcommands("rules_cmd", "action");
    for (const Action& action : ACTIONS) {
        std::vector<std::string> aliases;
        if (!action.alias.empty()) aliases.emplace_back(action.alias);
        std::string help = action.help.empty() ? "set rules to " + std::string(action.name) : std::string(action.help);
        cli::Parser& parser = actions.add(action.name, help, std::move(aliases));
        if (action.name == "add") {
            add_arguments(parser, action.name, ADD_BEFORE_EFFECTS);
            for (std::string_view effect : EFFECT_FLAGS) {
                std::string names = "--" + std::string(effect);
                std::string effect_help = "the rule's effect: " + std::string(effect);
                parser.add({.names = names,
                            .field = "effect",
                            .kind = ArgKind::Constant,
                            .help = effect_help,
                            .constant = effect,
                            .group = "effect"});
            }
        }
        add_arguments(parser, action.name, ARGUMENTS);
    }
}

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
