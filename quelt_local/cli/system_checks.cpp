/*
 * Turns the state of this computer's Quelt setup into findings, each a status, a headline, a
 * detail and a remedy; the functions returning an optional give nothing when there is nothing to
 * report. run_all joins the agent checks, the inventory notes and the hook-call, background agent,
 * PATH and account checks in a fixed order, while the settings, rules, key, version and failsafe
 * functions stand apart from it. The functions keep no state in memory between calls: what they
 * share is on disk, above all the local log's meta values. A SettingsReport is read once by
 * read_settings and can then be rendered as doctor findings or as status warnings.
 */
#include "quelt_local/cli/system_checks.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "contracts/contracts.h"
#include "contracts/install.h"
#include "quelt_local/account/earlier.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/runtime.h"
#include "quelt_local/base/sqlite.h"
#include "quelt_local/base/version.h"
#include "quelt_local/doctor/agent_state.h"
#include "quelt_local/egress/key.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/install/install.h"
#include "quelt_local/inventory/notes.h"
#include "quelt_local/service/service.h"
#include "quelt_local/uplink/refused_credential.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rule_set.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "support/numbers.h"
#include "support/shell_words.h"

namespace quelt_local::cli {

namespace {

// Shared by three check_service results, so that a dead, unstartable or briefly started agent is
// described with the same consequence.
constexpr std::string_view HELPER_PAUSED = "Uploads, alerts and git watching are paused; the hooks still guard your agents.";

// Seconds since the epoch on the wall clock, because the result is compared with times stored by
// earlier runs; a steady clock's values would mean nothing across processes.
double system_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A missing key and a value that isn't a string both come back as an empty text, so callers need a
// single empty() test and a malformed record can't throw here.
std::string json_text(const support::Json& record, const char* key) {
    auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// A number or numeric text as a real number.
std::optional<double> as_number(const support::Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "12.5" gives 12.5, while "12x" leaves end at the x and
    // gives none. Leading blanks pass because strtod skips them; trailing ones do not.
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return number;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        // The separator depends on what has been written so far, not on the position: {"a", "b"}
        // with ", " gives "a, b", and an empty first part adds no separator before the second.
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// The commands that change one setting, by key path.
struct SettingCommand {
    // A top-level key of the settings file; settings_findings also matches it for nested keys and
    // list items below it.
    std::string_view key;
    std::string_view command;
};
// Searched in order with the first match winning. A setting without an entry here still gets its
// finding, just without a command to run.
constexpr SettingCommand SETTING_COMMANDS[] = {
    {"default_mode", "`quelt mode observe|ask|block`"},
    {"modes", "`quelt mode observe|ask|block --category <category>`"},
    {"task_titles", "`quelt share-titles on|off`"},
    {"share_task_titles", "`quelt share-titles on|off`"},
    {"auto_update", "`quelt settings auto_update on|off|dashboard`"},
    {"upload_earlier", "`quelt settings upload_earlier auto|off`"},
    {"protected", "`quelt protect add <path> [--block] [--reason TEXT]`"},
    {"protected_exceptions", "`quelt protect except <glob>`"},
};

// The line and column a JSON reader's message names ("...: line 2 column 15 (char 16)").
std::optional<std::pair<std::string, std::string>> line_and_column(const std::string& message) {
    // The last ": line " is taken because the position stands near the end of the message, and
    // earlier text such as a path or quoted value might hold the same words.
    const std::size_t line = message.rfind(": line ");
    if (line == std::string::npos) return std::nullopt;
    const std::size_t column = message.find(" column ", line);
    if (column == std::string::npos) return std::nullopt;
    const auto digits = [&](std::size_t from) {
        // Stops at the first character that isn't a digit. The cast to unsigned char is needed
        // since std::isdigit is undefined for negative char values, which UTF-8 bytes can be.
        std::size_t end = from;
        while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
        return message.substr(from, end - from);
    };
    std::string line_text = digits(line + 7);
    std::string column_text = digits(column + 8);
    // The words can match with no number after them; the caller then gets no position rather than
    // half of one.
    if (line_text.empty() || column_text.empty()) return std::nullopt;
    return std::pair{std::move(line_text), std::move(column_text)};
}

}  // namespace

// The tests run from running to not installed, and each relies on those before it having failed:
// past the running block the agent is known to be down, and past the reachable test the session
// bus is known to work.
Check check_service(bool settle) {
    const std::string log = paths::agent_log_path().string();
    // The stability test applies just when the caller asks for it and the agent is already up. An
    // agent that isn't running falls through to the more exact reasons below.
    if (settle && service::running() && !service::stays_up(SETTLE_WINDOW)) {
        return {std::string(checks::PROBLEM), "Background agent: started, but stopped again within seconds",
                std::string(HELPER_PAUSED), "Run `quelt doctor`; its log is " + log + "."};
    }
    if (service::running()) {
        // Running without a reachable service manager counts as fine: the agent was started by
        // hand. The remedy is still filled in because systemd won't bring it back after a restart.
        if (!service::reachable())
            return {std::string(checks::OK),
                    "Background agent: running, started by hand (this login has no user session bus for systemd)", "",
                    "After a restart, start it again with `quelt agent`."};
        return {std::string(checks::OK), "Background agent: running (uploads, alerts, git watching)"};
    }
    // Without hooks (after `quelt uninstall`, or before the first `quelt init`) and without its service there is
    // nothing for the background agent to do: no advice to start it.
    const bool hooked = std::any_of(std::begin(install::AGENTS), std::end(install::AGENTS),
                                    [](std::string_view agent) { return install::installed(agent); });
    // Both conditions matter: a service that is installed but down is still reported below even
    // when no agent is hooked.
    if (!hooked && !service::installed()) {
        return {std::string(checks::NOTE), "Background agent: not installed",
                "Quelt is hooked into no agent, so nothing needs it.", ""};
    }
    // Comes before the installed test because the advice there, running `quelt init` again, can't
    // restart anything without a session bus. An installed service makes this a problem; otherwise
    // it is a note.
    if (!service::reachable()) {
        return {std::string(service::installed() ? checks::PROBLEM : checks::NOTE),
                "Background agent: not running, and this login has no user session bus to start it",
                "systemd starts it only where `systemctl --user` works (not in a container, a su shell or an ssh "
                "login without lingering). " + std::string(HELPER_PAUSED),
                "Start it by hand with `quelt agent` (it leaves the terminal and keeps running; its log is " + log +
                    "), or log in with a desktop session (or run `loginctl enable-linger`) and run `quelt init`."};
    }
    if (service::installed()) {
        return {std::string(checks::PROBLEM), "Background agent: installed but not running", std::string(HELPER_PAUSED),
                "Run `quelt init` again in your terminal to restart it. Its log is " + log + "."};
    }
    // Left over is the case where an agent is hooked but the service was not set up. It is a note,
    // not a problem, because the hooks do their work without it.
    return {std::string(checks::NOTE), "Background agent: not installed",
            "Without it nothing is uploaded and no alerts arrive; the hooks still guard your agents.",
            "Run `quelt setup` (or `quelt init`) in your terminal."};
}

std::optional<Check> check_path() {
    if (!runtime::find_program("quelt").empty()) return std::nullopt;
    // The fallback directory, used when the running program's path is unknown or its name is
    // something else, such as a test binary, whose directory would make a wrong hint.
    std::string where = "~/.quelt/bin";
    if (const auto program = checks::current_program()) {
        const std::filesystem::path path(*program);
        const std::string name = path.filename().string();
        // A program at /opt/q/quelt gives "/opt/q", and the remedy then reads "Run it as
        // /opt/q/quelt". generic_string keeps forward slashes, matching the "/quelt" appended
        // below.
        if (name == "quelt" || name == "quelt.exe") where = path.parent_path().generic_string();
    }
    return Check{std::string(checks::NOTE), "`quelt` isn't on your PATH",
                 "Your agents are unaffected (their hooks use the full path).",
                 "Run it as " + where + "/quelt, or add " + where + " to your PATH."};
}

// Returns the first outcome that applies, most serious first: not connected, revoked or paused,
// credential refused, uploads failing, another job failing, fine. One value of now serves every
// age in the result, and passing it in makes the texts repeatable.
Check check_account(std::optional<double> now_given) {
    const double now = now_given ? *now_given : system_now();
    const auto device = device::load();
    // A device record that isn't an object counts as no account, which also keeps the find calls
    // below on an object.
    if (!device || !device->is_object()) {
        return {std::string(checks::NOTE), "Account: not connected (optional)",
                "Quelt guards this computer locally; the dashboard and alerts need an account.",
                "Run `quelt login` in your terminal."};
    }
    auto revoked = device->find("revoked");
    if (revoked != device->end() && revoked->is_boolean() && revoked->get<bool>()) {
        // The disconnected message needs the exact reason "revoked". Any other reason, a missing
        // one included, is shown as a pause that may end by itself.
        if (json_text(*device, "revoked_reason") != "revoked") {
            return {std::string(checks::PROBLEM), "Account: uploads paused: Quelt refused this computer's credential",
                    "Quelt did not say it was revoked; the agent re-checks every 15 minutes and reconnects on its own "
                    "if Quelt accepts the credential. Local protection keeps working.",
                    "If this stays, run `quelt login` in your terminal."};
        }
        return {std::string(checks::PROBLEM), "Account: this computer was disconnected from Quelt", "",
                "Run `quelt login` in your terminal to connect it again."};
    }
    // base holds the last upload time, sync adds the number of waiting events, and queue replaces
    // that number when events are held or local. The failure texts use sync; the others use line,
    // built from base and queue.
    std::string base, sync, queue;
    std::map<std::string, JobError> jobs;
    std::optional<uplink::RefusedCredential> refusal;
    if (paths::local_log_exists()) {
        // A damaged or locked local log leaves the queue texts empty, as without one.
        try {
            store::Store st;
            // The inner try closes the store on the way out for any exception and passes it on;
            // the outer one decides which exceptions are tolerated.
            try {
                const auto last_upload = st.meta("last_upload");
                const auto split = account::earlier::queue_split(st);
                if (split.held != 0 || split.local != 0) queue = account::earlier::queue_line(st, split);
                jobs = job_errors(st);
                refusal = uplink::auth_failing(st, now);
                // An absent, empty or non-numeric last_upload gives no time, and the text then
                // says that nothing has been uploaded yet.
                const auto when = last_upload ? as_number(support::Json(*last_upload)) : std::nullopt;
                if (last_upload && !last_upload->empty() && when) {
                    base = "; last upload " + checks::ago(*when, now);
                } else {
                    base = "; nothing uploaded yet";
                }
                sync = base;
                if (split.waiting != 0) sync += ", " + support::with_commas(split.waiting) + " waiting";
            } catch (...) {
                st.close();
                throw;
            }
            st.close();
        } catch (const sqlite::Error&) {
            // The error may strike after some values were read, for example with queue set but
            // jobs not. Clearing all five keeps a half-read log from producing a mixed result.
            base.clear();
            sync.clear();
            queue.clear();
            jobs.clear();
            refusal.reset();
        }
    }
    // With held or local events the result is base, a comma and the queue text; otherwise sync is
    // used as it is. Without a readable log both are empty and the line ends after the account
    // name.
    const std::string line = queue.empty() ? sync : base + ", " + queue;
    std::string tail;
    if (!sync.empty()) {
        for (char c : sync) tail += c == ';' ? std::string(" (") : std::string(1, c);
        tail += ")";
    }
    std::string who = json_text(*device, "account");
    // tenant_id stands in when the account name is missing, empty or not a string.
    if (who.empty()) who = json_text(*device, "tenant_id");
    // Tested before the upload job because a refused credential can make uploads fail too, and its
    // remedy, the clock or a new login, differs from checking the connection.
    if (refusal) {
        const std::string reason = refusal->reason.empty() ? "no reason given" : refusal->reason;
        return {std::string(checks::PROBLEM),
                "Account: connected to " + who + ", but authentication failing since " + checks::ago(refusal->since, now),
                "Quelt refused this computer's credential " + std::to_string(refusal->count) + " times in a row (" +
                    reason + "). It is not revoked: Quelt keeps retrying, local recording goes on and events wait in "
                             "the local queue" + tail + ".",
                std::string("Check this computer's date and time") + (refusal->reason == "stale" ? " (it is off)" : "") +
                    "; if this stays, run `quelt login` again."};
    }
    if (auto upload = jobs.find("upload"); upload != jobs.end()) {
        return {std::string(checks::PROBLEM),
                "Account: connected to " + who + ", but uploads have failed since " +
                    checks::ago(upload->second.since, now),
                upload->second.error + ". Events wait in the local queue" + tail + ".",
                "Check your connection; Quelt retries every minute and this clears on the next good upload."};
    }
    // "Uploads are fine" below holds because a recorded upload failure has already returned.
    // Moving this block above that test would make the text false.
    if (!jobs.empty()) {
        std::vector<std::string> names, details;
        // The map is ordered by name, not by JOB_NAMES: failing rules and alerts jobs are listed
        // as "alerts, rules".
        for (const auto& [name, failure] : jobs) {
            names.push_back(name);
            details.push_back(name + " since " + checks::ago(failure.since, now) + ": " + failure.error);
        }
        return {std::string(checks::NOTE),
                "Account: connected to " + who + line + "; " + joined(names, ", ") + " failing", joined(details, "; "),
                "Uploads are fine. Quelt retries on its own; this clears when they succeed."};
    }
    return {std::string(checks::OK), "Account: connected to " + who + line};
}

// A ConfigError leaves settings at its defaults and refused empty, so a report from here has
// either unreadable or refused entries, not both. Other exceptions reach the caller.
SettingsReport read_settings() {
    SettingsReport report;
    try {
        config::CheckedSettings checked = config::load_checked();
        report.settings = std::move(checked.config);
        report.refused = std::move(checked.problems);
    } catch (const config::ConfigError& error) {
        report.unreadable = error.what();
    }
    return report;
}

// Depends on the report alone plus the settings path for its texts, so it can be given a
// hand-built report. An empty result means the file is fine.
std::vector<Check> settings_findings(const SettingsReport& report) {
    const std::string path = paths::config_path().string();
    std::vector<Check> found;
    if (report.unreadable) {
        found.emplace_back(std::string(checks::PROBLEM), "Settings file can't be read: Quelt is NOT enforcing your modes",
                           *report.unreadable +
                               ". Until it's fixed every category runs in observe mode: ask and block (and "
                               "fail_closed) are off, your protected paths are not protected, and Quelt only records.",
                           "Mend " + path + " where the message points; keep the file, which holds your protected "
                           "paths and modes: they apply again as soon as it reads.");
    }
    for (const config::SettingProblem& problem : report.refused) {
        // A line number of zero or below means the position is unknown, and the texts then name
        // the file alone.
        const std::string where = problem.line > 0 ? "line " + std::to_string(problem.line) + " of " + path : path;
        std::string fix = "Correct " + problem.key + " on " + where;
        for (const SettingCommand& command : SETTING_COMMANDS) {
            // The key must match whole or be followed by "." or "[". So "modes.x" finds "modes",
            // while "protected_exceptions[0]" doesn't stop at "protected", since the next
            // character is "_", and goes on to its own entry.
            if (problem.key == command.key || problem.key.starts_with(std::string(command.key) + ".") ||
                problem.key.starts_with(std::string(command.key) + "[")) {
                fix += ", or run " + std::string(command.command) + " (it writes only that setting)";
                break;
            }
        }
        found.emplace_back(std::string(checks::PROBLEM), "Setting " + problem.key + " can't be used",
                           problem.text() + " (" + where + "). Every other setting applies.", fix + ".");
    }
    return found;
}

// The short form of settings_findings, from the same report: one line for an unreadable file, or a
// heading followed by an indented line for each refused value.
std::vector<std::string> settings_warning(const SettingsReport& report) {
    const std::string path = paths::config_path().string();
    std::vector<std::string> lines;
    if (report.unreadable) {
        lines.push_back("WARNING: your settings can't be read, so Quelt is NOT enforcing them: " + *report.unreadable +
                        ". Until this is fixed every category runs in observe mode (ask and block are off; fail_closed "
                        "too) and your protected paths are not protected. Mend " + path +
                        " (keep it: it holds them); `quelt doctor` explains.");
    }
    if (!report.refused.empty()) {
        // Chooses between singular and plural wording: one refused value reads "a setting ... it
        // takes", three read "3 settings ... each takes".
        const bool one = report.refused.size() == 1;
        lines.push_back("WARNING: " + std::string(one ? "a setting" : std::to_string(report.refused.size()) + " settings") +
                        " in " + path + (one ? " can't be used; it takes" : " can't be used; each takes") +
                        " its default and every other setting still applies (`quelt doctor` says how to fix " +
                        (one ? "it" : "each") + "):");
        for (const config::SettingProblem& problem : report.refused)
            lines.push_back("  " + (problem.line > 0 ? "line " + std::to_string(problem.line) + ": " : std::string()) +
                            problem.text());
    }
    return lines;
}

// The remedy grows in steps: where to mend the file or a general instruction, then the backup if
// it can be read, and last the way to start over.
std::optional<Check> rules_file_damage() {
    const user_rules::StoredRules stored = user_rules::read();
    if (!stored.error || stored.error->empty()) return std::nullopt;
    const std::string path = paths::rules_file();
    std::string fix;
    // Messages without a line and column, such as a failure to open the file, take the general
    // wording instead.
    if (const std::optional<std::pair<std::string, std::string>> place = line_and_column(*stored.error)) {
        fix = "Mend the JSON of " + path + " at line " + place->first + ", column " + place->second +
              " in an editor (`quelt rules` reads only a file that reads)";
    } else {
        fix = "Make " + path + " a readable rules file again";
    }
    // The backup is read before it is offered, so the cp command isn't suggested for a copy that
    // fails to read as well. The rule count lets the user judge whether that copy is worth
    // restoring.
    const user_rules::StoredRules backup = user_rules::read_backup();
    if (!backup.error) {
        // Both paths are quoted for the shell because the command is meant to be pasted, and a
        // home directory may contain spaces.
        fix += "; or put back the copy of your rules as Quelt last saved them (" +
               std::to_string(backup.rules.size()) + " rule" + (backup.rules.size() == 1 ? "" : "s") + "): cp " +
               support::posix_quote(user_rules::backup_file()) + " " + support::posix_quote(path);
    }
    fix += ". Moving the file aside (mv " + support::posix_quote(path) + " " + support::posix_quote(path + ".damaged") +
           ") starts again with no rules.";
    return Check{std::string(checks::PROBLEM), "Your rules file can't be read: none of your rules applies",
                 *stored.error + ". The hook checks none of your rules until it is fixed; in block mode it asks before "
                 "every action instead.",
                 fix};
}

Check check_user_rules() {
    const auto stored = user_rules::read();
    // Must come before the empty test, or a file that failed to read could be reported as "none
    // yet".
    if (std::optional<Check> damage = rules_file_damage()) return std::move(*damage);
    if (stored.rules.empty()) {
        return {std::string(checks::OK), "Your rules: none yet", "",
                "`quelt rules add \"never destroy terraform\"` adds one."};
    }
    // Built from all stored rules, off ones included; what it can't use is listed in its skipped
    // texts, which are filtered below.
    const user_rules::RuleSet rule_set(stored.rules, paths::home_dir());
    std::size_t off = 0;
    // Ids of the rules switched off. Complaints about them are dropped from both lists below,
    // which is how `quelt rules off <id>` silences a warning.
    std::set<std::string> quiet;
    for (const auto& rule : stored.rules) {
        // Just the exact text "off" counts as off; a rule with no effect field is not counted
        // here.
        if (json_text(rule, "effect") != "off") continue;
        ++off;
        quiet.insert(json_text(rule, "id"));
    }
    std::vector<std::string> skipped;
    for (const auto& text : rule_set.skipped) {
        // A skipped text starts with the rule's id: "r1: bad pattern" is looked up as "r1" and
        // left out if r1 is off. Without ": " the whole text is taken as the id.
        const auto colon = text.find(": ");
        if (!quiet.count(colon == std::string::npos ? text : text.substr(0, colon))) skipped.push_back(text);
    }
    const std::string counts = std::to_string(rule_set.size()) + " on, " + std::to_string(off) + " off";
    // Returns ahead of the cloud's refusals, so those show up once no skipped rule that is still
    // on remains.
    if (!skipped.empty()) {
        return {std::string(checks::NOTE), "Your rules: " + counts + "; some skipped as invalid", joined(skipped, "; "),
                "Remove each with `quelt rules rm <id>`, or re-add it with ** where it says * "
                "(`quelt rules off <id>` silences this)."};
    }
    std::vector<std::string> refused;
    const auto refusals = user_rules::refused(stored.rules);
    // Anything but an object is treated as no refusals. A reason that isn't a string is shown as
    // its JSON text.
    if (refusals.is_object()) {
        for (const auto& [id, reason] : refusals.items()) {  // object keys come sorted
            if (quiet.count(id)) continue;
            refused.push_back(id + ": " + (reason.is_string() ? reason.get<std::string>() : reason.dump()));
        }
    }
    if (!refused.empty()) {
        return {std::string(checks::NOTE), "Your rules: " + counts + "; Quelt's cloud refused some",
                joined(refused, "; ") + ". They stay on this laptop only.",
                "Remove each with `quelt rules rm <id>` and add it again in a form Quelt accepts."};
    }
    return {std::string(checks::OK), "Your rules: " + counts};
}

std::optional<Check> check_secret_egress() {
    const std::string path = egress::key_path();
    bool bad = false;
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as present and goes on to
    // the read below. A missing key is no fault, and the error_code form keeps the test from
    // throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        try {
            // A key shorter than KEY_BYTES is reported like one that can't be read at all.
            bad = egress::read_key(path).size() < egress::KEY_BYTES;
        } catch (const std::exception&) {
            bad = true;
        }
    }
    // The file can look fine here while the log holds the mark "unreadable", so the log is asked
    // when the file raised no doubt. A log that can't be read adds no finding.
    if (!bad && paths::local_log_exists()) {
        try {
            store::Store st;
            const auto value = st.meta("secret_egress_key");
            st.close();
            bad = value && *value == "unreadable";
        } catch (const std::exception&) {
        }
    }
    if (!bad) return std::nullopt;
    return Check{std::string(checks::PROBLEM), "WARNING: secret-egress check off: key unreadable",
                 path + " can't be read (a file left by a `sudo` run?). Quelt can't tell when a secret an agent read "
                        "is sent out; every other check runs.",
                 "Make it yours (`sudo chown $USER " + support::posix_quote(path) +
                     "`) or delete it; the next hook call makes a new one."};
}

std::optional<Check> check_malformed_hook_calls() {
    if (!paths::local_log_exists()) return std::nullopt;
    std::int64_t count = 0;
    try {
        store::Store st;
        const auto value = st.meta(std::string(hook::MALFORMED_KEY));
        st.close();
        if (value && !value->empty()) {
            // stoll accepts a numeric start, so the used length must cover the whole value: "12x"
            // converts to 12 with used at 2 of 3 characters and gives no note. Text without a
            // number, or one out of range, throws and ends the same way.
            std::size_t used = 0;
            count = std::stoll(*value, &used);
            if (used != value->size()) return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An absent or empty value leaves count at 0 and also ends here.
    if (count <= 0) return std::nullopt;
    return Check{std::string(checks::NOTE),
                 "Hooks: " + std::to_string(count) + " call(s) with input that wasn't a hook call",
                 "Something ran a Quelt hook with input that isn't an agent's hook call (not JSON, or no event name); "
                 "nothing was run or allowed by it, so nothing was logged.",
                 "Nothing to do if you were testing the hook by hand; otherwise run `quelt init` to rewrite the hooks."};
}

// A damaged entry costs its own job and not the rest. Errors from the store itself pass to the
// caller; check_account answers an sqlite one by dropping all log details.
std::map<std::string, JobError> job_errors(store::Store& store) {
    std::map<std::string, JobError> jobs;
    for (const auto job : JOB_NAMES) {
        // Each job has its own meta key: under "error:pack", {"since": 100, "error": "timeout"}
        // becomes jobs["pack"] with since 100 and that error.
        const auto raw = store.meta("error:" + std::string(job));
        if (!raw || raw->empty()) continue;
        // The false argument turns parse exceptions off; bad JSON comes back as a discarded value,
        // tested on the next line.
        const auto value = support::Json::parse(*raw, nullptr, false);
        if (value.is_discarded() || !value.is_object() || !value.contains("since") || !value.contains("error")) continue;
        const auto since = as_number(value["since"]);
        if (!since) continue;
        const auto& error = value["error"];
        // An error that isn't a string is kept as its JSON text, so the failure still shows.
        jobs[std::string(job)] = {*since, error.is_string() ? error.get<std::string>() : error.dump()};
    }
    return jobs;
}

// The texts must be identical, with no ordering or normalising: "1.2" and "1.2.0" count as a
// mismatch. Absent and empty contracts versions both read "unknown".
Check compare_versions(std::string_view program, const std::optional<std::string>& contracts) {
    if (contracts && *contracts == program) {
        return {std::string(checks::OK), "Quelt's parts match (quelt_local and contracts " + std::string(program) + ")"};
    }
    const std::string theirs = contracts && !contracts->empty() ? *contracts : "unknown";
    return {std::string(checks::PROBLEM),
            "Quelt's parts don't match: quelt_local " + std::string(program) + ", contracts " + theirs,
            "Hooks then fail on imports, and every hook that fails lets the action through (failsafe).",
            "Reinstall Quelt (" + std::string(contracts::INSTALL_COMMAND) + "), then run `quelt init`."};
}

Check check_contracts_version() {
    return compare_versions(VERSION, std::string(contracts::VERSION));
}

std::optional<std::string> failsafe_warning(store::Store& store, std::optional<double> now) {
    // The window ends at the given time: now at 200000 counts failsafes since 113600.
    const double since = (now ? *now : system_now()) - FAILSAFE_WINDOW;
    const auto found = store.failsafes(since);
    if (found.count == 0) return std::nullopt;
    const std::string why = found.reason && !found.reason->empty() ? *found.reason : "unknown";
    return "WARNING: " + std::to_string(found.count) +
           " agent action(s) in the last 24 h were allowed without being checked (failsafe: Quelt hit an error or "
           "ran out of time). Last reason: " + why + ". `quelt doctor` checks the install.";
}

// The order of the calls is the order on screen. Service and account findings are always added;
// the other system checks add a line when they have something to say.
std::vector<Check> run_all(const checks::Runner& runner, const NotesSource& notes) {
    std::vector<Check> found;
    if (auto stood = checks::check_stood_down()) found.push_back(std::move(*stood));
    // Marks where the agent findings begin, so that a stood-down finding before them isn't taken
    // for a hooked agent. It is an index because push_back may reallocate and invalidate an
    // iterator.
    const std::size_t agents_from = found.size();
    for (const auto agent : install::AGENTS) {
        checks::AgentCheckOptions options;
        options.runner = runner;
        for (auto& check : checks::check_agent(agent, options)) found.push_back(std::move(check));
    }
    // Judged by the titles, since check_agent can return findings that name no agent; a non-empty
    // list alone would not prove that one is hooked.
    const bool any_agent = std::any_of(found.begin() + static_cast<std::ptrdiff_t>(agents_from), found.end(),
                                       [](const Check& check) { return checks::names_an_agent(check.title); });
    if (!any_agent) {
        found.emplace_back(std::string(checks::NOTE), "No coding agents hooked up yet", "",
                           "Install Claude Code, Codex or Cursor, then run `quelt setup`.");
    }
    try {
        // An empty notes function selects the real inventory; calling it without this test would
        // throw bad_function_call, and the catch below would hide that.
        const auto list = notes ? notes() : inventory::doctor_notes();
        for (const auto& [title, why] : list) found.emplace_back(std::string(checks::NOTE), title, why);
    } catch (...) {
        // The inventory notes are extras: their failure costs only them.
    }
    if (auto malformed = check_malformed_hook_calls()) found.push_back(std::move(*malformed));
    // Called without settle, so this run reports the agent's present state and skips the stays_up
    // test.
    found.push_back(check_service());
    if (auto path = check_path()) found.push_back(std::move(*path));
    found.push_back(check_account());
    return found;
}

}  // namespace quelt_local::cli
