/*
 * Connects the guided setup to the command line's own operations. The steps are handed over as
 * callables, and onboard::run decides which of them to call and when; its result is the exit code.
 */
#include "quelt_local/cli/setup_cli.h"

#include "quelt_local/cli/account_cli.h"
#include "quelt_local/cli/init_cli.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/cli/system_checks.h"

namespace quelt_local::cli {

onboard::SetupSteps setup_steps() {
    onboard::SetupSteps steps;
    steps.init = [](const std::string& agents, bool dry_run, const checks::LineWriter& out) {
        return cmd_init(InitOptions{agents, dry_run, false}, out);
    };
    steps.login = [] {
        // The sign-in inside setup uses fixed choices, not the user's options: the browser is
        // allowed, and the earlier-events and team steps are skipped.
        LoginRequest request;
        request.ingest_url = std::nullopt;
        request.no_browser = false;
        request.skip_earlier = true;
        request.skip_team_check = true;
        return login_command(request);
    };
    steps.check_service = [](bool settle) { return check_service(settle); };
    steps.check_path = [] { return check_path(); };
    steps.rules.stamp = [](support::Json& rule) { rules_cli::stamp(rule); };
    // `theirs` is a pointer, passed on as it comes, so a missing counterpart is for
    // rules_cli::decide to handle.
    steps.rules.decide = [](const support::Json& ours, const support::Json* theirs) {
        return rules_cli::decide(ours, theirs);
    };
    return steps;
}

int cmd_setup(const ParsedArgs& args) {
    onboard::SetupOptions options;
    // Read first, so that an unknown agent name stops the command before any step runs.
    options.agents = agents_option(args.text("agents"));
    options.from_installer = args.flag("from_installer");
    options.yes = args.flag("yes");
    options.local_only = args.flag("local_only");
    options.dry_run = args.flag("dry_run");
    options.upload_earlier = args.text("upload_earlier");
    return onboard::run(options, setup_steps());
}

}  // namespace quelt_local::cli
