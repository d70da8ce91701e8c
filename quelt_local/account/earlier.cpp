// Earlier activity: the census of the upload queue by owner, adoption of
// rows by the signed-in account, the upload_earlier choice after sign-in and
// the status block.
#include "quelt_local/account/earlier.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "quelt_local/account/account_internal.h"
#include "quelt_local/base/calendar_words.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/numbers.h"

namespace quelt_local::account::earlier {

namespace {

// Sorts the rows of the upload queue by owner key and moves those recorded while signed out to the
// signed-in account. The part of a key before the first "/" names the account; a key without one
// is compared whole. survey() and queue_split() apply the same order of tests: own account, then
// owners with acknowledged uploads, then the rest. adopt() and adopt_legacy() move rows through
// take_owners(), which also keeps the meta counters that status_lines() later reports and clears.
// after_login() settles the user's choice first and then acts on it.
std::string account_part(std::string_view owner) { return std::string(owner.substr(0, owner.find('/'))); }

// A counter in the meta table; 0 when absent or empty.
std::int64_t counter(store::Store& store, std::string_view key) {
    std::optional<std::string> text = store.meta(std::string(key));
    support::Json value = text ? support::Json(*text) : support::Json();
    // The stored text goes in as a JSON string, so "12" reads as 12, while a text that is no
    // integer throws ValueError.
    return detail::stored_integer(&value, key);
}

// Runs `block` in an immediate write transaction: COMMIT when it returns,
// ROLLBACK when it throws (the failure passes on).
template <typename Block>
auto in_transaction(store::Store& store, Block&& block) {
    // This stands outside the try block, so a transaction that failed to start is not rolled back.
    store.begin();
    try {
        auto result = block();
        // A COMMIT that fails is caught below and rolled back too. The block has to return a
        // value, since its result is held until the commit is done.
        store.db.execute("COMMIT");
        return result;
    } catch (...) {
        try {
            store.db.execute("ROLLBACK");
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
}

// Moves an earlier version's untracked adoption total to ADOPTED_LEGACY.
void split_legacy(store::Store& store) {
    std::int64_t adopted = counter(store, ADOPTED);
    // A positive total with no row in the adopted table cannot have come from take_owners()'
    // tracking, so it counts as legacy. With a total of 40, a legacy count of 10 and no tracked
    // rows, the legacy count becomes 50 and the total is removed.
    if (adopted <= 0 || store.db.query_one("SELECT 1 FROM adopted LIMIT 1")) return;
    store.set_meta(std::string(ADOPTED_LEGACY), std::to_string(counter(store, ADOPTED_LEGACY) + adopted));
    store.set_meta(std::string(ADOPTED), std::nullopt);
}

// Tracks and moves the rows of `owners` to `current` inside one transaction.
std::int64_t take_owners(store::Store& store, const std::string& current, const std::vector<std::string>& owners) {
    return in_transaction(store, [&] {
        // This has to precede track_adopted(): once the table holds rows, split_legacy() would
        // leave an old untracked total mixed with the new one.
        split_legacy(store);
        // Tracking is given the old owner keys, so it must run while the rows still carry them.
        store.track_adopted(owners);
        std::int64_t moved = store.move_owners(current, owners);
        // Adoptions add up until their outcome is reported: 30 still on record and 12 moved now
        // make 42.
        store.set_meta(std::string(ADOPTED), std::to_string(counter(store, ADOPTED) + moved));
        return moved;
    });
}

// Builds the report lines and also writes: a finished adoption has its counter cleared as its last
// line is made. The caller supplies the transaction that holds these steps together.
std::vector<std::string> adopted_lines(store::Store& store) {
    std::vector<std::string> lines;
    split_legacy(store);
    std::int64_t legacy = counter(store, ADOPTED_LEGACY);
    if (legacy > 0) {
        // Legacy rows have no tracking entries, so what is left of them is measured as the current
        // owner's queued rows that are not in the adopted table.
        std::optional<sqlite::Row> row = store.db.query_one(
            "SELECT COUNT(*) FROM outbox WHERE owner=? AND id NOT IN (SELECT id FROM adopted)",
            {sqlite::Value(device::current_owner())});
        std::int64_t left = row ? row->at(0).as_integer() : 0;
        if (left == 0) {
            lines.push_back(support::with_commas(legacy) +
                            " event(s) recorded while signed out (adopted by an earlier version) were processed and "
                            "are no longer queued; their upload outcome is unknown.");
            store.set_meta(std::string(ADOPTED_LEGACY), std::nullopt);
        } else {
            lines.push_back("Uploading " + support::with_commas(legacy) +
                            " event(s) recorded while signed out, adopted by an earlier version (" +
                            support::with_commas(left) + " still queued).");
        }
    }
    std::int64_t adopted = counter(store, ADOPTED);
    if (adopted > 0) {
        store::AdoptedOutcome outcome = store.adopted_outcome();
        if (outcome.queued == 0) {
            // For 45 accepted, 3 refused and 2 dropped the line starts with "Uploaded 45" and
            // names the 3 and the 2 with their reasons.
            std::string line = "Uploaded " + support::with_commas(outcome.accepted) + " event(s) recorded while signed out";
            if (outcome.refused > 0)
                line += "; " + support::with_commas(outcome.refused) + " refused by Quelt: " + outcome.reason.value_or("");
            if (outcome.dropped > 0)
                line += "; " + support::with_commas(outcome.dropped) + " not uploaded (" +
                        outcome.dropped_reason.value_or("") + ")";
            lines.push_back(line + ".");
            // Tracking and counter go together. A counter that outlived its tracking rows would be
            // taken for a legacy total by split_legacy() at the next call.
            store.forget_adopted();
            store.set_meta(std::string(ADOPTED), std::nullopt);
        } else {
            // The headline keeps the full adopted total while rows remain, with the number still
            // queued in brackets: "Uploading 50 ... (12 still queued".
            std::string line = "Uploading " + support::with_commas(adopted) + " event(s) recorded while signed out (" +
                               support::with_commas(outcome.queued) + " still queued";
            if (outcome.refused > 0) line += ", " + support::with_commas(outcome.refused) + " refused by Quelt so far";
            if (outcome.dropped > 0) line += ", " + support::with_commas(outcome.dropped) + " not uploaded";
            lines.push_back(line + ").");
        }
    }
    return lines;
}

}  // namespace

bool same_account_keys(std::string_view owner, std::string_view current) {
    // Without this test two empty keys would compare as equal, and rows without an owner would
    // pass for the account's own.
    if (owner.empty() || current.empty()) return false;
    return account_part(owner) == account_part(current);
}

Census survey(store::Store& store, const std::optional<std::string>& given) {
    // An empty key means signed out. adopt() passes the key it read under the lock, so that the
    // census and the move use the same one.
    const std::string current = given ? *given : device::current_owner();
    Census census;
    for (const store::OwnerRows& group : store.owners()) {
        if (group.owner == current || same_account_keys(group.owner, current)) continue;
        // An owner with acknowledged uploads had an account of its own, so its rows are only
        // counted as kept and do not reach adopt().
        if (store.ever_acked(group.owner)) {
            census.kept.count += group.count;
            census.kept.owners.push_back(group.owner);
            std::optional<std::string> mark = store.meta(std::string(store::ACKED) + group.owner);
            // A missing mark compares unequal to "legacy" and gives false.
            census.kept.detail.push_back({group.owner, group.count, group.oldest, group.newest, mark == "legacy"});
            continue;
        }
        // With nobody signed in there is no account to adopt these rows, so they are not counted
        // as eligible.
        if (current.empty()) continue;
        Census::Eligible& eligible = census.eligible;
        eligible.count += group.count;
        eligible.owners.push_back(group.owner);
        // The first eligible group sets the range, and later groups only widen it.
        eligible.first = eligible.first ? std::min(*eligible.first, group.oldest) : group.oldest;
        eligible.last = eligible.last ? std::max(*eligible.last, group.newest) : group.newest;
    }
    return census;
}

QueueSplit queue_split(store::Store& store, const std::optional<std::string>& given) {
    const std::string current = given ? *given : device::current_owner();
    QueueSplit split;
    std::optional<bool> automatic;
    for (const store::OwnerRows& group : store.owners()) {
        // While signed out the key is empty; without the first test, rows with an empty owner
        // would match it and show as waiting.
        if (!current.empty() && (group.owner == current || same_account_keys(group.owner, current))) {
            split.waiting += group.count;
        } else if (store.ever_acked(group.owner)) {
            split.held += group.count;
        } else {
            // The configuration is loaded only once a group without acknowledged uploads turns up,
            // and then at most once per call. Under "auto" such rows count as waiting because
            // maybe_adopt() moves them to the account.
            if (!automatic) automatic = !current.empty() && setting() == "auto";
            (*automatic ? split.waiting : split.local) += group.count;
        }
    }
    return split;
}

std::int64_t waiting(store::Store& store) { return queue_split(store).waiting; }

// Parts with a zero count are left out, so a plain queue reads "1,204 waiting". A caller that
// already has a split can pass it and spare a second pass over the queue.
std::string queue_line(store::Store& store, const std::optional<QueueSplit>& given) {
    const QueueSplit split = given ? *given : queue_split(store);
    std::string line = support::with_commas(split.waiting) + " waiting";
    constexpr std::string_view JOIN = " \u00b7 ";
    if (split.held > 0)
        line += std::string(JOIN) + support::with_commas(split.held) + " held for a previous account (not uploaded; `" +
                std::string(DISCARD) + "` deletes them)";
    if (split.local > 0)
        line += std::string(JOIN) + support::with_commas(split.local) + " kept on this laptop only (" +
                (device::current_owner().empty()
                     ? std::string("not signed in)")
                     : std::string("recorded while signed out; `quelt upload --earlier` sends them)"));
    return line;
}

std::string setting() {
    try {
        // An unreadable configuration gives the same empty text as a choice not yet made, so
        // decide() goes on to ask.
        return config::load().upload_earlier;
    } catch (const config::ConfigError&) {
        return {};
    }
}

void set_setting(const std::string& value) {
    // The value is checked before the configuration is touched, so a bad one changes nothing.
    if (value != "auto" && value != "off") throw support::ValueError("upload_earlier is auto or off");
    config::update(
        [&](config::Config& settings) {
            settings.upload_earlier = value;
            return true;
        },
        {"upload_earlier"});
}

std::int64_t adopt(store::Store& store) {
    // The lock is held to the end, so the identity cannot be changed by another holder between
    // reading the owner key and moving the rows to it. The eligible owners are surveyed afresh
    // under it.
    device::IdentityLock lock;
    const std::string current = device::current_owner();
    if (current.empty()) return 0;
    std::vector<std::string> owners = survey(store, current).eligible.owners;
    if (owners.empty()) return 0;
    return take_owners(store, current, owners);
}

std::int64_t adopt_legacy(store::Store& store, const std::string& owner) {
    device::IdentityLock lock;
    const std::string current = device::current_owner();
    if (current.empty() || owner.empty() || owner == current) return 0;
    // Only an owner whose mark is exactly "legacy" may be taken over by name; another owner gives
    // 0 and keeps its rows.
    if (store.meta(std::string(store::ACKED) + owner) != "legacy") return 0;
    return take_owners(store, current, {owner});
}

std::int64_t same_account(store::Store& store) {
    device::IdentityLock lock;
    const std::string current = device::current_owner();
    if (current.empty()) return 0;
    // The trailing slash makes the prefix exact: "t-1/" does not match "t-10/x". These rows were
    // the account's already, so the adoption counters stay as they are.
    return store.adopt(current, account_part(current) + "/");
}

std::int64_t maybe_adopt(store::Store& store) {
    // This is a quick way out without the lock. same_account() and adopt() each take the lock
    // themselves and read the owner again, so a logout in between leads to 0 and not to a wrong
    // owner.
    if (device::current_owner().empty()) return 0;
    std::int64_t moved = same_account(store);
    if (setting() == "auto") moved += adopt(store);
    return moved;
}

// The first source that has an answer wins: the flag, the saved choice, the question, then "off".
// A flag other than "auto" or "off" is treated like none.
std::string decide(const Out& out, const Ask& ask, bool tty, const std::optional<std::string>& flag) {
    const std::string saved = setting();
    try {
        if (flag == "auto" || flag == "off") {
            if (*flag != saved) set_setting(*flag);
            return *flag;
        }
        if (!saved.empty()) return saved;
        if (tty && ask) {
            std::optional<bool> answer = ask(std::string(ASK), true);
            // No answer is not the same as "no": nothing is saved, so the next login can ask
            // again.
            if (!answer) {
                out("     No answer: activity recorded while signed out stays on this laptop for now.");
                return "off";
            }
            const std::string value = *answer ? "auto" : "off";
            set_setting(value);
            out("     Saved: upload_earlier = " + value + " (change it with `quelt settings upload_earlier auto|off`).");
            return value;
        }
    } catch (const config::ConfigError& error) {
        // The login itself has finished; an unsaved choice must not fail it.
        out("     Could not save upload_earlier (" + std::string(error.what()) +
            "); activity recorded while signed out stays on this laptop.");
        // This holds even when the user chose "auto": if the choice could not be saved,
        // after_login() adopts nothing this time.
        return "off";
    }
    // Reached without a saved choice when there is no terminal or no way to ask; nothing is saved
    // here either.
    out("     Activity recorded while signed out stays on this laptop. To upload it automatically once signed in: "
        "`quelt settings upload_earlier auto`.");
    return "off";
}

std::int64_t after_login(const Out& out, const Ask& ask, bool tty, const std::optional<std::string>& flag) {
    const std::string value = decide(out, ask, tty, flag);
    // The choice is settled before this test, so it is saved even on a computer with no local log.
    // Opening the Store comes after it.
    if (!paths::local_log_exists()) return 0;
    store::Store store;
    std::int64_t adopted = value == "auto" ? adopt(store) : 0;
    // Counted after the adoption, so rows just moved are no longer reported as kept on this
    // laptop.
    Census census = survey(store);
    if (adopted > 0)
        out("     Uploading " + support::with_commas(adopted) +
            " earlier event(s) recorded while signed out (the background agent sends them within a minute).");
    else if (census.eligible.count > 0)
        out("     " + support::with_commas(census.eligible.count) +
            " earlier event(s) kept on this laptop only. Run `quelt upload --earlier` to send them.");
    if (census.kept.count > 0)
        out("     " + support::with_commas(census.kept.count) +
            " event(s) from a previous account stay on this laptop (never sent to this account).");
    return adopted;
}

std::string day(double timestamp) {
    // floor() rounds times before 1970 down as well: -0.5 becomes -1, where the cast alone would
    // give 0.
    std::time_t seconds = static_cast<std::time_t>(std::floor(timestamp));
    std::tm parts{};
    if (!::localtime_r(&seconds, &parts)) return {};
    char rest[16];
    // Day, hour and minute have two digits each, as in " 07 09:05": nine characters, which fit the
    // buffer with the closing null.
    std::snprintf(rest, sizeof rest, " %02d %02d:%02d", parts.tm_mday, parts.tm_hour, parts.tm_min);
    return std::string(calendar_words::MONTHS[parts.tm_mon % 12]) + rest;
}

std::vector<std::string> status_lines(store::Store& store) {
    std::vector<std::string> lines;
    std::string value = setting();
    if (value.empty()) value = "off (not asked yet)";
    Census census = survey(store);
    // Reporting changes the store here, so the closing line of a finished adoption appears in one
    // call and is gone from the next. If building the lines throws, the rollback keeps the
    // counters for a later call.
    std::vector<std::string> adopted = in_transaction(store, [&] { return adopted_lines(store); });
    lines.insert(lines.end(), adopted.begin(), adopted.end());
    if (census.eligible.count > 0)
        lines.push_back(support::with_commas(census.eligible.count) +
                        " earlier event(s) kept on this laptop only. Run `quelt upload --earlier` to send them.");
    if (census.kept.count > 0) {
        lines.push_back(support::with_commas(census.kept.count) +
                        " event(s) from a previous account stay on this laptop (not uploaded):");
        for (const KeptOwner& kept : census.kept.detail) {
            std::string line = "  " + kept.owner + ": " + support::with_commas(kept.count) + " event(s), " +
                               day(kept.first) + " - " + day(kept.last);
            // The command is offered only for the mark that adopt_legacy() demands; for other kept
            // owners it would move nothing.
            if (kept.legacy)
                line += "; recorded before this version tracked uploads. If it is not a real account of yours, send "
                        "them here with `quelt upload --earlier --from " +
                        kept.owner + "`";
            lines.push_back(line);
        }
        lines.push_back("  To delete them from this laptop: `" + std::string(DISCARD) + "`.");
    }
    lines.push_back("Upload earlier activity: " + value);
    return lines;
}

}  // namespace quelt_local::account::earlier
