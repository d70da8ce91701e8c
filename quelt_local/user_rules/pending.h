#pragma once
// What the rules file keeps beside the rules: the queue of local changes the
// account has not taken yet ("pending": put and delete operations, each with
// the account revision of the rule it started from, at most one per rule id),
// the rules the account refused ("refused": rule id to reason), and the
// account the rules belong to ("account": a tenant id).
//
// Every change of the rule list goes through update() or save_change(), which
// turn the difference between the stored list and the new one into queued
// operations; the sync (quelt_local/rules_sync) sends and settles them.
// Tombstones (rules whose "deleted" is true-like) count as absent throughout.
//
// A put: {"op": "put", "rule": <the rule without "rev">, "base_rev": <rev>};
// a delete: {"op": "delete", "id": <rule id>, "base_rev": <rev>}. Base
// revision 0 means the account never had the rule.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace quelt_local::user_rules {

// The rules file exists but cannot be read; nothing was written over it. The
// message is read()'s error text.
class UnreadableRules : public std::runtime_error {
public:
    explicit UnreadableRules(const std::string& message) : std::runtime_error(message) {}
};

// The rule id of an operation: the "id" of its "rule" when that is present
// and not empty, else its own "id" (null when it has none).
support::Json operation_id(const support::Json& operation);

// The member `key` of `object` when it is true-like, else the integer 0 (a
// revision that is absent, null or 0 counts as none).
support::Json revision_or_zero(const support::Json& object, std::string_view key);

// Rules or operations kept under their rule id, in the order in which each id
// first came in; ids compare as JSON values.
class ById {
public:
    bool contains(const support::Json& id) const;
    const support::Json* find(const support::Json& id) const;
    // Replaces the value of a known id in its place, or adds the id at the end.
    void put(const support::Json& id, support::Json value);
    void erase(const support::Json& id);
    // The values in order.
    std::vector<support::Json> values() const;

private:
    std::vector<std::optional<support::Json>> values_;
    std::map<std::string, std::size_t> positions_;
};

// Every top-level entry of the rules file except "rules" and "format", as
// stored; an empty object for a missing, unreadable or malformed file. No
// lock; never fails.
support::Json meta();

// The queued operations: the objects of meta()'s "pending" when it is a list,
// else none. No lock; never fails.
std::vector<support::Json> pending();
// The same, of a bookkeeping object that meta() gave.
std::vector<support::Json> pending_of(const support::Json& bookkeeping);

// The queue after the rule list changed from `old` to `changed`, given the
// operations `waiting`: a put for each live rule that is new or changed in its
// core (keeping the base revision of an operation already queued for it), a
// delete for each live rule that left (or nothing, when the account never had
// it). Operations of other ids pass through. Touches no file. Throws
// support::ValueError for a live rule without an id.
std::vector<support::Json> queue(const std::vector<support::Json>& old, const std::vector<support::Json>& changed,
                                 const std::vector<support::Json>& waiting);

// Saves `changed` as the whole rule list and queues its difference from the
// stored rules, under the rules lock (taken here). `carry`: further rules that
// may stay unchanged though validation refuses them (the stored rules always
// may). Throws UnreadableRules when the file exists but cannot be read, the
// validation error of save(), or the errors of the lock and the file system;
// nothing is written then.
void save_change(const std::vector<support::Json>& changed, const std::vector<support::Json>& carry = {});

// The one read-modify-save of the rule list: takes the rules lock, reads the
// stored rules, gives them to `change` and saves and queues what it returns as
// save_change() does, then releases the lock. Throws what save_change() throws
// and what `change` throws; nothing is written then.
void update(const std::function<std::vector<support::Json>(const std::vector<support::Json>&)>& change);

// The refusals (rule id to reason, as text, in stored order) that concern the
// live rules of `rules`, or of the file's rules when absent. Never fails.
support::Json refused(const std::optional<std::vector<support::Json>>& rules = std::nullopt);

// Ties the rules file to the account `tenant` at sign-in. `previous` is the
// tenant the computer was signed in to before, if any. Rules that were never
// tied to an account go to the new account through the queue; the rules of
// another account leave the file, and those the previous account never had
// are appended to `lost` (when given). Returns how many rule entries left the
// file. A file that cannot be read is left alone (0). Takes the rules lock.
std::size_t bind_account(const std::string& tenant, const std::optional<std::string>& previous = std::nullopt,
                         std::vector<support::Json>* lost = nullptr);

// Records `tenant` as the file's account when it is not empty and the file
// holds something, can be read and names no account yet. Takes the rules lock.
void remember_account(const std::string& tenant);

}  // namespace quelt_local::user_rules
