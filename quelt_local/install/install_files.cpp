// The agents' hook files and the install state on disk: the installer's JSON
// text form, the real path behind links, the one-step replacement of a file,
// and the timestamped backup copies in the data folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>

#include "quelt_local/base/atomic.h"
#include "quelt_local/base/fsperm.h"
#include "quelt_local/install/install.h"
#include "quelt_local/base/paths.h"
#include "support/files.h"
#include "support/json_edit.h"
#include "support/text.h"

namespace quelt_local::install {

namespace {

namespace fs = std::filesystem;

// How many links one resolution follows before it takes the rest as written.
constexpr int MAX_LINKS = 40;

// The ending of the temporary files beside an agent's file or the state.
constexpr std::string_view TEMPORARY_SUFFIX = ".quelt-tmp";

// How the agents' files and the state are replaced: a temporary file named
// <file>.<random>.quelt-tmp that takes the replaced file's permission bits.
atomic::WriteOptions replacing() {
    atomic::WriteOptions options;
    options.suffix = TEMPORARY_SUFFIX;
    options.keep_mode = true;
    return options;
}

// The time part of a backup's name.
constexpr char BACKUP_STAMP[] = "%Y%m%d-%H%M%S";

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, BACKUP_STAMP, &local);
    return std::string(text, size);
}

// Copies the open file `source` (whose status is `status`) into the new file
// `target`: content, then owner-only bits and the source's access and
// modification times. Gives 0, or the error number.
int copy_into(int source, int target, const struct stat& status) {
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(source, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (count == 0) break;
        if (int error = support::write_all(target, std::string_view(buffer, static_cast<std::size_t>(count)))) {
            return error;
        }
    }
    if (::fchmod(target, 0600) != 0) return errno;
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(target, times) != 0) return errno;
    return 0;
}

}  // namespace

std::string json_text(const support::Json& document) {
    std::string text = support::dump_json(document, {.indent = 2}) + "\n";
#ifdef _WIN32
    text = support::replace_all(text, "\n", "\r\n");
#endif
    return text;
}

std::string resolved(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = fs::path(path);
    const fs::path relative = absolute.relative_path();
    std::deque<fs::path> pending(relative.begin(), relative.end());
    fs::path done = absolute.root_path();
    int links = 0;
    bool present = true;  // false once a part is missing: what follows is taken as written
    while (!pending.empty()) {
        const fs::path part = pending.front();
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / part;
        struct stat status {};
        if (present && ::lstat(next.c_str(), &status) != 0) present = false;
        if (present && S_ISLNK(status.st_mode) && links < MAX_LINKS) {
            ++links;
            const fs::path target = fs::read_symlink(next, error);
            if (!error) {
                if (target.is_absolute()) done = target.root_path();
                const fs::path target_parts = target.relative_path();
                pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
                continue;
            }
        }
        done = std::move(next);
    }
    return done.string();
}

void replace_config(const std::string& path, std::string_view bytes) {
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    atomic::write_file(target, bytes, replacing());
}

std::string config_bytes(const std::string& text, const support::Json& document) {
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    if (support::trim(body).empty()) return json_text(document);
    return support::edit_json_text(text, document);
}

std::optional<std::string> backup_config(std::string_view agent, const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // Read as the agent's file was read: never waiting on a named pipe, a regular file only.
    const int source = support::open_regular_file(path, O_RDONLY, 0, support::Links::follow);
    if (source < 0) fail("cannot read the file to back up", path, errno == 0 ? ENXIO : errno);
    const fs::path folder = paths::backups_dir();
    const std::string name = std::string(agent) + "-" + fs::path(path).filename().string() + ".";
    try {
        fsperm::create_private_folder(folder);
        for (int number = 0;; ++number) {
            const fs::path candidate =
                folder / (name + local_stamp() + (number == 0 ? "" : "." + std::to_string(number)));
            const int target = ::open(candidate.c_str(), fsperm::no_follow_flags(O_WRONLY | O_CREAT | O_EXCL), 0600);
            if (target < 0) {
                if (errno == EEXIST) continue;
                fail("cannot create the backup", candidate, errno);
            }
            int error = copy_into(source, target, status);
            if (::close(target) != 0 && error == 0) error = errno;
            if (error != 0) {
                ::unlink(candidate.c_str());
                fail("cannot write the backup", candidate, error);
            }
            ::close(source);
            return candidate.string();
        }
    } catch (...) {
        ::close(source);
        throw;
    }
}

void save_state(const support::Json& state) {
    const fs::path target = paths::state_path();
    if (target.has_parent_path()) fsperm::create_private_folder(target.parent_path());
    atomic::write_file(target, json_text(state), replacing());
}

}  // namespace quelt_local::install
