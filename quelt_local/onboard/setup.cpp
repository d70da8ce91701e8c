// The guided setup's seven steps.
#include "quelt_local/onboard/setup.h"

#include "quelt_local/account/account.h"
#include "quelt_local/account/account_internal.h"
#include "quelt_local/account/earlier.h"
#include "quelt_local/base/version.h"
#include "quelt_local/doctor/agent_state.h"
#include "quelt_local/install/install.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::onboard {

namespace {

using checks::Check;
using support::Json;

// Runs the guided setup as one pass of a Setup object, which writes its text through `out` and
// acts through the functions in SetupSteps. run() passes the gate, shows the plan, and stops there
// for a dry run or a no; only afterwards do the changing steps start. hooks_and_agent() fills
// results_ and not_done_, account_step() and connect() set the login flags, and next_step() reads
// what they left, so their order matters. A failed step does not stop the later ones; it shows in
// the exit code.
constexpr std::string_view INDENT = "     ";
// Lines of the finding renderer get three blanks more than its own two.
constexpr std::string_view RENDER_INDENT = "   ";

// A device record that counts as connected: present and not revoked.
bool connected(const std::optional<Json>& record) {
    // Tested from left to right, so is_revoked() is handed only a record that exists and is an
    // object.
    return record && record->is_object() && !account::detail::is_revoked(*record);
}

std::string member(const Json& record, std::string_view key) { return account::detail::text_member(record, key); }

// One pass through the steps; `connect` shares its values.
class Setup {
public:
    // Defaults go into the object's own copies, so the caller's options and steps stay as they
    // were. `init`, `login` and `check_service` get no default and are called without a test, so
    // the caller must set them.
    Setup(const SetupOptions& options, const SetupSteps& steps) : options_(options), steps_(steps) {
        if (!options_.ask) options_.ask = [](const std::string& question, bool default_answer) {
            return tty_ask(question, default_answer);
        };
        if (!options_.out) options_.out = account::detail::print_line;
        if (!steps_.check_agent) steps_.check_agent = [](std::string_view agent) { return checks::check_agent(agent); };
        if (!steps_.open_url) steps_.open_url = open_dashboard;
    }

    int run();

private:
    void say(const std::string& line) const { options_.out(line); }
    void heading(std::string_view title) const {
        say("");
        say(std::string(title));
    }
    // Writes findings in the doctor's form, three blanks further in; the problems.
    int render(const std::vector<Check>& findings) const {
        // run() adds this count to its problems for the agent checks. hooks_and_agent() drops it,
        // because run() counts a failed background agent itself.
        return checks::render(findings, [this](std::string_view line) { say(std::string(RENDER_INDENT) + std::string(line)); },
                              false);
    }
    // The question function of the later steps: none without a terminal or with --yes.
    Ask later_ask() const { return tty_ && !options_.yes ? options_.ask : Ask(); }

    void this_install() const;
    int hooks_and_agent();
    void account_step();
    void connect();
    void next_step(bool failed) const;

