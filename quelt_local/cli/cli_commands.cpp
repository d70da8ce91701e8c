// The `quelt` command tree: its subcommands, their arguments and help texts,
// and the dispatch of a parsed command line to one handler per subcommand.
#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "quelt_local/base/net.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/sqlite.h"
#include "quelt_local/base/version.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/cli/account_cli.h"
#include "quelt_local/cli/agents_cli.h"
#include "quelt_local/cli/doctor_cli.h"
#include "quelt_local/cli/status_cli.h"
#include "quelt_local/cli/init_cli.h"
#include "quelt_local/cli/log_cli.h"
#include "quelt_local/cli/protect_cli.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/cli/resume_cli.h"
#include "quelt_local/cli/service_cli.h"
#include "quelt_local/cli/today_cli.h"
#include "quelt_local/cli/uninstall_cli.h"
#include "quelt_local/cli/upload_cli.h"
#include "quelt_local/cli/settings_cli.h"
#include "quelt_local/cli/setup_cli.h"
#include "quelt_local/cli/why_cli.h"
#include "quelt_local/wire/device.h"
#include "support/errors.h"

namespace quelt_local::cli {

namespace {

constexpr std::string_view DESCRIPTION =
    "Quelt Local: checks what your coding agents do against the task you gave them, and (after `quelt login`) "
    "reports to your Quelt account.";

// One subcommand of the top level, in the order of the help listing.
struct Subcommand {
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
constexpr std::string_view TODAY_DATE = "--date";

// One argument of one subcommand, in declaration order.
struct SubcommandArgument {
    std::string_view subcommand;
    ArgumentSpec spec;
};

constexpr std::string_view AGENTS_HELP = "comma-separated: claude,cursor,codex (default: the ones found)";
constexpr std::string_view DRY_RUN_HELP = "show what would change, write nothing";

std::int64_t positive_number(std::string_view value) { return positive(value); }
std::int64_t action_number(std::string_view value) { return action_id(value); }

constexpr ArgKind FLAG = ArgKind::Flag;
constexpr ArgKind VALUE = ArgKind::Value;
constexpr ArgKind POSITIONAL = ArgKind::Positional;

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
      .help = "remove Quelt completely: also disconnect from your account and delete the whole Quelt folder (program, "
              "settings, rules, logs, backups). Asks first"}},
    {"uninstall", {.names = "--yes", .kind = FLAG, .help = "with --all: don't ask (needed without a terminal)"}},
    {"doctor", {.names = "--json", .kind = FLAG, .help = "the checks as JSON (status, title, why, fix)"}},
    {"log", {.names = "--session", .kind = VALUE, .help = "only this session (id or agent id)"}},
    {"log",
     {.names = "-n --limit",
      .kind = VALUE,
      .help = "how many (default 30)",
      .number = positive_number,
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
      .number = positive_number}},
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
      .number = positive_number,
      .default_value = "10",
      .has_default = true}},
    {"agents", {.names = "--details", .kind = FLAG, .help = "agent ids, depth and how each parent is known"}},
    {"why", {.names = "id", .kind = POSITIONAL, .number = action_number}},
    {"why", {.names = "--details", .kind = FLAG, .help = "every technical field, for debugging"}},
    {"mode", {.names = "mode", .kind = POSITIONAL, .choices = "observe,ask,block"}},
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

// The actions of `quelt protect`.
struct ProtectAction {
    std::string_view name;
    std::string_view alias;
    std::string_view help;
};

constexpr ProtectAction PROTECT_ACTIONS[] = {
    {"list", "ls", "the protected paths and exceptions (the default)"},
    {"add", "", "protect a path or glob, e.g. 'matters/riverside-merger/**'"},
    {"rm", "remove", "stop protecting a glob exactly as it was added"},
    {"except", "", "carve a hole in a protected glob (the only way past it)"},
    {"check", "", "what protection would do to a path or a command (nothing is run)"},
};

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

void declare(SubcommandSet& set, const Subcommand& subcommand, std::span<const SubcommandArgument> arguments,
             const std::string& login_help) {
    Parser& parser = set.add(subcommand.name, subcommand.help);
    for (const SubcommandArgument& argument : arguments) {
        if (argument.subcommand != subcommand.name) continue;
        ArgumentSpec spec = argument.spec;
        if (spec.names == LOGIN_INGEST_URL) spec.help = login_help;
        // A signed-in computer's day view is cut in the account's time zone.
        if (subcommand.name == "today" && spec.names == TODAY_DATE && device::load())
            spec.help = "another day (default: today, in your account's time zone)";
        parser.add(spec);
    }
    if (subcommand.name == "protect") {
        SubcommandSet& actions = parser.add_subcommands("protect_cmd", "action");
        for (const ProtectAction& action : PROTECT_ACTIONS) {
            std::vector<std::string> aliases;
            if (!action.alias.empty()) aliases.emplace_back(action.alias);
            Parser& action_parser = actions.add(action.name, action.help, std::move(aliases));
            for (const SubcommandArgument& argument : PROTECT_ARGUMENTS)
                if (argument.subcommand == action.name) action_parser.add(argument.spec);
        }
    }
}

// ---- Dispatch --------------------------------------------------------------------------

