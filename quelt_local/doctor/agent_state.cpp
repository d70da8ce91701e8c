/*
 * Runs the doctor's checks for one agent and decides whether their outcome allows a closing
 * statement about it. An unreadable hook file, or one without the program's hooks, ends the run
 * early; otherwise coverage, each distinct hook command and the agent's own settings are tested in
 * turn. The closing statement joins two sources: the install time from the install state and the
 * latest call in the local log, where calls from before the install don't count. The remaining
 * functions answer narrower questions from the same data.
 */
#include "quelt_local/doctor/agent_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "contracts/install.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/version.h"
#include "quelt_local/doctor/agent_settings.h"
#include "quelt_local/doctor/earlier_install.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::checks {

namespace {

namespace fs = std::filesystem;
using support::Json;

// MAX without GROUP BY gives one row even when no session matches; its column is then NULL, so "no
// call" is a null value and not a missing row.
constexpr std::string_view LATEST_CALL =
    "SELECT MAX(updated) AS latest FROM sessions WHERE agent = ? AND updated >= ? AND session != 'quelt-preflight'";

// Wall-clock time and not a steady clock, because it is compared with times that earlier runs
// stored on disk.
double clock_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When the program's hooks were last written into the agent's file; 0 when not known.
double installed_at(std::string_view agent) {
    // Each level is checked for its type before the next lookup. The fallback 0 means the epoch:
    // any logged call then counts as coming after the install, and Codex's grace period counts as
    // long over.
    const Json state = install::load_state();
    const Json* agents = support::find_member(state, "agents");
    const Json* record = agents != nullptr && agents->is_object() ? support::find_member(*agents, agent) : nullptr;
    const Json* at = record != nullptr && record->is_object() ? support::find_member(*record, "installed_at") : nullptr;
    if (at == nullptr || !at->is_number()) return 0.0;
    const double value = at->get<double>();
    return std::isfinite(value) ? value : 0.0;
}

Check hidden_pth_problem(const std::string& name, const std::vector<std::string>& hidden) {
    std::vector<std::string> quoted;
    // Only the command in the fix gets quoted names, so a path with a blank stays one word in the
    // shell; the explanation lists the paths as they are.
    for (const std::string& file : hidden) quoted.push_back(support::posix_quote(file));
    return Check(std::string(PROBLEM), name + ": macOS hid Quelt's Python path file, so the hook can't find Quelt",
                 support::join(hidden, ", ") +
                     ": flagged hidden, and Python skips hidden path (.pth) files when it starts.",
                 "Run: chflags nohidden " + support::join(quoted, " "));
}

// The explanation is left empty, and render prints no line for an empty one.
Check stale_copy_note(const std::string& name, const std::string& version) {
    return Check(std::string(NOTE),
                 name + ": the hook's Python holds an older copy of Quelt (" + version + ", this is " +
                     std::string(VERSION) + ")",
                 "",
                 "Reinstall Quelt into that Python (`python -m pip install .` in Quelt's source folder), or install "
                 "the quelt program (" + std::string(contracts::INSTALL_COMMAND) + ") and run `quelt init`.");
}

}  // namespace

std::optional<double> last_seen(std::string_view agent, double since) {
    const fs::path database = paths::db_path();
    std::error_code error;
    // The log is opened only when its file is there, as asking for calls must not create one.
    if (!fs::exists(database, error)) return std::nullopt;
    try {
        store::Store log(database.string());
        std::optional<sqlite::Row> row;
        try {
            row = log.read(LATEST_CALL, {std::string(agent), since});
        } catch (...) {
            // Closed by hand on this path too, before the exception goes on to the outer handler,
            // which turns it into none.
            log.close();
            throw;
        }
        log.close();
        if (!row) return std::nullopt;
        return row->real("latest");
    } catch (const std::exception&) {
        // A damaged or locked local log tells nothing about the agent; the doctor reports the log itself.
        return std::nullopt;
    }
}

bool heard_from(std::string_view agent, double since) { return last_seen(agent, since).has_value(); }

