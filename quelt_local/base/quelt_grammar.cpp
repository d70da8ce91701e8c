// The `quelt` command tree: its subcommands with their arguments and help
// texts, as one grammar that the command line parses its words with and that
// the self-protection checks read a product command line with.
#include "quelt_local/base/quelt_grammar.h"

#include <algorithm>
#include <limits>
#include <span>

#include "quelt_local/base/net.h"
#include "quelt_local/base/version.h"
#include "support/errors.h"

namespace quelt_local::cli {

namespace {

// Builds the parser tree of the command line from constant tables. One set of tables lists
// subcommands and actions, the other lists arguments, and the two are joined by comparing names
// while the tree is built. grammar() creates the root, then calls declare for each plain
// subcommand and declare_rules for the larger rules branch, in the order the help should show.
// Texts that depend on the server address or on being signed in replace the table's text during
// that pass. shared_grammar keeps one finished tree for repeated use, and positive and action_id
// are the number readers that argument rows refer to.
constexpr std::string_view DESCRIPTION =
    "Quelt Local: checks what your coding agents do against the task you gave them, and (after `quelt login`) "
    "reports to your Quelt account.";

// One subcommand of the top level, in the order of the help listing.
struct Subcommand {
    // Doubles as the key that argument rows are matched by, so renaming a subcommand here means
    // renaming its rows in ARGUMENTS too; otherwise they are skipped without an error.
    std::string_view name;
    std::string_view help;
};

// `rules` is declared by its own module between `mode` and `protect`.
constexpr Subcommand SUBCOMMANDS_BEFORE_RULES[] = {
    {"setup", "guided setup: find your agents, hook them up (asks first), check it works, connect your account"},
    {"init", "install Quelt's hooks into your agents (backs up their config first) and its background agent"},
    {"uninstall",
     "remove Quelt's hooks (and only Quelt's) from your agents, and choose where this laptop's logs are deleted"},
    {"doctor", "check that every hook really runs, and explain how to fix what doesn't"},
    {"status", "modes, agents, account, background agent, upload queue and the last 24 h"},
    {"log", "what your agents did, and what Quelt decided about each"},
    {"today",
     "your day: Quelt's day view for this laptop's sessions, plus their real prompts and commands from the local log "
     "(offline: the local log only)"},
    {"resume", "open an earlier agent session again, in its folder (Claude Code, Codex; Cursor: says how)"},
    {"agents", "the helper agents of recent sessions: what kind, running or stopped, and which one started which"},
    {"why", "explain one decision, in plain words"},
    {"mode", "set observe, ask or block (for all categories, or one)"},
};

// protect has to stay first here for rules to be listed between mode and protect. It is also the
// one name in these two lists that declare gives a nested set of actions.
constexpr Subcommand SUBCOMMANDS_AFTER_RULES[] = {
    {"protect", "off-limits paths: agents ask first (or are blocked) before touching them"},
    {"share-titles",
     "send a short title of each task so your dashboard can say what a session was for (on by default)"},
    {"login", "connect this computer to your Quelt account (opens the browser)"},
    {"update", "install the newest Quelt Local (checks the download first); --check: only say whether there is one"},
    {"settings", "show or change upload_earlier (auto|off) and auto_update (on|off|dashboard)"},
    {"upload",
     "--earlier: upload the activity kept on this laptop from while signed out; --discard-previous: delete the events "
     "held for a previous account (never uploaded)"},
    {"logout", "disconnect this computer; Quelt keeps guarding it locally"},
    {"team", "open your Quelt server's team sign-up in the browser (if your Quelt server offers teams)"},
    {"whoami", "which Quelt account this computer reports to"},
    {"service", "stop or start the background agent (for upgrades; it stays installed)"},
    {"agent", "(run by launchd/systemd) upload, alerts, pack refresh and git watching"},
    {"hook", "(run by the agents) judge one hook call from stdin"},
};

// The `login --ingest-url` help names the server's address; it is filled in
// when the grammar is built.
constexpr std::string_view LOGIN_INGEST_URL = "--ingest-url";
// The help of `quelt today --date` names the time zone that cuts the day.
constexpr std::string_view TODAY_DATE = "--date";
// Takes the place of the --date help of today when grammar is called with signed_in set, because
// the day is then cut in the account's time zone and no longer in the computer's.
constexpr std::string_view SIGNED_IN_DATE_HELP = "another day (default: today, in your account's time zone)";

// One argument of one subcommand or action (by its name), in declaration order.
struct SubcommandArgument {
    // Compared for exact equality, so the rows of agent and agents do not mix. An action name is
    // unique only within its own table: add occurs both under protect and under rules, which is
    // why each caller passes the table that belongs to it.
    std::string_view subcommand;
    ArgumentSpec spec;
};

// Shared by setup and init. uninstall has its own wording for --agents, since its default is every
// agent with Quelt installed, not the ones found.
constexpr std::string_view AGENTS_HELP = "comma-separated: claude,cursor,codex (default: the ones found)";
constexpr std::string_view DRY_RUN_HELP = "show what would change, write nothing";

// Short names that keep the rows below readable. The kind Constant has none, because no table row
// uses it; declare_rules names it in full for the effect options.
constexpr ArgKind FLAG = ArgKind::Flag;
constexpr ArgKind VALUE = ArgKind::Value;
constexpr ArgKind APPEND = ArgKind::Append;
constexpr ArgKind POSITIONAL = ArgKind::Positional;

// Rows are added to a parser in the order they stand here, so the order of positionals matters:
// mode comes before category_word, and key before value. One names text can hold several spellings
// separated by a space, as in "-n --limit", and choices are separated by commas. A number entry
// names the function that reads the value, and defaults are written as text, such as "30".
// Subcommands without rows, such as status and whoami, are declared without arguments.
constexpr SubcommandArgument ARGUMENTS[] = {
    {"setup", {.names = "--from-installer", .kind = FLAG, .hidden = true}},
    {"setup", {.names = "--keep-open", .kind = FLAG, .hidden = true}},
    {"setup", {.names = "--yes", .kind = FLAG, .help = "don't ask (unattended); the account step is skipped without a terminal"}},
    {"setup", {.names = "--local-only", .kind = FLAG, .help = "don't offer to connect an account"}},
    {"setup", {.names = "--dry-run", .kind = FLAG, .help = DRY_RUN_HELP}},
    {"setup", {.names = "--agents", .kind = VALUE, .help = AGENTS_HELP}},
    {"setup",
     {.names = "--upload-earlier",
      .kind = VALUE,
      .help = "upload activity recorded while signed out once signed in (auto) or keep it on this laptop (off); without "
              "a terminal the default is off",
      .choices = "auto,off"}},
    {"init", {.names = "--agents", .kind = VALUE, .help = AGENTS_HELP}},
    {"init", {.names = "--dry-run", .kind = FLAG, .help = DRY_RUN_HELP}},
    {"init", {.names = "--no-service", .kind = FLAG, .help = "don't install the background agent"}},
    {"init", {.names = "--force", .kind = FLAG, .help = "write an agent's settings file even when it is read-only"}},
    {"uninstall", {.names = "--agents", .kind = VALUE, .help = "comma-separated (default: all Quelt installed)"}},
    {"uninstall",
     {.names = "--logs",
      .kind = VALUE,
      .help = "where to delete this laptop's logs: both (this laptop and Quelt's server), laptop, server, or keep "
              "(delete nothing). Asked when not given; without a terminal, nothing is deleted",
      .choices = "both,laptop,server,keep"}},
    {"uninstall",
     {.names = "--all",
      .kind = FLAG,
      .help = "remove Quelt completely: also disconnect from your account and delete Quelt's data folder (settings, "
              "rules, logs, backups). Asks first"}},
    {"uninstall",
     {.names = "--yes",
      .kind = FLAG,
      .help = "ask nothing: with --all, remove everything (needed without a terminal); without it, keep the logs "
              "unless --logs says otherwise"}},
    {"doctor", {.names = "--json", .kind = FLAG, .help = "the checks as JSON (status, title, why, fix)"}},
    {"log", {.names = "--session", .kind = VALUE, .help = "only this session (id or agent id)"}},
    {"log",
     {.names = "-n --limit",
      .kind = VALUE,
      .help = "how many (default 30)",
      .number = positive,
      .default_value = "30",
      .has_default = true}},
    {"log", {.names = "--all", .kind = FLAG, .help = "also show after-the-fact records (PostToolUse)"}},
    {"log", {.names = "--details", .kind = FLAG, .help = "the technical columns: category, verdict, decision, hook"}},
    {"today",
     {.names = TODAY_DATE,
      .kind = VALUE,
      .help = "another day (default: today, in this computer's time zone)",
      .metavar = "YYYY-MM-DD"}},
    {"today",
     {.names = "--diff",
      .kind = VALUE,
      .help = "show `git diff <commit>^!` for session N's commit, from its repository",
      .metavar = "N"}},
    {"today",
     {.names = "--session", .kind = VALUE, .help = "only session N (its number in `quelt today`)", .metavar = "N"}},
    {"today",
     {.names = "--turn",
      .kind = VALUE,
      .help = "only prompt N, with everything the agent did for it",
      .metavar = "N",
      .number = positive}},
    {"today",
     {.names = "--all",
      .kind = FLAG,
      .help = "every action of every prompt (the default view shortens routine prompts and says what it left out)"}},
    {"resume",
     {.names = "target",
      .kind = POSITIONAL,
      .help = "the session's number in `quelt today`, or the start of its id",
      .metavar = "N|ID"}},
    {"resume",
     {.names = "--date",
      .kind = VALUE,
      .help = "the day whose numbers N refers to (default: today)",
      .metavar = "YYYY-MM-DD"}},
    {"resume",
     {.names = "--fork",
      .kind = FLAG,
      .help = "start a copy of the conversation (also works while it is still running): claude --fork-session, codex "
              "fork"}},
    {"agents", {.names = "--session", .kind = VALUE, .help = "only this session (id or agent id)"}},
    {"agents",
     {.names = "-n --limit",
      .kind = VALUE,
      .help = "how many sessions (default 10)",
      .number = positive,
      .default_value = "10",
      .has_default = true}},
    {"agents", {.names = "--details", .kind = FLAG, .help = "agent ids, depth and how each parent is known"}},
    {"why", {.names = "id", .kind = POSITIONAL, .number = action_id}},
    {"why", {.names = "--details", .kind = FLAG, .help = "every technical field, for debugging"}},
    {"mode",
     {.names = "mode",
      .kind = POSITIONAL,
      .help = "observe, ask or block; without it, show each category's mode",
      .choices = "observe,ask,block",
      .count = Count::Optional}},
    {"mode",
     {.names = "category_word",
      .kind = POSITIONAL,
      .help = "one category, as with --category",
      .metavar = "CATEGORY",
      .count = Count::Optional}},
    {"mode",
     {.names = "--category",
      .kind = VALUE,
      .help = "one category: repo_file, outside_repo_file, credential, cloud_cli, infra_ci, destructive, "
              "package_install, egress or agent_config; without it, every category is set"}},
    {"share-titles",
     {.names = "state",
      .kind = POSITIONAL,
      .help = "on or off; without it, say which",
      .choices = "on,off",
      .count = Count::Optional}},
    {"login", {.names = LOGIN_INGEST_URL, .kind = VALUE}},
    {"login", {.names = "--no-browser", .kind = FLAG, .help = "only print the link"}},
    {"login", {.names = "--upload-earlier", .kind = VALUE, .help = "as for `quelt setup`", .choices = "auto,off"}},
    {"login",
     {.names = "--yes",
      .kind = FLAG,
      .help = "a team's laptop: connect it elsewhere without asking (needed without a terminal); the team's admins are "
              "told"}},
    {"update", {.names = "--check", .kind = FLAG}},
    {"settings",
     {.names = "key",
      .kind = POSITIONAL,
      .help = "upload_earlier or auto_update; without it, show both",
      .count = Count::Optional}},
    {"settings",
     {.names = "value",
      .kind = POSITIONAL,
      .help = "for upload_earlier: auto or off; for auto_update: on, off or dashboard",
      .count = Count::Optional}},
    {"upload", {.names = "--earlier", .kind = FLAG}},
    {"upload",
     {.names = "--discard-previous",
      .kind = FLAG,
      .help = "list the events held for a previous account, ask, then delete them from this laptop (this account's "
              "events and signed-out ones are kept)"}},
    {"upload", {.names = "--yes", .kind = FLAG, .help = "with --discard-previous: don't ask"}},
    {"upload",
     {.names = "--from",
      .field = "from_owner",
      .kind = VALUE,
      .help = "with --earlier: an earlier sign-in listed by `quelt status` (recorded before this version tracked "
              "uploads) whose events go to this account",
      .metavar = "ID"}},
    {"service", {.names = "action", .kind = POSITIONAL, .choices = "stop,start"}},
    {"agent", {.names = "--once", .kind = FLAG, .help = "do one round of everything due, then exit"}},
    {"agent", {.names = "--headless", .kind = FLAG, .hidden = true}},
    {"hook", {.names = "agent", .kind = POSITIONAL, .choices = "claude,cursor,codex"}},
};

// One action of a subcommand's own set (`quelt protect add`, `quelt rules rm`),
// in the order of its help listing.
struct Action {
    std::string_view name;
    // Empty when the action has no second name; declare_action then passes on an empty list of
    // aliases.
    std::string_view alias;
    std::string_view help;  // empty for the effect actions of `rules`: "set rules to <effect>"
};

// The actions of `quelt protect`.
constexpr Action PROTECT_ACTIONS[] = {
    {"list", "ls", "the protected paths and exceptions (the default)"},
    {"add", "", "protect a path or glob, e.g. 'matters/riverside-merger/**'"},
    {"rm", "remove", "stop protecting a glob exactly as it was added"},
    {"except", "", "carve a hole in a protected glob (the only way past it)"},
    {"check", "", "what protection would do to a path or a command (nothing is run)"},
};

// Matched by action name, so list, which has no row, takes no arguments. The --reason row sets
// has_default next to an empty default_value, which states the empty text as a real default
// instead of leaving it to be inferred.
constexpr SubcommandArgument PROTECT_ARGUMENTS[] = {
    {"add",
     {.names = "glob", .kind = POSITIONAL, .help = "relative to the project root, or absolute / ~/...; quote any wildcard"}},
    {"add", {.names = "--block", .kind = FLAG, .help = "deny instead of asking"}},
    {"add",
     {.names = "--yes",
      .kind = FLAG,
      .help = "re-add a protected glob with a lower effect or without its reason (needed without a terminal)"}},
    {"add",
     {.names = "--reason",
      .kind = VALUE,
      .help = "shown to you and the agent, e.g. 'ethical wall: Riverside merger'",
      .default_value = "",
      .has_default = true}},
    {"rm", {.names = "glob", .kind = POSITIONAL}},
    {"except", {.names = "glob", .kind = POSITIONAL}},
    {"except", {.names = "--rm", .kind = FLAG, .help = "remove the exception instead"}},
    {"check", {.names = "target", .kind = POSITIONAL, .help = "a path, or a shell command"}},
    {"check", {.names = "--cwd", .kind = VALUE, .help = "the folder it would run in (default: here)"}},
};

// Adds the arguments declared for `name` to its parser.
void add_arguments(Parser& parser, std::string_view name, std::span<const SubcommandArgument> arguments) {
    // Goes through the whole table and keeps its order, skipping rows of other names. It passes
    // each row on unchanged; declare has a loop of its own because it has to replace some help
    // texts first.
    for (const SubcommandArgument& argument : arguments)
        if (argument.subcommand == name) parser.add(argument.spec);
}

// Declares one action in a set, with its alias; returns its parser.
Parser& declare_action(SubcommandSet& set, const Action& action, std::string_view help) {
    std::vector<std::string> aliases;
    // The emptiness test keeps a blank word from being registered as an alias. For list the set
    // gets the one alias ls, for add it gets none.
    if (!action.alias.empty()) aliases.emplace_back(action.alias);
    // help is a parameter of its own and is not read from the action, because some rules actions
    // leave it blank and declare_rules makes up the text for them.
    return set.add(action.name, help, std::move(aliases));
}

// Declares one top-level subcommand with its arguments. The callers hand over the whole ARGUMENTS
// table and the rows are filtered here, so a new argument needs only a new row, while a help text
// known only at run time needs a case in the loop.
void declare(SubcommandSet& set, const Subcommand& subcommand, std::span<const SubcommandArgument> arguments,
             const std::string& login_help, bool signed_in) {
    Parser& parser = set.add(subcommand.name, subcommand.help);
    for (const SubcommandArgument& argument : arguments) {
        if (argument.subcommand != subcommand.name) continue;
        // Works on a copy, since the table is constant and a replaced help text must not carry
        // over into a later call of grammar.
        ArgumentSpec spec = argument.spec;
        // The option name alone is enough for this test, because login is the one subcommand with
        // an --ingest-url row. A second row of that name elsewhere would get the login text as
        // well.
        if (spec.names == LOGIN_INGEST_URL) spec.help = login_help;
        // Here the subcommand is tested too: resume also has a --date option, and that one has to
        // keep its own help about the day its session numbers refer to.
        if (signed_in && subcommand.name == "today" && spec.names == TODAY_DATE) spec.help = SIGNED_IN_DATE_HELP;
        parser.add(spec);
    }
    // protect has no rows in ARGUMENTS, so the loop above adds nothing for it and its arguments
    // all hang on the actions declared here.
    if (subcommand.name == "protect") {
        SubcommandSet& actions = parser.add_subcommands("protect_cmd", "action");
        for (const Action& action : PROTECT_ACTIONS) {
            // declare_action returns the parser of the new action, and that parser is filled at
            // once from the rows carrying the same name. The alias needs no rows of its own: those
            // of rm belong to the parser that is also registered as remove.
            add_arguments(declare_action(actions, action, action.help), action.name, PROTECT_ARGUMENTS);
        }
    }
}

// The actions of `quelt rules`.
constexpr Action RULES_ACTIONS[] = {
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

// The effect options of `add` come between the text and --name.
constexpr SubcommandArgument ADD_BEFORE_EFFECTS[] = {
    {"add",
     {.names = "text",
      .kind = POSITIONAL,
      .help = "the rule in your own words (needs `quelt login`)",
      .count = Count::Optional}},
};

// Holds the rows that follow the effect options of add, and all rows of the other actions. The
// actions that change or delete existing rules take one or more ids, so calling them without an id
// does not fit the grammar. --agent differs by action: add collects several values, while test
// takes a single one and falls back to claude. list, presets and sync have no rows and take no
// arguments.
constexpr SubcommandArgument RULES_ARGUMENTS[] = {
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
      .number = read_int,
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

// The `rules` branch, with all its actions and options.
void declare_rules(SubcommandSet& subcommands) {
    // rules has a function of its own because its add action mixes table rows with options
    // generated from EFFECT_FLAGS, which the plain loop in declare does not do.
    Parser& rules = subcommands.add("rules", "your own rules for your agents: list, add, block/ask/alert/off, test");
    SubcommandSet& actions = rules.add_subcommands("rules_cmd", "action");
    for (const Action& action : RULES_ACTIONS) {
        // The actions that only set an effect have a blank help in the table and get it from their
        // name: block becomes "set rules to block". An action added with a blank help by mistake
        // would get such a text too.
        std::string help = action.help.empty() ? "set rules to " + std::string(action.name) : std::string(action.help);
        Parser& parser = declare_action(actions, action, help);
        // add gets its arguments in three steps: the free text, the effect options, then the
        // shared call below for --name and the rest. Moving the text row into RULES_ARGUMENTS
        // would put it after the effect options.
        if (action.name == "add") {
            add_arguments(parser, action.name, ADD_BEFORE_EFFECTS);
            for (std::string_view effect : EFFECT_FLAGS) {
                std::string names = "--" + std::string(effect);
                std::string effect_help = "the rule's effect: " + std::string(effect);
                // Each effect becomes an option without a value of its own: an effect called ask
                // would give --ask, which carries the constant ask. All of them share the field
                // and the group effect, so code that reads the result looks in one place whichever
                // option was given.
                parser.add({.names = names,
                            .field = "effect",
                            .kind = ArgKind::Constant,
                            .help = effect_help,
                            .constant = effect,
                            .group = "effect"});
            }
        }
        // Runs for every action, add included. For the others it is the only source of arguments.
        add_arguments(parser, action.name, RULES_ARGUMENTS);
    }
}

}  // namespace

// Builds a new tree on each call and hands it to the caller, who owns it. signed_in changes one
// help text and nothing else, so the accepted words are the same either way.
std::unique_ptr<Parser> grammar(bool signed_in) {
    auto parser = std::make_unique<Parser>("quelt", std::string(DESCRIPTION));
    parser->add_version("--version", "quelt " + std::string(VERSION), "show program's version number and exit");
    // The returned set belongs to the tree under construction. The calls below add to it in place,
    // so their order is the order of declaration.
    SubcommandSet& commands = parser->add_subcommands("cmd", "command");
    // Put together here because it includes a constant from the net module. The string is a local
    // that lives until grammar returns, so one text serves both loops.
    std::string login_help = "Quelt's API (default " + std::string(net::DEFAULT_INGEST_URL) + ")";
    // The same ARGUMENTS table goes to both loops, so a subcommand can move from one list to the
    // other without touching its rows.
    for (const Subcommand& subcommand : SUBCOMMANDS_BEFORE_RULES) declare(commands, subcommand, ARGUMENTS, login_help, signed_in);
    declare_rules(commands);
    for (const Subcommand& subcommand : SUBCOMMANDS_AFTER_RULES) declare(commands, subcommand, ARGUMENTS, login_help, signed_in);
    return parser;
}

// The language runs the initialization of a local static once, even when several threads arrive
// together, and tries again on the next call if building threw. Callers get a const reference that
// stays valid until the process ends and must not delete it. Use grammar directly where the
// signed-in help text is wanted.
const Parser& shared_grammar() {
    // Built on first use and kept for the process: a hook call that reads
    // several product command lines builds it once.
    static const std::unique_ptr<Parser> built = grammar();
    return *built;
}

// Reads a count such as the one for --limit or --turn. "12" gives 12, while "0", "-3" and "abc"
// are refused with a ValueError that quotes the word.
std::int64_t positive(std::string_view value) {
    std::optional<WholeNumber> number = read_whole_number(value);
    // The test for a missing number comes first, because the other two look inside the optional.
    if (!number || number->negative || number->magnitude < 1)
        throw support::ValueError("must be a positive whole number (got '" + std::string(value) + "')");
    // Held as an unsigned 64-bit value so that std::min compares two numbers of the same type. The
    // cap comes before the cast: 9223372036854775808 is one above the limit and becomes
    // 9223372036854775807 instead of a negative number.
    constexpr auto HIGHEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Larger numbers are as good as the largest: more rows than exist.
    return static_cast<std::int64_t>(std::min(number->magnitude, HIGHEST));
}

// Reads the id given to why. Unlike positive it refuses a number above the signed 64-bit range
// instead of lowering it, because an id names one particular action and a capped value would name
// a different one.
std::int64_t action_id(std::string_view value) {
    std::optional<WholeNumber> number = read_whole_number(value);
    constexpr auto HIGHEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!number || number->negative || number->magnitude < 1 || number->magnitude > HIGHEST)
        throw support::ValueError("must be an action number from `quelt log` (got '" + std::string(value) + "')");
    // The magnitude is between 1 and HIGHEST at this point, so the cast keeps its value.
    return static_cast<std::int64_t>(number->magnitude);
}

}  // namespace quelt_local::cli
