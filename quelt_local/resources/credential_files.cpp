#include "quelt_local/resources/credential_files.h"

#include <algorithm>
#include <filesystem>
#ifndef _WIN32
#include <dirent.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif
#include <optional>
#include <system_error>
#include <utility>

#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/tables.h"
#include "support/regex.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quelt_local::resources {

namespace fs = std::filesystem;

const support::Regex SECRET_NAMES{
    R"(^(\.env(\.(?!example$|sample$|template$|dist$|defaults$)[\w.-]+)?|id_(rsa|dsa|ecdsa|ed25519))"
    R"(|.*\.(pem|key|p12|pfx|jks|keystore|ppk|kdbx|asc)|credentials(\.json|\.csv)?|secrets?\.(json|ya?ml|toml|env))"
    R"(|service[-_]account.*\.json|\.htpasswd|kubeconfig|terraform\.tfstate(\.backup)?)$)"};

namespace {

const support::Regex& credential_name_pattern() {
    static const support::Regex pattern(CRED_NAME);
    return pattern;
}

const support::Regex& credential_excuse_pattern() {
    static const support::Regex pattern(CRED_OK);
    return pattern;
}

bool pattern_found(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.search(text).has_value();
    } catch (const support::RegexError&) {
        return false;
    }
}

// The cheap test before the credential-name pattern: a name it matches begins
// with ".env" or ends with one of these (before a final line feed, which "$"
// passes over).
constexpr std::string_view CREDENTIAL_NAME_ENDINGS[] = {
    ".npmrc", ".pypirc", ".netrc", ".git-credentials", ".pgpass", "credentials", ".json", ".csv",
    ".pem",   ".key",    ".p12",   ".pfx",             ".jks",    ".keystore",   ".ppk",  ".kdbx",
    "id_rsa", "id_dsa",  "id_ecdsa", "id_ed25519",     ".yml",    ".yaml",       ".toml", ".env"};

bool may_name_credentials(std::string_view base) {
    if (base.ends_with('\n')) base.remove_suffix(1);
    if (base.starts_with(".env")) return true;
    // The last letters of the endings, so that most names are passed over at once.
    if (base.empty() || std::string_view("aceklmnsvxy29").find(base.back()) == std::string_view::npos) return false;
    return std::any_of(std::begin(CREDENTIAL_NAME_ENDINGS), std::end(CREDENTIAL_NAME_ENDINGS),
                       [base](std::string_view ending) { return base.ends_with(ending); });
}

// ---- Wildcards ------------------------------------------------------------------------

// Windows compares names without case and with either slash.
std::string normal_case(std::string_view text) {
    return support::replace_all(support::lower(text), "/", "\\");
}

// ---- Folder listings ------------------------------------------------------------------

struct Entry {
    std::string name;     // as text (undecodable bytes replaced)
    std::string changed;  // as the file system gives it, when that differs from `name`
    // Whether it is a folder (a link to one included), when the listing tells.
    std::optional<bool> folder;
    bool operator<(const Entry& other) const { return name < other.name; }
    const std::string& raw() const { return changed.empty() ? name : changed; }
};

// Calls visit(raw name, folder or unknown) for the entries of a folder in the
// order the file system lists them, "." and ".." left out, until visit
// returns false; false when the folder cannot be listed. One listing of the
// folder and nothing per entry, except where the listing does not tell the kind.
template <typename Visit>
bool list_folder(const std::string& folder, Visit&& visit) {
#if defined(__linux__)
    // The listing read straight from the system: opening the folder, its
    // entries in as few reads as they fit, and closing it.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    alignas(dirent64) char buffer[32768];
    bool more = true;
    while (more) {
        const ssize_t got = ::getdents64(descriptor, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t offset = 0; offset < got && more;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::optional<bool> kind;
            if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) kind = entry->d_type == DT_DIR;
            more = visit(name, kind);
        }
    }
    ::close(descriptor);
    return true;
#elif !defined(_WIN32)
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return false;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::optional<bool> kind;
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) kind = entry->d_type == DT_DIR;
        if (!visit(name, kind)) break;
    }
    ::closedir(listing);
    return true;
#else
    std::error_code error;
    fs::directory_iterator iterator(fs::path(folder), error);
    if (error) return false;
    for (auto entry = fs::begin(iterator); entry != fs::end(iterator); entry.increment(error)) {
        if (error || !visit(entry->path().filename().string(), std::optional<bool>())) break;
    }
    return true;
#endif
}

// The first `keep` entries of a folder in sorted order among those the file
// system lists first (at most MAX_LISTED_PER_FOLDER, and no more than the
// `budget` left); absent when the folder cannot be listed.
std::optional<std::vector<Entry>> sorted_entries(const std::string& folder, std::size_t keep, std::size_t& budget) {
    std::vector<Entry> listed;
    bool renamed = false;  // some name had undecodable bytes, so two names may be the same
    const bool listable = list_folder(folder, [&](std::string_view raw, std::optional<bool> is_folder) {
        if (budget == 0 || listed.size() >= MAX_LISTED_PER_FOLDER) return false;
        --budget;
        const bool ascii = std::all_of(raw.begin(), raw.end(), [](char byte) { return (byte & 0x80) == 0; });
        Entry item{ascii ? std::string(raw) : support::make_valid_utf8(raw), std::string(), is_folder};
        if (item.name != raw) {
            item.changed = raw;
            renamed = true;
        }
        listed.push_back(std::move(item));
        return true;
    });
    if (!listable) return std::nullopt;
    if (listed.size() <= keep && !renamed) {
        // All are kept and no two names are alike: their sorted order is the one below.
        std::sort(listed.begin(), listed.end());
        return listed;
    }
    // The `keep` smallest in listing order: a heap of their places with the largest name on top.
    std::vector<std::size_t> heap;
    const auto by_name = [&listed](std::size_t left, std::size_t right) { return listed[left] < listed[right]; };
    for (std::size_t place = 0; place < listed.size(); ++place) {
        if (heap.size() < keep) {
            heap.push_back(place);
            std::push_heap(heap.begin(), heap.end(), by_name);
        } else if (listed[place] < listed[heap.front()]) {
            std::pop_heap(heap.begin(), heap.end(), by_name);
            heap.back() = place;
            std::push_heap(heap.begin(), heap.end(), by_name);
        }
    }
    std::vector<Entry> entries;
    entries.reserve(heap.size());
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), by_name);
        entries.push_back(std::move(listed[heap.back()]));
        heap.pop_back();
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
}

