/*
 * Computes the places of the home folder, the data folder and its files, explains why a data
 * folder can't be used, and finds the computer's host name. Data-file names are built by joining a
 * file name to quelt_dir(), which takes QUELT_HOME or else falls back on home_dir(); values from
 * the environment or the account database pass through norm() first. The two fault functions hand
 * back a message for the user instead of throwing. The host name is the only result kept between
 * calls, behind a mutex, because finding it may mean reading a file and asking the system.
 */
#include "quelt_local/base/paths.h"

#include "quelt_local/base/plist.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "support/accounts.h"
#include "support/text.h"

namespace quelt_local::paths {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// Unset and empty variables both come back as empty text, so callers that test for empty treat
// them alike.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string in_data_folder(std::string_view name) { return join(quelt_dir(), name); }
fs::path in_data_folder_path(std::string_view name) { return fs::path(in_data_folder(name)); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A preferences file longer than this is cut here, and only the first 1 MiB reaches the property
// list reader.
constexpr std::size_t MAX_PREFS_BYTES = 1048576;
// The longest host name taken from the XML form of the preferences.
constexpr std::size_t MAX_HOSTNAME_TEXT = 253;

// ---- Remembered host name ------------------------------------------------------------

std::mutex& hostname_mutex() {
    // A function-local static is built on first use, so hostname() also works when called while
    // other globals are still being initialised.
    static std::mutex mutex;
    return mutex;
}

// Hold hostname_mutex() for every read or write of this value.
std::optional<std::string>& remembered_hostname() {
    static std::optional<std::string> name;
    return name;
}

}  // namespace

// ---- Text rules ------------------------------------------------------------------------

std::string normalize(std::string_view path, bool windows) {
    if (path.empty()) return ".";
    std::string text(path);
    const char separator = windows ? '\\' : '/';
    if (windows) {
        for (char& c : text) {
            if (c == '/') c = '\\';
        }
    }
    // The prefix is set apart so that the loop below can't collapse its separators.
    std::string prefix;  // drive or share name, then the root separator
    std::size_t position = 0;
    if (windows) {
        // Without a separator after the colon the path stays relative to that drive: C:a remains
        // C:a, while c:/a becomes c:\a.
        if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
            prefix = text.substr(0, 2);
            position = 2;
        } else if (text.size() > 2 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\') {
            // \\server\share
            std::size_t server_end = text.find('\\', 2);
            if (server_end != std::string::npos) {
                std::size_t share_end = text.find('\\', server_end + 1);
                if (share_end == std::string::npos) share_end = text.size();
                // An empty share name doesn't count as a share. The position then stays 0 and the
                // leading backslashes collapse to one, so \\srv\\x becomes \srv\x.
                if (share_end > server_end + 1) {
                    prefix = text.substr(0, share_end);
                    position = share_end;
                }
            }
        }
        if (position < text.size() && text[position] == '\\') {
            prefix += '\\';
            while (position < text.size() && text[position] == '\\') ++position;
        }
    } else if (text[0] == '/') {
        std::size_t slashes = text.find_first_not_of('/');
        if (slashes == std::string::npos) slashes = text.size();
        // Only exactly two leading slashes are kept, since POSIX lets a system give them a meaning
        // of their own; //a stays as it is and ///a becomes /a.
        prefix = slashes == 2 ? "//" : "/";
        position = slashes;
    }
    std::string body;
    std::size_t start = position;
    // The bound includes text.size(), where the last part is empty and skipped; after the final
    // part start is size + 1, which ends the loop. For a//./b/ the parts are a, empty, ., b and
    // empty, giving a/b.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        std::string_view part(text.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (!body.empty()) body += separator;
            body += part;
        }
        start = end + 1;
    }
    std::string result = prefix + body;
    // Text made only of dropped parts, such as ./ or ./., leaves nothing and becomes a single dot.
    return result.empty() ? "." : result;
}

std::string norm(std::string_view path) { return normalize(path, WINDOWS); }

