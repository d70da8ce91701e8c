// Installing a release in place of this copy: the archive is downloaded and
// checked against the manifest's SHA-256, every entry is checked before one is
// written, the new program must report the release's version, and the install
// folder is swapped with a way back at every step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/service/service.h"
#include "quelt_local/service/update.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/process.h"
#include "support/tar.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace quelt_local::update {

namespace {

// The archive's file ending (".tar.gz"), whose removal gives its top folder.
constexpr std::size_t ARCHIVE_ENDING_SIZE = 7;
constexpr std::string_view BUNDLE_LIST = ".quelt-bundle";
// The permission bits of every folder unpacked from a release and of the
// files the update writes itself, whatever the umask: a folder another user
// could write would let that user replace the program every hook runs.
constexpr mode_t FOLDER_MODE = 0755;
constexpr mode_t LIST_MODE = 0644;

std::string pid_text() { return std::to_string(::getpid()); }

fs::path beside(const fs::path& folder, const std::string& ending) { return fs::path(folder.string() + ending); }

bool holds_regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string error_text(const std::exception& failure) {
    if (const auto* file_error = dynamic_cast<const fs::filesystem_error*>(&failure)) {
        return file_error->code().message() + ": " + file_error->path1().string();
    }
    return failure.what();
}

// An entry's name with its trailing "/" removed.
std::string entry_path(const std::string& name) {
    std::string path = name;
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

bool unsafe(const std::string& path) {
    if (path.starts_with("/")) return true;
    std::string separators = "/";
#ifdef _WIN32
    separators += "\\";
#endif
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(separators, start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// Whether a name holds a NUL or another control character (U+0000 to U+001F, U+007F).
bool has_control(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// An entry's name as messages show it: control characters as \xNN.
std::string shown_name(std::string_view name) {
    std::string shown;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        static constexpr char DIGITS[] = "0123456789abcdef";
        shown += "\\x";
        shown += DIGITS[byte >> 4];
        shown += DIGITS[byte & 0xf];
    }
    return shown;
}

// Every entry lies in the top folder, holds no absolute path, ".." or control
// character, and is a file or a folder; together they hold at most
// MAX_UNPACKED_ENTRIES entries and MAX_UNPACKED_FACTOR times `archive_size`
// bytes. Throws UpdateError for the first that breaks a rule, before the data
// of a too large entry is read.
void safe_members(support::GzipTarReader& reader, const std::string& name, std::size_t archive_size) {
    const std::uint64_t most_bytes = static_cast<std::uint64_t>(archive_size) * MAX_UNPACKED_FACTOR;
    std::uint64_t bytes = 0;
    std::size_t count = 0;
    support::TarEntry entry;
    while (reader.next(entry)) {
        if (++count > MAX_UNPACKED_ENTRIES)
            throw UpdateError("the archive has more than " + std::to_string(MAX_UNPACKED_ENTRIES) + " entries");
        if (has_control(entry.name))
            throw UpdateError("the archive has an entry with a control character in its name: " +
                              shown_name(entry.name));
        std::string path = entry_path(entry.name);
        if (path != name && !path.starts_with(name + "/"))
            throw UpdateError("the archive has an entry outside " + name + "/: " + entry.name);
        if (unsafe(path)) throw UpdateError("the archive has an unsafe entry: " + entry.name);
        if (entry.kind != support::TarEntry::Kind::FILE && entry.kind != support::TarEntry::Kind::FOLDER)
            throw UpdateError("the archive contains a link or special file: " + entry.name);
        bytes += entry.size;
        if (entry.size > most_bytes || bytes > most_bytes)
            throw UpdateError("the archive unpacks to more than " + std::to_string(MAX_UNPACKED_FACTOR) +
                              " times its size; nothing was changed");
    }
}

// At most 0755, no execute bit for a file its owner may not run, always owner
// read and write.
unsigned narrowed_mode(unsigned mode) {
    unsigned narrowed = mode & 0755;
    if (!(mode & 0100)) narrowed &= ~0111u;
    return narrowed | 0600;
}

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Makes `folder` and its missing parents below `into` (which exists), each
// with FOLDER_MODE whatever the umask; a link in their place is refused.
void make_folders(const fs::path& into, const fs::path& folder) {
    fs::path done = into;
    for (const fs::path& part : folder.lexically_relative(into)) {
        if (part.empty() || part == ".") continue;
        done /= part;
        if (::mkdir(done.c_str(), FOLDER_MODE) != 0) {
            if (errno != EEXIST) throw_errno("cannot create", done);
            struct stat status {};
            if (::lstat(done.c_str(), &status) != 0) throw_errno("cannot examine", done);
            if (!S_ISDIR(status.st_mode)) throw support::TarError("refused an entry below a file: " + done.string());
        }
        if (::chmod(done.c_str(), FOLDER_MODE) != 0) throw_errno("cannot set the permissions of", done);
    }
}

// Unpacks the checked archive under `into`: folders with FOLDER_MODE, files
// created afresh (never through a link) with narrowed modes.
void extract(support::GzipTarReader& reader, const fs::path& into) {
    support::TarEntry entry;
    while (reader.next(entry)) {
        std::string path = entry_path(entry.name);
        if (path.empty() || unsafe(path) || has_control(path))
            throw support::TarError("refused an unsafe entry: " + shown_name(entry.name));
        fs::path target = into / path;
        if (entry.kind == support::TarEntry::Kind::FOLDER) {
            make_folders(into, target);
            continue;
        }
        if (entry.kind != support::TarEntry::Kind::FILE)
            throw support::TarError("refused a link or special entry: " + entry.name);
        make_folders(into, target.parent_path());
        std::error_code ignored;
        if (fs::is_regular_file(fs::symlink_status(target, ignored))) fs::remove(target);
        unsigned mode = narrowed_mode(entry.mode);
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) throw_errno("cannot create", target);
        int failure = 0;
        try {
            reader.read_data([&](std::string_view piece) {
                if (failure == 0) failure = support::write_all(fd, piece);
            });
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (failure == 0 && ::fchmod(fd, mode) != 0) failure = errno;
        if (::close(fd) != 0 && failure == 0) failure = errno;
        if (failure != 0) {
            errno = failure;
            throw_errno("cannot write", target);
        }
    }
}

std::vector<std::string> entry_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void write_new_file(const fs::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, LIST_MODE);
    if (fd < 0) throw_errno("cannot create", path);
    int failure = support::write_all(fd, content);
    if (failure == 0 && ::fchmod(fd, LIST_MODE) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        errno = failure;
        throw_errno("cannot write", path);
    }
}

// Exchanges two folders in one step where the file system can; false when it
// cannot (the caller then uses two renames).
bool exchange(const fs::path& first, const fs::path& second) {
#if defined(__linux__) && defined(SYS_renameat2)
    return ::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
#else
    (void)first;
    (void)second;
    return false;
#endif
}

void put_back(const fs::path& old, const fs::path& dest) {
    std::error_code error;
    fs::rename(old, dest, error);
    if (error)
        throw UpdateError("the update failed and the previous install could not be put back (" + error.message() +
                          "): it is in " + old.string() + "; reinstall from " + std::string(DOWNLOAD_PAGE));
}

InstallResult install(const ReleaseInfo& info, const fs::path& dest, const std::string& name, const fs::path& lock) {
    const fs::path staged = beside(dest, ".new." + pid_text());
    fs::path work;
    fs::path old_install;  // where the previous install lies while the new one is tried
    auto clean_up = [&] {
        if (!work.empty()) remove_quietly(work);
        if (staged != old_install) remove_quietly(staged);
    };
    try {
        std::string pattern = (dest.parent_path() / ".quelt-update-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw_errno("cannot create a work folder", pattern);
        work = pattern;
        write_new_file(lock / "pid", pid_text());

        std::string archive = get(info.url, MAX_ARCHIVE);
        if (support::sha256_hex(archive) != info.sha256)
            throw UpdateError("the download does not match the release's sha256; nothing was changed");
        write_new_file(work / *info.file, archive);
        {
            support::GzipTarReader checking(archive);
            safe_members(checking, name, archive.size());
        }
        support::GzipTarReader unpacking(archive);
        make_folders(work, work / "x");
        extract(unpacking, work / "x");

        fs::path fresh = work / "x" / name;
        if (!holds_regular_file(fresh / "quelt")) throw UpdateError("the archive does not contain " + name + "/quelt");
        make_folders(work, fresh);
        fs::permissions(fresh / "quelt", fs::perms(0755));
        if (version_of(fresh / "quelt").find(info.latest) == std::string::npos)
            throw UpdateError("the downloaded quelt reports a different version; nothing was changed");

        std::set<std::string> known;
        for (const std::string& entry : entry_names(fresh)) known.insert(entry);
        known.insert(std::string(BUNDLE_LIST));
        std::optional<support::BoundedRead> bundle =
            support::read_regular_file((dest / BUNDLE_LIST).string(), MAX_MANIFEST);
        if (bundle) {
            for (const std::string& line : support::split(bundle->bytes, "\n")) known.insert(line);
        }
        std::vector<std::string> unknown;
        for (const std::string& entry : entry_names(dest)) {
            if (!known.contains(entry)) unknown.push_back(entry);
        }

        remove_quietly(staged);
        fs::rename(fresh, staged);
        std::string listing;
        for (const std::string& entry : entry_names(staged)) listing += entry + "\n";
        write_new_file(staged / BUNDLE_LIST, listing);

        // The swap: one exchange where the file system offers it, so the
        // install path never stands empty; else two renames.
        const fs::path old = beside(dest, ".old." + pid_text());
        if (exchange(staged, dest)) {
            old_install = staged;
            std::error_code moved;
            fs::rename(staged, old, moved);
            if (!moved) old_install = old;
        } else {
            fs::rename(dest, old);
            old_install = old;
            std::error_code placed;
            fs::rename(staged, dest, placed);
            if (placed) {
                put_back(old_install, dest);
                old_install.clear();
                throw UpdateError("the new quelt could not be put in place (" + placed.message() +
                                  "); your previous install was put back");
            }
        }

        std::string version;
        try {
            version = version_of(dest / "quelt");
        } catch (const UpdateError&) {
            remove_quietly(dest);
            put_back(old_install, dest);
            old_install.clear();
            throw UpdateError("the new quelt does not run from where it is installed; your previous install was put back");
        }

        std::string kept;
        if (!unknown.empty()) {
            fs::path keep = beside(dest, ".previous");
            std::error_code exists_error;
            if (fs::exists(fs::symlink_status(keep, exists_error))) keep = beside(dest, ".previous." + pid_text());
            std::error_code renamed;
            fs::rename(old_install, keep, renamed);
            kept = renamed ? old_install.string() : keep.string();
        } else {
            remove_quietly(old_install);
        }
        old_install.clear();
        clean_up();
        return InstallResult{info.current, info.latest, dest.string(), kept, version};
    } catch (...) {
        clean_up();
        throw;
    }
}

}  // namespace

std::string version_of(const fs::path& executable) {
    support::ProcessOptions options;
    options.capture = true;
    options.timeout = TIMEOUT;
    support::ProcessResult result = support::run_process({executable.string(), "--version"}, options);
    if (result.timed_out) throw UpdateError("the new quelt does not run: it ran longer than 60 seconds");
    if (result.status == -1) throw UpdateError("the new quelt does not run: it could not be started");
    if (result.status != 0) throw UpdateError("the new quelt does not run on this machine");
    return support::trim(result.output);
}

InstallResult apply(const ReleaseInfo& info, std::optional<fs::path> dest) {
    if (!info.newer) throw UpdateError("Quelt Local " + info.current + " is already the latest");
    std::string method = dest ? "installer" : update_method();
    if (method == "windows") throw UpdateError("on Windows, " + windows_how() + " to update Quelt Local");
    if (method == "brew") throw UpdateError("Quelt Local was installed with Homebrew: run `brew upgrade quelt`");
    if (method == "source") throw UpdateError("this quelt runs from source: update it with git");
    // Only a manifest signed with the release key built in is ever installed, whoever asks.
    if (!info.is_signed) throw UpdateError(std::string(NO_KEY) + "; nothing was changed");
    if (!*info.is_signed)
        throw UpdateError("the release's signature does not match Quelt's release key; nothing was changed");
    if (!info.file || info.file->size() <= ARCHIVE_ENDING_SIZE || info.sha256.empty())
        throw UpdateError("the release has no build for this machine");
    std::optional<std::string> folder_text = dest ? std::optional<std::string>(dest->string()) : install_dir();
    if (!folder_text) throw UpdateError("cannot tell where quelt is installed");
    const fs::path folder = paths::norm(*folder_text);
    if (!holds_regular_file(folder / "quelt") || !holds_regular_file(folder / "VERSION"))
        throw UpdateError(folder.string() + " does not look like a quelt install; reinstall from " +
                          std::string(DOWNLOAD_PAGE));
    std::string name = info.file->substr(0, info.file->size() - ARCHIVE_ENDING_SIZE);
    const fs::path lock = beside(folder, ".lock");
    if (::mkdir(lock.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            throw UpdateError("another quelt install into " + folder.string() + " is running (or left " +
                              lock.string() + " behind)");
        throw UpdateError("cannot write next to " + folder.string() + " (" +
                          std::error_code(errno, std::generic_category()).message() + "); nothing was changed");
    }
    try {
        InstallResult result = install(info, folder, name, lock);
        remove_quietly(lock);
        return result;
    } catch (const std::exception& failure) {
        remove_quietly(lock);
        // File-system, fetch, gzip and archive failures are told as one
        // sentence; a refusal (UpdateError) and anything else pass as they are.
        if (dynamic_cast<const UpdateError*>(&failure) || kind_name(failure) == "error") throw;
        throw UpdateError("the update did not finish (" + kind_name(failure) + ": " + error_text(failure) +
                          "); nothing was changed");
    } catch (...) {
        remove_quietly(lock);
        throw;
    }
}

void restart_agent(const std::optional<std::string>& installed_dir) {
    // The running process's own file may now be the kept previous install, so
    // the agent is pointed at the program in the install folder.
    std::optional<std::vector<std::string>> command;
    if (installed_dir) {
        std::string executable = (fs::path(*installed_dir) / "quelt").string();
        command = std::vector<std::string>{service::app_launcher(executable).value_or(executable), "agent"};
    }
    service::install(true, {}, command);
}

}  // namespace quelt_local::update
