#pragma once
// The doctor's system checks: the background agent, whether `quelt` is on the
// PATH, the account link, the user's rules, the secret-egress key, malformed
// hook calls, the failing background jobs, the version match, the fail-safe
// warning and the run order of every check.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quelt_local/config/config.h"
#include "quelt_local/doctor/checks.h"
#include "quelt_local/doctor/preflight.h"
#include "quelt_local/store/store.h"

namespace quelt_local::cli {

using checks::Check;

// How long a freshly started background agent must stay up.
inline constexpr double SETTLE_WINDOW = 1.0;
// The fail-safe window, in seconds before the given time.
inline constexpr double FAILSAFE_WINDOW = 86400.0;
// The background jobs whose failures the local log keeps, in reading order.
inline constexpr std::string_view JOB_NAMES[] = {"upload", "alerts", "pack", "heartbeat", "rules"};

// A failing job: when its current run of failures began, and its error.
struct JobError {
    double since = 0;
    std::string error;
};

// Whether the background agent is installed and running (with `settle`: and stays up).
Check check_service(bool settle = false);
// A note when `quelt` is not found on the PATH; none when it is.
std::optional<Check> check_path();
// The computer's link to the account and the upload queue.
Check check_account(std::optional<double> now = std::nullopt);

// The settings as the hook applies them, and what is wrong with the settings file.
struct SettingsReport {
    config::Config settings;                      // every usable value applied, defaults elsewhere
    std::optional<std::string> unreadable;        // no value of the file can be read: why
    std::vector<config::SettingProblem> refused;  // the values that can't be used, with their lines
};
SettingsReport read_settings();
// The doctor's findings of the settings file: a problem for a file that can't
// be read, one for each value that can't be used (naming its key, its value,
// what is accepted, what applies instead and how to change it); none when it is fine.
std::vector<Check> settings_findings(const SettingsReport& report);
// The warning lines `quelt status` shows for the settings file; none when it is fine.
std::vector<std::string> settings_warning(const SettingsReport& report);

// The problem of a rules file that can't be read: what is wrong, that no rule
// applies until it is fixed, and a fix that works (the line and column of the
// fault, the copy of the rules as last saved when that reads); none when the
// file reads or is missing.
std::optional<Check> rules_file_damage();

// Whether the rules file reads, how many rules are on and off, skipped and refused rules.
Check check_user_rules();
// A problem when the secret-egress key can't be read; none when it is fine or missing.
std::optional<Check> check_secret_egress();
// A note when the hook was run with input that wasn't a hook call.
std::optional<Check> check_malformed_hook_calls();
// The failing background jobs recorded in the local log, by job name.
std::map<std::string, JobError> job_errors(store::Store& store);

// Whether the program's version and the contracts' version agree.
Check check_contracts_version();
// The same check for two given version texts (the contracts' may be absent).
Check compare_versions(std::string_view program, const std::optional<std::string>& contracts);
// The warning line about fail-safe answers in the last 24 h; none when there were none.
std::optional<std::string> failsafe_warning(store::Store& store, std::optional<double> now = std::nullopt);

// Replaces the inventory notes for a test; none: the real ones.
using NotesSource = std::function<std::vector<std::pair<std::string, std::string>>()>;

// Every agent check and system check in the doctor's fixed order.
std::vector<Check> run_all(const checks::Runner& runner = {}, const NotesSource& notes = {});

}  // namespace quelt_local::cli
