#include "quelt_local/judge/credentials.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "contracts/user_rules_case.h"
#include "quelt_local/judge/paths.h"
#include "quelt_local/resources/credential_files.h"
#include "quelt_local/resources/pathnorm.h"
#include "support/errors.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::judge {

namespace {

// ---- Tables (home-relative, forward slashes) ----------------------------------------

// Folders whose whole content counts as credentials, in the order of the test.
constexpr std::array<std::string_view, 13> HOME_SECRET_DIRS = {
    ".ssh",    ".aws",           ".gnupg",     ".kube",       ".azure",        ".config/gcloud",   ".docker",
    ".password-store", ".config/gh", ".config/op", ".vault-token", ".terraform.d", "Library/Keychains"};

constexpr std::array<std::string_view, 10> HOME_SECRET_FILES = {
    ".netrc", ".npmrc", ".pypirc", ".git-credentials", ".pgpass", ".my.cnf", ".boto", ".s3cfg", ".env", ".vault-token"};

// The coding agents' login files and folders.
constexpr std::array<std::string_view, 4> AGENT_CRED_FILES = {".claude/.credentials.json", ".claude.json",
                                                              ".codex/auth.json", ".cursor/mcp.json"};
constexpr std::array<std::string_view, 2> AGENT_CRED_DIRS = {".config/github-copilot", ".gemini"};

// Windows folders (and one file) whose whole content counts as credentials, compared case-folded.
constexpr std::array<std::string_view, 24> WIN_HOME_SECRET_DIRS = {
    "AppData/Roaming/Microsoft/Credentials",
    "AppData/Local/Microsoft/Credentials",
    "AppData/Roaming/Microsoft/Protect",
    "AppData/Roaming/Microsoft/Vault",
    "AppData/Local/Microsoft/Vault",
    "AppData/Local/Google/Chrome/User Data",
    "AppData/Local/Microsoft/Edge/User Data",
    "AppData/Local/BraveSoftware/Brave-Browser/User Data",
    "AppData/Local/Vivaldi/User Data",
    "AppData/Roaming/Opera Software",
    "AppData/Roaming/Mozilla/Firefox/Profiles",
    "AppData/Roaming/gcloud",
    "AppData/Roaming/GitHub CLI",
    "AppData/Roaming/1Password",
    "AppData/Local/1Password",
    "AppData/Roaming/Bitwarden",
    "AppData/Roaming/KeePassXC",
    "AppData/Roaming/Microsoft/SystemCertificates",
    "AppData/Roaming/Microsoft/Crypto",
    "AppData/Roaming/Code/User/globalStorage",
    "AppData/Roaming/WinSCP.ini",
    "AppData/Roaming/FileZilla",
    "AppData/Roaming/Slack/storage",
    "AppData/Roaming/discord/Local Storage",
};

// The process-environment files.
constexpr std::array<std::string_view, 2> ENVIRON_PATHS = {"/proc/self/environ", "/proc/environ"};

// Browser profile stores of macOS and Linux (a home-relative path inside one of them).
const support::Regex BROWSER_DIRS{
    R"(^(?:Library/Application Support/(?:Google/Chrome|Chromium|Microsoft Edge|BraveSoftware/Brave-Browser)"
    R"(|Vivaldi|Arc/User Data|com\.operasoftware\.Opera|Firefox/Profiles))"
    R"(|\.config/(?:google-chrome|chromium|microsoft-edge|BraveSoftware/Brave-Browser|vivaldi)|\.mozilla/firefox)"
    R"(|Library/Cookies|Library/Containers/com\.apple\.Safari/Data/Library/Cookies)/)"};

// Windows system secrets on any drive, matched from the start of a case-folded
// forward-slash path (a prefix match).
const support::Regex WIN_SYSTEM_SECRET{
    R"((?i)^[a-z]:/(?:windows/(?:system32/config/(?:sam|system|security|software|regback/[^/]+))"
    R"(|ntds/ntds\.dit|repair/(?:sam|system|security)|system32/inetsrv/config/applicationhost\.config)"
    R"(|panther/unattend(?:ed)?\.xml|system32/sysprep/[^/]+\.xml))"
    R"(|programdata/(?:ssh/ssh_host_[^/]+_key|microsoft/(?:crypto|vault)(?:/|$))|unattend\.xml|autounattend\.xml))"};

const support::Regex WIN_SECRET_NAMES{R"((?i)^(?:ntuser\.dat|unattend\.xml|autounattend\.xml|sysprep\.(?:xml|inf))$)"};

// The browsers' password, cookie, form-data, key and local-state files (any platform).
const support::Regex WIN_APPDATA_SECRETS{
    R"((?i)^(?:login data(?: for account)?|cookies|web data|logins\.json|key[34]\.db|local state)$)"};

template <std::size_t N>
bool in_table(std::string_view text, const std::array<std::string_view, N>& table) {
    for (std::string_view entry : table) {
        if (text == entry) return true;
    }
    return false;
}

bool in_list(std::string_view text, const std::vector<std::string>& list) {
    for (const std::string& entry : list) {
        if (text == entry) return true;
    }
    return false;
}

bool ssh_public_file(std::string_view name) {
    return name.ends_with(".pub") || name == "known_hosts" || name == "config";
}

// The first table folder that `rel` is or lies under decides: true, except for
// the public files of the SSH folder. Absent when no folder holds `rel`.
template <typename Table>
std::optional<bool> home_secret_dir(std::string_view rel, std::string_view name, const Table& table) {
    for (std::size_t index = 0; index < table.size(); ++index) {
        const std::string_view folder = table[index];
        if (!equal_or_below(rel, folder)) continue;
        // The first entry is the SSH folder (folded or not).
        return !(index == 0 && ssh_public_file(name));
    }
    return std::nullopt;
}

bool win_credential(std::string_view path, std::string_view home) {
    const std::string folded_path = support::casefold(wslash(path));
    const std::string folded_home_text = support::casefold(wslash(home));
    const std::string_view folded_home = strip_trailing_slashes(folded_home_text);
    const std::string_view path_view = folded_path;
    const std::size_t slash = path_view.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path_view : path_view.substr(slash + 1);

    if (WIN_SYSTEM_SECRET.match(path_view) || resources::SECRET_NAMES.match(name)) return true;
    std::optional<std::string> rel;
    if (!folded_home.empty()) rel = rel_under(path_view, folded_home, true);
    if (WIN_SECRET_NAMES.match(name)) return true;
    if (!rel) return WIN_APPDATA_SECRETS.match(name) && path_view.find("/appdata/") != std::string_view::npos;
    if (is_agent_credential(path_view, folded_home, true)) return true;
    if (in_list(*rel, detail::folded_table(HOME_SECRET_FILES))) return true;
    if (const auto decided = home_secret_dir(*rel, name, detail::folded_table(HOME_SECRET_DIRS))) return *decided;
    for (const std::string& folder : detail::folded_table(WIN_HOME_SECRET_DIRS)) {
        if (equal_or_below(*rel, folder)) return true;
    }
    return WIN_APPDATA_SECRETS.match(name) && rel->starts_with("appdata/");
}

}  // namespace

