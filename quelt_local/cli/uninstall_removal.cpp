// The steps of `quelt uninstall` that reach past the agents' hook entries:
// the server's deletion of this computer's uploads, forgetting the
// credential, and removing everything with --all.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include "quelt_local/base/net.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/runtime.h"
#include "quelt_local/cli/uninstall_cli.h"
#include "quelt_local/doctor/preflight.h"
#include "quelt_local/farewell/removal.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "quelt_local/service/service.h"
#include "quelt_local/service/update.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

namespace fs = std::filesystem;
using support::Json;

// The entries whose presence marks a folder as the program's data folder.
constexpr std::string_view QUELT_FILES[] = {"local.yaml", "local.db", "state.json", "device.json", "rules.json"};
// The most entries that could not be deleted, or were left, listed after --all.
constexpr std::size_t LISTED_FAILURES = 10;
// The local log's rollback journal (the log runs in write-ahead mode; an
// interrupted change of mode can leave one).
constexpr std::string_view LOCAL_LOG_JOURNAL = "local.db-journal";
// Beginnings of the names of the program's entries made per use: the session
// start scan's markers, the doctor's scratch data folders, an update's work folder.
constexpr std::string_view OWN_PREFIXES[] = {hook::SEEN_CONFIG_PREFIX, checks::PREFLIGHT_PREFIX, ".quelt-update-"};
// The program's files in its install folder: the program, its version, its bundle list.
constexpr std::string_view BUNDLE_FILES[] = {"quelt", "VERSION", ".quelt-bundle"};
// The most bytes of a bundle list read.
constexpr std::size_t MAX_BUNDLE_LIST = 65536;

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


// What --all found in the data folder: the entries it could not delete, and
// those that are not the program's, which it left (paths from the data folder).
struct Cleared {
    std::vector<std::string> failures;
    std::vector<std::string> left;
};

// The files and folders of the data folder that the program makes, by name.
std::set<std::string> own_names() {
    std::set<std::string> names;
    for (const fs::path& path :
         {paths::config_path(), paths::db_path(), paths::state_path(), paths::device_path(), paths::key_path(),
          paths::backups_dir(), paths::agent_lock_path(), paths::agent_pid_path(), fs::path(paths::removed_file()),
          service::task_path(), service::script_path()})
        names.insert(path.filename().string());
    for (const std::vector<fs::path>& list : {farewell::log_files(), farewell::account_files()})
        for (const fs::path& path : list) names.insert(path.filename().string());
    for (std::string_view name :
         {paths::EGRESS_KEY_NAME, paths::IDENTITY_LOCK_NAME, paths::CONFIG_LOCK_NAME, paths::TOAST_RATE_NAME,
          paths::HOOK_WRAPPER_LOG_NAME, paths::CONFIG_ERROR_NOTIFIED_NAME, hook::LOG_ERROR_MARKER,
          device::CREDENTIALS_FOLDER, LOCAL_LOG_JOURNAL})
        names.emplace(name);
    return names;
}

// The program's entries of its install folder: its program, its version file,
// its bundle list and the names that list holds.
std::set<std::string> bundle_names(const fs::path& install) {
    std::set<std::string> names(std::begin(BUNDLE_FILES), std::end(BUNDLE_FILES));
    if (std::optional<support::BoundedRead> list =
            support::read_regular_file((install / BUNDLE_FILES[2]).string(), MAX_BUNDLE_LIST)) {
        for (const std::string& line : support::split(list->bytes, "\n"))
            if (!line.empty() && line.find('/') == std::string::npos && line != "." && line != "..") names.insert(line);
    }
    return names;
}

// The install folder of the running program when it lies in the data folder
// (or is it) and holds an install of the program (its program and version file).
std::optional<fs::path> install_inside(const fs::path& data) {
    const std::optional<std::string> folder = update::install_dir();
    if (!folder || program_outside_home()) return std::nullopt;
    const fs::path install(*folder);
    std::error_code error;
    if (install != data && install.parent_path() != data) return std::nullopt;
    if (!fs::is_regular_file(install / BUNDLE_FILES[0], error) ||
        !fs::is_regular_file(install / BUNDLE_FILES[1], error)) {
        return std::nullopt;
    }
    return install;
}

// Whether `name` is a leftover temporary file of one of `own`: the name, a
// dot, anything, and a temporary ending.
bool own_temporary(const std::string& name, const std::set<std::string>& own) {
    if (!name.ends_with(".tmp") && !name.ends_with(".quelt-tmp")) return false;
    for (std::size_t dot = name.find('.', 1); dot != std::string::npos; dot = name.find('.', dot + 1))
        if (own.contains(name.substr(0, dot))) return true;
    return false;
}