// The handler of each subcommand; none where that part of the program is not
// in this build yet.
struct Route {
    std::string_view name;
    Handler handler;
};

// The commands that set up, check or remove Quelt's own files and speak for a
// data folder they cannot use in their own steps.
constexpr std::string_view DATA_FOLDER_STEPS[] = {"init", "setup", "uninstall"};

constexpr Route ROUTES[] = {
    {"rules", rules_cli::cmd_rules},
    {"protect", protect_cli::cmd_protect},
    {"setup", cmd_setup},
    {"init", cmd_init},
    {"uninstall", cmd_uninstall},
    {"doctor", cmd_doctor},
    {"status", cmd_status},
    {"log", cmd_log},
    {"today", cmd_today},
    {"resume", cmd_resume},
    {"agents", cmd_agents},
    {"why", cmd_why},
    {"mode", cmd_mode},
    {"share-titles", cmd_share_titles},
    {"login", cmd_login},
    {"update", cmd_update},
    {"settings", cmd_settings},
    {"upload", cmd_upload},
    {"logout", cmd_logout},
    {"team", cmd_team},
    {"whoami", cmd_whoami},
    {"service", cmd_service},
    {"agent", cmd_agent},
};

int run_route(std::string_view command, const ParsedArgs& args) {
    for (const Route& route : ROUTES) {
        if (route.name != command) continue;
        if (!route.handler) return not_available(command);
        return route.handler(args);
    }
    return not_available(command);
}

void write_exit(const ParserExit& exit) {
    if (!exit.err.empty()) std::fwrite(exit.err.data(), 1, exit.err.size(), stderr);
    write_stdout(exit.out);
}

}  // namespace

std::unique_ptr<Parser> grammar() {
    auto parser = std::make_unique<Parser>("quelt", std::string(DESCRIPTION));
    parser->add_version("--version", "quelt " + std::string(VERSION), "show program's version number and exit");
    SubcommandSet& commands = parser->add_subcommands("cmd", "command");
    std::string login_help = "Quelt's API (default " + std::string(net::DEFAULT_INGEST_URL) + ")";
    for (const Subcommand& subcommand : SUBCOMMANDS_BEFORE_RULES) declare(commands, subcommand, ARGUMENTS, login_help);
    rules_cli::add_parser(commands);
    for (const Subcommand& subcommand : SUBCOMMANDS_AFTER_RULES) declare(commands, subcommand, ARGUMENTS, login_help);
    return parser;
}

int run_cli(const std::vector<std::string>& args) {
    std::unique_ptr<Parser> parser = grammar();
    ParsedArgs parsed;
    try {
        parsed = parser->parse(args);
    } catch (const ParserExit& exit) {
        write_exit(exit);
        return exit.code;
    }
    if (!parsed.text("cmd")) {
        if (args.empty() && double_clicked()) return double_click();
        write_stdout(parser->help());
        return 0;
    }
    return dispatch(parsed);
}

int dispatch(const ParsedArgs& args) {
    std::string command = args.text("cmd").value_or("");
    if (command == "hook") return run_hook(args.text("agent").value_or(""));
    // Every other command keeps or reads its files in the data folder: one
    // that cannot be a folder is named as the cause, before any command trips
    // over a file inside it. Install and removal report it in their own steps.
    if (std::find(std::begin(DATA_FOLDER_STEPS), std::end(DATA_FOLDER_STEPS), command) == std::end(DATA_FOLDER_STEPS))
        if (const std::optional<std::string> fault = paths::data_folder_fault()) {
            const std::string line = "quelt: " + *fault + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            return 1;
        }
    if (command == "setup" && args.flag("keep_open")) {
        // Under --keep-open every failure of setup is reported by keep_open itself.
        return keep_open([&] { return run_route(command, args); });
    }
    return guard_local_log([&] { return run_route(command, args); });
}

int guard_local_log(const std::function<int()>& step, std::FILE* err) {
    try {
        return step();
    } catch (const sqlite::Error& error) {
        std::string line = "quelt: Quelt's local log (" + paths::db_file() + ") can't be used: " + error.what() +
                           ". `quelt doctor` checks it; if the file is damaged, move it aside and Quelt starts a new "
                           "one.\n";
        std::fwrite(line.data(), 1, line.size(), err);
        return 1;
    }
}

int not_available(std::string_view command) {
    std::string line = "quelt: " + std::string(command) + " is not available in this build yet.\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

std::int64_t positive(std::string_view value) {
    std::optional<WholeNumber> number = read_whole_number(value);
    if (!number || number->negative || number->magnitude < 1)
        throw support::ValueError("must be a positive whole number (got '" + std::string(value) + "')");
    constexpr auto HIGHEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Larger numbers are as good as the largest: more rows than exist.
    return static_cast<std::int64_t>(std::min(number->magnitude, HIGHEST));
}

std::int64_t action_id(std::string_view value) {
    std::optional<WholeNumber> number = read_whole_number(value);
    constexpr auto HIGHEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!number || number->negative || number->magnitude < 1 || number->magnitude > HIGHEST)
        throw support::ValueError("must be an action number from `quelt log` (got '" + std::string(value) + "')");
    return static_cast<std::int64_t>(number->magnitude);
}

}  // namespace quelt_local::cli
