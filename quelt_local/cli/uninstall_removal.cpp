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
#include <map>
#include <set>
#include <system_error>

#include "quelt_local/base/interrupt.h"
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
#include "quelt_local/store/store.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

namespace fs = std::filesystem;
using support::Json;

// The beginning of a SQLite database file, and where its header keeps the
// layout version the program sets on its local log.
constexpr std::string_view SQLITE_MAGIC = std::string_view("SQLite format 3\0", 16);
constexpr std::size_t USER_VERSION_OFFSET = 60;
// The most entries that could not be deleted, or were left, listed after --all.
constexpr std::size_t LISTED_FAILURES = 10;
// The local log's rollback journal (the log runs in write-ahead mode; an
// interrupted change of mode can leave one).
constexpr std::string_view LOCAL_LOG_JOURNAL = "local.db-journal";
// The names of the program's entries made per use: a fixed beginning and a
// tail of a fixed length (the session start scan's markers, the doctor's
// scratch data folders, an update's work folder).
struct NameFamily {
    std::string_view prefix;
    std::size_t tail = 0;
    bool hexadecimal = false;  // the tail is lower-case hexadecimal; otherwise letters and digits
    bool folder = false;       // the entry is a folder (else a file)
};
constexpr NameFamily OWN_FAMILIES[] = {
    {hook::SEEN_CONFIG_PREFIX, 16, true, false},
    {checks::PREFLIGHT_PREFIX, 6, false, true},
    {".quelt-update-", 6, false, true},
};
// The length of a credential file's name (a SHA-256 in hexadecimal).
constexpr std::size_t CREDENTIAL_NAME_SIZE = 64;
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
          service::task_path(), service::script_path(), fs::path(user_rules::backup_file())})
        names.insert(path.filename().string());
    for (const std::vector<fs::path>& list : {farewell::log_files(), farewell::account_files()})
        for (const fs::path& path : list) names.insert(path.filename().string());
    for (std::string_view name :
         {paths::EGRESS_KEY_NAME, paths::IDENTITY_LOCK_NAME, paths::CONFIG_LOCK_NAME, paths::TOAST_RATE_NAME,
          paths::HOOK_WRAPPER_LOG_NAME, paths::CONFIG_ERROR_NOTIFIED_NAME, paths::RULES_ERROR_NOTIFIED_NAME,
          paths::DATA_FOLDER_MARKER_NAME, hook::LOG_ERROR_MARKER, LOCAL_LOG_JOURNAL})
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

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

// The family of `name` (at `path`) when it is one of the program's per-use entries.
const NameFamily* own_family(const std::string& name, const fs::path& path) {
    for (const NameFamily& family : OWN_FAMILIES) {
        if (!name.starts_with(family.prefix) || name.size() != family.prefix.size() + family.tail) continue;
        const std::string_view tail = std::string_view(name).substr(family.prefix.size());
        const bool shaped = std::all_of(tail.begin(), tail.end(), [&](char c) {
            return family.hexadecimal ? (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))
                                      : std::isalnum(static_cast<unsigned char>(c)) != 0;
        });
        if (shaped && is_folder(path) == family.folder) return &family;
    }
    return nullptr;
}

// A backup of an agent's file: <agent>-<file name>.<YYYYmmdd-HHMMSS>, with
// ".<n>" when that name was taken.
bool backup_name(const std::string& name) {
    const bool agent = std::any_of(std::begin(install::AGENTS), std::end(install::AGENTS), [&](std::string_view agent_name) {
        return name.starts_with(std::string(agent_name) + "-");
    });
    if (!agent) return false;
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    };
    std::string_view rest = name;
    if (const std::size_t dot = rest.rfind('.'); dot != std::string_view::npos && digits(rest.substr(dot + 1)))
        rest = rest.substr(0, dot);  // the ".<n>" of a taken name (a time stamp holds a dash)
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view stamp = rest.substr(dot + 1);
    return stamp.size() == 15 && stamp[8] == '-' && digits(stamp.substr(0, 8)) && digits(stamp.substr(9));
}

