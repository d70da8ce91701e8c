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

// Reads at most `limit` bytes of the regular file at `path` (links followed),
// starting `offset` bytes into it. The kind is checked before opening and
// again on the open descriptor, which is opened without blocking. Absent when
// the path is no regular file or cannot be opened, positioned or read.
std::optional<BoundedRead> read_regular_file(const std::string& path, std::size_t limit, std::uint64_t offset = 0);

// Writes all of `bytes` to the open descriptor `fd`, going on after short
// writes and interruptions. Gives 0, or the error number of the failed write.
int write_all(int fd, std::string_view bytes);

}  // namespace support
