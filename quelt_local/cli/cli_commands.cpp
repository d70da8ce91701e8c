// The dispatch of a parsed command line (the command tree is in
// base/quelt_grammar.h) to one handler per subcommand.
#include <algorithm>
#include <memory>
#include <string>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/sqlite.h"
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

namespace quelt_local::cli {

namespace {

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

// Whether `quelt today`'s help speaks of the account's time zone: only the
// day view reads the account record, so no other command (a hook call least
// of all) pays for it.
bool day_view_signed_in(const std::vector<std::string>& args) {
    if (std::find(args.begin(), args.end(), "today") == args.end()) return false;
    try {
        return device::load().has_value();
    } catch (const std::exception&) {
        return false;
    }
}

int run_cli(const std::vector<std::string>& args) {
    std::unique_ptr<Parser> parser = grammar(day_view_signed_in(args));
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
    // A data folder named with an unexpanded ~ would be made inside the
    // current folder: no command starts on it.
    if (const std::optional<std::string> fault = paths::data_folder_setting_fault()) {
        const std::string line = "quelt: " + *fault + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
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

}  // namespace quelt_local::cli
