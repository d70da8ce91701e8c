/*
 * Runs the commands that update the installed program and that stop, start or become its
 * background agent. The update command works as a chain of early exits: it compares versions,
 * hands over to whatever installed this copy when it can't replace itself, and reaches the install
 * step last. The service command asks for the present state before it tries to start anything.
 * Each function turns outcomes into a printed line and an exit code, and leaves the actual work to
 * the update, service and agent modules.
 */
#include "quelt_local/cli/service_cli.h"

#include <cstdio>
#include <string>

#include "quelt_local/agent/agent.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/service/service.h"
#include "quelt_local/service/update.h"

namespace quelt_local::cli {

int cmd_update(const ParsedArgs& args) {
    const std::string download_page(update::DOWNLOAD_PAGE);
    if (update::PUBLIC_KEY.empty()) {
        // `--check` only asks whether there is a newer release: it says it could not check, not that nothing was updated.
        if (args.flag("check")) {
            terminal::print_single_line("Not checked: " + std::string(update::NO_KEY) +
                                        ". Nothing was fetched; to update, reinstall from " + download_page + ".");
        } else {
            terminal::print_single_line("Not updated: " + std::string(update::NO_KEY) +
                                        ", so it would install whatever the download site serves. Nothing was fetched "
                                        "or changed; to update, reinstall from " + download_page + ".");
        }
        // With no key to check against, both forms end here with 1, before update::check is
        // called.
        return 1;
    }
    update::ReleaseInfo info;
    try {
        info = update::check();
    } catch (const std::exception& error) {
        terminal::print_single_line("Could not check for a new version (" + std::string(error.what()) +
                     "). Try again later, or reinstall from " + download_page + ".");
        return 1;
    }
    terminal::print_single_line("Quelt Local " + info.current + " is installed; the latest is " + info.latest + ".");
    // A copy that is already current ends here, so the way it was installed matters just when
    // there is something newer.
    if (!info.newer) {
        terminal::print_single_line("You're up to date.");
        return 0;
    }
    // The install method is settled before `--check` is looked at. With Homebrew, `quelt update
    // --check` therefore names the brew command, not `quelt update`, which would not install
    // anything there.
    std::string method = update::update_method();
    if (method == "brew") {
        terminal::print_single_line("It was installed with Homebrew: run `brew upgrade quelt`.");
        return 0;
    }
    if (method == "windows") {
        terminal::print_single_line("On Windows, run the installer again in PowerShell to update: " +
                     std::string(update::INSTALL_COMMAND_WINDOWS));
        return 0;
    }
    if (method == "source") {
        terminal::print_single_line("This quelt runs from source: update it with git.");
        return 0;
    }
    // From here on this copy can be replaced in place; `--check` has to leave before the signature
    // test and update::apply, which belong to a real install.
    if (args.flag("check")) {
        terminal::print_single_line("Run `quelt update` to install it.");
        return 0;
    }
    if (info.is_signed == false) {
        terminal::print_single_line("Not updated: the release's signature does not match Quelt's release key. Nothing was changed; "
                     "reinstall from " + download_page + " if you trust the download.");
        return 1;
    }
    update::InstallResult result;
    try {
        result = update::apply(info);
    } catch (const update::UpdateError& error) {
        terminal::print_single_line("Not updated: " + std::string(error.what()));
        return 1;
    }
    terminal::print_single_line("Updated to Quelt Local " + result.to + " in " + result.dir + ".");
    if (!result.kept.empty())
        terminal::print_single_line("Files in that folder that aren't Quelt's were kept in " + result.kept + ".");
    // The new version is in place by now, so nothing below changes the exit code: a failed restart
    // still returns 0 and prints how to start the agent by hand.
    if (!service::installed()) return 0;
    try {
        update::restart_agent(result.dir);
        terminal::print_single_line("The background agent was started again from the new version.");
    } catch (const std::exception& error) {
        terminal::print_single_line("Start the background agent again with `quelt setup` (" + std::string(error.what()) + ").");
    }
    return 0;
}

int cmd_service(const ParsedArgs& args) {
    // Anything but `stop`, a missing action included, takes the start path below.
    if (args.text("action").value_or("") == "stop") {
        if (service::stop()) {
            write_stdout("The Quelt background agent is stopped.\n");
            return 0;
        }
        write_stderr("quelt: the background agent is still running after " +
                     std::to_string(static_cast<long long>(service::STOP_WAIT)) + " s.\n");
        return 1;
    }
    // One agent at a time: one that runs already (the service manager's, or
    // one started by hand with `quelt agent`) is the one asked for.
    if (const std::optional<long long> pid = service::running_pid()) {
        // A pid of zero or less counts as running but is not shown: 4312 gives " (pid 4312)", 0
        // gives no brackets at all.
        write_stdout("The Quelt background agent is already running" +
                     (*pid > 0 ? " (pid " + std::to_string(*pid) + ")" : std::string()) + ".\n");
        return 0;
    }
    // Asked after the running check, so an agent started by hand is still reported as running on a
    // login where systemd can't be reached.
    if (!service::reachable()) {
        write_stderr("quelt: the background agent could not be started: this login has no user session bus, so "
                     "systemd can't run it. Start it by hand with `quelt agent`.\n");
        return 1;
    }
    if (service::start()) {
        write_stdout("The Quelt background agent is started.\n");
        return 0;
    }
    write_stderr("quelt: the background agent could not be started (is it installed? `quelt init` installs it).\n");
    return 1;
}

int cmd_agent(const ParsedArgs& args) {
    // The agent's own result becomes the exit code of the command.
    return agent::main(args.flag("once"), nullptr, args.flag("headless"));
}

}  // namespace quelt_local::cli
