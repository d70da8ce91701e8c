// The rules sync call: the queued operations go to the account in one signed
// call, and its answers settle the queue, the revisions, the refusals and the
// conflicts.
#include <algorithm>
#include <system_error>
#include <utility>

#include "quelt_local/base/net.h"
#include "quelt_local/rules_sync/rules_sync.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json_box.h"

namespace quelt_local::rules_sync {

using support::Json;

namespace {

// The member `key` of an object when it is there, else `fallback`.
Json member_or(const Json& object, std::string_view key, Json fallback) {
    // The fallback stands in for an absent key alone; a key that is there with null gives null.
    const Json* value = support::find_member(object, key);
    return value != nullptr ? *value : fallback;
}

// The text recorded for a refused put.
std::string refusal_text(const Json& reason) {
    // A null or empty reason would leave the refusal without words, so "refused" takes its place.
    if (reason.is_null() || (reason.is_string() && reason.get_ref<const std::string&>().empty())) return "refused";
    return support::python_str(reason);
}

// A copy of `rule` with its "rev" set.
Json with_revision(const Json& rule, Json revision) {
    // Works on a copy because `rule` is usually still held by the index, whose entry is then
    // replaced by the result.
    Json copy = rule;
    copy["rev"] = std::move(revision);
    return copy;
}

// The larger of the reply's revision and the stored one (a missing, null or
// non-numeric stored value counting as 0).
Json raised_revision(const Json& reply_revision, const Json* stored) {
    // Keeps the stored revision from going back: with 12 stored and 9 in the reply it stays 12,
    // and with null stored it becomes 9.
    if (stored == nullptr || !stored->is_number()) return reply_revision;
    return *stored > reply_revision ? *stored : reply_revision;
}

// One pass: sends `operations`, settles the answers and writes the file.
// Returns the operations to send again, or none when the computer left the
// account during the call (nothing of the pass is written then).
std::optional<std::vector<Json>> run_pass(uplink::Uplink& up, const Decide& decide,
                                          const std::optional<std::string>& tenant,
                                          const std::vector<Json>& operations, Json& refusals, SyncResult& result) {
    Json body = Json::object();
    // The masking is applied to a copy, so the queue keeps the operations as the user made them.
    body["ops"] = up.redact_tree(Json(operations));
    // Nothing has been written yet, so when the call throws, the operations are still in the
    // file's queue for a later push.
    const Json reply = up.call(SYNC_PATH, body, SYNC_KIND);
    const Json* results_member = support::find_member(reply, "results");
    // A reply without a list of results is taken as no answers at all, which leaves every
    // operation queued.
    const Json results = results_member != nullptr && results_member->is_array() ? *results_member : Json::array();

    const std::vector<Json> local = user_rules::read().rules;
    user_rules::ById index;
    for (const Json& rule : local) index.put(member_or(rule, "id", nullptr), rule);
    std::vector<Json> again;

    // Answers belong to operations by position. With 5 operations and 3 answers the first three
    // are settled and the last two go back to the queue; surplus answers are ignored.
    const std::size_t answered = std::min(operations.size(), results.size());
    for (std::size_t position = 0; position < answered; ++position) {
        const Json& operation = operations[position];
        const Json& answer = results[position];
        const Json id = user_rules::operation_id(operation);
        const bool put = support::string_member(operation, "op") == "put";
        // An answer that is not an object gets an empty status and so ends in the refusal branch
        // with "no answer".
        const std::string status = answer.is_object() ? support::string_member(answer, "status") : "";

        if (status == "applied") {
            ++result.applied;
            // An accepted operation clears the refusal recorded for the rule earlier, which would
            // otherwise still be shown against it.
            if (id.is_string()) refusals.erase(id.get<std::string>());
            if (const Json* rule = index.find(id); rule != nullptr && put) {
                index.put(id, with_revision(*rule, member_or(answer, "rev", 0)));
            }
        } else if (status == "conflict") {
            // Null means that the account holds no such rule. Null also stands for our side when
            // the operation is a deletion.
            const Json* current_member = support::find_member(answer, "current");
            const Json current = current_member != nullptr && current_member->is_object() ? *current_member : Json();
            const Json ours = put ? member_or(operation, "rule", nullptr) : Json();
            // Both sides already agree, for instance when the rule was deleted here and is gone
            // there too. That counts as applied and `decide` is not asked; a kept rule just takes
            // over the account's revision.
            if (support::same_json(user_rules::core(current), user_rules::core(ours))) {
                ++result.applied;
                if (const Json* rule = index.find(id); rule != nullptr && !current.is_null()) {
                    index.put(id, with_revision(*rule, member_or(current, "rev", 0)));
                }
                continue;
            }
            ++result.conflicts;
            // Without a `decide` callback the account's version wins, as it does for any answer
            // other than "mine".
            std::string choice = "theirs";
            if (decide) {
                // A deletion has no rule to show, so `decide` gets a small object with the id and
                // a deleted mark instead.
                const Json deletion = Json{{"id", id}, {"deleted", true}};
                choice = decide(put ? ours : deletion, current.is_null() ? nullptr : &current);
            }
            if (choice == "mine") {
                Json resend = operation;
                // The operation is sent again on top of the revision the account reported: one
                // based on 4 that met revision 7 goes out with base_rev 7.
                resend["base_rev"] = member_or(answer, "rev", 0);
                again.push_back(std::move(resend));
                result.kept_mine.push_back(id);
            } else {
                result.took_theirs.push_back(id);
                // Taking the account's side means removing the local rule when the account has
                // none, and replacing it otherwise.
                if (current.is_null()) {
                    index.erase(id);
                } else {
                    index.put(id, current);
                }
            }
        } else {
            Json reason = answer.is_object() ? member_or(answer, "reason", nullptr) : Json("no answer");
            // The reason is stored only for a put whose rule still exists here. The rule itself
            // stays in place, and the operation is not queued again.
            if (put && index.contains(id)) refusals[support::python_str(id)] = refusal_text(reason);
            result.invalid.push_back({id, std::move(reason)});
        }
    }

    // Tested after the call and the user's decisions but before the first write, because the
    // computer may have left the account in the meantime.
    if (left_account(tenant)) return std::nullopt;

    const std::vector<Json> rules = index.values();
    Json bookkeeping = user_rules::meta();
    // Replaces the whole queue: operations to resend come first, then the unanswered ones. If A is
    // applied, B conflicts and is kept, and C has no answer, the new queue is B, C.
    Json queued(again);
    for (std::size_t position = answered; position < operations.size(); ++position) {
        queued.push_back(operations[position]);
    }
    bookkeeping["pending"] = std::move(queued);
    Json kept = Json::object();
    for (const auto& [id, reason] : refusals.items()) {
        // Refusals of rules that are no longer here are dropped, so the record does not outlive
        // its rule.
        if (index.contains(Json(id))) kept[id] = reason;
    }
    bookkeeping["refused"] = std::move(kept);
    if (const Json* revision = support::find_member(reply, "rev");
        revision != nullptr && revision->is_number_integer()) {
        const Json* stored = support::find_member(bookkeeping, "server_rev");
        // While operations still have to be sent again the stored revision stays as it was; it
        // moves up in a pass that leaves none of them.
        if (!again.empty()) {
            bookkeeping["server_rev"] = stored != nullptr ? *stored : Json(nullptr);
        } else {
            bookkeeping["server_rev"] = raised_revision(*revision, stored);
        }
    }
    // Holds the rules as read before the pass, followed by the settled ones, so a rule this pass
    // removed or replaced is still in the list given to save().
    std::vector<Json> carry = local;
    carry.insert(carry.end(), rules.begin(), rules.end());
    user_rules::save(rules, stamped(bookkeeping, tenant), carry);
    return again;
}

std::string unreachable(const std::exception& error) {
    // The text of a LocalFailure already stands as a sentence of its own; others are put in
    // parentheses after the general statement.
    if (dynamic_cast<const net::LocalFailure*>(&error) != nullptr)
        return std::string(error.what()) + " Your change works here and will sync when it can.";
    return "Quelt could not be reached (" + std::string(error.what()) +
           "); your change works here and will sync when it can";
}

}  // namespace

SyncResult push(uplink::Uplink& up, const Decide& decide, std::optional<double> wait_seconds) {
    SyncResult result;
    const std::optional<std::string> tenant = tenant_of(up);
    // Held from here to the end, across the network calls, so the queue that is sent is the one
    // that run_pass() rewrites. The account is checked only after the lock is taken.
    user_rules::RulesLock lock(wait_seconds);
    if (left_account(tenant)) return result;
    // Read once and then passed by reference through the passes, so a refusal cleared or added in
    // one pass is known to the next.
    Json refusals = user_rules::refused();
    for (int pass = 0; pass < SYNC_PASSES; ++pass) {
        // Read afresh in each pass, because run_pass() has just saved the queue with the resends
        // and their new base_rev.
        const std::vector<Json> operations = user_rules::pending();
        if (operations.empty()) break;
        // An answer would be written over a file the user can still repair.
        if (std::optional<std::string> error = user_rules::read().error) throw user_rules::UnreadableRules(*error);
        std::optional<std::vector<Json>> again = run_pass(up, decide, tenant, operations, refusals, result);
        // A further pass is made only for operations to resend. Unanswered ones alone do not cause
        // it; they wait in the queue for a later push.
        if (!again || again->empty()) break;
    }
    return result;
}

// Turns the outcome of push() into a pair with one side set: the result, or a message for the
// user.
std::pair<std::optional<SyncResult>, std::optional<std::string>> push_now(const Decide& decide) {
    // An empty queue is a success even when signed out, so this comes before the device record is
    // loaded.
    if (user_rules::pending().empty()) return {SyncResult{}, std::nullopt};
    std::optional<Json> record = device::load();
    if (!record || support::is_truthy(member_or(*record, "revoked", false))) {
        return {std::nullopt, std::string(NOT_LOGGED_IN)};
    }
    std::optional<std::string> secret = device::get_secret(*record);
    if (!secret || secret->empty()) return {std::nullopt, std::string(SECRET_MISSING)};
    try {
        uplink::Uplink up(*record, *secret);
        // push() reads the queue again under its lock; the test at the top merely spares the work
        // when there is nothing to send.
        return {push(up, decide), std::nullopt};
    } catch (const uplink::Revoked&) {
        return {std::nullopt, std::string(DISCONNECTED)};
    } catch (const uplink::AuthFailing& error) {
        // Prefers the reason carried by the error and falls back to its general text when there is
        // none.
        return {std::nullopt, "Quelt refused this laptop's credentials (authentication failing: " +
                                  error.reason().value_or(error.what()) +
                                  "); your change works here and will sync once it is accepted"};
    } catch (const user_rules::UnreadableRules& error) {
        return {std::nullopt, error.what()};
    } catch (const uplink::UplinkError& error) {
        return {std::nullopt, unreachable(error)};
    } catch (const net::NetError& error) {
        return {std::nullopt, unreachable(error)};
    } catch (const std::system_error& error) {
        return {std::nullopt, unreachable(error)};
    }
}

}  // namespace quelt_local::rules_sync
