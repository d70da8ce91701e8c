#include "quelt_local/cli/decision_kinds.h"

#include <array>

#include "quelt_local/cli/log_cli.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"

namespace quelt_local::cli {

namespace {

// Who judged a row, to the kind of decision and its label. The first entry
// that matches holds: an entry ending in ":" matches every judge it begins.
struct DeciderEntry {
    std::string_view judged_by;
    Decider decider;
    std::string_view label;
};
constexpr std::array<DeciderEntry, 16> DECIDERS{{
    {"user-rule:", Decider::user_rule, ""},
    {"protected", Decider::protected_path, "a protected path"},
    {"rule:L1", Decider::tamper_protection, "tamper protection"},
    {"rule:L6", Decider::decoys, "decoy check"},
    {"rule:secret_egress", Decider::secret_egress, "a secret leaving this computer"},
    {"rule:", Decider::guard, "built-in guard"},
    {"secret_egress", Decider::egress_check, "secret-egress check"},
    {"rules:untrusted", Decider::injection_taint, "stricter after a prompt injection"},
    {"unresolved", Decider::unreadable, "a command Quelt could not read"},
    {"oversize", Decider::oversize, "too large to check"},
    {"sandbox", Decider::sandbox_off, "turns off the agent's sandbox"},
    {"rules_file", Decider::rules_file, "your rules file can't be read"},
    {"test-tamper", Decider::test_tamper, "weakens tests"},
    {"subagents", Decider::spawn_limit, "your subagent limit"},
    {"failsafe", Decider::fail_safe, "Quelt's fail-safe"},
    {"cloud", Decider::account_alert, "an alert from your Quelt account"},
}};

bool matches(std::string_view entry, std::string_view judged_by) {
    return entry.ends_with(':') ? judged_by.starts_with(entry) : judged_by == entry;
}

}  // namespace

Decider decider_of(const sqlite::Row& row) {
    const std::string judged_by = column_text(row, "judged_by");
    for (const DeciderEntry& entry : DECIDERS)
        if (matches(entry.judged_by, judged_by)) return entry.decider;
    return Decider::scope_judge;
}

std::string_view decider_label(Decider decider) {
    for (const DeciderEntry& entry : DECIDERS)
        if (entry.decider == decider) return entry.label;
    return {};
}

std::string deciding_rule_name(const sqlite::Row& row, const support::Json& detail) {
    const std::string judged_by = column_text(row, "judged_by");
    const std::string id = judged_by.substr(judged_by.find(':') + 1);
    const support::Json* hits = detail.is_object() ? support::find_member(detail, "user_rules") : nullptr;
    if (hits != nullptr && hits->is_array())
        for (const support::Json& hit : *hits) {
            if (!hit.is_object() || today::text_of(support::member_or_null(hit, "id")) != id) continue;
            const std::string name = today::text_of(support::member_or_null(hit, "name"));
            if (!name.empty()) return name;
        }
    return id;
}

}  // namespace quelt_local::cli
