// The steps of `quelt uninstall` that reach past the agents' hook entries:
// the server's deletion of this computer's uploads, forgetting the
// credential, and removing everything with --all.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "quelt_local/base/paths.h"
#include "quelt_local/cli/uninstall_cli.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/service/update.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"

namespace quelt_local::cli {

namespace {

namespace fs = std::filesystem;
using support::Json;

// The entries whose presence marks a folder as the program's data folder.
constexpr std::string_view QUELT_FILES[] = {"local.yaml", "local.db", "state.json", "device.json", "rules.json"};
// The most entries that could not be deleted listed after --all.
constexpr std::size_t LISTED_FAILURES = 10;

// `path` absolute with every symbolic link resolved as far as it exists; none
// when that fails.
std::optional<fs::path> resolved_path(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return std::nullopt;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) return std::nullopt;
    return resolved;
}

// Whether `folder` is a proper ancestor of `path` (both resolved).
bool encloses(const fs::path& folder, const fs::path& path) {
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (outer->empty()) continue;  // the empty element after a trailing separator
        if (inner == path.end() || *inner != *outer) return false;
    }
    for (; inner != path.end(); ++inner) {
        if (!inner->empty()) return true;
    }
    return false;
}

std::string system_message(int number) { return std::system_category().message(number); }

// One open folder of the deletion: its descriptor's stream, its path for
// messages and its names, read before any of them is deleted.
struct OpenFolder {
    DIR* stream = nullptr;
    fs::path path;
    std::vector<std::string> names;
    std::size_t next = 0;
};

// Opens the folder `name` inside `parent` (AT_FDCWD: a path) without
// following a link, and reads its names; none, with the error, when it can't.
std::optional<OpenFolder> open_folder(int parent, const std::string& name, const fs::path& path, int& error) {
    const int descriptor = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return std::nullopt;
    }
    DIR* stream = ::fdopendir(descriptor);
    if (stream == nullptr) {
        error = errno;
        ::close(descriptor);
        return std::nullopt;
    }
    OpenFolder folder{stream, path, {}, 0};
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") folder.names.push_back(entry_name);
    }
    return folder;
}

}  // namespace

std::vector<std::string> delete_folder(const fs::path& folder) {
    std::vector<std::string> failures;
    auto fail = [&](const fs::path& path, int number) { failures.push_back(path.string() + ": " + system_message(number)); };
    struct stat status{};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT) fail(folder, errno);
        return failures;
    }
    if (!S_ISDIR(status.st_mode)) {
        if (::unlink(folder.c_str()) != 0) fail(folder, errno);
        return failures;
    }
    int error = 0;
    std::optional<OpenFolder> top = open_folder(AT_FDCWD, folder.string(), folder, error);
    if (!top) {
        fail(folder, error);
        return failures;
    }
    // Depth first without recursion; a folder is removed once its names are done.
    std::vector<OpenFolder> open{std::move(*top)};
    while (!open.empty()) {
        OpenFolder& current = open.back();
        if (current.next == current.names.size()) {
            const fs::path done = current.path;
            ::closedir(current.stream);
            open.pop_back();
            const int parent = open.empty() ? AT_FDCWD : ::dirfd(open.back().stream);
            const std::string name = open.empty() ? done.string() : done.filename().string();
            if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) fail(done, errno);
            continue;
        }
        const std::string name = current.names[current.next++];
        const fs::path path = current.path / name;
        const int here = ::dirfd(current.stream);
        if (::fstatat(here, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail(path, errno);
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            // Files and links alike: a link goes, never what it points at.
            if (::unlinkat(here, name.c_str(), 0) != 0 && errno != ENOENT) fail(path, errno);
            continue;
        }
        std::optional<OpenFolder> inner = open_folder(here, name, path, error);
        if (!inner) {
            // Replaced by a file or a link meanwhile: removed as such. Unreadable:
            // removed when empty, its error reported once.
            const bool replaced = error == ENOTDIR || error == ELOOP;
            if (::unlinkat(here, name.c_str(), replaced ? 0 : AT_REMOVEDIR) != 0 && errno != ENOENT)
                fail(path, replaced ? errno : error);
            continue;
        }
        open.push_back(std::move(*inner));
    }
    return failures;
}

std::string path_advice() {
    if (paths::sys_platform() == "win32")
        return "remove it from your user PATH (Environment Variables in Windows Settings)";
    return "remove it from your PATH if you added it there";
}

void remember_account(const Json& record, const account::Out& out) {
    try {
        user_rules::remember_account(support::string_member(record, "tenant_id"));
    } catch (const std::exception& error) {
        out("  Could not mark this computer's rules as this account's (" + std::string(error.what()) + ").");
    }
}