std::string join(std::string_view base, std::string_view name) {
    if (base == ".") return std::string(name);
    std::string result(base);
    bool ends_with_separator = !result.empty() && (result.back() == '/' || (WINDOWS && result.back() == '\\'));
    // A separator after a bare drive would change the meaning: C: joined with x must give C:x,
    // relative to the drive's current folder, not C:\x at its root.
    bool bare_drive = WINDOWS && result.size() == 2 && is_ascii_letter(result[0]) && result[1] == ':';
    if (!result.empty() && !ends_with_separator && !bare_drive) result += WINDOWS ? '\\' : '/';
    result += name;
    return result;
}

// ---- Folders ------------------------------------------------------------------------

std::string home_dir() {
    std::string home = environment("HOME");
    if (!home.empty()) return norm(home);
#ifdef _WIN32
    if (const char* profile = std::getenv("USERPROFILE")) return norm(profile);
    // HOMEPATH carries no drive, so HOMEDRIVE goes in front, as in C: plus \Users\x.
    if (const char* home_path = std::getenv("HOMEPATH")) return norm(environment("HOMEDRIVE") + home_path);
    return "~";
#else
    std::optional<support::Account> account = support::account_of(::getuid());
    if (account && !account->home.empty()) return norm(account->home);
    return "~";
#endif
}

std::string quelt_dir() {
    std::string value = environment("QUELT_HOME");
    if (!value.empty()) return norm(value);
    return default_quelt_dir();
}

std::string default_quelt_dir() { return join(home_dir(), ".quelt"); }
fs::path home() { return fs::path(home_dir()); }
fs::path quelt_home() { return fs::path(quelt_dir()); }

std::optional<std::string> data_folder_fault() {
    const std::string folder = quelt_dir();
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // A folder that doesn't exist yet, or can't be examined, is no fault here. The code goes on
    // only when something other than a folder stands at the path, or when the lookup failed
    // because a parent isn't a folder.
    if (error ? error != std::errc::not_a_directory : fs::is_directory(status)) return std::nullopt;
    const bool chosen = !environment("QUELT_HOME").empty();
    // Below a file the folder can't be made: that file is named, as what stands in the way.
    std::string in_the_way;
    if (error) {
        // Climbs towards the root and stops at the first existing non-folder. With /tmp/f a file
        // and the folder /tmp/f/a/b, looking at /tmp/f/a fails as well and is passed over, then
        // /tmp/f is named. The climb ends at the root, or when a relative path runs out of
        // parents.
        for (fs::path above = fs::path(folder).parent_path(); above.has_relative_path(); above = above.parent_path()) {
            std::error_code looked;
            const fs::file_status kind = fs::status(above, looked);
            if (!looked && fs::exists(kind) && !fs::is_directory(kind)) {
                in_the_way = above.string();
                break;
            }
        }
    }
    return "the data folder " + folder + (chosen ? " (QUELT_HOME)" : "") +
           (in_the_way.empty() ? " is not a folder" : " can't be made: " + in_the_way + " is a file, not a folder") +
           ", so Quelt can't keep its settings and log there. " +
           (chosen ? "Point QUELT_HOME at a folder, or unset it to use " + default_quelt_dir() + "."
                   : "Move what stands at that path aside.");
}

std::optional<std::string> data_folder_setting_fault() {
    // Takes the raw value, not quelt_dir(), so that the message quotes what the user set.
    const std::string value = environment("QUELT_HOME");
    if (!value.starts_with("~")) return std::nullopt;
    // Splits at the first separator: ~/work gives the name ~ and the rest /work, so the suggested
    // path is the home folder followed by /work. Without a separator the whole value is the name
    // and the rest is empty.
    const std::size_t name_end = value.find_first_of(WINDOWS ? "/\\" : "/");
    const std::string rest = name_end == std::string::npos ? std::string() : value.substr(name_end);
    return "QUELT_HOME is " + value + ", and no shell expanded its ~ (it was quoted), so it would name a folder "
           "called " + value.substr(0, name_end) + " inside the current folder rather than one in your home folder. "
           "Set it to the full path instead, such as " + home_dir() + rest + ".";
}

