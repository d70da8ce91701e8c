// The desktop alerts of the hook's checks and the one form in which a call's
// command text is kept in the local log: both may quote what the agent typed,
// so both lose its secret-looking parts first. Also the latency and the
// pointer to `quelt why` and the head of an action row that the checks'
// records and replies share.
#include <cmath>
#include <exception>
#include <string>

#include "quelt_local/base/notify.h"
#include "quelt_local/base/redactor.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/rule_checks.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

bool show_on_desktop(std::string_view title, std::string_view body) { return notify::show(title, body); }

AlertShower alert_shower = show_on_desktop;

}  // namespace

AlertShower set_alert_shower(AlertShower shower) {
    AlertShower previous = alert_shower;
    alert_shower = shower != nullptr ? shower : show_on_desktop;
    return previous;
}

void desktop_alert(std::string_view verb, std::string_view cause, std::string_view agent,
                   std::string_view reason) noexcept {
    try {
        std::string title = "Quelt: " + std::string(verb) + " (" + std::string(cause) + ")";
        std::string body = std::string(agent) + ": " + recorded_text(reason);
        alert_shower(title, body);
    } catch (...) {
        // An alert that cannot be shown is dropped; the call goes on.
    }
}

std::string recorded_text(std::string_view text) {
    try {
        return redact::without_secrets(text);
    } catch (const std::exception&) {
        return "";
    }
}

std::string redacted_command(std::string_view command) {
    // A hook call words its command for several records: the last answer is
    // kept, so that the command is redacted once per call.
    struct Memo {
        bool known = false;
        std::string head;
        std::string redacted;
    };
    static Memo memo;
    std::string head = support::cut_code_points(command, COMMAND_REDACTED_MAX);
    if (memo.known && memo.head == head) return memo.redacted;
    std::string redacted;
    try {
        redacted = redact::without_secrets(head);
    } catch (const std::exception&) {
        return "";
    }
    memo = Memo{true, std::move(head), redacted};
    return redacted;
}

std::string recorded_command(std::string_view command) {
    // Redacted before the cut, so that no secret is split at the cut and left
    // half in the record.
    return support::cut_code_points(redacted_command(command), COMMAND_RECORDED_MAX);
}

double latency_ms(double t0) { return std::round((monotonic_seconds() - t0) * 1000.0 * 100.0) / 100.0; }

std::string why_pointer(std::int64_t row) { return " See `quelt why " + std::to_string(row) + "`."; }

std::string quelt_says(std::string_view reason, std::string_view tail) {
    const bool named = reason.starts_with("Quelt ") || reason.starts_with("Quelt's ");
    return (named ? std::string() : std::string("Quelt: ")) + std::string(reason) + std::string(tail);
}

support::Json check_row(const HookCall& call, const std::string& aid, const std::string& summary) {
    support::Json columns = support::Json::object();
    columns["agent"] = call.agent;
    columns["session_key"] = aid;
    columns["hook"] = call.hook;
    columns["tool"] = call.tool;
    columns["summary"] = summary;
    for (const char* name : {"category", "resource", "verb", "verdict", "mode"}) columns[name] = nullptr;
    return columns;
}

}  // namespace quelt_local::hook
