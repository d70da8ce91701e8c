/*
 * Records local rule changes as operations waiting for the account, and ties the stored rules to
 * one account. A change is made under the rules lock: rules and bookkeeping are read, queue()
 * compares the old and new live rules by id and merges the differences into the waiting
 * operations, and rules and bookkeeping are saved together. The functions that write hold the lock
 * from the read to the save, so another holder cannot change the file in between. The plain
 * readers take no lock here.
 */
#include "quelt_local/user_rules/pending.h"

#include <set>
#include <utility>

#include "quelt_local/user_rules/rules_file.h"
#include "support/json.h"
#include "support/json_box.h"

namespace quelt_local::user_rules {

using support::Json;

namespace {

// Ids are compared by their JSON text, so the number 1 and the string "1" are different keys.
std::string id_key(const Json& id) { return support::dump_json_compact(id); }

// The id of a live rule; support::ValueError when it has none.
const Json& live_id(const Json& rule) {
    const Json* id = support::find_member(rule, "id");
    if (id == nullptr) throw support::ValueError("a rule without an id cannot be queued");
    return *id;
}

// The live rules of a list by id.
ById live_rules(const std::vector<Json>& rules) {
    ById index;
    for (const Json& rule : rules) {
        // Entries that are not objects or not live are skipped, but a live rule without an id
        // throws. For a repeated id the last rule wins.
        if (rule.is_object() && is_live(rule)) index.put(live_id(rule), rule);
    }
    return index;
}

// An operation carries the revision separately, as "base_rev", so the rule inside it goes without
// one.
Json without_rev(const Json& rule) {
    Json copy = rule;
    if (copy.is_object()) copy.erase("rev");
    return copy;
}

// The stored rules and bookkeeping, read once; UnreadableRules when the file
// exists but cannot be read.
struct Stored {
    std::vector<Json> rules;
    Json bookkeeping;
};
Stored stored_or_throw() {
    StoredRules stored = read();
    // Throwing before anything is written keeps an unreadable file from being replaced by an empty
    // rule list.
    if (stored.error) throw UnreadableRules(*stored.error);
    return {std::move(stored.rules), meta()};
}

// save_change() for a caller that holds the lock.
void save_change_held(const Stored& stored, const std::vector<Json>& changed, const std::vector<Json>& carry) {
    // Starting from a copy keeps the other bookkeeping entries, such as "account"; only "pending"
    // is replaced.
    Json bookkeeping = stored.bookkeeping;
    bookkeeping["pending"] = Json(queue(stored.rules, changed, pending_of(stored.bookkeeping)));
    std::vector<Json> carried = stored.rules;
    carried.insert(carried.end(), carry.begin(), carry.end());
    save(changed, bookkeeping, carried);
}

}  // namespace

// ---- Rules and operations by id ----------------------------------------------------

bool ById::contains(const Json& id) const { return positions_.contains(id_key(id)); }

// The pointer leads into values_ and may dangle after the next put(), which can grow the vector.
const Json* ById::find(const Json& id) const {
    auto found = positions_.find(id_key(id));
    return found == positions_.end() ? nullptr : &*values_[found->second];
}

// A known id keeps its place: putting A, B and then A again leaves the order A, B with the new A.
void ById::put(const Json& id, Json value) {
    auto [found, added] = positions_.try_emplace(id_key(id), values_.size());
    if (added) {
        values_.emplace_back(std::move(value));
    } else {
        values_[found->second] = std::move(value);
    }
}

void ById::erase(const Json& id) {
    auto found = positions_.find(id_key(id));
    if (found == positions_.end()) return;
    // The slot is emptied, not removed, because the positions of the later entries would otherwise
    // shift. An id put again after this goes to the end.
    values_[found->second].reset();
    positions_.erase(found);
}

std::vector<Json> ById::values() const {
    std::vector<Json> out;
    for (const std::optional<Json>& value : values_) {
        if (value) out.push_back(*value);
    }
    return out;
}

// ---- Reading the bookkeeping --------------------------------------------------------

Json operation_id(const Json& operation) {
    // A put holds its id inside "rule" and a delete holds it at the top level, so both are tried.
    // Operations with no id at all share the null key.
    const Json* rule = support::find_member(operation, "rule");
    if (rule != nullptr && support::is_truthy(*rule)) {
        const Json* id = support::find_member(*rule, "id");
        if (id != nullptr && support::is_truthy(*id)) return *id;
    }
    const Json* id = support::find_member(operation, "id");
    return id != nullptr ? *id : Json(nullptr);
}

// A missing, null or otherwise falsy revision reads as 0, which queue() takes to mean that the
// account never had the rule.
Json revision_or_zero(const Json& object, std::string_view key) {
    const Json* value = support::find_member(object, key);
    return value != nullptr && support::is_truthy(*value) ? *value : Json(0);
}

Json meta() {
    RulesDocument document = read_document();
    Json out = Json::object();
    // An unreadable document also gives an empty object, so callers that go on to save check the
    // error of read() first.
    if (!document.value || !document.value->is_object()) return out;
    for (const auto& [key, value] : document.value->items()) {
        if (key != "rules" && key != "format") out[key] = value;
    }
    return out;
}

std::vector<Json> pending_of(const Json& bookkeeping) {
    std::vector<Json> out;
    const Json* queued = support::find_member(bookkeeping, "pending");
    if (queued == nullptr || !queued->is_array()) return out;
    for (const Json& operation : *queued) {
        if (operation.is_object()) out.push_back(operation);
    }
    return out;
}

std::vector<Json> pending() { return pending_of(meta()); }

// ---- Queueing ------------------------------------------------------------------------

std::vector<Json> queue(const std::vector<Json>& old, const std::vector<Json>& changed,
                        const std::vector<Json>& waiting) {
    ById queued;
    // Waiting operations come first and are keyed by rule id, so a later change replaces the one
    // queued for the same rule.
    for (const Json& operation : waiting) queued.put(operation_id(operation), operation);
    const ById before = live_rules(old);
    const ById after = live_rules(changed);

    // The base revision of a change: the one of the operation already queued
    // for the rule, else the revision that the rule had.
    auto base_of = [&](const Json& id, const Json& previous) {
        // If a rule at revision 4 is edited twice before sending, the second edit finds the queued
        // operation and keeps base 4.
        const Json* operation = queued.find(id);
        return operation != nullptr ? revision_or_zero(*operation, "base_rev") : revision_or_zero(previous, "rev");
    };

    for (const Json& rule : after.values()) {
        const Json& id = live_id(rule);
        const Json* previous = before.find(id);
        // An unchanged rule keeps whatever operation is already waiting for it.
        if (previous != nullptr && same_core(*previous, rule)) continue;
        Json base = base_of(id, previous != nullptr ? *previous : Json(nullptr));
        queued.put(id, Json{{"op", "put"}, {"rule", without_rev(rule)}, {"base_rev", std::move(base)}});
    }
    for (const Json& rule : before.values()) {
        const Json& id = live_id(rule);
        // A rule that is still listed but no longer live is missing from `after` too, so it is
        // queued as deleted.
        if (after.contains(id)) continue;
        Json base = base_of(id, rule);
        // A rule created and removed before sending has base 0, and its put is dropped; one that
        // had revision 3 gets a delete with base 3.
        if (!support::is_truthy(base)) {
            queued.erase(id);  // the account never had it
        } else {
            queued.put(id, Json{{"op", "delete"}, {"id", id}, {"base_rev", std::move(base)}});
        }
    }
    return queued.values();
}

void save_change(const std::vector<Json>& changed, const std::vector<Json>& carry) {
    RulesLock lock;
    save_change_held(stored_or_throw(), changed, carry);
}

void update(const std::function<std::vector<Json>(const std::vector<Json>&)>& change) {
    RulesLock lock;
    Stored stored = stored_or_throw();
    // The callback runs with the lock held, on the rules just read; if it throws, nothing is
    // saved.
    std::vector<Json> changed = change(stored.rules);
    save_change_held(stored, changed, {});
}

Json refused(const std::optional<std::vector<Json>>& rules) {
    Json out = Json::object();
    const Json bookkeeping = meta();
    const Json* stored = support::find_member(bookkeeping, "refused");
    if (stored == nullptr || !stored->is_object()) return out;
    std::set<std::string> ids;
    // The conditional yields a vector of its own, which lives as long as the loop, so iterating
    // over the result of read() is sound.
    for (const Json& rule : rules ? *rules : read().rules) {
        if (!rule.is_object() || !is_live(rule)) continue;
        const Json* id = support::find_member(rule, "id");
        if (id != nullptr && id->is_string()) ids.insert(id->get<std::string>());
    }
    for (const auto& [id, reason] : stored->items()) {
        // Reasons for rules that are gone or no longer live are left out.
        if (ids.contains(id)) out[id] = support::python_str(reason);
    }
    return out;
}

// ---- The account ---------------------------------------------------------------------

std::size_t bind_account(const std::string& tenant, const std::optional<std::string>& previous,
                         std::vector<Json>* lost) {
    RulesLock lock;
    StoredRules stored = read();
    // Unreadable rules are left as they are, and none are counted as removed.
    if (stored.error) return 0;
    Json bookkeeping = meta();
    if (stored.rules.empty() && bookkeeping.empty()) {
        save({}, Json{{"account", tenant}}, std::vector<Json>{});
        return 0;
    }

    const Json* account = support::find_member(bookkeeping, "account");
    const bool has_account = account != nullptr && !account->is_null();
    if (has_account && *account == Json(tenant)) return 0;
    // No account is recorded, but the previous one is this tenant: the rules stay and only the
    // name is added.
    if (!has_account && previous == tenant) {
        bookkeeping["account"] = tenant;
        save(stored.rules, bookkeeping, stored.rules);
        return 0;
    }

    // The rules are not this account's. Rules never tied to any account go to
    // it; another account's rules leave, and those it never had are lost.
    const bool never_tied = !has_account && !previous;
    std::vector<Json> kept;
    for (const Json& rule : stored.rules) {
        // Only live rules without a revision count as unsynced; the others leave in either case.
        const bool unsynced = is_live(rule) && !support::is_truthy(revision_or_zero(rule, "rev"));
        if (!unsynced) continue;
        if (never_tied) {
            kept.push_back(rule);
        } else if (lost != nullptr) {
            lost->push_back(rule);
        }
    }
    // Comparing with an empty old list turns each kept rule into a put with base 0. The former
    // queue and other bookkeeping are dropped.
    Json queued(queue({}, kept, {}));
    save(kept, Json{{"account", tenant}, {"pending", std::move(queued)}}, stored.rules);
    // Of five rules, two of them unsynced, three leave if the rules were never tied; otherwise all
    // five leave and the two are added to `lost`.
    return stored.rules.size() - kept.size();
}

void remember_account(const std::string& tenant) {
    RulesLock lock;
    StoredRules stored = read();
    Json bookkeeping = meta();
    if (tenant.empty() || stored.error || (stored.rules.empty() && bookkeeping.empty())) return;
    const Json* account = support::find_member(bookkeeping, "account");
    // An account already recorded is never replaced here; bind_account() handles a switch.
    if (account != nullptr && support::is_truthy(*account)) return;
    bookkeeping["account"] = tenant;
    save(stored.rules, bookkeeping, stored.rules);
}

}  // namespace quelt_local::user_rules