// ---- Real paths (as POSIX realpath without strict checking) --------------------------

struct LinkMemory {
    std::unordered_map<std::string, bool> links;           // path to whether it is a link
    std::unordered_map<std::string, std::string> targets;  // link to what it holds
};

}  // namespace quelt_local::judge

template class quelt_local::resources::ReadingMemory<quelt_local::judge::LinkMemory>;

namespace quelt_local::judge {
namespace {
#if !defined(_WIN32)

std::string join_path(std::string_view left, std::string_view right) {
    if (right.starts_with('/')) return std::string(right);
    if (left.empty() || left.ends_with('/')) return std::string(left) + std::string(right);
    return std::string(left) + "/" + std::string(right);
}

// The path split before its last segment, the head without trailing slashes
// unless it is made of slashes only.
std::pair<std::string, std::string> split_last(std::string_view path) {
    const std::size_t cut = path.rfind('/') + 1;  // 0 when there is no slash
    std::string_view head = path.substr(0, cut);
    const std::string_view tail = path.substr(cut);
    if (!head.empty() && head.find_first_not_of('/') != std::string_view::npos) head = strip_trailing_slashes(head);
    return {std::string(head), std::string(tail)};
}

std::string read_link_asked(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) throw std::system_error(errno, std::generic_category(), "readlink " + path);
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Whether a path is a link (it cannot be read as one when lstat fails).
bool is_link(const std::string& path) {
    LinkMemory* memory = LinkMemoryScope::active();
    if (memory != nullptr) {
        if (const auto found = memory->links.find(path); found != memory->links.end()) return found->second;
    }
    struct stat status {};
    const bool link = ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    if (memory != nullptr) memory->links.emplace(path, link);
    return link;
}

std::string read_link(const std::string& path) {
    LinkMemory* memory = LinkMemoryScope::active();
    if (memory == nullptr) return read_link_asked(path);
    if (const auto found = memory->targets.find(path); found != memory->targets.end()) return found->second;
    std::string target = read_link_asked(path);  // a failure is not kept: it throws again next time
    memory->targets.emplace(path, target);
    return target;
}

constexpr int MAX_LINK_DEPTH = 64;
// The longest path the system resolves (PATH_MAX): below a longer one no entry
// can be looked at, so no link can be followed.
constexpr std::size_t LONGEST_RESOLVED_PATH = 4096;

struct Resolved {
    std::string path;
    bool complete;  // false when a link loop stopped the resolution
};

// Resolves `rest` segment by segment onto the already resolved `path`.
Resolved join_real(std::string path, std::string_view rest, std::map<std::string, std::optional<std::string>>& seen,
                   int depth) {
    if (depth > MAX_LINK_DEPTH) throw std::system_error(ELOOP, std::generic_category(), "too many links");
    if (rest.starts_with('/')) {
        rest.remove_prefix(1);
        path = "/";
    }
    while (!rest.empty()) {
        // Past the longest path the system resolves the rest is taken as written
        // (and each further segment would cost a look at the whole path).
        if (path.size() >= LONGEST_RESOLVED_PATH) return {join_path(path, rest), true};
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (path.empty()) {
                path = "..";
            } else {
                auto [head, tail] = split_last(path);
                path = tail == ".." ? join_path(join_path(head, ".."), "..") : head;
            }
            continue;
        }
        std::string candidate = join_path(path, name);
        if (!is_link(candidate)) {
            path = std::move(candidate);
            continue;
        }
        if (const auto known = seen.find(candidate); known != seen.end()) {
            if (known->second) {
                path = *known->second;
                continue;
            }
            return {join_path(candidate, rest), false};  // a link loop: keep the rest as it is
        }
        seen[candidate] = std::nullopt;
        Resolved target = join_real(path, read_link(candidate), seen, depth + 1);
        if (!target.complete) return {join_path(target.path, rest), false};
        path = std::move(target.path);
        seen[candidate] = path;
    }
    return {path, true};
}
#endif

}  // namespace

