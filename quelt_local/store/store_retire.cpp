// Retirement of old history: old activity rows in bounded chunks, then the
// sessions idle for longer than the limit with everything kept per session.

#include <string>
#include <string_view>

#include "quelt_local/store/store.h"
#include "quelt_local/store/store_internal.h"

namespace quelt_local::store {

namespace {

constexpr double SECONDS_PER_DAY = 86400;

// Tables whose old rows go by their own time, oldest ids first.
constexpr std::string_view TIMED_TABLES[] = {"actions", "workflow", "pending_asks"};

struct SessionTable {
    std::string_view table;
    std::string_view column;
};

// What goes with an idle session, in this order (the session row last).
constexpr SessionTable SESSION_TABLES[] = {
    {"prompts", "session_key"},
    {"agents", "root_key"},
    {"secret_fps", "session_key"},
    {"sessions", "session_key"},
};

}  // namespace

std::int64_t Store::retire(std::optional<std::int64_t> days, std::optional<double> at) {
    if (!days || *days <= 0) return 0;
    double cutoff = at.value_or(now()) - static_cast<double>(*days) * SECONDS_PER_DAY;
    std::int64_t total = 0;

    for (std::string_view table : TIMED_TABLES) {
        const std::string name(table);
        const std::string sql = "DELETE FROM " + name + " WHERE id IN (SELECT id FROM " + name +
                                " WHERE ts < ? ORDER BY id LIMIT ?)";
        while (true) {
            std::int64_t removed = 0;
            atomic([&] { removed = db.execute(sql, {cutoff, RETIRE_CHUNK}); });
            total += removed;
            if (removed < RETIRE_CHUNK) break;
        }
    }

    // Every idle key is read before anything of them is deleted.
    std::vector<std::string> idle;
    for (const auto& row : db.query("SELECT session_key FROM sessions WHERE updated < ?", {cutoff}))
        idle.push_back(row["session_key"].as_text());
    for (const auto& slice : internal::slices(idle)) {
        Values keys = internal::bound(slice);
        std::string marks = internal::placeholders(slice.size());
        atomic([&] {
            for (const auto& [table, column] : SESSION_TABLES)
                total += db.execute("DELETE FROM " + std::string(table) + " WHERE " + std::string(column) + " IN (" +
                                        marks + ")",
                                    keys);
        });
    }

    if (total > 0) {
        try {
            db.query("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const sqlite::Error&) {
            // Readers still on the log keep it; the next run folds it in.
        }
    }
    return total;
}

}  // namespace quelt_local::store
