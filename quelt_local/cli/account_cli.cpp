// `quelt login`, `quelt logout`, `quelt team` and `quelt whoami`.
#include "quelt_local/cli/account_cli.h"

#include <cstdio>

#include "quelt_local/account/account.h"
#include "quelt_local/account/earlier.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/net.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/onboard/onboard.h"
#include "quelt_local/service/service.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

void say(const std::string& line) { terminal::print_single_line(line); }

// Gives empty text for a record that is not an object and for an absent or null member, so callers
// need one empty() test. Other non-string values are turned into text.
std::string member_text(const support::Json& record, std::string_view key) {
    const support::Json* value = record.is_object() ? support::find_member(record, key) : nullptr;
    if (!value || value->is_null()) return {};
    return value->is_string() ? value->get<std::string>() : support::python_str(*value);
}

// An absent or non-numeric count gives 0, which login_report() takes as nothing to report. A
// fractional number is cut toward zero, so 2.0 gives 2.
std::int64_t rules_removed(const support::Json& record) {
    const support::Json* value = support::find_member(record, "_rules_removed");
    if (!value || !value->is_number()) return 0;
    return value->is_number_float() ? static_cast<std::int64_t>(value->get<double>()) : value->get<std::int64_t>();
}

std::optional<bool> ask_terminal(const std::string& question, bool default_answer) {
    return onboard::tty_ask(question, default_answer);
}

}  // namespace

// Writes through its `say` parameter, which hides the function of that name above, so a caller can
// send the lines elsewhere.
void login_report(const support::Json& record, const std::function<void(const std::string&)>& say,
                  bool agent_running) {
    const std::string host = member_text(record, "host");
    const std::string account_name = member_text(record, "account");
    say("Connected " + (host.empty() ? std::string("this computer") : host) + " to " +
        (account_name.empty() ? std::string("your Quelt account") : account_name) + ".");
    // The member's presence alone brings this line; its text, when there is any, is added in
    // brackets.
    if (support::find_member(record, "_told_left")) {
        const std::string told = member_text(record, "_told_left");
        say("Told the account it was connected to before" + (told.empty() ? std::string() : " (" + told + ")") +
            " that it left.");
    }
    const std::string warning = member_text(record, "_warning");
    if (!warning.empty()) say("One step did not finish: " + warning + ".");
    // One removed rule reads "1 rule ... was removed", two read "2 rules ... were removed".
    if (std::int64_t removed = rules_removed(record)) {
        say(std::to_string(removed) + " rule" + (removed == 1 ? "" : "s") +
            " made on this computer under the previous account " + (removed == 1 ? "was" : "were") +
            " removed (never uploaded, so not in this account).");
    }
    // The team line depends on the dashboard address too: without one, neither line is written.
    const std::string dashboard = member_text(record, "dashboard_url");
    if (!dashboard.empty()) {
        say("Dashboard: " + dashboard + "  (events show there after the first upload, within a minute)");
        const std::string team = account::team_url(record);
        if (!team.empty()) say("Set up Quelt for a team: " + team + "  (`quelt team`)");
    }
    if (!agent_running) say("The background agent is not running yet; `quelt setup` (or `quelt init`) starts it.");
}

int login_command(const LoginRequest& request) {
    // Asked before anything changes, so a refusal leaves the existing connection as it was.
    if (!request.skip_team_check &&
        !account::leaving_team_ok(ask_terminal, say, request.yes, onboard::interactive())) {
        say("Still connected as before.");
        return 1;
    }
    // Declared outside the block because the report needs it after the interrupt scope has ended.
    // That scope covers the sign-in alone.
    support::Json record;
    {
        interrupt::Scope scope;
        try {
            account::LoginOptions options;
            options.open_browser = !request.no_browser;
            record = account::login(request.ingest_url, options);
        } catch (const account::LoginError& error) {
            say("Login failed: " + std::string(error.what()));
            return 1;
        } catch (const net::NetError& error) {
            say("Login failed: " + std::string(error.what()));
            return 1;
        } catch (const interrupt::Interrupted&) {
            say("");
            say("Login stopped.");
            // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus signal number
            // 2.
            return 130;
        }
    }
    login_report(record, say, service::running());
    if (!request.skip_earlier) {
        // Without an interactive terminal after_login() gets an empty Ask, so there is no question
        // callback for it to call. The request's upload_earlier value is passed on either way.
        const bool tty = onboard::interactive();
        account::earlier::after_login([](const std::string& line) { say(support::trim(line)); },
                                      tty ? account::Ask(ask_terminal) : account::Ask(), tty,
                                      request.upload_earlier);
    }
    // A warning means the sign-in went through but a step did not finish, so the exit code is 1
    // even though the report says "Connected". The earlier-events step has no say in this code.
    return member_text(record, "_warning").empty() ? 0 : 1;
}

// Leaves skip_team_check and skip_earlier at false, so the command line always goes through both
// steps; only a caller that builds its own LoginRequest can skip them.
int cmd_login(const ParsedArgs& args) {
    LoginRequest request;
    request.yes = args.flag("yes");
    request.ingest_url = args.text("ingest_url");
    request.no_browser = args.flag("no_browser");
    request.upload_earlier = args.text("upload_earlier");
    return login_command(request);
}

// logout() reports success as a bool, which has to be turned into an exit code; team() and
// whoami() supply theirs directly.
int cmd_logout(const ParsedArgs&) { return account::logout(say) ? 0 : 1; }

int cmd_team(const ParsedArgs&) { return account::team(say); }

int cmd_whoami(const ParsedArgs&) { return account::whoami(say); }

}  // namespace quelt_local::cli