namespace detail {

const std::vector<std::string>& folded_table(std::span<const std::string_view> table) {
    // Keyed by the entries themselves, so that any table (not only the
    // constant ones) gets its own copy.
    std::string key;
    for (std::string_view entry : table) {
        key += entry;
        key += '\0';
    }
    static std::mutex guard;
    static std::unordered_map<std::string, std::vector<std::string>> tables;
    std::lock_guard lock(guard);
    auto found = tables.find(key);
    if (found == tables.end()) {
        std::vector<std::string> folded;
        folded.reserve(table.size());
        for (std::string_view entry : table) folded.push_back(support::casefold(entry));
        found = tables.emplace(std::move(key), std::move(folded)).first;
    }
    return found->second;  // nodes never move: the reference stays valid
}

}  // namespace detail

bool folds(std::optional<bool> fold) { return fold ? *fold : contracts::user_rules::folds_case(); }

std::optional<std::string> rel_under(std::string_view path, std::string_view base, bool fold) {
    if (base.empty() || path.empty()) return std::nullopt;
    std::string folded_path;
    std::string folded_base;
    if (fold) {
        folded_path = support::casefold(path);
        folded_base = support::casefold(base);
        path = folded_path;
        base = folded_base;
    }
    std::string_view bare = strip_trailing_slashes(base);
    if (bare.empty()) bare = "/";
    if (path == bare) return std::string();
    const std::string_view prefix = strip_trailing_slashes(bare);  // "/" gives the empty prefix
    if (path.size() <= prefix.size() || !path.starts_with(prefix) || path[prefix.size()] != '/') return std::nullopt;
    return std::string(path.substr(prefix.size() + 1));
}

