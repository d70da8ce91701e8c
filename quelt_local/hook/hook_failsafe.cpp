// What a hook call answers and leaves behind when it could not be checked:
// the fail-safe answer, the built-in guards on the raw payload, the failure
// row, the malformed-payload counter and the notice of a broken settings file.
// Everything here runs while no budget is running and never fails the hook.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "quelt_local/base/atomic.h"
#include "quelt_local/base/notify.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/scrub/scrub_line.h"
#include "quelt_local/scrub/tidy.h"
#include "quelt_local/scrub/value_sets.h"
#include "quelt_local/store/store.h"
#include "quelt_local/summary/call_summary.h"
#include "quelt_local/summary/sentence.h"
#include "quelt_local/wire/events.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

RawGuard raw_guard = rules::unparsed_hit;

// The most of a notice marker that is read: a signature is two numbers.
constexpr std::size_t MAX_SIGNATURE_BYTES = 64;

// A local-log handle of the failure path's own: short busy time-out, no retry.
std::unique_ptr<store::Store> failure_store() {
    return std::make_unique<store::Store>(std::string(), OPEN_TIMEOUT, store::Delays{});
}

// The version of a file: its modification time and size, "missing" when there is none.
std::string signature_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return "missing";
        throw std::system_error(errno, std::generic_category(), path);
    }
    long long nanoseconds = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    return std::to_string(nanoseconds) + ":" + std::to_string(static_cast<long long>(status.st_size));
}

// Ends the failure summary's own deadline however its work ends.
class SummaryDeadline {
public:
    SummaryDeadline() {
        support::clear_deadline();
        support::set_deadline(std::chrono::steady_clock::now() + FAILURE_SUMMARY_BUDGET);
    }
    ~SummaryDeadline() { support::clear_deadline(); }
    SummaryDeadline(const SummaryDeadline&) = delete;
    SummaryDeadline& operator=(const SummaryDeadline&) = delete;
};

// The call's summary with its literal values scrubbed out, tidied and cut;
// "" when there is none or making it fails or overruns.
std::string scrubbed_summary(const HookCall& given, const resources::Context& context, const CallCompleter& complete) {
    const SummaryDeadline deadline;
    try {
        std::optional<HookCall> completed;
        if (complete) {
            completed = given;
            try {
                complete(*completed);
            } catch (...) {
                // Whatever was read before the deadline or the failure still makes a summary.
            }
        }
        const HookCall& call = completed ? *completed : given;
        const std::optional<std::string> line = summary::for_call(call, context);
        if (!line || line->empty()) return "";
        const scrub::ValueSets sets = scrub::values_and_paths(call);
        const std::optional<std::string> tidied = scrub::tidy(scrub::scrub(*line, sets.values, sets.secrets));
        return summary::clip(tidied, summary::MAX_SUMMARY).value_or("");
    } catch (const BudgetExceeded&) {
        return "";
    } catch (const std::exception&) {
        return "";
    }
}

// Raises the notice once per version of the broken file `path`: the marker
// `marker_name` in the data folder keeps the version last told about. Nothing
// is raised when the marker cannot be written, so that a read-only data
// folder never makes every call raise it again.
void notify_once(const std::string& path, std::string_view marker_name, std::string_view title,
                 std::string_view body) {
    try {
        std::string signature = signature_of(path);
        std::string marker = paths::join(paths::quelt_dir(), marker_name);
        // The marker is read only when it is a regular file no longer than a
        // signature can be, and replaced whole rather than opened for writing:
        // a named pipe in its place neither blocks the call nor stays.
        std::optional<support::BoundedRead> stored =
            support::read_regular_file(marker, MAX_SIGNATURE_BYTES, 0, support::Links::refuse);
        if (stored && !stored->over && stored->bytes == signature) return;
        atomic::write_file(marker, signature);
        notify::show(title, body);
    } catch (const std::exception&) {
    }
}

}  // namespace

void close_quietly(store::Store& handle) {
    try {
        handle.close();
    } catch (const std::exception&) {
    }
}

RawGuard set_raw_guard(RawGuard guard) {
    RawGuard previous = raw_guard;
    raw_guard = guard ? guard : static_cast<RawGuard>(rules::unparsed_hit);
    return previous;
}

std::string session_key(const HookCall& call) {
    return events::agent_id(call.agent, paths::hostname(), call.session);
}

