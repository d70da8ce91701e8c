// The local removal and the removal order of a revoked device.
#include "quelt_local/farewell/removal.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "quelt_local/base/paths.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "quelt_local/service/service.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"

namespace quelt_local::farewell {

namespace fs = std::filesystem;

namespace {

Out or_standard_output(const Out& out) {
    return out ? out : Out([](const std::string& line) { terminal::print_line(line); });
}

fs::path with_suffix(const fs::path& path, const char* suffix) {
    // Appends to the path text without a separator, so local.db and "-wal" give local.db-wal and
    // the existing extension stays.
    fs::path joined = path;
    joined += suffix;
    return joined;
}

// Removes one file (never a folder); 0, or the error number.
int unlink_file(const fs::path& path) {
#ifdef _WIN32
    return ::_wunlink(path.c_str()) == 0 ? 0 : errno;
#else
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
#endif
}

}  // namespace

std::vector<fs::path> log_files() {
    const fs::path db = paths::db_path();
    const fs::path agent_log = paths::agent_log_path();
    return {db, with_suffix(db, "-wal"), with_suffix(db, "-shm"), agent_log, with_suffix(agent_log, ".1")};
}

std::vector<fs::path> account_files() {
    const fs::path rules = paths::rules_file();
    return {rules, with_suffix(rules, ".lock"), with_suffix(rules, ".tmp"), paths::pack_path()};
}

// Calls `out` without testing it, so the caller must pass a callable one: an empty std::function
// would throw std::bad_function_call at the first failure.
std::vector<fs::path> delete_files(const std::vector<fs::path>& files, const Out& out) {
    std::vector<fs::path> deleted;
    for (const fs::path& path : files) {
        const int error = unlink_file(path);
        if (error == ENOENT) continue;
        if (error != 0) {
            out("  could not delete " + path.string() + ": " + std::system_category().message(error));
            continue;
        }
        deleted.push_back(path);
    }
    return deleted;
}

std::vector<fs::path> delete_local_logs(const Out& out) { return delete_files(log_files(), or_standard_output(out)); }

std::vector<fs::path> delete_account_files(const Out& out) {
    return delete_files(account_files(), or_standard_output(out));
}

Removal act(const uplink::Farewell& order, const Out& given_out) {
    Removal result;
    if (!order.remove) return result;
    const Out out = or_standard_output(given_out);
    // From here on every hook call is answered with allow, whatever follows.
    stand_down(FAREWELL);
    try {
        // Counts only changes that carry no error and whose JSON differs from before, so an agent
        // that held nothing to remove adds 0 to the tally.
        for (const install::Change& change : install::uninstall())
            if (!change.error && !support::same_json(change.after, change.before)) ++result.hooks;
    } catch (const std::exception& error) {
        out("farewell: removing hooks: " + std::string(error.what()));
        // Drops any count reached before the exception, so the summary reports 0 agents.
        result.hooks = 0;
    }
    if (order.delete_logs) result.logs = static_cast<std::int64_t>(delete_local_logs(out).size());
    {
        // Held to the end of this block, so the device record and the account files go under one
        // lock. An exception in here is not caught and skips the summary and the service removal
        // as well.
        device::IdentityLock lock;
        if (std::optional<support::Json> record = device::load()) {
            // Needs the loaded record, so it runs before the record is removed; if it throws, the
            // record is still there for another attempt.
            device::delete_secret(*record);
            device::remove();
        }
        // Stands outside the test for a record, so these files go even when no device record is
        // left.
        delete_account_files(out);
    }
    // Written ahead of the service removal, since that step may end this process before a later
    // line gets out.
    out("farewell: Quelt was removed from this laptop on the dashboard: " + std::to_string(result.hooks) +
        " agent(s) unhooked, its rules deleted" +
        (order.delete_logs ? ", " + std::to_string(result.logs) + " log file(s) deleted" : std::string(", logs kept")));
    try {
        result.agent = service::uninstall().has_value();
    } catch (const std::exception& error) {
        out("farewell: removing the background agent: " + std::string(error.what()));
        result.agent = false;
    }
    return result;
}

}  // namespace quelt_local::farewell
