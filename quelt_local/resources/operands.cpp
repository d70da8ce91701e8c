#include "quelt_local/resources/operands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#endif

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/pathnorm.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

bool is_host_character(char32_t code_point) {
    return code_point == U'_' || code_point == U'.' || code_point == U'-' || support::is_alnum(code_point);
}

template <typename Valued>
std::vector<std::string> positionals_of(const std::vector<std::string>& args, const Valued& valued) {
    std::vector<std::string> operands;
    bool skip_next = false;
    for (const std::string& word : args) {
        if (skip_next) {
            skip_next = false;
            continue;
        }
        if (std::find(valued.begin(), valued.end(), word) != valued.end()) {
            skip_next = true;
            continue;
        }
        if (word.starts_with("-") && word != "-") continue;
        operands.push_back(word);
    }
    return operands;
}

template <typename Names>
std::optional<std::string> opt_of(const std::vector<std::string>& args, const Names& names) {
    std::optional<std::string> value;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        for (const std::string_view name : names) {
            if (word == name) {
                if (index + 1 < args.size()) value = args[index + 1];
            } else if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
                value = word.substr(name.size() + 1);
            }
        }
    }
    return value;
}

}  // namespace

bool is_host_port(std::string_view word) {
    // ^[\w.-]+:\d+(/|$) with Unicode word characters and decimal digits.
    std::size_t position = 0;
    std::size_t host_characters = 0;
    char32_t code_point = 0;
    while (position < word.size()) {
        const std::size_t before = position;
        code_point = support::decode_utf8(word, position);
        if (!is_host_character(code_point)) {
            position = before;
            break;
        }
        ++host_characters;
    }
    if (host_characters == 0 || position >= word.size() || word[position] != ':') return false;
    ++position;
    std::size_t digits = 0;
    while (position < word.size()) {
        const std::size_t before = position;
        code_point = support::decode_utf8(word, position);
        if (!support::is_decimal(code_point)) {
            position = before;
            break;
        }
        ++digits;
    }
    // "$" also matches before a final line feed.
    return digits != 0 && (position == word.size() || word[position] == '/' ||
                           (position + 1 == word.size() && word[position] == '\n'));
}

bool looks_like_path(std::string_view word) {
    if (word.empty() || word.starts_with("-") || word.find("://") != std::string_view::npos) return false;
    if (word.starts_with("$") && !home_rest(word)) return false;
    if (is_host_port(word) || word.starts_with(SUBST_PLACEHOLDER)) return false;
    if (word.starts_with("@") && word.find('/') != std::string_view::npos && !word.starts_with("@/")) return false;
    if (word.starts_with("/") || word.starts_with("~") || word.starts_with("./") || word.starts_with("../") ||
        word.find('/') != std::string_view::npos) {
        return true;
    }
    return CREDENTIAL_FILE_NAMES.contains(word) || word.starts_with(".env.");
}

std::vector<std::string> positionals(const std::vector<std::string>& args, Words valued) {
    return positionals_of(args, valued);
}

std::vector<std::string> positionals(const std::vector<std::string>& args,
                                     std::initializer_list<std::string_view> valued) {
    return positionals_of(args, valued);
}

std::optional<std::string> opt(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
    return opt_of(args, names);
}

std::optional<std::string> opt(const std::vector<std::string>& args, Words names) { return opt_of(args, names); }

namespace {

constexpr std::array<ValuedLetters, 14> VALUED_LETTERS = {{
    // Programs that carry commands, with their valued short options.
    {"tar", "", "bCfFgHIKLNTVX", "", ""},
    {"rsync", "", "eBfTM@", "", ""},
    {"git", "rebase", "xsXC", "S", ""},
    {"git", "difftool", "xt", "", ""},
    {"git", "clone", "uobcj", "", ""},
    {"git", "push", "o", "", ""},
    // Interpreters, by their interpreter key.
    {"python", "", "WXmQ", "", ""},
    {"perl", "", "", "CdDiImMx", "0l"},
    {"ruby", "", "ICEFKrx", "", "0WT"},
    {"node", "", "rC", "", ""},
    {"nodejs", "", "rC", "", ""},
    {"lua", "", "l", "", ""},
    {"php", "", "cdfzStF", "", ""},
    {"osascript", "", "ls", "", ""},
}};

}  // namespace

ValuedLetters valued_letters(std::string_view program, std::string_view subcommand) {
    for (const ValuedLetters& row : VALUED_LETTERS) {
        if (row.program == program && (row.subcommand.empty() || row.subcommand == subcommand)) return row;
    }
    return {};
}

