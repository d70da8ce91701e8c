#pragma once
// Taking the program off this computer, wholly or in part: the local files
// that hold this computer's activity (its logs) and its account data, their
// deletion with a line for each file that could not be deleted, and act(),
// the removal the server orders when it revokes this device. The stand-down
// marker act() writes first lives with the installer (install/farewell.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quelt_local/uplink/uplink.h"

namespace quelt_local::farewell {

// Takes one line of text; none writes each line to standard output.
using Out = std::function<void(const std::string& line)>;

// What act() did.
struct Removal {
    std::int64_t hooks = 0;  // agents whose hook file the removal changed
    std::int64_t logs = 0;   // local log files deleted
    bool agent = false;      // the background agent's service definition was found and removed
    bool operator==(const Removal&) const = default;
};

// The local log files, in order, whether or not they exist: local.db, its
// -wal and -shm files, agent.log and agent.log.1. Worked out afresh on each call.
std::vector<std::filesystem::path> log_files();
// The account files, in order: rules.json, its .lock and .tmp files, pack.json.
std::vector<std::filesystem::path> account_files();

// Deletes each file in turn; a missing one is skipped silently, any other
// failure (a folder at the path, refused permission) is one line
// "  could not delete <path>: <the system's error text>". Returns the paths
// deleted, in the order given; never fails for a file-system error.
std::vector<std::filesystem::path> delete_files(const std::vector<std::filesystem::path>& files, const Out& out);
std::vector<std::filesystem::path> delete_local_logs(const Out& out = {});
std::vector<std::filesystem::path> delete_account_files(const Out& out = {});

// Carries out the server's removal order when `order.remove` is set (else
// nothing at all): stands the program down ("farewell"), removes its hook
// entries from every agent, deletes the local logs when `order.delete_logs`,
// deletes the device secret, device.json and the account files under the
// identity lock, writes the summary line and removes the background agent's
// service last (which may end the calling agent). A failing hook or service
// removal is reported through `out` and the other steps go on; a failure to
// take the identity lock or delete the device file passes to the caller.
Removal act(const uplink::Farewell& order, const Out& out = {});

}  // namespace quelt_local::farewell
