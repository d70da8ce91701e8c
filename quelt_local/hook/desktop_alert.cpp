// The desktop alerts of the hook's checks and the one form in which a call's
// command text is kept in the local log: both may quote what the agent typed,
// so both lose its secret-looking parts first. Also the latency and the
// pointer to `quelt why` and the head of an action row that the checks'
// records and replies share.
#include <cmath>
#include <exception>
#include <set>
#include <string>

#include "quelt_local/base/notify.h"
#include "quelt_local/base/redactor.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/scrub/scrub_line.h"
#include "quelt_local/scrub/value_sets.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

bool show_on_desktop(std::string_view title, std::string_view body) { return notify::show(title, body); }

AlertShower alert_shower = show_on_desktop;

// `text` with the call's `secrets` (cut ones next to an ellipsis too) and
// every secret shape of the redactor replaced by the redactor's placeholder.
std::string without_call_secrets(const scrub::TextSet& secrets, std::string_view text) {
    if (text.empty()) return "";
    // The call's own secrets first: a password given to a client does not
    // have to look like one to be one.
    const std::string scrubbed =
        secrets.empty() ? std::string(text) : scrub::scrub(text, secrets, secrets, {}, redact::UNKEYED_PLACEHOLDER);
    return redact::without_secrets_here(scrubbed);
}

support::Json detail_without_secrets(const scrub::TextSet& secrets, const support::Json& detail) {
    if (detail.is_string()) {
        try {
            return without_call_secrets(secrets, detail.get_ref<const std::string&>());
        } catch (const std::exception&) {
            return "";
        }
    }
    if (detail.is_object()) {
        support::Json copy = support::Json::object();
        for (auto entry = detail.begin(); entry != detail.end(); ++entry)
            copy[entry.key()] = detail_without_secrets(secrets, entry.value());
        return copy;
    }
    if (detail.is_array()) {
        support::Json copy = support::Json::array();
        for (const support::Json& item : detail) copy.push_back(detail_without_secrets(secrets, item));
        return copy;
    }
    return detail;
}

}  // namespace

AlertShower set_alert_shower(AlertShower shower) {
    AlertShower previous = alert_shower;
    alert_shower = shower != nullptr ? shower : show_on_desktop;
    return previous;
}

void desktop_alert(std::string_view verb, std::string_view cause, const HookCall& call,
                   std::string_view reason) noexcept {
    try {
        std::string title = "Quelt: " + std::string(verb) + " (" + std::string(cause) + ")";
        std::string body = call.agent + ": " + recorded_text(call, reason);
        alert_shower(title, body);
    } catch (...) {
        // An alert that cannot be shown is dropped; the call goes on.
    }
}

std::string recorded_text(std::string_view text) {
    try {
        return redact::without_secrets_here(text);
    } catch (const std::exception&) {
        return "";
    }
}

std::string recorded_text(const HookCall& call, std::string_view text) {
    if (text.empty()) return "";
    try {
        return without_call_secrets(call_secrets(call), text);
    } catch (const std::exception&) {
        return "";
    }
}

std::string recorded_prompt(const HookCall& call, std::string_view prompt) {
    if (prompt.empty()) return "";
    try {
        scrub::TextSet secrets = call_secrets(call);
        secrets.merge(scrub::text_secrets(prompt));
        return without_call_secrets(secrets, prompt);
    } catch (const std::exception&) {
        return "";
    }
}

std::string redacted_command(const HookCall& call, std::string_view command) {
    // A hook call words its command for several records: the last answer is
    // kept, so that the command is scrubbed once per call.
    struct Memo {
        bool known = false;
        std::string head;
        scrub::TextSet secrets;
        std::string redacted;
    };
    static Memo memo;
    std::string head = support::cut_code_points(command, COMMAND_REDACTED_MAX);
    try {
        scrub::TextSet secrets = call_secrets(call);
        if (memo.known && memo.head == head && memo.secrets == secrets) return memo.redacted;
        std::string redacted = without_call_secrets(secrets, head);
        memo = Memo{true, std::move(head), std::move(secrets), redacted};
        return redacted;
    } catch (const std::exception&) {
        return "";
    }
}

std::string recorded_command(const HookCall& call, std::string_view command) {
    // Scrubbed before the cut, so that no secret is split at the cut and left
    // half in the record.
    const std::string redacted = redacted_command(call, command);
    if (support::code_point_length(redacted) <= COMMAND_RECORDED_MAX) return redacted;
    return support::cut_code_points(redacted, COMMAND_RECORDED_MAX - 1) + std::string(scrub::CUT_MARK);
}

support::Json recorded_detail(const HookCall& call, const support::Json& detail) {
    scrub::TextSet secrets;
    try {
        secrets = call_secrets(call);
    } catch (const std::exception&) {
        // Without the call's values its texts still lose every secret shape.
    }
    return detail_without_secrets(secrets, detail);
}

std::optional<std::int64_t> add_action_row(Writer& write, const HookCall& call, support::Json columns) {
    for (const char* name : {"summary", "reason"}) {
        if (const auto member = columns.find(name); member != columns.end() && member->is_string())
            *member = recorded_text(call, member->get_ref<const std::string&>());
    }
    if (const auto member = columns.find("resource"); member != columns.end() && member->is_string()) {
        // An address made of a word the reader took for a path ("scott/PW@db",
        // "/p:PW") loses the call's secrets; the rest of it stays as it is.
        try {
            const scrub::TextSet secrets = call_secrets(call);
            const std::string& address = member->get_ref<const std::string&>();
            const std::set<std::string> found = scrub::shortest(secrets, address);
            if (!found.empty()) *member = scrub::scrub(address, found, found, {}, redact::UNKEYED_PLACEHOLDER);
        } catch (const std::exception&) {
            *member = "";
        }
    }
    if (const auto detail = columns.find("detail_json"); detail != columns.end()) {
        if (detail->is_string()) {
            // A detail given as its JSON text is scrubbed as the map it holds.
            try {
                *detail = recorded_detail(call, support::parse_json(detail->get_ref<const std::string&>()));
            } catch (const std::exception&) {
                *detail = recorded_text(call, detail->get_ref<const std::string&>());
            }
        } else {
            *detail = recorded_detail(call, *detail);
        }
    }
    return write(&store::Store::add_action, columns);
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