ClusterRead read_cluster(std::string_view word, const std::string* next_word, const ValuedLetters& valued,
                         std::string_view wanted) {
    ClusterRead read;
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
        const char flag = word[letter];
        const std::string_view rest = word.substr(letter + 1);
        const bool found = wanted.find(flag) != std::string_view::npos;
        if (!found && valued.digits.find(flag) != std::string_view::npos) {
            while (letter + 1 < word.size() && word[letter + 1] >= '0' && word[letter + 1] <= '9') ++letter;
            continue;
        }
        if (!found && valued.rest.find(flag) != std::string_view::npos) return read;
        if (!found && valued.next.find(flag) == std::string_view::npos) continue;
        if (!rest.empty()) {
            if (found) read.value = std::string(rest);
        } else if (next_word != nullptr) {
            read.takes_next = true;
            if (found) read.value = *next_word;
        }
        if (found) read.letter = flag;
        return read;
    }
    return read;
}

std::string join_first(const std::vector<std::string>& words, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < words.size() && index < count; ++index) {
        if (index > 0) text += ' ';
        text += words[index];
    }
    return text;
}

namespace {

// The real path asked of the file system: std::filesystem::weakly_canonical.
std::string resolved_anew(const std::string& path) {
#ifdef PATH_MAX
    // The system refuses a name this long before looking at it, and
    // weakly_canonical then fails: the path stays as it is.
    if (path.size() >= PATH_MAX) return path;
#endif
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (error || resolved.empty()) return path;
    return resolved.string();
}

}  // namespace

// What one reading has learnt of the file system. weakly_canonical follows
// the links of a path's existing part and keeps the rest; for a plain
// absolute path ("/" and names that are neither empty, "." nor "..") it can
// be told folder by folder: the real path of a name inside a folder is the
// folder's real path and the name, unless the name is a link. So each folder
// is asked about once, each path with one lstat, and anything out of the
// ordinary (a link, an error) is asked of weakly_canonical itself.
struct PathMemory {
    enum class Kind {
        UNKNOWN,    // ask weakly_canonical
        FOLDER,     // exists and is a folder; `real` is its real path
        NO_FOLDER,  // missing, or not a folder: nothing exists below it; `real` is its weakly canonical path
    };
    struct Folder {
        Kind kind = Kind::UNKNOWN;
        std::string real;
    };

    std::unordered_map<std::string, Folder> folders;
    std::unordered_map<std::string, std::string> paths;

    static std::string joined(std::string_view folder, std::string_view name) {
        std::string out(folder);
        if (out != "/") out += '/';
        out += name;
        return out;
    }

    // A path whose real path can be told folder by folder.
    static bool plain(std::string_view path) {
        // Past these lengths the file system refuses the name, which weakly_canonical reports.
        constexpr std::size_t LONGEST_PATH = 4000;
        constexpr std::size_t LONGEST_NAME = 255;
        constexpr std::size_t MOST_NAMES = 128;
        if (path.size() < 2 || path.size() > LONGEST_PATH || path[0] != '/' || path.back() == '/') return false;
        if (path.find('\0') != std::string_view::npos) return false;
        std::size_t start = 1;
        std::size_t names = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            const std::string_view name = path.substr(start, end - start);
            if (name.empty() || name == "." || name == ".." || name.size() > LONGEST_NAME) return false;
            if (++names > MOST_NAMES) return false;
            start = end + 1;
        }
        return true;
    }