std::string config_file() { return in_data_folder("local.yaml"); }
std::string db_file() { return in_data_folder("local.db"); }
std::string pack_file() { return in_data_folder("pack.json"); }
std::string device_file() { return in_data_folder("device.json"); }
std::string rules_file() { return in_data_folder("rules.json"); }
std::string removed_file() { return in_data_folder("removed"); }

fs::path config_path() { return fs::path(config_file()); }
fs::path db_path() { return fs::path(db_file()); }

bool local_log_exists() {
    std::error_code error;
    return fs::exists(db_path(), error);
}

fs::path device_path() { return fs::path(device_file()); }
fs::path pack_path() { return fs::path(pack_file()); }
fs::path state_path() { return in_data_folder_path("state.json"); }
fs::path key_path() { return in_data_folder_path("objective.key"); }
fs::path backups_dir() { return in_data_folder_path("backups"); }
fs::path agent_lock_path() { return in_data_folder_path("agent.lock"); }
fs::path agent_pid_path() { return in_data_folder_path("agent.pid"); }
fs::path agent_log_path() { return in_data_folder_path("agent.log"); }

// ---- Platform and host name ------------------------------------------------------------

std::string sys_platform() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

std::string clean_hostname(std::string_view raw) {
    // Lower-casing comes before the suffix test, so .LOCAL is cut too.
    std::string name = support::lower(support::trim(raw.empty() ? std::string_view("localhost") : raw));
    if (support::ends_with(name, ".local")) name.resize(name.size() - 6);
    std::u32string cleaned;
    // Works by code point, so a replaced character outside ASCII yields one dash rather than one
    // for each of its bytes. Build Box.local ends up as build-box.
    for (char32_t c : support::to_code_points(name)) {
        bool kept = support::is_alnum(c) || c == U'-' || c == U'.' || c == U'_';
        cleaned += kept ? c : U'-';
    }
    // Reached with nothing left when the raw name was only white space or just .local.
    return cleaned.empty() ? "localhost" : support::from_code_points(cleaned);
}

std::string mac_local_hostname(const fs::path& prefs) {
    std::ifstream stream(prefs, std::ios::binary);
    if (!stream) return "";
    std::string bytes(MAX_PREFS_BYTES, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end-of-file and fail bits, which is normal here;
    // only bad() means a real read error. gcount() then gives the true length.
    if (stream.bad()) return "";
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    return plist::string_at(bytes, {"System", "Network", "HostNames", "LocalHostName"}, MAX_HOSTNAME_TEXT)
        .value_or("");
}

std::string hostname() {
    {
        // The lock is let go before the lookup, so a slow read doesn't block other callers; the
        // price is that several threads may each do the lookup the first time.
        std::lock_guard<std::mutex> guard(hostname_mutex());
        if (remembered_hostname()) return *remembered_hostname();
    }
    std::string raw;
    if (sys_platform() == "darwin") raw = mac_local_hostname();
#ifndef _WIN32
    // Each source is tried only while raw is still empty, so a Mac without a readable local host
    // name falls through to uname and then gethostname.
    if (raw.empty()) {
        struct utsname names {};
        if (::uname(&names) == 0) raw = names.nodename;
    }
#endif
    if (raw.empty()) {
        // Zero-filled and passed with one byte less than its size, so the text is terminated even
        // if the name gets cut.
        std::array<char, 1024> buffer{};
        if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read the host name");
        }
        raw = buffer.data();
    }
    std::string name = clean_hostname(raw);
    std::lock_guard<std::mutex> guard(hostname_mutex());
    // Tested again under the lock: the first thread to store its name wins, and later ones return
    // that name rather than their own, so the whole process sees one value.
    if (!remembered_hostname()) remembered_hostname() = name;
    return *remembered_hostname();
}

}  // namespace quelt_local::paths
