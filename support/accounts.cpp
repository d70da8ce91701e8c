#include "support/accounts.h"

#include <nss.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "support/process.h"

// Defined only in a dynamically linked program: its table for the dynamic loader.
extern "C" const char _DYNAMIC[] __attribute__((weak));

namespace support {
namespace {

constexpr std::size_t LARGEST_ENTRY_BUFFER = 1U << 20;
// `getent` reads the other sources (a directory service may be slow to answer).
constexpr double GETENT_SECONDS = 2.0;
// A process asks `getent` about this many keys at most, each once: a command
// line naming thousands of `~user` folders must not start thousands of programs.
constexpr std::size_t GETENT_KEYS = 8;

bool statically_linked() { return _DYNAMIC == nullptr; }

// In a static program, the C library's lookups read the files and nothing else.
void files_only() {
    static std::once_flag configured;
    std::call_once(configured, [] { ::__nss_configure_lookup("passwd", "files"); });
}

template <typename Lookup>
std::optional<Account> through_library(Lookup lookup) {
    long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (lookup(&entry, buffer, &found) == ERANGE && buffer.size() < LARGEST_ENTRY_BUFFER) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return std::nullopt;
    return Account{found->pw_name != nullptr ? found->pw_name : "", found->pw_dir != nullptr ? found->pw_dir : ""};
}

// One line of `getent passwd KEY`: name:password:uid:gid:gecos:home:shell.
std::optional<Account> run_getent(const std::string& key) {
    ProcessOptions options;
    options.capture = true;
    options.timeout = GETENT_SECONDS;
    options.output_limit = 65536;
    // Where the system keeps it, else wherever the search path finds it.
    std::string program = "getent";
    for (const char* place : {"/usr/bin/getent", "/bin/getent"}) {
        if (::access(place, X_OK) == 0) {
            program = place;
            break;
        }
    }
    ProcessResult result = run_process({program, "passwd", "--", key}, options);
    if (result.status != 0) return std::nullopt;
    std::string_view line(result.output);
    line = line.substr(0, line.find('\n'));
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        std::size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (fields.size() != 7) return std::nullopt;
    return Account{std::string(fields[0]), std::string(fields[5])};
}

std::optional<Account> through_getent(const std::string& key) {
    static std::mutex lock;
    static std::vector<std::pair<std::string, std::optional<Account>>> asked;
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& [asked_key, answer] : asked) {
        if (asked_key == key) return answer;
    }
    if (asked.size() >= GETENT_KEYS) return std::nullopt;
    asked.emplace_back(key, run_getent(key));
    return asked.back().second;
}

template <typename Lookup>
std::optional<Account> look_up(Lookup lookup, const std::string& key) {
    if (!statically_linked()) return through_library(lookup);
    files_only();
    if (std::optional<Account> found = through_library(lookup)) return found;
    return through_getent(key);
}

}  // namespace

std::optional<Account> account_named(const std::string& name) {
    if (name.empty() || name.find_first_of(":\n") != std::string::npos) return std::nullopt;
    return look_up(
        [&name](passwd* entry, std::vector<char>& buffer, passwd** found) {
            return ::getpwnam_r(name.c_str(), entry, buffer.data(), buffer.size(), found);
        },
        name);
}

std::optional<Account> account_of(uid_t uid) {
    return look_up(
        [uid](passwd* entry, std::vector<char>& buffer, passwd** found) {
            return ::getpwuid_r(uid, entry, buffer.data(), buffer.size(), found);
        },
        std::to_string(uid));
}

}  // namespace support
