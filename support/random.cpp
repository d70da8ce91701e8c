/*
 * Fills a string from the kernel's random source, asking again for what is missing until the
 * requested count is there.
 */
#include "support/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace support {

std::string secure_random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            // A signal interrupted the call before it gave any bytes, which is no failure.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read the random source");
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace support
