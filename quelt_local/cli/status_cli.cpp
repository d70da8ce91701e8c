/*
 * Builds the status report line by line: settings and modes, rules, hooked agents, account,
 * background agent and, if a local log exists, its counts and troubles. Lines go through one
 * writer, so the same report can be printed or collected by a caller. Damage to the settings or
 * the rules file is gathered in a list that is repeated at the end and decides the exit code. The
 * time, version and mode helpers are shared with other commands.
 */
#include "quelt_local/cli/status_cli.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>

#include "quelt_local/account/account.h"
#include "quelt_local/account/earlier.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/cli/command_words.h"
#include "quelt_local/cli/doctor_cli.h"
#include "quelt_local/cli/system_checks.h"
#include "quelt_local/config/config.h"
#include "quelt_local/doctor/agent_state.h"
#include "quelt_local/install/install.h"
#include "quelt_local/service/service.h"
#include "quelt_local/service/update.h"
#include "quelt_local/uplink/refused_credential.h"
#include "quelt_local/update/update_step.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"

namespace quelt_local::cli {

namespace {

// Seconds since the epoch with their fraction, from the wall clock, so they can be set against
// times kept in the log.
double status_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<double> stored_number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    // The whole text must be one finite number: "1700000000.5" passes, while "abc", "12abc" and
    // "inf" do not. Without the end check, "12abc" would be read as 12.
    if (end == text->c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string update_way() {
    const std::string method = update::update_method();
    if (method == "brew") return "run `brew upgrade quelt`";
    if (method == "installer") return "run `quelt update`";
    if (method == "windows") return update::windows_how();
    // The last case needs no name: any method not listed above is told to use git.
    return "update it with git";
}

// The lines read from the local log.
void local_log_lines(const checks::LineWriter& out) {
    // Opened after cmd_status has seen that the log file exists, so asking for the status does not
    // create one.
    store::Store st;
    // 86400 seconds are the 24 hours named in the line below.
    const auto counts = st.counts(status_now() - 86400);
    auto count = [&](const char* decision) {
        // A decision with no events has no entry in the map and is shown as 0.
        auto found = counts.find(decision);
        return std::to_string(found == counts.end() ? 0 : found->second);
    };
    out("Last 24 h: " + count("allow") + " allowed, " + count("ask") + " asked, " + count("deny") + " denied");
    if (auto warning = failsafe_warning(st)) out(*warning);
    out(version_line(st));
    const auto last = st.meta("last_upload");
    std::string queue = "Upload queue: " + account::earlier::queue_line(st) + "; last upload: ";
    const auto last_time = stored_number(last);
    // Three cases: a number is shown as a local time, other text as it stands, and a missing or
    // empty value as "never".
    queue += last_time ? when(*last_time) : (last && !last->empty() ? *last : std::string("never"));
    if (const auto dropped = st.meta("dropped"); dropped && !dropped->empty()) queue += "; dropped (cap): " + *dropped;
    out(queue);
    for (const auto& [job, failure] : job_errors(st)) {
        std::string name = job;
        // The job name opens the line, so its first letter is raised: "upload" becomes "Upload".
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        out(name + " failing since " + when(failure.since) + ": " + failure.error);
    }
    if (const auto auth = uplink::auth_failing(st)) {
        out("Authentication failing since " + when(auth->since) + " (" + std::to_string(auth->count) +
            " refusals in a row, " + (auth->reason.empty() ? "no reason given" : auth->reason) +
            "): not revoked; Quelt keeps retrying and local recording goes on");
    }
    // The text says 7 days outright, so it has to be changed together with REFUSED_WINDOW.
    if (const auto refused = st.rejected(status_now() - REFUSED_WINDOW); refused.count != 0) {
        out("Refused by Quelt in the last 7 days: " + std::to_string(refused.count) +
            " record(s); last reason: " + refused.newest.value_or(""));
    }
    if (const auto quarantined = st.quarantined(); quarantined.count != 0) {
        out("Quarantined on this laptop (unreadable here, never sent): " + std::to_string(quarantined.count) +
            " record(s); last: " + quarantined.newest.value_or(""));
    }
    for (const auto& line : account::earlier::status_lines(st)) out(line);
    if (const auto unshown = st.meta("alerts_unshown"); unshown && !unshown->empty()) {
        // Parsing is told not to throw. Damaged text gives a value that is not an object, which
        // counts as 0 entries, so the report goes on.
        const auto value = support::Json::parse(*unshown, nullptr, false);
        const std::size_t entries = value.is_object() ? value.size() : 0;
        out("Alerts not shown on this desktop: " + std::to_string(entries) + " (no working notifier); see `quelt log`");
    }
    st.close();
}

}  // namespace

std::string when(double ts) {
    // Floor rounds down on both sides of zero: 12.9 becomes 12 and -0.5 becomes -1, where a plain
    // cast would give 0.
    const auto seconds = static_cast<std::time_t>(std::floor(ts));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The format gives 14 characters, as in "03-09 14:05:07", which fits with room to spare. The
    // year is left out.
    char text[32];
    std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &local);
    return text;
}

std::string version_line(store::Store& store) {
    const auto state = update::state(store);
    const std::string current = update::current();
    std::string line = "Version: Quelt Local " + current;
    std::string latest;
    // The stored value is used just when it is a string; otherwise `latest` stays empty and the
    // line names the installed version alone.
    if (auto found = state.find("latest"); found != state.end() && found->is_string()) latest = found->get<std::string>();
    if (!latest.empty() && update::greater(update::parse(latest), update::parse(current))) {
        line += " -- " + latest + " is available: " + update_way();
    } else if (!latest.empty()) {
        // Also reached when the installed version is newer than the last one heard of.
        line += " (the latest)";
    }
    return line;
}

std::vector<std::string> mode_lines(const config::Config& settings) {
    std::vector<std::string> lines{"Default mode: " + settings.default_mode +
                                   (settings.fail_closed ? "  (fail-closed in block mode)" : "  (fail-open)")};
    for (const auto category : config::CATEGORIES) {
        std::string line = "  " + std::string(category);
        // Pads to 20 columns but never shortens a longer name. "  destructive" has 13 characters,
        // so it gets 7 spaces, and with the space added next its mode starts in column 22.
        line.resize(std::max<std::size_t>(line.size(), 20), ' ');
        line += " " + settings.mode_for(category);
        // The star marks a category that has an entry of its own, even when that entry equals the
        // default mode.
        for (const auto& [name, mode] : settings.modes) {
            if (name == category) {
                line += " *";
                break;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

int cmd_status(const checks::LineWriter& given_out) {
    const checks::LineWriter out =
        given_out ? given_out : checks::LineWriter([](std::string_view line) { terminal::print_single_line(line); });
    const SettingsReport report = read_settings();
    const config::Config& settings = report.settings;
    // Damage is told first and again last, where it is not scrolled away.
    std::vector<std::string> warnings = settings_warning(report);
    for (const std::string& line : warnings) out(line);
    if (!warnings.empty()) out("");
    for (const std::string& line : mode_lines(settings)) out(line);
    if (settings.observes_only()) out(std::string(OBSERVE_NOTE));
    if (const std::optional<checks::Check> damage = rules_file_damage()) {
        const std::string line = "Rules: WARNING: your rules file can't be read (" +
                                 user_rules::read().error.value_or("") +
                                 "); no rule applies until it is fixed. " + damage->fix;
        out(line);
        // Joining the settings warnings means the rules problem is repeated at the end and makes
        // the command return 1, even when the settings are fine.
        warnings.push_back(line);
    } else {
        const std::size_t rules = user_rules::live_count();
        out(rules != 0 ? "Rules: " + std::to_string(rules) + " (quelt rules)" : std::string("Rules: none"));
    }
    std::vector<std::string_view> hooked;
    // An agent whose hook file can't be read may hold Quelt's hooks or not:
    // listed with its problem, never left out.
    std::vector<checks::Check> unreadable_files;
    for (const auto agent : install::AGENTS) {
        // An agent ends up hooked, listed with a problem, or, when neither applies, left out of
        // the report.
        if (install::installed(agent)) {
            hooked.push_back(agent);
        } else if (std::optional<checks::Check> problem = checks::unreadable_hook_file(agent)) {
            unreadable_files.push_back(std::move(*problem));
        }
    }
    const auto down = checks::check_stood_down();
    // An unreadable hook file is enough to avoid "none hooked in", because that file may well hold
    // the hooks.
    out(hooked.empty() && unreadable_files.empty() ? std::string("Agents: none hooked in (run quelt setup)")
                                                   : std::string("Agents:"));
    for (const checks::Check& problem : unreadable_files)
        out("  " + problem.title + ": " + problem.why + " -- " + problem.fix);
    for (const auto agent : hooked) {
        // Being stood down holds for every agent, so it replaces the single agent's state; the
        // reason and the remedy follow once, after the loop.
        if (down) {
            out("  " + checks::display_name(agent) + ": hooked, not guarding (Quelt is stood down)");
            continue;
        }
        // A hook that cannot run says so, as the doctor does, before whether calls arrived.
        const auto state = checks::broken_hook(agent).value_or(checks::agent_state(agent));
        // The remedy is added just for a state that is not OK and has one to offer.
        out("  " + state.title + (state.status != checks::OK && !state.fix.empty() ? " -- " + state.fix : ""));
    }
    if (down && !hooked.empty()) out("  " + down->title + " -- run `quelt init` or `quelt uninstall`");
    if (const auto key_off = check_secret_egress()) out(key_off->title + " -- " + key_off->fix);
    out("Account: " + account::describe(device::load()));
    if (const std::string team = account::team_url(device::load()); !team.empty()) out("Set up Quelt for a team: " + team);
    std::string helper = "Background agent: ";
    if (const auto pid = service::running_pid()) {
        helper += "running (pid " + std::to_string(*pid) + ")";
    } else {
        helper += service::installed() ? "installed, not running" : "not installed (quelt init)";
    }
    out(helper);
    std::error_code error;
    // This form of exists reports trouble through `error` and does not throw; a path that can't be
    // examined counts as absent and the log's lines are skipped.
    if (std::filesystem::exists(paths::db_path(), error)) local_log_lines(out);
    // Only settings and rules damage lead to 1. An agent that isn't running or a failing upload is
    // reported above but leaves the code at 0.
    if (!warnings.empty()) {
        out("");
        for (const std::string& line : warnings) out(line);
        return 1;
    }
    return 0;
}

// The empty writer makes the other overload print to the terminal.
int cmd_status(const ParsedArgs&) { return cmd_status(checks::LineWriter{}); }

}  // namespace quelt_local::cli
