/*
 * Replaces a file's content by writing a temporary file next to the target and renaming it over
 * the target. The data is flushed before the rename, so the new name cannot appear on disk ahead
 * of its bytes, and the folder is flushed after it. Helpers hand error numbers back as plain ints,
 * and the two fail overloads turn them into filesystem_error. The rename loop takes its rename and
 * pause as function pointers, and relies on the rename leaving its reason in errno.
 */
#include "quelt_local/base/atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "quelt_local/base/fsperm.h"
#include "support/files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelt_local::atomic {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& first, const fs::path& second, int error) {
    throw fs::filesystem_error(what, first, second, std::error_code(error, std::generic_category()));
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Returns 0, or -1 with errno set, on both platforms. The Windows branch maps its errors onto
// errno because replace_using decides by errno: a sharing violation becomes EACCES and is retried,
// while a missing path becomes ENOENT and fails at once.
int platform_rename(const char* src, const char* dst) {
#ifdef _WIN32
    if (MoveFileExA(src, dst, MOVEFILE_REPLACE_EXISTING)) return 0;
    switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: errno = EACCES; break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        default: errno = EIO; break;
    }
    return -1;
#else
    return std::rename(src, dst);
#endif
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool is_permission_failure(int error) { return error == EACCES || error == EPERM; }

// Appends 48 random bits as 12 hex digits, so "a.json" may become "a.json.0123456789ab.tmp". The
// generator is per thread and needs no lock.
fs::path unique_temporary(const fs::path& target, std::string_view suffix) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char random_part[24];
    std::snprintf(random_part, sizeof random_part, ".%012llx",
                  static_cast<unsigned long long>(generator() & 0xffffffffffffULL));
    fs::path name = target;
    name += random_part;
    name += std::string(suffix);
    return name;
}

// The permission bits of an existing target onto the temporary file; 0, or the error number.
int copy_mode(const fs::path& target, const fs::path& temporary) {
    struct stat status {};
    // A missing target is not an error: the temporary file then keeps the 0600 it was created
    // with.
    if (::stat(target.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    return ::chmod(temporary.c_str(), status.st_mode & 07777) == 0 ? 0 : errno;
}

void flush_folder(const fs::path& folder) {
#ifndef _WIN32
    // A target given as a bare file name has an empty parent path, which stands for the current
    // folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // best effort: the rename itself already happened
    ::close(fd);
#else
    (void)folder;
#endif
}

}  // namespace

namespace detail {

void replace_using(const fs::path& src, const fs::path& dst, RenameFunction rename_function,
                   PauseFunction pause_function) {
    // With RETRIES at 5 this makes at most six rename calls with five pauses, about 50 ms of
    // waiting in all.
    int retries = RETRIES;
    while (true) {
        if (rename_function(src.c_str(), dst.c_str()) == 0) return;
        int error = errno;
        if (!is_permission_failure(error) || retries == 0) fail("cannot replace file", src, dst, error);
        --retries;
        pause_function(PAUSE);
    }
}

}  // namespace detail

void replace(const fs::path& src, const fs::path& dst) {
    detail::replace_using(src, dst, platform_rename, sleep_seconds);
}

void write_file(const fs::path& target, std::string_view content, const WriteOptions& options) {
    fs::path temporary;
    if (options.temporary.empty()) {
        temporary = unique_temporary(target, options.suffix);
    } else {
        temporary = options.temporary;
        // The exclusive create below would fail with EEXIST on a leftover of this fixed name.
        if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
            fail("cannot remove leftover temporary file", temporary, errno);
        }
    }

    const int flags = fsperm::no_follow_flags(O_WRONLY | O_CREAT | O_EXCL);
    int fd = -1;
    for (int attempt = 0; attempt < 10; ++attempt) {
        fd = ::open(temporary.c_str(), flags, 0600);
        // Another attempt is made only when a random name was taken; a fixed name or a different
        // error ends the loop.
        if (fd >= 0 || errno != EEXIST || !options.temporary.empty()) break;
        temporary = unique_temporary(target, options.suffix);  // a name taken by a concurrent writer
    }
    if (fd < 0) fail("cannot create temporary file", temporary, errno);

    int error = support::write_all(fd, content);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed even after a failed write, and the first error is the one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && options.keep_mode) error = copy_mode(target, temporary);
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write temporary file", temporary, error);
    }
    if (options.make_private) fsperm::make_private(temporary.string());
    try {
        // A rename that still fails after its retries must not leave the temporary file behind.
        replace(temporary, target);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    flush_folder(target.parent_path());
}

}  // namespace quelt_local::atomic