#ifndef _WIN32
    // The state of `name` inside a folder whose real path is `real`.
    static Folder below(const Folder& parent, const std::string& path, std::string_view name) {
        if (parent.kind == Kind::NO_FOLDER) return {Kind::NO_FOLDER, joined(parent.real, name)};
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) return {Kind::NO_FOLDER, joined(parent.real, name)};
            return {};
        }
        if (S_ISLNK(status.st_mode)) return {};
        if (S_ISDIR(status.st_mode)) return {Kind::FOLDER, joined(parent.real, name)};
        return {Kind::NO_FOLDER, joined(parent.real, name)};
    }

    const Folder& folder(const std::string& path) {
        if (const auto found = folders.find(path); found != folders.end()) return found->second;
        Folder state;
        if (path == "/") {
            state = {Kind::FOLDER, "/"};
        } else {
            const std::size_t slash = path.rfind('/');
            const Folder parent = folder(slash == 0 ? std::string("/") : path.substr(0, slash));
            if (parent.kind != Kind::UNKNOWN) state = below(parent, path, std::string_view(path).substr(slash + 1));
            if (state.kind == Kind::UNKNOWN) state = asked(path);
        }
        return folders.emplace(path, std::move(state)).first->second;
    }

    // A folder the walk cannot tell (a link, an error), asked of the file system
    // whole: below an existing folder a name's real path continues the
    // folder's canonical path; nothing exists below anything else, whose
    // weakly canonical path the names below continue.
    static Folder asked(const std::string& path) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        if (!std::filesystem::status_known(status)) return {};
        error.clear();
        const std::filesystem::path real = std::filesystem::exists(status)
                                               ? std::filesystem::canonical(path, error)
                                               : std::filesystem::weakly_canonical(path, error);
        if (error || real.empty()) return {};
        return {std::filesystem::is_directory(status) ? Kind::FOLDER : Kind::NO_FOLDER, real.string()};
    }

    // Whether no link lies on a plain path as far as it exists, asked in one
    // call where the system can (Linux: openat2 refusing every link). Then
    // the path is its own real path, and when it exists so is each folder
    // above it.
    enum class Links { NONE_EXISTS, NONE_MISSING, UNKNOWN };
    static Links links_on(const std::string& path) {
#if defined(__linux__) && defined(SYS_openat2)
        static std::atomic<bool> unsupported{false};
        if (unsupported.load(std::memory_order_relaxed)) return Links::UNKNOWN;
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long descriptor = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (descriptor >= 0) {
            ::close(static_cast<int>(descriptor));
            return Links::NONE_EXISTS;
        }
        // A missing name, or a file where a folder should be, met before any link.
        if (errno == ENOENT || errno == ENOTDIR) return Links::NONE_MISSING;
        if (errno == ENOSYS || errno == EPERM) unsupported.store(true, std::memory_order_relaxed);
#endif
        return Links::UNKNOWN;
    }

    std::string real_path(const std::string& path) {
        if (const auto found = paths.find(path); found != paths.end()) return found->second;
        std::string real;
        if (plain(path)) {
            const std::size_t slash = path.rfind('/');
            const std::string parent_path = slash == 0 ? std::string("/") : path.substr(0, slash);
            const Links links = folders.contains(parent_path) ? Links::UNKNOWN : links_on(path);
            if (links == Links::NONE_EXISTS) {
                for (std::size_t end = slash; end != 0 && end != std::string::npos; end = path.rfind('/', end - 1)) {
                    std::string above = path.substr(0, end);
                    if (!folders.try_emplace(above, Folder{Kind::FOLDER, above}).second) break;
                }
                real = path;
            } else if (links == Links::NONE_MISSING) {
                real = path;
            } else {
                const Folder& parent = folder(parent_path);
                if (parent.kind != Kind::UNKNOWN) {
                    const Folder state = below(parent, path, std::string_view(path).substr(slash + 1));
                    if (state.kind != Kind::UNKNOWN) real = state.real;
                }
            }
        }
        if (real.empty()) real = resolved_anew(path);
        return paths.emplace(path, std::move(real)).first->second;
    }
#else
    std::string real_path(const std::string& path) { return resolved_anew(path); }
#endif
};

template class ReadingMemory<PathMemory>;

std::string real_path(const std::string& path) {
    // A drive path cannot be resolved by a host other than Windows.
    if (!IS_WIN && is_win_abs(path)) return path;
    if (PathMemory* memory = PathMemoryScope::active(); memory != nullptr && !is_win()) return memory->real_path(path);
    return resolved_anew(path);
}

Action file(std::string_view path, std::string_view verb, const Context& context, std::string_view native) {
    std::string resource_path = abspath(path, context);
    std::string resource = file_resource(context.host(), resource_path);
    Action action{std::string(kind::FILE), std::move(resource), std::string(verb), std::string(native),
                  std::move(resource_path), std::nullopt, {}};
    const std::string& absolute = *action.path;
    if (path.find_first_of("*?[") != std::string_view::npos && !path.starts_with(SUBST_PLACEHOLDER)) {
        action.detail.set(detail_key::GLOB, true);
    }
    const bool windows = is_win();
    if (!windows && is_win_abs(absolute)) return action;
    std::string real = real_path(absolute);
    if (windows) real = win_norm(real);
    if (real != absolute && (!windows || support::casefold(real) != support::casefold(absolute))) {
        action.detail.set(detail_key::REAL, DetailValue(std::move(real)));
    }
    return action;
}

}  // namespace quelt_local::resources
