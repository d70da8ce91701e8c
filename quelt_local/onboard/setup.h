#pragma once
// The guided setup, `quelt setup`: after its gate it shows which program the
// hooks will run, finds the coding agents and says what it will change, asks
// first, runs the init step with the init step's own report hidden (only its
// failure lines are shown), offers the account, offers the starter
// protections, checks each hook the way its agent runs it, and ends with what
// is still to do. The setup changes nothing itself: every change is made by
// the operations it calls.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/doctor/checks.h"
#include "quelt_local/onboard/onboard.h"
#include "quelt_local/onboard/protections.h"

namespace quelt_local::onboard {

// The operations of the rest of the program that the setup runs. The command
// line fills in every member (tests replace them); `check_agent` and
// `open_url` have defaults here.
struct SetupSteps {
    // The init step for the comma-joined agent names: writes its report
    // through the writer (none: standard output) and returns its exit code.
    std::function<int(const std::string& agents, bool dry_run, const checks::LineWriter& out)> init;
    // The sign-in; returns its exit code (0: connected and every step finished).
    std::function<int()> login;
    // The finding on the background agent (`settle`: watch a running one first).
    std::function<checks::Check(bool settle)> check_service;
    // A note when `quelt` is not found on the PATH.
    std::function<std::optional<checks::Check>()> check_path;
    // Every finding about one agent; none: the doctor's check_agent.
    std::function<std::vector<checks::Check>(std::string_view agent)> check_agent;
    // Opens an address in the browser, true when one was opened; none: open_dashboard.
    std::function<bool(const std::string& url)> open_url;
    // The rules command's stamp and conflict question, for the starter protections.
    RuleTools rules;
};

// What the person chose on the command line, and the terminal the setup talks to.
struct SetupOptions {
    Ask ask;                     // none: tty_ask
    Out out;                     // none: each line to standard output
    bool from_installer = false;  // started by the installer
    std::optional<Environment> env;   // none: the process environment
    std::optional<bool> is_tty;       // none: interactive()
    bool yes = false;                 // unattended: nothing is asked
    bool local_only = false;          // no sign-in is offered or started
    bool dry_run = false;             // show what would change, write nothing
    std::optional<std::vector<std::string>> agents;  // none or empty: the agents found on this computer
    std::optional<std::string> upload_earlier;       // "auto" or "off" given in advance
};

// Walks the seven steps; the exit code: 2 refused by the gate, 1 no agent
// found, "Set this up?" not answered yes, or something failed (the init step,
// a check, the background agent, the sign-in), else 0 (also for a dry run).
int run(const SetupOptions& options, const SetupSteps& steps);

// The dashboard address with "laptop=" and the tenant id, percent-encoded
// (the slash too), after "?" or, when the address already holds one, "&".
std::string laptop_address(std::string_view dashboard_url, std::string_view tenant_id);

// Opens `url` in the default browser when it passes the address check; false
// when it does not or opening fails in any way. Never fails.
bool open_dashboard(const std::string& url);

}  // namespace quelt_local::onboard
