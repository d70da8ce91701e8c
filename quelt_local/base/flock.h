#pragma once
// Whole-file locks on dedicated lock files, held against every process of the
// computer that locks the same file: flock(2) on POSIX, a one-byte lock at
// offset 0 through the C runtime (_locking) on Windows.

#include <filesystem>

namespace quelt_local::flock {

// The pause between two attempts of a blocking lock on Windows.
inline constexpr double POLL = 0.05;  // seconds

// Takes a lock through the open descriptor `fd` (opened for reading and
// writing): exclusive, or shared when `exclusive` is false (on Windows every
// lock is exclusive); waits for it when `block`, else fails at once. Throws
// std::system_error (EWOULDBLOCK when a non-blocking lock is held elsewhere).
void lock(int fd, bool exclusive = true, bool block = true);
// Releases the lock taken through `fd`. Throws std::system_error on failure.
void unlock(int fd);

// Opens (creating when missing, mode 0600) a lock file for reading and writing,
// close-on-exec. Throws std::system_error.
int open_lock_file(const std::filesystem::path& path);

// A lock held on a lock file for the life of the object: opens the file, locks
// it, and unlocks and closes it on destruction.
class FileLock {
public:
    // Throws std::system_error when the file cannot be opened or, for a
    // non-blocking lock, when the lock is held elsewhere.
    explicit FileLock(const std::filesystem::path& path, bool exclusive = true, bool block = true);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace quelt_local::flock