FailureTexts scrubbed(const HookCall* call, const resources::Context& context, std::string_view reason,
                      std::string_view why, const CallCompleter& complete) {
    FailureTexts texts;
    if (call != nullptr) texts.summary = scrubbed_summary(*call, context, complete);
    texts.reason = recorded_text(reason);
    texts.why = recorded_text(why);
    return texts;
}

Outcome failsafe(const HookCall* call, const config::Config* cfg, std::string_view why) {
    Outcome outcome;
    outcome.failsafe = true;
    if (call != nullptr && call->kind == PRE && cfg != nullptr && cfg->fail_closed && cfg->any_block()) {
        outcome.decision = "deny";
        outcome.reason = "Quelt could not check this action (" + std::string(why) + ") and fail_closed is on.";
    } else {
        outcome.reason = "Quelt could not check this action (" + std::string(why) + "); allowed (fail-open).";
    }
    return outcome;
}

std::optional<Outcome> unparsed_rules(HookCall* call, const support::Json* payload, const config::Config* cfg,
                                      std::string_view /*agent*/, double t0) {
    if (call == nullptr || call->kind != PRE) return std::nullopt;
    // A note left before the checks counts when no check has left its own.
    if (call->unchecked.empty()) call->unchecked = call->input_unchecked;
    const bool readable = payload != nullptr && payload->is_object();
    if (!readable && call->unchecked.empty()) return std::nullopt;
    std::optional<rules::Hit> hit;
    try {
        if (readable) hit = raw_guard(*call, *payload, paths::home_dir());
    } catch (...) {
        // Whatever went wrong (an overrun arriving late among it), the fail-safe answer takes over.
        return std::nullopt;
    }
    if (!hit) {
        if (call->unchecked.empty() || cfg == nullptr) return std::nullopt;
        std::string mode = unresolved_mode(*call, *cfg, call->unchecked != DECOYS_UNCHECKED);
        if (mode == "observe") return std::nullopt;
        Outcome outcome;
        outcome.decision = std::string(lookup(DECISION_FOR, mode));
        outcome.reason = quelt_says(OVERSIZE_REASON, " (" + call->unchecked + ").");
        outcome.failsafe = true;
        return outcome;
    }
    std::optional<std::int64_t> row = record_unparsed_hit(*call, *hit, t0, cfg);
    Outcome outcome;
    outcome.decision = "deny";
    outcome.reason = "Quelt (" + std::string(lookup(RULE_NAMES, hit->rule)) + "): " + hit->reason +
                     ". (Checked without reading the whole call: it could not be judged in time.)";
    if (row) outcome.reason += why_pointer(*row);
    outcome.action_id = row;
    outcome.failsafe = !row.has_value();
    return outcome;
}

void log_failure(const HookCall* call, std::string_view agent, std::string_view why, const Outcome& outcome,
                 const config::Config* cfg, const CallCompleter& complete) {
    try {
        std::unique_ptr<store::Store> handle = failure_store();
        try {
            handle->writes();
            FailureTexts texts = scrubbed(call, context_for(call ? call->cwd : "", cfg), outcome.reason, why, complete);
            support::Json detail = support::Json::object();
            detail["error"] = texts.why;
            // A guard's row written for the same call leads it: the log shows the call once.
            if (outcome.action_id) detail[std::string(store::CALL_KEY)] = *outcome.action_id;
            support::Json columns = support::Json::object();
            columns["agent"] = std::string(agent);
            columns["session_key"] = call ? call->session : "unknown";
            columns["hook"] = call ? call->hook : "?";
            columns["tool"] = call ? support::Json(call->tool) : support::Json(nullptr);
            columns["summary"] = texts.summary;
            columns["decision"] = outcome.decision;
            columns["reason"] = texts.reason;
            columns["judged_by"] = "failsafe";
            columns["detail_json"] = detail;
            handle->add_action(columns);
        } catch (const std::exception&) {
        }
        close_quietly(*handle);
    } catch (const std::exception&) {
    }
}

void count_malformed() {
    try {
        std::unique_ptr<store::Store> handle = failure_store();
        try {
            handle->writes();
            handle->bump_meta(std::string(MALFORMED_KEY));
        } catch (const std::exception&) {
        }
        close_quietly(*handle);
    } catch (const std::exception&) {
    }
}

void warn_broken_config() { notify_once(paths::config_file(), CONFIG_ERROR_MARKER, BROKEN_CONFIG_TITLE, BROKEN_CONFIG_BODY); }

void warn_broken_log() { notify_once(paths::db_file(), LOG_ERROR_MARKER, BROKEN_LOG_TITLE, BROKEN_LOG_BODY); }

}  // namespace quelt_local::hook