    SetupOptions options_;
    SetupSteps steps_;
    // Holds its real value only once run() has passed the gate; later_ask() and the account step
    // depend on it.
    bool tty_ = false;
    std::vector<std::string> found_;
    // The background agent's finding comes first, then those of the coding agents; run() relies on
    // that position.
    std::vector<Check> results_;
    // Trimmed failure lines from the init report. A single entry makes the setup count as failed,
    // even when init returned 0.
    std::vector<std::string> not_done_;
    // Kept apart from the other failures: it turns the exit code into 1 but does not make
    // next_step() say that the setup is incomplete.
    bool login_failed_ = false;
    // Set when a sign-in at the terminal left a connected record; next_step() then doesn't offer
    // to open the dashboard again.
    bool browser_login_ = false;
};

void Setup::this_install() const {
    heading("1/7  This install");
    const std::vector<std::string> words = checks::argv(install::quelt_command("claude"));
    // Only the program, the first word of the hook command for Claude Code, is shown; a command
    // that splits into no words falls back to "quelt".
    const std::string program = words.empty() ? "quelt" : words.front();
    say(std::string(INDENT) + "quelt " + VERSION + ", hooks will run " + program);
    // The check may be left unset, and its note is only printed: it does not count towards the
    // exit code.
    if (steps_.check_path) {
        if (std::optional<Check> note = steps_.check_path()) say(std::string(INDENT) + "Note: " + note->title + ". " + note->fix);
    }
}

// Step 3: the init step with its report collected, then the background agent.
// Returns the init step's exit code.
int Setup::hooks_and_agent() {
    heading("3/7  Hooks, local log and background agent");
    std::string collected;
    // Init runs before the background agent is checked, so the finding describes the state init
    // left behind. Each reported line gets its newline back here so that the text can be split
    // again below.
    const int init_rc = steps_.init(support::join(found_, ","), false, [&collected](std::string_view line) {
        collected.append(line);
        collected += '\n';
    });
    const Check service = steps_.check_service(true);
    // Must be the first finding stored, since run() takes results_.front() for the background
    // agent.
    results_.push_back(service);
    for (const std::string& line : support::split_lines(collected)) {
        // Failures are recognised by wording alone: "NOT " in capitals with its blank, or "can't
        // be created". A change of these words in the init report would hide the failure here and
        // let the setup pass.
        if (line.find("NOT ") == std::string::npos && line.find("can't be created") == std::string::npos) continue;
        not_done_.push_back(support::trim(line));
        say(std::string(INDENT) + not_done_.back());
    }
    render({service});
    return init_rc;
}

// Judges the exit code and the stored record separately, because a sign-in can store a connected
// record and still fail in a later step. That case is reported as connected with recovery pending,
// and still sets login_failed_.
void Setup::connect() {
    const int rc = steps_.login();
    const bool at_a_terminal = tty_ && !options_.yes;
    // An unattended sign-in that worked needs no more: browser_login_ stays false and no failure
    // has to be worded.
    if (!at_a_terminal && rc == 0) return;
    const std::optional<Json> record = device::load();
    // Set before the exit code is looked at, so a sign-in that connected but didn't finish counts
    // as well.
    if (at_a_terminal) browser_login_ = connected(record);
    if (rc == 0) return;
    login_failed_ = true;
    if (connected(record)) {
        std::string who = member(*record, "account");
        if (who.empty()) who = member(*record, "tenant_id");
        say(std::string(INDENT) + "Account: connected to " + who +
            ", recovery pending (see above: one step did not finish). Run `quelt status` to see it; `quelt login` "
            "finishes it.");
    } else {
        say(std::string(INDENT) +
            "Account: not connected (see above). Quelt still guards this computer locally; run `quelt login` to try "
            "again.");
    }
}

void Setup::account_step() {
    heading("4/7  Your Quelt account (optional)");
    login_failed_ = false;
    browser_login_ = false;
    const std::optional<Json> record = device::load();
    if (connected(record)) {
        const std::string tenant = member(*record, "tenant_id");
        // A tenant id that begins with "t-" is taken as a team. The name shown is the account,
        // else "your team", else the bare id: without an account, "t-12" reads "your team", while
        // "12" shows "12" and the remark on an older login.
        const bool team = tenant.starts_with("t-");
        const std::string account = member(*record, "account");
        const std::string who = !account.empty() ? account : team ? std::string("your team") : tenant;
        say(std::string(INDENT) + "Connected to " + who + " as " + member(*record, "host") + ".");
        if (account.empty() && !team) {
            say(std::string(INDENT) +
                "(An older login: only the account id is known. Check it is the account you are signed into on the "
                "dashboard.)");
        }
        // The conditions before the question keep it from being asked without a terminal, with
        // --yes or with --local-only; an existing connection is then kept.
        if (tty_ && !options_.yes && !options_.local_only && options_.ask("Keep using this account?", true) != true) {
            const account::Out indented = [this](const std::string& line) { say(std::string(INDENT) + line); };
            // Leaving has to be agreed to before anything is touched. The old record is flushed
            // before connect(), since the login may put another record in its place. When leaving
            // is not agreed, the connection stays.
            if (account::leaving_team_ok(options_.ask, indented, false, true)) {
                account::flush_quietly(*record);
                connect();
            } else {
                say(std::string(INDENT) + "Still connected as before.");
            }
        }
    } else if (options_.local_only) {
        say(std::string(INDENT) +
            "Account: skipped (--local-only). Quelt guards this computer locally; connect later with `quelt login`.");
    } else if (!tty_) {
        // Reached with --yes too: an unattended run without a terminal starts no sign-in, whereas
        // --yes at a terminal goes straight to connect() below.
        say(std::string(INDENT) +
            "Account: skipped (no terminal to approve the login from). Connect later with `quelt login`.");
    } else {
        say(std::string(INDENT) + "Connecting gives you the dashboard and alerts. Quelt guards this computer either way.");
        if (options_.yes || options_.ask("Connect now?", true) == true) {
            connect();
        } else {
            say(std::string(INDENT) + "Skipped. Connect later with: quelt login");
        }
    }

    // The activity recorded while signed out.
    const Ask question = later_ask();
    const bool terminal = tty_ && !options_.yes;
    // The record is loaded again because connect() may have changed it since the start of this
    // step. Both branches get an empty question function when nothing may be asked, plus the
    // choice given in advance.
    if (connected(device::load())) {
        account::earlier::after_login(options_.out, question, terminal, options_.upload_earlier);
    } else {
        account::earlier::decide(options_.out, question, terminal, options_.upload_earlier);
    }
}

void Setup::next_step(bool failed) const {
    heading("7/7  Next");
    if (failed) {
        say(std::string(INDENT) +
            "Setup incomplete: fix the problems above, then run `quelt setup` again (it is safe to repeat). `quelt "
            "doctor` explains each one.");
    } else {
        std::vector<const Check*> pending;
        for (const Check& finding : results_) {
            // The background agent's finding is in results_ too; the test of the title keeps a
            // note about it out of the list of agents that still wait for a first call.
            if (finding.status == checks::NOTE && checks::names_an_agent(finding.title)) pending.push_back(&finding);
        }
        if (!pending.empty()) {
            say(std::string(INDENT) + "Quelt starts guarding each agent at its first call. Still to do:");
            for (const Check* finding : pending) {
                // The fix says what to do, so it is preferred; the title stands in when there is
                // none.
                say(std::string(INDENT) + "- " + (finding->fix.empty() ? finding->title : finding->fix));
            }
        } else {
            say(std::string(INDENT) + "Every agent has already sent Quelt a call: Quelt is guarding them.");
        }
        say(std::string(INDENT) + "`quelt status` shows the first action as soon as it happens; `quelt log` shows what "
                                  "Quelt saw.");
    }

    // Read afresh, after the account step. Without a connection or a dashboard address the step
    // ends here, whether or not the setup failed.
    const std::optional<Json> record = device::load();
    if (!connected(record)) return;
    const std::string dashboard = member(*record, "dashboard_url");
    if (dashboard.empty()) return;
    say(std::string(INDENT) + "Dashboard: " + dashboard +
        (browser_login_ ? " (already open in your browser from the approval page)"
                        : "  (events appear after the first upload, within a minute)"));
    const std::string team = account::team_url(record);
    if (!team.empty()) say(std::string(INDENT) + "Set up Quelt for a team: " + team + "  (`quelt team`)");
    // A bare Enter opens the dashboard when the installer started the setup and leaves it closed
    // otherwise. The result of opening is not used, so a browser that fails to open doesn't change
    // the exit code.
    if (!browser_login_ && tty_ && !options_.yes &&
        options_.ask("Open the dashboard now?", options_.from_installer) == true) {
        steps_.open_url(laptop_address(dashboard, member(*record, "tenant_id")));
    }
}

int Setup::run() {
    // A dry run counts as `yes` for the gate: it needs no terminal, but is still refused in a
    // coding agent's shell.
    if (std::optional<std::string> refusal =
            refuse_reason(options_.env, options_.is_tty, options_.yes || options_.dry_run)) {
        say(*refusal);
        return 2;
    }
    tty_ = options_.is_tty ? *options_.is_tty : interactive();
    say("");
    say(options_.from_installer ? "Quelt is installed. Let's set it up." : "Set up Quelt Local");

    this_install();

    found_ = options_.agents && !options_.agents->empty() ? *options_.agents : install::detect();
    heading("2/7  Your coding agents");
    if (found_.empty()) {
        say(std::string(INDENT) +
            "None found on this computer (Claude Code, Codex or Cursor). Install one, then run: quelt setup");
        return 1;
    }
    std::vector<std::string> names;
    for (const std::string& agent : found_) names.push_back(checks::display_name(agent));
    say(std::string(INDENT) + "Found: " + support::join(names, ", ") + ". Quelt will:");
    // What the install will do to each agent's file, read from its plan: a file that is not there yet is
    // created, one the install refuses is promised nothing.
    for (const install::Change& change : install::plan_install(found_)) {
        const std::string file = home_rel(change.path);
        if (change.error) {
            std::string why = *change.error;
            // The path is already in the printed line, so it is cut from the front of the reason,
            // and the ending below goes because "leave ... alone" says the same. For the file F,
            // "F is not valid; left untouched" becomes "it is not valid".
            if (why.starts_with(change.path + " ")) why = "it " + why.substr(change.path.size() + 1);
            constexpr std::string_view UNTOUCHED = "; left untouched";
            if (why.ends_with(UNTOUCHED)) why.resize(why.size() - UNTOUCHED.size());
            say(std::string(INDENT) + "- leave " + file + " alone: " + why);
        } else if (!change.existed) {
            say(std::string(INDENT) + "- create " + file + " with its hooks");
        } else {
            say(std::string(INDENT) + "- add its hooks to " + file +
                " (a backup is saved first; nothing else in it changes)");
        }
    }
    say(std::string(INDENT) + "- start a small background agent (uploads, alerts)");
    say(std::string(INDENT) + "- " + mode_line());
    say(std::string(INDENT) + "You can undo all of it with `quelt uninstall`.");

    // Comes before the question, so a dry run never asks. Init gets an empty writer here, which
    // sends its report to standard output instead of collecting it.
    if (options_.dry_run) {
        say("");
        say("Dry run: nothing changes. This is what would be written:");
        steps_.init(support::join(found_, ","), true, {});
        return 0;
    }
    // Only a clear yes goes on: no and an ended input both stop before anything was changed, with
    // exit code 1.
    if (!options_.yes && options_.ask("Set this up?", true) != true) {
        say("Nothing was changed. Run `quelt setup` whenever you're ready.");
        return 1;
    }

    // A bad exit code is only remembered. The account, the protections and the checks still run,
    // so one pass shows all the trouble.
    const int init_rc = hooks_and_agent();
    account_step();

    heading("5/7  Recommended protections");
    // The returned ids are not used: declined or failed protections leave the exit code alone.
    protections(options_.out, later_ask(), steps_.rules);

    heading("6/7  Checking each hook the way your agent runs it");
    // Needs hooks_and_agent() to have run, as results_ would be empty otherwise.
    const bool service_failed = results_.front().status == checks::PROBLEM;
    std::vector<Check> agent_findings;
    for (const std::string& agent : found_) {
        for (Check& finding : steps_.check_agent(agent)) agent_findings.push_back(std::move(finding));
    }
    // Copied rather than moved, because agent_findings is still rendered below. The background
    // agent's finding was already shown in step 3, so only the new ones are written.
    results_.insert(results_.end(), agent_findings.begin(), agent_findings.end());
    int problems = render(agent_findings);
    // Brings in the finding left out of the render above: two agent problems and a failed
    // background agent make 3.
    if (service_failed) ++problems;
    const bool failed = init_rc != 0 || problems != 0 || !not_done_.empty();

    next_step(failed);
    // A failed sign-in alone gives 1, although the last step has then spoken of the setup as
    // complete, since Quelt works without an account.
    return failed || login_failed_ ? 1 : 0;
}

}  // namespace

// For the address D and the tenant a/b this gives D?laptop=a%2Fb; for D?x=1 it gives
// D?x=1&laptop=a%2Fb, so an existing query is kept.
std::string laptop_address(std::string_view dashboard_url, std::string_view tenant_id) {
    const std::string separator = dashboard_url.find('?') != std::string_view::npos ? "&" : "?";
    return std::string(dashboard_url) + separator + "laptop=" + support::quote(tenant_id, "");
}

bool open_dashboard(const std::string& url) {
    try {
        // Exceptions become false, so a browser that can't be started doesn't break off the setup
        // at its last question.
        return account::open_browser(url);
    } catch (...) {
        return false;
    }
}

// Each call builds a new Setup, so no flags or findings carry over from an earlier run.
int run(const SetupOptions& options, const SetupSteps& steps) { return Setup(options, steps).run(); }

}  // namespace quelt_local::onboard