bool is_existing_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error) && !error;
}

std::vector<std::string> ignore_patterns(const std::string& root) {
    std::vector<std::string> patterns;
    const std::optional<std::string> text =
        read_text_prefix(path_join(root, ".gitignore"), MAX_IGNORE_CHARS);
    if (!text) return patterns;
    for (const std::string& line : support::split_lines(*text)) {
        const std::string trimmed = support::trim(line);
        if (trimmed.empty() || line.starts_with("#") || line.starts_with("!")) continue;
        const std::size_t first = trimmed.find_first_not_of('/');
        patterns.push_back(first == std::string::npos ? std::string() : trimmed.substr(first));
    }
    return patterns;
}

std::vector<std::string> exclusions_of(const std::vector<std::string>& args) {
    std::vector<std::string> exclusions;
    for (const std::string& word : args) {
        if (!word.starts_with(":!") && !word.starts_with(":^") && !word.starts_with(":(exclude)")) continue;
        const std::size_t close = word.find(')');
        const std::string rest = close == std::string::npos ? word : word.substr(close + 1);
        const std::size_t first = rest.find_first_not_of(":!^");
        exclusions.push_back(first == std::string::npos ? std::string() : rest.substr(first));
    }
    return exclusions;
}

bool ignored(const std::string& candidate, std::string_view base, const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        std::string folder = pattern;
        while (folder.ends_with("/")) folder.pop_back();
        if (wildcard_match(candidate, pattern) || wildcard_match(base, pattern) ||
            wildcard_match(candidate, folder + "/*") || candidate.starts_with(folder + "/")) {
            return true;
        }
    }
    return false;
}

bool excluded(const std::string& candidate, const std::vector<std::string>& exclusions) {
    for (const std::string& exclusion : exclusions) {
        if (exclusion == candidate || candidate.ends_with("/" + exclusion) || exclusion.ends_with(candidate)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool wildcard_match(std::string_view text, std::string_view pattern) {
    if (is_win()) return support::Wildcard(normal_case(pattern)).matches(normal_case(text));
    return support::Wildcard(pattern).matches(text);
}

bool is_credential_path(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return may_name_credentials(base) && pattern_found(credential_name_pattern(), relative) &&
           !pattern_found(credential_excuse_pattern(), base);
}

std::vector<std::string> credential_files(std::string_view root, const std::vector<std::string>& args) {
    std::vector<std::string> found;
    if (root.empty()) return found;
    const std::string root_text(root);
    const fs::path root_path(root_text);
    if (!is_existing_folder(root_path)) return found;

    std::size_t budget = MAX_LISTED_IN_ALL;
    const std::optional<std::vector<Entry>> top = sorted_entries(root_text, MAX_ROOT_ENTRIES, budget);
    if (!top) return found;
    // Only names that may be credentials become candidates.
    std::vector<std::string> candidates;
    for (const Entry& entry : *top) {
        if (may_name_credentials(entry.name)) candidates.push_back(entry.name);
    }
    for (const Entry& entry : *top) {
        const auto skip = std::find(std::begin(CREDENTIAL_SKIP_FOLDERS), std::end(CREDENTIAL_SKIP_FOLDERS),
                                    std::string_view(entry.name));
        if (skip != std::end(CREDENTIAL_SKIP_FOLDERS)) continue;
        const fs::path path = root_path / entry.raw();
        if (!(entry.folder ? *entry.folder : is_existing_folder(path))) continue;
        const std::optional<std::vector<Entry>> inner = sorted_entries(path.string(), MAX_FOLDER_ENTRIES, budget);
        if (!inner) continue;
        for (const Entry& child : *inner) {
            if (may_name_credentials(child.name)) candidates.push_back(entry.name + "/" + child.name);
        }
    }

    const std::vector<std::string> patterns = ignore_patterns(root_text);
    const std::vector<std::string> exclusions = exclusions_of(args);
    for (const std::string& candidate : candidates) {
        const std::size_t slash = candidate.rfind('/');
        const std::string_view base =
            slash == std::string::npos ? std::string_view(candidate) : std::string_view(candidate).substr(slash + 1);
        if (!pattern_found(credential_name_pattern(), candidate) || pattern_found(credential_excuse_pattern(), base)) continue;
        if (ignored(candidate, base, patterns) || excluded(candidate, exclusions)) continue;
        found.push_back(candidate);
        if (found.size() >= MAX_CREDENTIAL_FILES) break;
    }
    return found;
}

}  // namespace quelt_local::resources
