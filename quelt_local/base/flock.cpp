/*
 * Takes and releases whole-file locks through an open descriptor, with one implementation for
 * Windows and one for POSIX. FileLock ties the two steps together: it opens the lock file, locks
 * it, and holds the descriptor until destruction. Failures surface as std::system_error built from
 * errno.
 */
#include "quelt_local/base/flock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "support/files.h"

#ifdef _WIN32
#include <io.h>
#include <sys/locking.h>

#include <chrono>
#include <thread>
#else
#include <sys/file.h>
#endif

namespace quelt_local::flock {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The failure names the file, so the user knows which one to look at.
[[noreturn]] void fail_on(const std::filesystem::path& path, const char* what) {
    // Saved first, because building the message allocates and could overwrite errno.
    const int error = errno;
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

#ifdef _WIN32

void lock(int fd, bool /*exclusive*/, bool block) {
    while (true) {
        // _locking works from the current file position, so lock and unlock both move to offset 0
        // to address the same byte.
        if (_lseek(fd, 0, SEEK_SET) < 0) fail("cannot move to the start of the lock file");
        if (_locking(fd, _LK_NBLCK, 1) == 0) return;
        if (!block) fail("cannot lock file");
        std::this_thread::sleep_for(std::chrono::duration<double>(POLL));
    }
}

void unlock(int fd) {
    if (_lseek(fd, 0, SEEK_SET) < 0) fail("cannot move to the start of the lock file");
    if (_locking(fd, _LK_UNLCK, 1) != 0) fail("cannot unlock file");
}

#else

void lock(int fd, bool exclusive, bool block) {
    // A shared, non-blocking request, for example, becomes LOCK_SH | LOCK_NB.
    int operation = (exclusive ? LOCK_EX : LOCK_SH) | (block ? 0 : LOCK_NB);
    while (::flock(fd, operation) != 0) {
        // A signal can interrupt the wait; only then is the call repeated.
        if (errno != EINTR) fail("cannot lock file");
    }
}

void unlock(int fd) {
    if (::flock(fd, LOCK_UN) != 0) fail("cannot unlock file");
}

#endif

int open_lock_file(const std::filesystem::path& path) {
    // A regular file only, opened without waiting: a named pipe or device in
    // its place fails at once.
    int fd = support::open_regular_file(path.string(), O_RDWR | O_CREAT, 0600, support::Links::follow);
    if (fd < 0) {
        // An error code of 0 means success, so a failed open must not be thrown with it.
        if (errno == 0) errno = ENXIO;
        fail_on(path, "cannot open lock file");
    }
    return fd;
}

FileLock::FileLock(const std::filesystem::path& path, bool exclusive, bool block)
    : fd_(open_lock_file(path)) {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    try {
        lock(fd_, exclusive, block);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace quelt_local::flock