bool is_agent_credential(std::string_view path, std::string_view home, std::optional<bool> fold) {
    const bool fold_case = folds(fold);
    const std::optional<std::string> rel = rel_under(path, home, fold_case);
    if (!rel || rel->empty()) return false;
    if (fold_case) {
        if (in_list(*rel, detail::folded_table(AGENT_CRED_FILES))) return true;
        for (const std::string& folder : detail::folded_table(AGENT_CRED_DIRS)) {
            if (equal_or_below(*rel, folder)) return true;
        }
        return false;
    }
    if (in_table(*rel, AGENT_CRED_FILES)) return true;
    for (std::string_view folder : AGENT_CRED_DIRS) {
        if (equal_or_below(*rel, folder)) return true;
    }
    return false;
}

bool is_credential_path(std::string_view path, std::string_view home) {
    if (is_winpath(path) || is_winpath(home)) return win_credential(path, home);
    const std::size_t cut = path.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (in_table(path, ENVIRON_PATHS) || (path.starts_with("/proc/") && path.ends_with("/environ"))) return true;
    if (is_agent_credential(path, home)) return true;
    if (resources::SECRET_NAMES.match(name)) return true;
    if (home.empty()) return false;
    const std::string_view bare_home = strip_trailing_slashes(home);
    std::string_view rel;
    if (path == home || path == bare_home) {
        rel = {};
    } else if (path.size() > bare_home.size() && path.starts_with(bare_home) && path[bare_home.size()] == '/') {
        rel = path.substr(bare_home.size() + 1);
    } else {
        return false;
    }
    if (in_table(rel, HOME_SECRET_FILES)) return true;
    if (BROWSER_DIRS.match(rel) && WIN_APPDATA_SECRETS.match(name)) return true;
    return home_secret_dir(rel, name, HOME_SECRET_DIRS).value_or(false);
}

std::string realpath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) throw support::ValueError("embedded null byte");
#if defined(_WIN32)
    // The native form: drive letter, backslashes and the letter case stored on disk.
    const std::filesystem::path native(std::u8string(path.begin(), path.end()));
    const std::u8string real = std::filesystem::weakly_canonical(std::filesystem::absolute(native)).u8string();
    return std::string(real.begin(), real.end());
#else
    std::map<std::string, std::optional<std::string>> seen;
    std::string resolved = join_real(std::string(), path, seen, 0).path;
    if (!resolved.starts_with('/')) {
        const std::string folder = std::filesystem::current_path().string();  // throws filesystem_error
        resolved = join_path(folder, resolved);
    }
    return resources::posix_norm(resolved);
#endif
}

std::string realpath_cached(std::string_view path) {
    static std::mutex guard;
    static std::unordered_map<std::string, std::string> resolved;
    {
        std::lock_guard lock(guard);
        if (const auto found = resolved.find(std::string(path)); found != resolved.end()) return found->second;
    }
    std::string real = realpath(path);
    std::lock_guard lock(guard);
    return resolved.emplace(std::string(path), std::move(real)).first->second;
}

std::optional<PathPair> real_pair(std::string_view path, std::string_view base) {
    PathPair real;
    try {
        real.path = realpath(path);
        real.base = base.empty() ? std::string(base) : realpath(base);
    } catch (const std::system_error&) {
        return std::nullopt;
    } catch (const support::ValueError&) {
        return std::nullopt;
    }
    if (real.path == path && real.base == base) return std::nullopt;
    return real;
}

std::vector<PathPair> pairs(std::string_view path, std::string_view base) {
    std::vector<PathPair> out{PathPair{std::string(path), std::string(base)}};
    if (auto real = real_pair(path, base)) out.push_back(std::move(*real));
    return out;
}

}  // namespace quelt_local::judge