// Only problems count. A note from check_target, such as a second copy on the PATH, leaves a hook
// that can run, so the search goes on to the next command. The hook commands themselves are not
// started.
std::optional<Check> broken_hook(std::string_view agent) {
    for (const std::string& command : hook_commands(agent)) {
        std::optional<Check> target = check_target(agent, command);
        if (target && target->status == PROBLEM) return target;
    }
    return std::nullopt;
}

// A log that can't be read looks the same as silence here, since last_seen gives none for both.
bool silent_since_installed(std::string_view agent) {
    return install::installed(agent) && !heard_from(agent, installed_at(agent));
}

std::string ago(double ts, double now) {
    // The cast below is undefined for values outside the range of long long, which the bound 1e15
    // prevents. A NaN difference fails the test against 0 and so gives 0 seconds.
    const double difference = now - ts;
    // Whole seconds, cut toward zero, never below 0 (and bounded for times far apart).
    const long long seconds = difference > 0 ? static_cast<long long>(std::min(difference, 1e15)) : 0;
    // Each limit is twice the next unit, so minutes and hours start at 2: 119 gives "119 s ago",
    // 120 "2 min ago", 7199 "119 min ago" and 7200 "2 h ago".
    if (seconds < 120) return std::to_string(seconds) + " s ago";
    if (seconds < 7200) return std::to_string(seconds / 60) + " min ago";
    return std::to_string(seconds / 3600) + " h ago";
}

Check agent_state(std::string_view agent, const LastSeen& seen, std::optional<double> now) {
    const double current = now && *now != 0.0 ? *now : clock_now();
    const double since = installed_at(agent);
    const std::string name = display_name(agent);
    // A given `seen` replaces the log lookup only; the install time still comes from the install
    // state.
    const std::optional<double> latest = seen ? seen(agent, since) : last_seen(agent, since);
    // A latest time of 0 is treated like no call at all.
    if (latest && *latest != 0.0) {
        return Check(std::string(OK), name + ": guarding (last call seen " + ago(*latest, current) + ")");
    }
    if (agent == "codex") {
        // With GRACE at 600, hooks written 599 seconds ago give the note and 600 seconds ago the
        // problem. An unknown install time is 0 and therefore gives the problem.
        const bool late = current - since >= GRACE;
        return Check(std::string(late ? PROBLEM : NOTE),
                     late ? "Codex: Quelt hasn't received a single Codex call since its hooks were added"
                          : "Codex: hooks configured, waiting for you to trust them",
                     "Codex skips new hooks until you review and trust them (Quelt can't see Codex's trust list, so "
                     "this is judged from whether calls arrive).",
                     "Open Codex, type /hooks, and trust the Quelt entries. (Not used Codex since? Ignore this.)");
    }
    const std::string restart = agent == "cursor" ? "Restart Cursor" : "Start a new Claude Code session";
    return Check(std::string(NOTE), name + ": hooks configured, no call seen yet",
                 "Sessions that were already open loaded their hooks when they started.",
                 restart + "; Quelt shows it here after the first action.");
}

std::optional<Check> unreadable_hook_file(std::string_view agent) {
    // Only the error half of the pair matters; a file that parses but holds no hooks gives none.
    // The kind of failure is told below from the wording of the message, so that wording and the
    // search text have to change together.
    const std::optional<std::string> error = configured(agent).second;
    if (!error) return std::nullopt;
    // A pipe, device or looping link at the file's place is no content to fix: it has to be moved aside.
    const bool not_a_file = error->find(" is not a regular file (") != std::string::npos;
    return Check(std::string(PROBLEM), display_name(agent) + ": its settings file can't be read", *error,
                 not_a_file ? "Move what stands at " + install::config_file(agent) +
                                  " aside (Quelt only reads regular files there), then run `quelt init`."
                            : std::string("Fix the file (Quelt never rewrites a file it can't parse), then run "
                                          "`quelt init`."));
}