bool forget_on_server(bool left, const account::Out& out) {
    std::optional<Json> record = device::load();
    if (!record) {
        out("  Not connected to a Quelt account: there is nothing of this laptop's on a server.");
        return false;
    }
    const std::optional<std::string> secret = device::get_secret(*record);
    if (!secret || secret->empty()) {
        out("  This laptop's key to your Quelt account is missing: delete its logs from the dashboard (Laptops, "
            "Remove).");
        return false;
    }
    try {
        uplink::Uplink(*record, *secret).call("/v1/device/forget", Json::object(), "forget");
    } catch (const std::exception& error) {
        out("  Could not reach Quelt (" + std::string(error.what()) + "), so this laptop's logs are still on Quelt's "
            "server. " +
            (left ? "Run `quelt uninstall --logs server` again when you are online: this laptop keeps its key for that."
                  : "Delete them from the dashboard instead (Laptops, Remove from this laptop), or run `quelt "
                    "uninstall --logs server` again when you are online."));
        return false;
    }
    {
        device::IdentityLock lock;
        // A sign-in made while the request was out keeps its new credential.
        if (device::owner_key(device::load()) == device::owner_key(*record)) {
            remember_account(*record, out);
            device::delete_secret(*record);
            device::remove();
        }
    }
    out("  Quelt's server is deleting this laptop's logs, and this laptop is disconnected from your account.");
    return true;
}

bool quelt_data_folder(const fs::path& folder) {
    const std::optional<fs::path> resolved = resolved_path(folder);
    const std::optional<fs::path> home = resolved_path(paths::home());
    if (!resolved || !home || *resolved == resolved->root_path()) return false;
    if (*resolved == *home || encloses(*resolved, *home)) return false;
    std::error_code error;
    if (!fs::is_directory(*resolved, error)) return false;
    for (std::string_view name : QUELT_FILES) {
        if (fs::exists(fs::symlink_status(*resolved / name, error))) return true;
    }
    return false;
}

std::optional<std::string> program_outside_home() {
    const std::optional<std::string> program = update::install_dir();
    if (!program) return std::nullopt;
    const std::optional<fs::path> data = resolved_path(paths::quelt_home());
    const fs::path folder(*program);
    if (data && (folder == *data || encloses(*data, folder))) return std::nullopt;
    return program;
}

void leave_account(const account::Out& out) {
    if (std::optional<Json> record = device::load()) {
        const std::optional<std::string> secret = device::get_secret(*record);
        if (secret && !secret->empty()) {
            try {
                uplink::Uplink(*record, *secret).call("/v1/device/logout", Json::object(), "logout");
            } catch (const std::exception& error) {
                out("  Could not tell Quelt this laptop left (" + std::string(error.what()) +
                    "); remove it on the dashboard (Laptops).");
            }
        }
        device::IdentityLock lock;
        remember_account(*record, out);
        device::delete_secret(*record);
        // A sign-in that replaced the device file meanwhile would otherwise leave its secret behind.
        if (std::optional<Json> now = device::load(); now && device::owner_key(*now) != device::owner_key(*record))
            device::delete_secret(*now);
        device::remove();
    }
}

void remove_everything(const std::optional<std::string>& program, const account::Out& out) {
    leave_account(out);
    const fs::path home = paths::quelt_home();
    const std::optional<fs::path> data = resolved_path(home);
    const fs::path link = paths::home() / ".local" / "bin" / "quelt";
    try {
        if (fs::is_symlink(link)) {
            const std::optional<fs::path> target = resolved_path(link);
            if (data && target && encloses(*data, *target)) {
                fs::remove(link);
                out("  Removed " + link.string() + ".");
            }
        }
    } catch (const fs::filesystem_error& error) {
        out("  Could not remove " + link.string() + ": " + error.code().message());
    }

    // The folder the checks approved is deleted; a data folder path that is a
    // link to it goes as a link.
    std::vector<std::string> failures = delete_folder(data.value_or(home));
    std::error_code error;
    if (data && *data != home && fs::is_symlink(home, error)) {
        if (!fs::remove(home, error) && error) failures.push_back(home.string() + ": " + error.message());
    }
    if (program) farewell::stand_down(farewell::UNINSTALL);
    if (failures.empty()) {
        out("  Deleted " + home.string() + ".");
    } else {
        out("  Could not delete everything in " + home.string() + ":");
        for (std::size_t index = 0; index < failures.size() && index < LISTED_FAILURES; ++index)
            out("    " + failures[index]);
    }
    if (update::install_method() == "brew") {
        out("Installed with Homebrew: run `brew uninstall quelt` to remove the program.");
    } else if (program) {
        out("The quelt program is in " + *program + "; delete that folder to remove it, and " + path_advice() + ".");
    }
    out("Quelt is removed from this laptop. If you added Quelt to your PATH in a shell profile, remove that line too.");
}

}  // namespace quelt_local::cli