bool credential_name(const std::string& name) {
    return name.size() == CREDENTIAL_NAME_SIZE && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

Removal plan_removal(const fs::path& data) {
    Removal removal;
    const std::set<std::string> own = own_names();
    const std::optional<fs::path> install = install_inside(data);
    const std::set<std::string> bundle = install && *install == data ? bundle_names(data) : std::set<std::string>{};
    const std::string install_name = install && *install != data ? install->filename().string() : std::string();
    std::map<std::string, std::size_t> families;  // per-use entries, counted by their beginning

    std::error_code error;
    fs::directory_iterator entries(data, error);
    if (error) return removal;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());

    // A folder of the program's whose entries are the program's only by their
    // shape: those go one by one, the folder once it is empty.
    const auto clear_inside = [&](const fs::path& folder, const std::string& shown,
                                  const std::function<bool(const std::string&)>& ours) {
        std::size_t count = 0;
        std::vector<std::string> inner;
        std::error_code inner_error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, inner_error))
            inner.push_back(entry.path().filename().string());
        std::sort(inner.begin(), inner.end());
        for (const std::string& name : inner) {
            if (ours(name)) {
                removal.whole.push_back(folder / name);
                ++count;
            } else {
                removal.left.push_back(shown + "/" + name);
            }
        }
        removal.emptied.push_back(folder);
        removal.listed.push_back(shown + "/ (" + today::plural(static_cast<std::int64_t>(count), "file") + ")");
    };

    for (const std::string& name : names) {
        const fs::path path = data / name;
        if (install && path == *install && *install != data) {
            const std::set<std::string> inner = bundle_names(*install);
            clear_inside(path, name, [&](const std::string& entry) { return inner.contains(entry); });
        } else if (name == paths::backups_dir().filename() && is_folder(path)) {
            clear_inside(path, name, backup_name);
        } else if (name == device::CREDENTIALS_FOLDER && is_folder(path)) {
            clear_inside(path, name, credential_name);
        } else if (const NameFamily* family = own_family(name, path)) {
            removal.whole.push_back(path);
            ++families[std::string(family->prefix)];
        } else if (own.contains(name) || bundle.contains(name) || own_temporary(name, own) ||
                   (!install_name.empty() && (name == install_name + ".lock" || name.starts_with(install_name + ".new.") ||
                                              name.starts_with(install_name + ".old.")))) {
            removal.whole.push_back(path);
            removal.listed.push_back(name + (is_folder(path) ? "/" : ""));
        } else {
            removal.left.push_back(name);
        }
    }
    for (const auto& [prefix, count] : families)
        removal.listed.push_back(prefix + "* (" + today::plural(static_cast<std::int64_t>(count), "entry", "entries") + ")");
    return removal;
}

