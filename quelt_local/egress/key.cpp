#include "quelt_local/egress/key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "quelt_local/base/atomic.h"
#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/paths.h"
#include "support/files.h"
#include "support/random.h"

namespace quelt_local::egress {

namespace {

namespace fs = std::filesystem;

constexpr mode_t OWNER_ONLY = 0600;
constexpr mode_t GROUP_AND_OTHER_BITS = 0077;
constexpr std::size_t TEMPORARY_NAME_RANDOM_BYTES = 4;

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; the error number of a failed close, else 0.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

[[noreturn]] void refuse(const std::string& path, const std::string& why) { throw KeyFileError(path + " " + why); }

[[noreturn]] void fail(const std::string& path, const char* action, int error) {
    refuse(path, std::string("can't be ") + action + " (" + std::strerror(error) + ")");
}

// The temporary name of one creation: the key path, ".", the process id, ".",
// eight hex digits of fresh random bytes and ".tmp".
std::string temporary_name(const std::string& path) {
    const std::string random = support::secure_random_bytes(TEMPORARY_NAME_RANDOM_BYTES);
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%ld.%02x%02x%02x%02x.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned char>(random[0]), static_cast<unsigned char>(random[1]),
                  static_cast<unsigned char>(random[2]), static_cast<unsigned char>(random[3]));
    return path + suffix;
}

// Writes a new random key beside `path` and puts it in place: over the short
// file that stands there when `replace`, else as a hard link, so that of
// several processes racing to make the key the first one wins and the others
// leave its file alone. The temporary file is always removed. Throws on any
// failure other than a name already taken by the link.
void make_key(const std::string& path, bool replace) {
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) fsperm::create_private_folder(folder);
    const std::string temporary = temporary_name(path);
    const std::string key = support::secure_random_bytes(KEY_BYTES);  // before any file exists
    Descriptor fd(::open(temporary.c_str(), fsperm::no_follow_flags(O_WRONLY | O_CREAT | O_EXCL), OWNER_ONLY));
    if (fd.get() < 0) fail(temporary, "created", errno);
    int error = support::write_all(fd.get(), key);
    // Flushed before it is linked, so that a crash cannot leave an empty key in place.
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    const int close_error = fd.close();
    if (error == 0) error = close_error;
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail(temporary, "written", error);
    }
    if (replace) {
        try {
            atomic::replace(temporary, path);
        } catch (...) {
            ::unlink(temporary.c_str());
            throw;
        }
        return;
    }
    const int link_error = ::link(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(temporary.c_str());
    if (link_error != 0 && link_error != EEXIST) fail(path, "linked into place", link_error);
}

}  // namespace

std::string key_path() { return paths::join(paths::quelt_dir(), paths::EGRESS_KEY_NAME); }

std::string read_key(const std::string& path) {
    Descriptor fd(::open(path.c_str(), fsperm::no_follow_flags(O_RDONLY | O_NONBLOCK | O_NOCTTY)));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT) return "";
        if (error == ELOOP) refuse(path, "is a symbolic link");
        fail(path, "opened", error);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) fail(path, "examined", errno);
    if (S_ISDIR(status.st_mode)) refuse(path, "is a folder");
    if (!S_ISREG(status.st_mode)) refuse(path, "is not a regular file");
    if (status.st_uid != ::geteuid()) refuse(path, "belongs to another user");
    if ((status.st_mode & GROUP_AND_OTHER_BITS) != 0 && ::fchmod(fd.get(), OWNER_ONLY) != 0) {
        fail(path, "made private", errno);
    }
    std::string key;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(path, "read", errno);
        }
        if (count == 0) break;
        key.append(buffer, static_cast<std::size_t>(count));
    }
    return key;
}

std::string local_key() {
    // Valid keys by key path, for the life of the process.
    static std::mutex lock;
    static std::map<std::string, std::string> cache;

    const std::string path = key_path();
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = cache.find(path);
        if (found != cache.end()) return found->second;
    }
    std::string key;
    try {
        key = read_key(path);
        if (key.size() < KEY_BYTES) {
            make_key(path, !key.empty());
            // What stands there now: the first writer's key when several raced.
            key = read_key(path);
        }
    } catch (const std::exception&) {
        return "";
    }
    if (key.size() < KEY_BYTES) return "";
    const std::lock_guard<std::mutex> guard(lock);
    return cache.emplace(path, std::move(key)).first->second;
}

}  // namespace quelt_local::egress
