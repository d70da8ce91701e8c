#include "quelt_local/cli/init_cli.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "quelt_local/base/atomic.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/cli/command_words.h"
#include "quelt_local/cli/uninstall_cli.h"
#include "quelt_local/config/config.h"
#include "quelt_local/doctor/agent_state.h"
#include "quelt_local/service/service.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/line_diff.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

namespace fs = std::filesystem;
using checks::LineWriter;

// Seconds as the lines print them.
std::string whole_seconds(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

bool supported(std::string_view agent) {
    return std::find(std::begin(install::AGENTS), std::end(install::AGENTS), agent) != std::end(install::AGENTS);
}

// Anything at the path, a dangling link too, counts as a file being there.
bool something_at(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A file's text as lines (no empty line after its last line end).
std::vector<std::string> text_lines(const std::string& text) {
    if (text.empty()) return {};
    std::vector<std::string> lines = support::split(text, "\n");
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

void show_lines(const LineWriter& out, std::string_view text) {
    for (const std::string& line : support::split(text, "\n")) out(line);
}

int dry_run(const std::vector<install::Change>& changes, const InitOptions& options, const LineWriter& out) {
    for (const install::Change& change : changes) {
        if (change.error) {
            out("# " + change.agent + ": " + *change.error);
            continue;
        }
        const std::string diff = change_diff(change);
        if (diff.empty()) {
            out("# " + change.agent + ": no change");
        } else {
            show_lines(out, diff);
        }
    }
    if (!something_at(paths::config_path())) {
        out("# would create " + paths::config_path().string() + " (every category: observe)");
    }
    if (!options.no_service) out("# would install the background agent: " + service::service_path().string());
    return 0;
}

// Registers and starts the background agent and watches it settle; the
// number of failure lines written (0 or 1).
int start_background_agent(const LineWriter& out) {
    const std::string log = paths::agent_log_path().string();
    try {
        if (!service::reachable()) {
            // Written all the same: it starts at the next login that has a session bus.
            const fs::path path = service::install(false);
            // An agent started by hand (`quelt agent`, as advised below) does the same work.
            if (const std::optional<long long> pid = service::running_pid(); pid && service::agent_process(*pid)) {
                out("  background agent: running (pid " + std::to_string(*pid) +
                    ", started by hand: this login has no user session bus, so systemd can't run it; " +
                    path.string() + " is written for a login that has one). Start it again with `quelt agent` after "
                    "a restart.");
                return 0;
            }
            out("  background agent: NOT started: this login has no user session bus, so systemd can't run it (" +
                path.string() + " is written for a login that has one). Start it by hand with `quelt agent`.");
            return 1;
        }
        const std::optional<long long> before = service::running_pid();
        const fs::path path = service::install();
        const bool replaced = before && *before > 0;
        const bool started =
            service::wait_running(std::nullopt, replaced ? before : std::optional<long long>(std::nullopt));
        if (started) {
            if (service::stays_up()) {
                out("  background agent: running (" + path.string() + ")");
                return 0;
            }
            out("  background agent: NOT staying up: it started but stopped again within " +
                whole_seconds(service::SETTLE) + " s. Run `quelt doctor`; its log is " + log);
            return 1;
        }
        if (replaced && service::running_pid() == before) {
            out("  background agent: NOT restarted: the old one (pid " + std::to_string(*before) +
                ") is still running the previous version. Log out and back in, or run `quelt init` again.");
            return 1;
        }
        out("  background agent: setup pending: started, but not seen running within " +
            whole_seconds(service::START_WAIT) + " s (" + path.string() +
            "). Run `quelt doctor` in a minute; if it is still not running, its log is " + log);
        return 1;
    } catch (const std::system_error& error) {
        out("  background agent: NOT started: " + std::string(error.what()));
        return 1;
    }
}

// Whether the settings leave every category in observe mode; a settings file
// that cannot be read is reported by `quelt status` and `quelt doctor` instead.
bool observes_only() {
    try {
        return config::load().observes_only();
    } catch (const config::ConfigError&) {
        return false;
    }
}

// From the settings file on: writes, reports, starts the background agent,
// checks each hooked agent and gives the verdict.
int install_and_check(std::vector<install::Change>& changes, const InitOptions& options, const LineWriter& out) {
    if (config::create_default()) {
        out("Created " + paths::config_path().string() + ": every category starts in observe mode (log only).");
    }
    install::apply_install(changes);

    // What failed, as the lines above name it: the verdict points there.
    std::vector<std::string> failed;
    std::vector<std::string> hooked;
    bool codex_written = false;
    for (const install::Change& change : changes) {
        if (change.error) {
            failed.push_back(change.agent);
            out("  " + change.agent + ": NOT installed: " + *change.error);
            continue;
        }
        hooked.push_back(change.agent);
        if (install::unchanged(change)) {
            out("  " + change.agent + ": Quelt's hooks are in place in " + change.path + " (unchanged)");
            continue;
        }
        codex_written = codex_written || change.agent == "codex";
        out("  " + change.agent + ": Quelt's hooks written to " + change.path +
            (change.backup ? " (backup: " + *change.backup + ")" : std::string(" (new file)")));
    }
    if (!options.no_service && start_background_agent(out) > 0) failed.emplace_back("background agent");
    if (codex_written) out("  " + std::string(CODEX_TRUST));

    std::vector<checks::Check> findings;
    for (const std::string& agent : hooked) {
        std::vector<checks::Check> found = checks::check_agent(agent);
        findings.insert(findings.end(), found.begin(), found.end());
    }
    if (!findings.empty()) {
        out("");
        checks::render(findings, out, false);
        for (const checks::Check& finding : findings)
            if (finding.status == checks::PROBLEM) failed.push_back(finding.title);
    }
    out("");
    const std::size_t failures = failed.size();
    if (failures > 0) {
        const bool one = failures == 1;
        out("Setup incomplete (partial): " + today::plural(static_cast<std::int64_t>(failures), "problem") +
            " above (" + support::join(failed, "; ") + "). Fix " + (one ? "it" : "them") +
            " and run `quelt init` again; `quelt doctor` explains " + (one ? "it." : "each one."));
    } else if (!hooked.empty()) {
        out("Quelt's hooks are configured and answer correctly. Quelt starts guarding each agent at its next session "
            "(see the notes above); `quelt log` shows what it saw, and `quelt mode ask` makes it ask before "
            "out-of-scope actions.");
    }
    if (!hooked.empty() && observes_only()) out(std::string(OBSERVE_NOTE));
    const std::size_t kept = hooked.empty() ? 0 : user_rules::live_count(true);
    if (kept > 0) {
        out(std::to_string(kept) + (kept == 1 ? " rule from an earlier install is" : " rules from an earlier install are") +
            " in force (quelt rules lists them).");
    }
    if (!device::load()) {
        out("Next: run `quelt login` to connect this computer to your Quelt account (dashboard and alerts). Until then "
            "everything works locally and events wait in a capped queue.");
    }
    return failures > 0 || hooked.empty() ? 1 : 0;
}

// Leaves the marker by which uninstall knows the data folder for the program's
// own, unless it is there already.
void mark_data_folder() {
    const fs::path marker = paths::quelt_home() / paths::DATA_FOLDER_MARKER_NAME;
    if (something_at(marker)) return;
    atomic::WriteOptions options;
    options.make_private = true;
    atomic::write_file(marker, paths::DATA_FOLDER_MARKER, options);
}

// Why the data folder can't be set up: it is not yet the program's and holds
// entries that are not the program's (foreign_entries); none when it may be used.
std::optional<std::string> foreign_data_folder() {
    const fs::path folder = paths::quelt_home();
    const std::vector<std::string> foreign = foreign_entries(folder);
    if (foreign.empty()) return std::nullopt;
    return "Not set up: the data folder " + folder.string() + " holds files that aren't Quelt's (" +
           support::join(foreign, ", ") + "). Quelt keeps its settings, rules and log in a folder of its own: " +
           "point QUELT_HOME at a new or empty folder, or unset it to use " + paths::default_quelt_dir() + ".";
}

}  // namespace

std::optional<std::vector<std::string>> agents_option(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    std::vector<std::string> names;
    std::vector<std::string> unknown;
    for (const std::string& piece : support::split(*value, ",")) {
        const std::string name = support::lower(support::trim(piece));
        if (name.empty()) continue;
        if (!supported(name)) {
            unknown.push_back(name);
        } else if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    if (!unknown.empty()) {
        const std::vector<std::string> known(std::begin(install::AGENTS), std::end(install::AGENTS));
        throw ExitRequest("quelt: unknown agent(s) " + support::join(unknown, ", ") + "; choose from " +
                          support::join(known, ", "));
    }
    return names;
}

std::string change_diff(const install::Change& change) {
    // The bytes on disk against the bytes that will be written.
    return support::unified_diff(text_lines(change.before_text), text_lines(change.after_text), change.path + " (now)",
                                 change.path + " (after)");
}

int cmd_init(const InitOptions& options, const LineWriter& given_out) {
    const LineWriter out = given_out ? given_out : LineWriter([](std::string_view line) { terminal::print_line(line); });
    const std::optional<std::vector<std::string>> named = agents_option(options.agents);
    const std::vector<std::string> agents = named && !named->empty() ? *named : install::detect();
    if (agents.empty()) {
        out("No supported agent found (Claude Code, Cursor, Codex CLI). Install one, or name it: quelt init --agents "
            "claude");
        return 1;
    }
    // A folder that holds files of its own (QUELT_HOME set to a project, say)
    // is never taken over: the program would read, write and one day delete
    // files there that share its names.
    if (std::optional<std::string> foreign = foreign_data_folder()) {
        out(*foreign);
        return 1;
    }
    std::vector<install::Change> changes = install::plan_install(agents, {}, options.force);
    if (options.dry_run) return dry_run(changes, options, out);

    try {
        // A data folder that can't be one is named with what stands in the way.
        if (const std::optional<std::string> fault = paths::data_folder_fault()) throw std::runtime_error(*fault);
        store::Store().close();
        mark_data_folder();
    } catch (const std::exception& error) {
        out("  Quelt's local log (" + paths::db_path().string() + ") can't be created: " + error.what());
        out("Setup incomplete: nothing was hooked in. Fix that, then run `quelt init` again.");
        return 1;
    }
    try {
        return install_and_check(changes, options, out);
    } catch (const std::system_error& error) {
        // A file that can't be written (the settings, an agent file, the
        // install state) or a folder the checks can't make ends the command.
        throw ExitRequest("quelt: " + std::string(error.what()));
    }
}

int cmd_init(const ParsedArgs& args) {
    return cmd_init(
        InitOptions{args.text("agents"), args.flag("dry_run"), args.flag("no_service"), args.flag("force")});
}

}  // namespace quelt_local::cli
