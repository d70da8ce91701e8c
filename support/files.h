#pragma once
// Bounded reads of files that an agent may name: only a regular file is read
// (a named pipe or a device never blocks or is touched), and never more than
// the caller's limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

struct BoundedRead {
    std::string bytes;  // at most the limit
    bool over = false;  // the file holds more than the limit
};

// Whether a symbolic link at the path itself is read through or refused (links
// among the folders above it are always followed).
enum class Links { follow, refuse };

// Reads at most `limit` bytes of the regular file at `path`, starting `offset`
// bytes into it. The kind is checked before opening and again on the open
// descriptor, which is opened without blocking. Absent when the path is no
// regular file or cannot be opened, positioned or read; errno then tells why:
// ENOENT when nothing is there, ELOOP for a link refused, 0 for something that
// is no regular file (a named pipe, a device, a folder), otherwise the error
// of the call that failed.
std::optional<BoundedRead> read_regular_file(const std::string& path, std::size_t limit, std::uint64_t offset = 0,
                                             Links links = Links::follow);

// Opens the file at `path` with the open(2) `flags` and `mode` (for a file it
// creates), never waiting and only as a regular file: the open runs without
// blocking, so a named pipe or a device planted at the path neither holds it
// up nor is used, and the opened descriptor must be a regular file, else it is
// closed again. A link at the path itself is refused unless `links` follows
// it. The descriptor keeps the blocking mode `flags` asked for. -1 on failure,
// with errno as read_regular_file leaves it (0 for something that is no
// regular file, ELOOP for a link refused), but EISDIR for a folder, as open(2)
// says of a folder opened to write.
int open_regular_file(const std::string& path, int flags, int mode = 0600, Links links = Links::refuse);

// Why read_regular_file gave nothing, from the errno it left, in words for a
// message: "not a regular file", "a symbolic link" or the system's words.
std::string unread_reason(int error);

// Writes all of `bytes` to the open descriptor `fd`, going on after short
// writes and interruptions. Gives 0, or the error number of the failed write.
int write_all(int fd, std::string_view bytes);

}  // namespace support
