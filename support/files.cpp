/*
 * Reads and opens files by path while insisting that a regular file stands behind it, and writes
 * whole buffers to a descriptor. On POSIX systems both openers examine the path, open it without
 * blocking and then examine the descriptor, which later changes to the path can't redirect.
 * Failures travel through errno, where 0 and ELOOP have meanings of their own that unread_reason
 * puts into words, so errno must be read before another call overwrites it.
 */
#include "support/files.h"

#include <algorithm>
#include <cstdint>

#ifdef _WIN32
#include <io.h>

#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace support {

std::optional<BoundedRead> read_regular_file(const std::string& path, std::size_t limit, std::uint64_t offset,
                                             Links links) {
    BoundedRead read;
    std::string& out = read.bytes;
    // One byte past the limit tells whether the file holds more.
    const std::size_t wanted_total = limit == SIZE_MAX ? limit : limit + 1;
    char buffer[65536];
#ifdef _WIN32
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status =
        links == Links::follow ? fs::status(fs::path(path), error) : fs::symlink_status(fs::path(path), error);
    if (error || status.type() == fs::file_type::not_found) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (status.type() == fs::file_type::symlink) {
        errno = ELOOP;
        return std::nullopt;
    }
    if (status.type() != fs::file_type::regular) {
        errno = 0;
        return std::nullopt;
    }
    std::ifstream stream(fs::path(path), std::ios::binary);
    if (!stream) return std::nullopt;
    if (offset != 0 && !stream.seekg(static_cast<std::streamoff>(offset))) return std::nullopt;
    while (out.size() < wanted_total) {
        stream.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, wanted_total - out.size())));
        const std::streamsize count = stream.gcount();
        if (count <= 0) break;
        out.append(buffer, static_cast<std::size_t>(count));
    }
    if (stream.bad()) return std::nullopt;
#else
    // The kind is checked before opening (a FIFO or device is never opened) and
    // again on the open descriptor (the entry may have been swapped meanwhile).
    // A link refused is refused again by the open itself, should one appear
    // between the two.
    const bool follow = links == Links::follow;
    struct stat before {};
    if ((follow ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0) return std::nullopt;
    if (S_ISLNK(before.st_mode)) {
        errno = ELOOP;
        return std::nullopt;
    }
    if (!S_ISREG(before.st_mode)) {
        errno = 0;
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the path since the check,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int descriptor =
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
    if (descriptor < 0) return std::nullopt;
    struct stat opened {};
    const bool examined = ::fstat(descriptor, &opened) == 0;
    if (!examined || !S_ISREG(opened.st_mode)) {
        // close may change errno, so the reason is saved before it and put back after it.
        const int error = examined ? 0 : errno;
        ::close(descriptor);
        errno = error;
        return std::nullopt;
    }
    // off_t is signed: an offset above INT64_MAX would turn negative in the cast, so it is refused
    // with EINVAL before lseek runs.
    if (offset != 0 && (offset > static_cast<std::uint64_t>(INT64_MAX) ||
                        ::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0)) {
        const int error = offset > static_cast<std::uint64_t>(INT64_MAX) ? EINVAL : errno;
        ::close(descriptor);
        errno = error;
        return std::nullopt;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<off_t>(opened.st_size, 0));
    // The size is only a hint for the allocation. A file of 100 bytes read from offset 40 with a
    // limit of 1000 reserves 61 bytes; a file that grows meanwhile is still read by the loop.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size > offset ? size - offset : 0, limit)) + 1);
    while (out.size() < wanted_total) {
        const ssize_t count = ::read(descriptor, buffer, std::min(sizeof buffer, wanted_total - out.size()));
        if (count < 0) {
            // An interrupted read has taken nothing from the file, so it can simply be repeated.
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(descriptor);
            errno = error;
            return std::nullopt;
        }
        if (count == 0) break;
        out.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
#endif
    // Only the extra byte can carry the size past the limit, and it is dropped again here. A file
    // with exactly `limit` bytes left to read keeps `over` false.
    if (out.size() > limit) {
        read.over = true;
        out.resize(limit);
    }
    return read;
}

int open_regular_file(const std::string& path, int flags, int mode, Links links) {
#ifdef _WIN32
    (void)links;
    return ::_open(path.c_str(), flags, mode);
#else
    const bool follow = links == Links::follow;
    // Something that is there and no regular file is not even opened (a
    // device may act on an open); the descriptor is checked again below.
    struct stat before {};
    // A failed stat is no error yet: the path may be free and `flags` may ask for the file to be
    // created. Other causes are left for the open to report.
    if ((follow ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) == 0) {
        if (S_ISLNK(before.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (!S_ISREG(before.st_mode)) {
            errno = S_ISDIR(before.st_mode) ? EISDIR : 0;
            return -1;
        }
    }
    const int descriptor =
        ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW), mode);
    if (descriptor < 0) {
        // A refused link reads ELOOP; a pipe without a reader, opened to write, ENXIO.
        if (errno == ENXIO) errno = 0;
        return -1;
    }
    struct stat opened {};
    const bool examined = ::fstat(descriptor, &opened) == 0;
    if (!examined || !S_ISREG(opened.st_mode)) {
        const int error = !examined ? errno : S_ISDIR(opened.st_mode) ? EISDIR : 0;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    // O_NONBLOCK was added for the open alone, so it is cleared again unless the caller asked for
    // it.
    if ((flags & O_NONBLOCK) == 0) ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
#endif
}

std::string unread_reason(int error) {
    if (error == 0) return "not a regular file";
    if (error == ELOOP) return "a symbolic link";
    return std::strerror(error);
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // After a short write only the accepted part is dropped: 4 of 10 bytes written leave 6 for
        // the next pass. Empty input makes no call and gives 0.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace support
