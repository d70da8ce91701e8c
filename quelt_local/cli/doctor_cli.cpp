#include "quelt_local/cli/doctor_cli.h"

#include <algorithm>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/sqlite.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/cli/command_words.h"
#include "quelt_local/cli/system_checks.h"
#include "quelt_local/doctor/agent_state.h"
#include "quelt_local/config/config.h"
#include "quelt_local/install/install.h"
#include "quelt_local/store/store.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

constexpr std::string_view CORRUPT_WORDS[] = {"not a database", "malformed", "file is encrypted"};

std::string without_warning_prefix(std::string text) {
    constexpr std::string_view PREFIX = "WARNING: ";
    for (auto at = text.find(PREFIX); at != std::string::npos; at = text.find(PREFIX, at)) text.erase(at, PREFIX.size());
    return text;
}

// How the local log names a file of its own that cannot serve it (a named
// pipe, a device, a link, an oversize side file): "<name>: can't be read (why)".
constexpr std::string_view UNREADABLE_FILE = ": can't be read (";

// The fail-safe, refused and quarantined findings of the local log, or its
// one problem. Returns whether reading the log failed.
bool local_log_findings(std::vector<Check>& found) {
    const std::string db = paths::db_path().string();
    try {
        store::Store st;
        const auto refused = st.rejected(st.now() - REFUSED_WINDOW);
        const auto quarantined = st.quarantined();
        const auto warning = failsafe_warning(st);
        st.close();
        if (warning) {
            found.emplace_back(std::string(checks::PROBLEM), without_warning_prefix(*warning), "",
                               "Run `quelt doctor` after fixing what it reports; reinstall if Quelt's parts don't match.");
        }
        if (refused.count > 0) {
            found.emplace_back(std::string(checks::NOTE),
                               "Quelt's cloud refused " + std::to_string(refused.count) + " record(s) in the last 7 days",
                               "Last reason: " + refused.newest.value_or(""));
        }
        if (quarantined.count > 0) {
            found.emplace_back(std::string(checks::NOTE),
                               std::to_string(quarantined.count) + " record(s) quarantined on this laptop",
                               "They could not be read here and were never sent. Last: " +
                                   quarantined.newest.value_or(""));
        }
        return false;
    } catch (const std::exception& error) {
        if (corrupt(error)) {
            found.emplace_back(std::string(checks::PROBLEM), "Quelt's local log is damaged",
                               std::string(error.what()) +
                                   ". Quelt's hooks still let your agents work, but nothing is recorded or uploaded "
                                   "until it is replaced.",
                               "Move it aside (mv " + db + " " + db +
                                   ".damaged), then run `quelt doctor` again: it creates a new one. This laptop's "
                                   "history (`quelt log`, `quelt why`) and any events not yet uploaded stay in the old "
                                   "file; your settings, rules and account are not affected.");
        } else if (const std::string message = error.what(); message.find(UNREADABLE_FILE) != std::string::npos) {
            // A named pipe, device, link or oversize file stands where the log or one of its side files goes.
            const std::string name = message.substr(0, message.find(UNREADABLE_FILE));
            const std::string path = (paths::db_path().parent_path() / name).string();
            found.emplace_back(std::string(checks::PROBLEM), "Quelt's local log can't be opened", message,
                               "Quelt did not make what stands at " + path + "; remove it (rm " + path +
                                   "), then run `quelt doctor` again.");
        } else {
            found.emplace_back(std::string(checks::PROBLEM), "Quelt's local log can't be opened", message,
                               "Check the permissions of " + db + ".");
        }
        return true;
    }
}

}  // namespace

bool corrupt(const std::exception& error) {
    if (dynamic_cast<const sqlite::Error*>(&error) == nullptr) return false;
    const std::string message = support::lower(error.what());
    return std::any_of(std::begin(CORRUPT_WORDS), std::end(CORRUPT_WORDS),
                       [&](std::string_view words) { return message.find(words) != std::string::npos; });
}

int cmd_doctor(bool json, const checks::LineWriter& given_out) {
    const checks::LineWriter out =
        given_out ? given_out : checks::LineWriter([](std::string_view line) { terminal::print_line(line); });
    int hard_failures = 0;
    std::vector<Check> found;
    if (!json) {
        out("Quelt doctor");
        out("");
    }
    const SettingsReport report = read_settings();
    const config::Config& settings = report.settings;
    if (report.unreadable) ++hard_failures;
    for (Check& finding : settings_findings(report)) found.push_back(std::move(finding));
    // A report for a program reads and never makes the local log; the text report makes a missing one.
    if ((!json || paths::local_log_exists()) && local_log_findings(found)) ++hard_failures;
    for (auto& check : run_all()) found.push_back(std::move(check));
    found.push_back(check_contracts_version());
    // Codex skips a hook until the user trusts it: the advice stands while no Codex call has arrived since the
    // hooks were written, and once, so not when Codex's own finding already gives it.
    const bool trust_advised = std::any_of(found.begin(), found.end(), [](const Check& check) {
        return check.title.starts_with("Codex:") && check.fix.find("/hooks") != std::string::npos;
    });
    if (!trust_advised && checks::silent_since_installed("codex")) {
        found.emplace_back(std::string(checks::NOTE), std::string(CODEX_RETRUST),
                           "Codex keeps a trust hash per hook, so a hook `quelt init` changed is skipped until you "
                           "trust it again.");
    }
    found.push_back(check_user_rules());
    if (auto egress = check_secret_egress()) found.push_back(std::move(*egress));
    if (settings.llm.enabled()) {
        found.emplace_back(std::string(checks::OK), "LLM second opinion: on (" + settings.llm.model + ")");
    }
    if (json) {
        out(checks::as_json(found));
        const bool problem = std::any_of(found.begin(), found.end(),
                                         [](const Check& check) { return check.status == checks::PROBLEM; });
        return hard_failures > 0 || problem ? 1 : 0;
    }
    const int problems = checks::render(found, out);
    return hard_failures > 0 || problems > 0 ? 1 : 0;
}

int cmd_doctor(const ParsedArgs& args) { return cmd_doctor(args.flag("json")); }

}  // namespace quelt_local::cli