// Deletes the entries of `folder` that `own` accepts (a folder with
// everything in it), except the install folder `install`, which is cleared
// the same way by its bundle list; then `folder` itself when nothing else is
// in it. Entries left are named from `shown` (the path shown for `folder`).
void clear_folder(const fs::path& folder, const std::function<bool(const std::string&)>& own,
                  const std::optional<fs::path>& install, const std::string& shown, Cleared& cleared) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        if (error != std::errc::no_such_file_or_directory) {
            cleared.failures.push_back(folder.string() + ": " + error.message());
        }
        return;
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::size_t left_before = cleared.left.size();
    const std::size_t failed_before = cleared.failures.size();
    for (const std::string& name : names) {
        const fs::path path = folder / name;
        if (install && path == *install && *install != folder) {
            const std::set<std::string> bundle = bundle_names(*install);
            clear_folder(path, [&](const std::string& inner) { return bundle.contains(inner); }, std::nullopt,
                         shown + name + "/", cleared);
        } else if (own(name)) {
            for (std::string& failure : delete_folder(path)) cleared.failures.push_back(std::move(failure));
        } else {
            cleared.left.push_back(shown + name);
        }
    }
    if (cleared.left.size() != left_before || cleared.failures.size() != failed_before) return;
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        cleared.failures.push_back(folder.string() + ": " + system_message(errno));
    }
}

// Clears the data folder of the program's own entries (its install folder's
// too, when the program lies inside), and removes it when nothing is left.
void clear_data_folder(const fs::path& data, Cleared& cleared) {
    const std::set<std::string> own = own_names();
    const std::optional<fs::path> install = install_inside(data);
    const std::set<std::string> bundle = install && *install == data ? bundle_names(data) : std::set<std::string>{};
    const std::string install_name = install && *install != data ? install->filename().string() : std::string();
    const auto owned = [&](const std::string& name) {
        if (own.contains(name) || bundle.contains(name) || own_temporary(name, own)) return true;
        for (std::string_view prefix : OWN_PREFIXES)
            if (name.starts_with(prefix)) return true;
        // What an update of an install folder inside leaves beside it.
        if (install_name.empty()) return false;
        return name == install_name + ".lock" || name.starts_with(install_name + ".new.") ||
               name.starts_with(install_name + ".old.");
    };
    clear_folder(data, owned, install, "", cleared);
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
    } catch (const net::LocalFailure& error) {
        out("  " + std::string(error.what()) + " This laptop's logs are still on Quelt's server. " +
            (left ? "Run `quelt uninstall --logs server` again then: this laptop keeps its key for that."
                  : "Delete them from the dashboard instead (Laptops, Remove from this laptop), or run `quelt "
                    "uninstall --logs server` again then."));
        return false;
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
    const std::optional<std::string> folder_text = update::install_dir();
    const std::optional<std::string> binary = runtime::running_binary();
    if (!folder_text || !binary) return std::nullopt;
    const std::optional<fs::path> data = resolved_path(paths::quelt_home());
    const fs::path folder(*folder_text);
    if (data && (folder == *data || encloses(*data, folder))) return std::nullopt;
    return (folder / fs::path(*binary).filename()).string();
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

    // Only the program's own entries go; the folder goes once nothing else is in it.
    const fs::path folder = data.value_or(home);
    Cleared cleared;
    clear_data_folder(folder, cleared);
    std::error_code error;
    const bool gone = !fs::exists(fs::symlink_status(folder, error)) && !error;
    if (gone && data && *data != home && fs::is_symlink(home, error)) {
        if (!fs::remove(home, error) && error) cleared.failures.push_back(home.string() + ": " + error.message());
    }
    // A program that stays behind answers allow at once wherever a hook of its still calls it.
    if (program && std::any_of(std::begin(install::AGENTS), std::end(install::AGENTS),
                               [](std::string_view agent) { return install::installed(agent); })) {
        farewell::stand_down(farewell::UNINSTALL);
    }
    if (!cleared.failures.empty()) {
        out("  Could not delete everything in " + home.string() + ":");
        for (std::size_t index = 0; index < cleared.failures.size() && index < LISTED_FAILURES; ++index)
            out("    " + cleared.failures[index]);
    } else if (!cleared.left.empty()) {
        out("  Deleted Quelt's files in " + home.string() + "; what isn't Quelt's stays there:");
        for (std::size_t index = 0; index < cleared.left.size() && index < LISTED_FAILURES; ++index)
            out("    " + cleared.left[index]);
        if (cleared.left.size() > LISTED_FAILURES)
            out("    and " + std::to_string(cleared.left.size() - LISTED_FAILURES) + " more");
    } else {
        out("  Deleted " + home.string() + ".");
    }
    if (update::install_method() == "brew") {
        out("Installed with Homebrew: run `brew uninstall quelt` to remove the program.");
    } else if (program) {
        out(program_line(*program));
    }
    out("Quelt is removed from this laptop. If you added Quelt to your PATH in a shell profile, remove that line too.");
}

std::string program_line(const std::string& program) {
    return "The quelt program is " + program + "; delete that file to remove it, and " + path_advice() + ".";
}

}  // namespace quelt_local::cli
