// Taking the account's copy of the rules from the rule pack, and the small
// account helpers that the sync call shares.
#include <utility>

#include "contracts/user_rules_validation.h"
#include "quelt_local/rules_sync/rules_sync.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "support/json_box.h"

namespace quelt_local::rules_sync {

using support::Json;
using support::member_or_null;

namespace {

// A JSON integer (never a boolean).
bool is_whole_number(const Json* value) { return value != nullptr && value->is_number_integer(); }

// Whether the merged list says what the local list says: the same rules in
// the same order with the same revisions (a missing revision is null here).
bool same_rules(const std::vector<Json>& merged, const std::vector<Json>& local) {
    if (merged.size() != local.size()) return false;
    for (std::size_t index = 0; index < merged.size(); ++index) {
        if (!user_rules::same_core(merged[index], local[index])) return false;
        if (!support::same_json(member_or_null(merged[index], "rev"), member_or_null(local[index], "rev"))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> tenant_of(const uplink::Uplink& up) {
    const Json* tenant = support::find_member(up.dev(), "tenant_id");
    if (tenant == nullptr || !support::is_truthy(*tenant)) return std::nullopt;
    return support::python_str(*tenant);
}

bool left_account(const std::optional<std::string>& tenant) {
    if (!tenant || tenant->empty()) return false;
    std::optional<Json> record = device::load();
    std::string now;
    if (record) {
        const Json* id = support::find_member(*record, "tenant_id");
        if (id != nullptr && support::is_truthy(*id)) now = support::python_str(*id);
    }
    return now != *tenant;
}

Json& stamped(Json& m, const std::optional<std::string>& tenant) {
    if (!tenant || tenant->empty()) return m;
    const Json* account = support::find_member(m, "account");
    if (account == nullptr || !support::is_truthy(*account)) m["account"] = *tenant;
    return m;
}

std::vector<Json> replay(const std::vector<Json>& rules, const std::vector<Json>& operations) {
    user_rules::ById index;
    for (const Json& rule : rules) index.put(member_or_null(rule, "id"), rule);
    for (const Json& operation : operations) {
        const std::string kind = support::string_member(operation, "op");
        const Json* rule = support::find_member(operation, "rule");
        if (kind == "put" && rule != nullptr && rule->is_object()) {
            Json copy = *rule;
            const Json* base = support::find_member(operation, "base_rev");
            copy["rev"] = base != nullptr ? *base : Json(0);
            index.put(member_or_null(*rule, "id"), std::move(copy));
        } else if (kind == "delete") {
            index.erase(member_or_null(operation, "id"));
        }
    }
    return index.values();
}

bool take_pack(const Json& user, const std::optional<std::string>& tenant, std::optional<double> wait_seconds) {
    const Json* copy = support::find_member(user, "rules");
    if (!user.is_object() || copy == nullptr || !copy->is_array()) return false;

    // The account's rules, validated before the lock is taken. One this program
    // cannot read is kept as it is when it has a text id, else dropped.
    std::vector<Json> account_rules;
    std::vector<Json> unreadable;
    for (const Json& rule : *copy) {
        try {
            account_rules.push_back(contracts::user_rules::validate_rule(rule));
        } catch (const support::ValueError&) {
            const Json* id = support::find_member(rule, "id");
            if (rule.is_object() && id != nullptr && id->is_string()) {
                account_rules.push_back(rule);
                unreadable.push_back(rule);
            }
        }
    }
    const Json* revision_member = support::find_member(user, "rev");
    const Json account_revision = is_whole_number(revision_member) ? *revision_member : Json(0);

    user_rules::RulesLock lock(wait_seconds);
    if (left_account(tenant)) return false;
    Json bookkeeping = user_rules::meta();
    const Json* stored_revision = support::find_member(bookkeeping, "server_rev");
    if (is_whole_number(stored_revision) && *stored_revision > account_revision) return false;

    // A rules file that cannot be read stays as it is until it is repaired.
    user_rules::StoredRules local = user_rules::read();
    if (local.error) return false;
    const std::vector<Json> operations = user_rules::pending_of(bookkeeping);

    std::vector<Json> merged = replay(account_rules, operations);
    user_rules::ById replayed;
    for (std::size_t position = 0; position < merged.size(); ++position) {
        replayed.put(member_or_null(merged[position], "id"), Json(position));
    }

    // A refused local version stays in force here: beside the account's rules
    // when the account lacks it, in place of the account's version at the same
    // revision; a newer account version wins and ends the refusal.
    Json refusals = user_rules::refused(local.rules);
    for (const Json& rule : local.rules) {
        const Json id = member_or_null(rule, "id");
        if (!id.is_string() || !refusals.contains(id.get<std::string>())) continue;
        const Json* position = replayed.find(id);
        if (position == nullptr) {
            merged.push_back(rule);
        } else if (Json& entry = merged[position->get<std::size_t>()];
                   support::same_json(user_rules::revision_or_zero(entry, "rev"),
                                      user_rules::revision_or_zero(rule, "rev"))) {
            entry = rule;
        } else {
            refusals.erase(id.get<std::string>());
        }
    }
    bookkeeping["refused"] = refusals;

    const Json stored_now = user_rules::meta();
    const Json* stored_refusals = support::find_member(stored_now, "refused");
    const bool unchanged = same_rules(merged, local.rules) &&
                           support::same_json(member_or_null(bookkeeping, "server_rev"), account_revision) &&
                           support::same_json(refusals, stored_refusals != nullptr ? *stored_refusals : Json::object());
    if (unchanged) return false;

    bookkeeping["server_rev"] = account_revision;
    stamped(bookkeeping, tenant);
    std::vector<Json> carry = local.rules;
    carry.insert(carry.end(), unreadable.begin(), unreadable.end());
    user_rules::save(merged, bookkeeping, carry);
    return true;
}

}  // namespace quelt_local::rules_sync