namespace {

// Deletes what the plan names, then each of the program's folders it emptied
// and the data folder itself when nothing is left in them.
void carry_out(const fs::path& data, const Removal& removal, Cleared& cleared) {
    for (const fs::path& path : removal.whole)
        for (std::string& failure : delete_folder(path)) cleared.failures.push_back(std::move(failure));
    cleared.left = removal.left;
    for (const fs::path& folder : removal.emptied) {
        if (::rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
            cleared.failures.push_back(folder.string() + ": " + system_message(errno));
    }
    if (!cleared.left.empty() || !cleared.failures.empty()) return;
    if (::rmdir(data.c_str()) != 0 && errno != ENOENT) cleared.failures.push_back(data.string() + ": " + system_message(errno));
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

bool worth_another_try(Forgetting outcome) {
    return outcome == Forgetting::no_key || outcome == Forgetting::unreachable || outcome == Forgetting::answered ||
           outcome == Forgetting::failed_here;
}

std::string again_when(Forgetting outcome) {
    switch (outcome) {
        case Forgetting::unreachable:
            return "when you are online";
        case Forgetting::answered:
            return "later";
        case Forgetting::no_key:
            return "once this laptop's key to your account is back in its place";
        default:
            return "once that is mended";
    }
}

Forgetting forget_on_server(bool left, const account::Out& out) {
    std::optional<Json> record = device::load();
    if (!record) {
        out("  Not connected to a Quelt account: there is nothing of this laptop's on a server.");
        return Forgetting::signed_out;
    }
    const std::optional<std::string> secret = device::get_secret(*record);
    if (!secret || secret->empty()) {
        out("  This laptop's key to your Quelt account is missing: delete its logs from the dashboard (Laptops, "
            "Remove).");
        return Forgetting::no_key;
    }
    // What went wrong, in words, and the advice for running the command again.
    const auto failed = [&](Forgetting outcome, const std::string& what) {
        const std::string again = "`quelt uninstall --logs server` again " + again_when(outcome);
        out("  " + what + ", so this laptop's logs are still on Quelt's server. " +
            (left ? "Run " + again + ": this laptop keeps its key for that."
                  : "Delete them from the dashboard instead (Laptops, Remove from this laptop), or run " + again +
                        "."));
        return outcome;
    };
    try {
        uplink::Uplink(*record, *secret).call("/v1/device/forget", Json::object(), "forget");
    } catch (const interrupt::Interrupted&) {
        throw;  // Ctrl-C ends the command
    } catch (const uplink::Revoked&) {
        out("  Quelt's server says this laptop was already removed from your account: delete its logs from the "
            "dashboard (Laptops, Remove).");
        return Forgetting::revoked;
    } catch (const uplink::UplinkError& error) {
        // An error status or a refused key: the server was reached.
        return failed(Forgetting::answered,
                      "Quelt's server turned the request down (" + std::string(error.what()) + ")");
    } catch (const net::BadURL& error) {
        return failed(Forgetting::failed_here,
                      "The request could not be made on this computer (" + std::string(error.what()) + ")");
    } catch (const net::LocalFailure& error) {
        // No network was reached: the message says what to mend on this computer.
        return failed(Forgetting::failed_here,
                      "The request could not be made on this computer (" + std::string(error.what()) + ")");
    } catch (const net::NetError& error) {
        return failed(Forgetting::unreachable, "Could not reach Quelt (" + std::string(error.what()) + ")");
    } catch (const std::exception& error) {
        // The device record or the request failed here: no network was reached.
        return failed(Forgetting::failed_here,
                      "The request could not be made on this computer (" + std::string(error.what()) + ")");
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
    return Forgetting::forgotten;
}

bool quelt_data_folder(const fs::path& folder) {
    const std::optional<fs::path> resolved = resolved_path(folder);
    const std::optional<fs::path> home = resolved_path(paths::home());
    if (!resolved || !home || *resolved == resolved->root_path()) return false;
    if (*resolved == *home || encloses(*resolved, *home)) return false;
    std::error_code error;
    if (!fs::is_directory(*resolved, error)) return false;
    // The marker init writes, word for word.
    if (std::optional<support::BoundedRead> marker =
            support::read_regular_file((*resolved / paths::DATA_FOLDER_MARKER_NAME).string(),
                                       paths::DATA_FOLDER_MARKER.size() + 1, 0, support::Links::refuse);
        marker && marker->bytes == paths::DATA_FOLDER_MARKER) {
        return true;
    }
    // Or the program's local log: a SQLite database whose header carries a
    // layout version the program set (read from the header alone, opening nothing else).
    std::optional<support::BoundedRead> header = support::read_regular_file(
        (*resolved / paths::db_path().filename()).string(), USER_VERSION_OFFSET + 4, 0, support::Links::refuse);
    if (!header || header->bytes.size() < USER_VERSION_OFFSET + 4 || !header->bytes.starts_with(SQLITE_MAGIC))
        return false;
    std::uint32_t version = 0;
    for (std::size_t index = 0; index < 4; ++index)
        version = (version << 8) | static_cast<unsigned char>(header->bytes[USER_VERSION_OFFSET + index]);
    return version >= 1 && version <= static_cast<std::uint32_t>(store::SCHEMA_VERSION);
}

std::vector<std::string> foreign_entries(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error) || quelt_data_folder(folder)) return {};
    return plan_removal(folder).left;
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
    carry_out(folder, plan_removal(folder), cleared);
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
    // One word on the PATH: the program's own line already has it when the program stays behind.
    out(program && update::install_method() != "brew"
            ? std::string("Quelt is removed from this laptop.")
            : std::string("Quelt is removed from this laptop. If you added Quelt to your PATH in a shell profile, "
                          "remove that line too."));
}

std::string program_line(const std::string& program) {
    return "The quelt program is " + program + "; delete that file to remove it, and " + path_advice() + ".";
}

}  // namespace quelt_local::cli