std::vector<Check> check_agent(std::string_view agent, const AgentCheckOptions& options) {
    const std::string name = display_name(agent);
    // This has to come first: hook_commands gives an empty list for an unreadable file, and the
    // agent would then be reported as not hooked in.
    if (std::optional<Check> unreadable = unreadable_hook_file(agent)) return {std::move(*unreadable)};
    const std::vector<std::string> commands = hook_commands(agent);
    if (commands.empty()) {
        const std::vector<std::string> present = install::detect();
        if (std::find(present.begin(), present.end(), agent) == present.end()) return {};
        return {Check(std::string(NOTE), name + ": found, but Quelt isn't hooked in", "",
                      "Run `quelt setup` (or `quelt init --agents " + std::string(agent) + "`) in your terminal.")};
    }
    std::vector<Check> found;
    const std::optional<Check> coverage = check_coverage(agent);
    if (coverage) found.push_back(*coverage);
    // Stays true after a coverage finding, which is weighed on its own at the end. The commands
    // are run in any case.
    bool healthy = true;
    for (const std::string& command : commands) {
        // A command whose target has a problem is not started; with a mere note it still is, and
        // both findings stand.
        if (std::optional<Check> target = check_target(agent, command)) {
            const bool broken = target->status == PROBLEM;
            found.push_back(std::move(*target));
            if (broken) {
                healthy = false;
                continue;
            }
        }
        const Preflight result = preflight(agent, command, options.runner);
        if (!result.ok) {
            healthy = false;
            // Hidden path files are looked for only when missing_package accepts the failure text.
            // If some are found, their finding takes the place of the general explanation.
            const std::vector<std::string> hidden =
                missing_package(result.why) ? hidden_pth_files(command) : std::vector<std::string>{};
            found.push_back(hidden.empty() ? explain_failure(agent, result.why, command)
                                           : hidden_pth_problem(name, hidden));
            continue;
        }
        // An older copy is a note beside the OK below; it doesn't clear the healthy flag.
        if (std::optional<std::string> version = stale_copy(command, options.runner)) {
            found.push_back(stale_copy_note(name, *version));
        }
        found.emplace_back(std::string(OK), name + ": hook runs and answers correctly (" +
                                                std::to_string(static_cast<long long>(std::nearbyint(result.ms))) + " ms)");
    }
    if (agent == "claude") {
        std::vector<Check> scopes = check_claude_scopes();
        // Any finding here holds back the closing state.
        if (!scopes.empty()) healthy = false;
        found.insert(found.end(), scopes.begin(), scopes.end());
    }
    if (agent == "codex") {
        std::vector<Check> settings = check_codex_config(options.runner);
        // Notes count as well: the deprecated `codex_hooks` name alone is enough to hold back the
        // closing state.
        if (!settings.empty()) healthy = false;
        found.insert(found.end(), settings.begin(), settings.end());
    }
    // Coverage gives a note when only optional events are missing. The agent's calls are still
    // guarded then, so the state may be told.
    const bool coverage_allows = !coverage || coverage->status == NOTE;
    // While stood down the hooks answer allow to everything, so a line saying "guarding" would be
    // untrue.
    if (healthy && coverage_allows && options.state && !stood_down()) {
        found.push_back(agent_state(agent, options.seen, options.now));
    }
    return found;
}

bool stood_down() { return farewell::stood_down(); }

std::optional<Check> check_stood_down() {
    // The mark alone is the normal state after an uninstall and no finding; it becomes a problem
    // once some agent's file holds the hooks again.
    if (!stood_down()) return std::nullopt;
    std::vector<std::string> back;
    for (const std::string_view agent : install::AGENTS) {
        if (install::installed(agent)) back.push_back(display_name(agent));
    }
    if (back.empty()) return std::nullopt;
    return Check(std::string(PROBLEM), "Quelt is stood down: its hooks let everything through",
                 "`quelt uninstall` marked Quelt removed on this laptop, and its hooks are back in " +
                     support::join(back, ", ") + ": they answer allow to every call and record nothing.",
                 "Run `quelt init` (Quelt guards again) or `quelt uninstall` (takes the hooks out).");
}

}  // namespace quelt_local::checks
