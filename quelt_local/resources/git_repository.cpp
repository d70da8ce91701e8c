/*
 * Answers questions about a git repository by reading its files directly: where it lies, which
 * branch HEAD names, what its configuration says and which branch a push would update. A caller
 * first turns a folder into a location, then uses git_dir for HEAD and common_dir for
 * configuration, remotes and refs, which linked work trees share. Most lookups are a wrapper that
 * consults the active RepositoryMemory and a second function, ending in _asked or _read, that does
 * the work on a miss. Failures are remembered as well, so a change on disk stays unseen while that
 * memory is active. The switched branch is separate per-thread state, set and later put back with
 * a token.
 */
#include "quelt_local/resources/git_repository.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>

#include "quelt_local/base/paths.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/regex.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::resources {

namespace fs = std::filesystem;

namespace {

// ---- Platform path rules -----------------------------------------------------------------

#ifdef _WIN32
std::string join_two(std::string_view base, std::string_view name) {
    // The path operator already lets an absolute second piece replace the base. Separators are
    // then made uniform, because the results are compared as text and used as memory keys.
    return (fs::path(std::string(base)) / fs::path(std::string(name))).make_preferred().string();
}
// Works on the text alone: "a/../b" becomes "b" without looking at the disk, so links are not
// resolved.
std::string native_norm(const std::string& path) { return fs::path(path).lexically_normal().make_preferred().string(); }
std::string native_absolute(std::string_view folder) {
    std::error_code error;
    fs::path start(folder.empty() ? std::string("/") : std::string(folder));
    fs::path absolute = fs::absolute(start, error);
    // When the system cannot make the folder absolute, the walk up still gets the text as given,
    // and ends at whatever root that text has.
    if (error) absolute = start;
    return absolute.lexically_normal().make_preferred().string();
}
std::string native_parent(const std::string& folder) {
    fs::path path(folder);
    // A root must return itself, since the walks up stop when the parent equals the folder.
    if (path == path.root_path()) return folder;
    return path.parent_path().string();
}
#else
// os.path.join of two pieces: an absolute second piece stands alone.
std::string join_two(std::string_view base, std::string_view name) {
    // An empty base adds no slash, so a relative name stays relative instead of moving to the
    // root.
    if (name.starts_with("/") || base.empty()) return std::string(name);
    std::string joined(base);
    if (!joined.ends_with("/")) joined += '/';
    joined += name;
    return joined;
}
std::string native_norm(const std::string& path) { return posix_norm(path); }
// The folder made absolute against the process's own folder, normalised; the
// root for an empty folder.
std::string native_absolute(std::string_view folder) {
    std::string start = folder.empty() ? std::string("/") : std::string(folder);
    if (!start.starts_with("/")) {
        char buffer[PATH_MAX];
        const char* current = ::getcwd(buffer, sizeof buffer);
        // If the process's own folder cannot be told, for example because it was deleted, the
        // relative folder is taken from the root.
        start = join_two(current ? current : "/", start);
    }
    return posix_norm(start);
}
// os.path.dirname of a normalised absolute folder: the root is its own parent.
std::string native_parent(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return folder;
    std::string head = folder.substr(0, slash + 1);
    // For "/a/b" the head is "/a/", which loses its slash and gives "/a". For "/a" the head is
    // "/", all slashes, and is kept; the parent of "/" is therefore "/" again, which ends the
    // walks up.
    if (head.find_first_not_of('/') != std::string::npos) {
        while (head.ends_with("/")) head.pop_back();
    }
    return head;
}
#endif

#ifdef _WIN32
fs::file_type kind_asked(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(path), error);
    if (error) return fs::file_type::not_found;
    return status.type();
}
#else
// One stat call: a path object would split the text into its components at
// every level of a walk up a very deep folder.
fs::file_type kind_asked(const std::string& path) {
    // The system refuses a longer path (ENAMETOOLONG) without looking.
    if (path.size() >= PATH_MAX) return fs::file_type::not_found;
    struct stat info {};
    // Every failure counts as not found: a missing entry, a link that leads nowhere, or a folder
    // on the way that may not be searched. Because stat follows links, a link to a folder reports
    // as a directory.
    if (::stat(path.c_str(), &info) != 0) return fs::file_type::not_found;
    if (S_ISREG(info.st_mode)) return fs::file_type::regular;
    if (S_ISDIR(info.st_mode)) return fs::file_type::directory;
    if (S_ISFIFO(info.st_mode)) return fs::file_type::fifo;
    if (S_ISSOCK(info.st_mode)) return fs::file_type::socket;
    if (S_ISCHR(info.st_mode)) return fs::file_type::character;
    if (S_ISBLK(info.st_mode)) return fs::file_type::block;
    return fs::file_type::unknown;
}
#endif

// ---- Bounded reads -----------------------------------------------------------------------

bool read_asked(const std::string& path, std::size_t limit, std::string& out, bool& over) {
    std::optional<support::BoundedRead> read = support::read_regular_file(path, limit);
    if (!read) {
        // Clears what the caller's buffer held before, so a failed read never leaves the text of
        // an earlier file in it.
        out.clear();
        over = false;
        return false;
    }
    out = std::move(read->bytes);
    over = read->over;
    return true;
}

}  // namespace

// ---- Memory of one reading -------------------------------------------------------------------

// Answers by path. A line that goes ever deeper (`cd a; git push; cd a; …`)
// asks about thousands of folders, each path longer than the last: kept
// whole, their paths would fill megabytes (and as many page faults). A long
// path is therefore kept only among the last few asked, which is where a walk
// up from the next, deeper folder looks for it; a long path asked again later
// is asked anew, and the line's own length bounds how often that can be.
template <typename Answer>
class PathAnswers {
public:
    // The place of the answer for `path` and whether it was just made (its
    // value then Answer{}); valid until the next call.
    std::pair<Answer*, bool> try_emplace(const std::string& path) {
        // Short paths go to a map that never drops an entry, so their answers last as long as this
        // object. The length is counted in bytes; 512 still counts as short.
        if (path.size() <= LONG_PATH) {
            const auto [place, added] = short_.try_emplace(path);
            return {&place->second, added};
        }
        // A linear search is enough here, as the ring holds at most 16 entries.
        for (auto& [kept, answer] : recent_) {
            if (kept == path) return {&answer, false};
        }
        std::pair<std::string, Answer>* slot = nullptr;
        if (recent_.size() < RECENT_LONG_PATHS) {
            slot = &recent_.emplace_back(path, Answer{});
        } else {
            // Once 16 long paths are kept, the 17th replaces slot 0, the 18th slot 1, and so on
            // round the ring. Replacement follows the order of insertion; finding an entry again
            // does not renew it.
            slot = &recent_[next_];
            *slot = {path, Answer{}};
            next_ = (next_ + 1) % RECENT_LONG_PATHS;
        }
        return {&slot->second, true};
    }
    // Unlike try_emplace this adds nothing, so asking about an unknown path leaves no default
    // answer behind that could be taken for a real one. The pointer is subject to the same limit:
    // a later insertion may move or replace what it points to.
    const Answer* find(const std::string& path) const {
        if (path.size() <= LONG_PATH) {
            const auto known = short_.find(path);
            return known == short_.end() ? nullptr : &known->second;
        }
        for (const auto& [kept, answer] : recent_) {
            if (kept == path) return &answer;
        }
        return nullptr;
    }

private:
    static constexpr std::size_t LONG_PATH = 512;
    static constexpr std::size_t RECENT_LONG_PATHS = 16;
    std::unordered_map<std::string, Answer> short_;
    std::vector<std::pair<std::string, Answer>> recent_;
    std::size_t next_ = 0;  // the oldest of a full ring of recent long paths
};

// The answers shared by the lookups below while a memory scope is active. Entries are filled once
// and not refreshed. Where the answer is itself optional, an entry holding nullopt means "asked,
// and there is none", which differs from having no entry.
struct RepositoryMemory {
    struct Read {
        bool ok = false;
        std::string bytes;
        bool over = false;
    };
    PathAnswers<fs::file_type> kinds;
    // The byte limit is part of the key because a read cut at a small limit cannot answer for a
    // larger one. The same file may thus be held more than once.
    std::map<std::pair<std::string, std::size_t>, Read> reads;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> refs;  // common dir, prefix
    std::map<std::string, GitConfig> configs;                                      // the three files, joined
    PathAnswers<std::optional<RepositoryLocation>> locations;                      // by starting folder
    PathAnswers<std::optional<std::string>> roots;                                 // by starting folder
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> remote_urls;  // common dir, remote
};

// Placed after the struct, where RepositoryMemory is a complete type with its members known.
template class ReadingMemory<RepositoryMemory>;

namespace {

// The kind of entry a path names, links followed; not_found when it cannot be told.
fs::file_type kind_of(const std::string& path) {
    // Without an active memory each call looks at the disk. With one, the new slot is filled at
    // once, before another call on the same table could make the pointer invalid.
    RepositoryMemory* memory = RepositoryMemoryScope::active();
    if (memory == nullptr) return kind_asked(path);
    const auto [place, added] = memory->kinds.try_emplace(path);
    if (added) *place = kind_asked(path);
    return *place;
}

// Any kind of entry counts, also a socket or one of unknown type; only a failed look-up means
// absent.
bool exists(const std::string& path) {
    const fs::file_type type = kind_of(path);
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Reads at most `limit` bytes of a regular file into `out`; `over` tells that
// the file holds more. False when the path is no regular file or cannot be read.
bool read_regular(const std::string& path, std::size_t limit, std::string& out, bool& over) {
    RepositoryMemory* memory = RepositoryMemoryScope::active();
    if (memory == nullptr) return read_asked(path, limit, out, over);
    // The insertion comes first and the read fills the new entry in place. A failed read leaves ok
    // false and is not tried again; the caller gets a copy, so changing it does not touch the
    // remembered bytes.
    const auto [place, added] = memory->reads.try_emplace({path, limit});
    RepositoryMemory::Read& read = place->second;
    if (added) read.ok = read_asked(path, limit, read.bytes, read.over);
    out = read.bytes;
    over = read.over;
    return read.ok;
}

// Turns both CR LF and a lone CR into LF: "a\r\nb\rc" becomes "a\nb\nc". The result is never
// longer than the input, so the space reserved at the start is enough.
std::string translate_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\r') {
            out += '\n';
            if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
        } else {
            out += text[index];
        }
    }
    return out;
}

// ---- Configuration lines -------------------------------------------------------------------

const support::Regex& section_header() {
    // Group 1 is the section name and group 2 the quoted subsection, which is unset when there are
    // no quotes: [remote "origin"] gives "remote" and "origin", [push] gives "push" alone. A
    // backslash in the quotes takes the next character with it, so an escaped quote does not end
    // the subsection. Being static, the pattern is built once.
    static const support::Regex pattern(R"re(\[\s*([\w.-]+)(?:\s+"((?:[^"\\]|\\.)*)")?\s*\])re");
    return pattern;
}

// Removes whole runs of quotes at both ends and leaves those inside. The second loop stops at
// first, so text made only of quotes becomes empty and the length cannot go below zero.
std::string strip_double_quotes(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && text[first] == '"') ++first;
    while (last > first && text[last - 1] == '"') --last;
    return std::string(text.substr(first, last - first));
}

// Returns a view into the given text, which must outlive the result. Without the mark the whole
// text comes back.
std::string_view cut_at(std::string_view text, std::string_view mark) {
    const std::size_t position = text.find(mark);
    return position == std::string_view::npos ? text : text.substr(0, position);
}

// Adds one file's settings to config, overwriting keys already there, so the order in which files
// are read decides which value wins. A file that cannot be read changes nothing.
void read_config_into(const std::string& path, GitConfig& config) {
    const std::optional<std::string> text = read_text_prefix(path, MAX_CONFIG_CHARS);
    if (!text) return;
    std::string section;
    for (const std::string& raw : split_git_lines(*text)) {
        const std::string line = support::trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::optional<support::Match> match;
            try {
                match = section_header().match(line);
            } catch (const support::RegexError&) {
                // A pattern error is treated like a header that does not match, so one odd line
                // does not end the reading of the file.
                match.reset();
            }
            if (!match) continue;
            const std::string_view name = match->group(1);
            if (const std::optional<std::string_view> subsection = match->group_if(2)) {
                // Only the section name is lowered; the subsection keeps its case because branch
                // and remote names are case sensitive. [Branch "Fix"] becomes "branch.Fix".
                section = support::lower(name) + "." + std::string(*subsection);
            } else if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
                // The dotted form is brought to the same shape as the quoted one: [branch.Fix]
                // also yields "branch.Fix", so look-ups need only one spelling.
                section = support::lower(name.substr(0, dot)) + "." + std::string(name.substr(dot + 1));
            } else {
                section = support::lower(name);
            }
            continue;
        }
        std::string key;
        std::string value;
        if (const std::size_t equals = line.find('='); equals == std::string::npos) {
            key = line;
            // A key without an equals sign is git's short form for a true boolean.
            value = "true";
        } else {
            key = line.substr(0, equals);
            std::string_view rest = std::string_view(line).substr(equals + 1);
            // A comment mark counts only after a space, so "a#b" stays whole. With "current # x ;
            // y" the inner cut leaves "current", and the outer one then finds nothing more to
            // remove.
            rest = cut_at(cut_at(rest, " #"), " ;");
            value = strip_double_quotes(support::trim(rest));
        }
        // The key is lowered to match the look-ups, which use lower-case names. Under [remote
        // "Origin"], the line "PushURL = x" is stored as "remote.Origin.pushurl".
        config[section + "." + support::lower(support::trim(key))] = std::move(value);
    }
}

// An empty value counts as unset, so callers fall through to their next choice instead of using an
// empty remote or branch name.
std::optional<std::string> config_value(const GitConfig& config, const std::string& key) {
    const auto found = config.find(key);
    if (found == config.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// ---- Per-command switched branch ------------------------------------------------------------

thread_local std::optional<SwitchTarget> quelt_switched_branch;

}  // namespace

std::string path_join(std::string_view base, std::string_view name) { return join_two(base, name); }

// ---- Bounded file reads --------------------------------------------------------------

std::optional<std::string> read_text_whole(const std::string& path, std::size_t max_bytes) {
    std::string bytes;
    bool over = false;
    // A file over the limit is refused rather than cut, since half of a HEAD or pointer file could
    // read as a different but plausible name.
    if (!read_regular(path, max_bytes, bytes, over) || over) return std::nullopt;
    if (!support::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

// Returns at most max_chars characters with line ends made LF, and accepts a file that is longer
// or not valid UTF-8. The test against SIZE_MAX / 4 keeps the multiplication from wrapping round
// to a small limit.
std::optional<std::string> read_text_prefix(const std::string& path, std::size_t max_chars) {
    // A character takes at most four bytes, also after CR LF becomes LF.
    const std::size_t max_bytes = max_chars > SIZE_MAX / 4 ? SIZE_MAX / 4 : max_chars * 4;
    std::string bytes;
    bool over = false;
    if (!read_regular(path, max_bytes, bytes, over)) return std::nullopt;
    std::string text = translate_line_ends(support::make_valid_utf8(bytes));
    // The size in bytes is never below the number of characters, so text within the limit in bytes
    // needs no counting.
    if (text.size() > max_chars) text = support::cut_code_points(text, max_chars);
    return text;
}

// Like read_text_prefix, but invalid UTF-8 gives nullopt instead of being repaired. The cut must
// come before the check: the read may have stopped inside a character, and checking first would
// reject a valid file for its broken tail. Bad bytes after the cut do not matter.
std::optional<std::string> read_text_prefix_strict(const std::string& path, std::size_t max_chars) {
    const std::size_t max_bytes = max_chars > SIZE_MAX / 4 ? SIZE_MAX / 4 : max_chars * 4;
    std::string bytes;
    bool over = false;
    if (!read_regular(path, max_bytes, bytes, over)) return std::nullopt;
    // Each character takes at most four bytes, so the first `max_chars` are
    // whole even when the read stopped inside a later one.
    std::string text = support::cut_code_points(translate_line_ends(bytes), max_chars);
    if (!support::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// Splits at LF, CR LF and lone CR, and keeps empty lines in between: "a\n\nb" gives "a", "" and
// "b".
std::vector<std::string> split_git_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const char character = text[index];
        if (character == '\n' || character == '\r') {
            lines.emplace_back(text.substr(start, index - start));
            // Steps over the LF of a CR LF pair, which would otherwise produce an extra empty
            // line.
            if (character == '\r' && index + 1 < text.size() && text[index + 1] == '\n') ++index;
            start = index + 1;
        }
        ++index;
    }
    // Only text left after the last line end makes another line, so "a\n" gives one line and empty
    // input gives none.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

// ---- Repository location ---------------------------------------------------------------

namespace {
std::optional<std::string> repo_root_asked(std::string_view cwd);
std::optional<RepositoryLocation> git_dir_asked(std::string_view start);
}  // namespace

// Finds the nearest folder, from cwd upwards, that holds a ".git" entry. The answer is stored
// under the text as given, so two spellings of one folder are asked separately.
std::optional<std::string> repo_root(std::string_view cwd) {
    RepositoryMemory* memory = RepositoryMemoryScope::active();
    if (memory == nullptr) return repo_root_asked(cwd);
    const std::string folder(cwd);
    // A found entry is returned even when it holds nullopt; only a null pointer means the folder
    // has not been asked about yet.
    if (const auto* known = memory->roots.find(folder)) return *known;
    std::optional<std::string> answer = repo_root_asked(cwd);
    *memory->roots.try_emplace(folder).first = answer;
    return answer;
}

// Same scheme as repo_root with its own table, as the two walks accept different kinds of ".git".
// The answer is stored only after the walk, so the walk never meets a half-made entry for its own
// start.
std::optional<RepositoryLocation> git_dir(std::string_view start) {
    RepositoryMemory* memory = RepositoryMemoryScope::active();
    if (memory == nullptr) return git_dir_asked(start);
    const std::string folder(start);
    if (const auto* known = memory->locations.find(folder)) return *known;
    std::optional<RepositoryLocation> answer = git_dir_asked(start);
    *memory->locations.try_emplace(folder).first = answer;
    return answer;
}

namespace {

// The answer remembered for a folder already asked about in this reading:
// the answer for each folder below it that holds no ".git" of its own. A line
// that goes ever deeper (`cd a; git push; cd a; …`) then looks at one new
// folder a stage, not at every folder above it again.
template <typename Answer>
const Answer* remembered(const PathAnswers<Answer>* answers, const std::string& folder) {
    // Null stands both for no active memory and for an unknown folder; in either case the caller
    // goes on walking.
    return answers == nullptr ? nullptr : answers->find(folder);
}

std::optional<std::string> repo_root_asked(std::string_view cwd) {
    RepositoryMemory* memory = RepositoryMemoryScope::active();
    std::string folder = native_absolute(cwd);
    while (true) {
        if (exists(join_two(folder, ".git"))) return folder;
        std::string parent = native_parent(folder);
        if (parent == folder) return std::nullopt;
        // This folder was just seen to hold no ".git", so whatever holds for the parent holds for
        // it too. If "/r/a" is known to belong to "/r", a walk from "/r/a/b" ends after one look.
        if (const auto* known = remembered(memory ? &memory->roots : nullptr, parent)) return *known;
        folder = std::move(parent);
    }
}

std::optional<RepositoryLocation> git_dir_asked(std::string_view start) {
    RepositoryMemory* memory = RepositoryMemoryScope::active();
    std::string folder = native_absolute(start);
    while (true) {
        const std::string dot_git = join_two(folder, ".git");
        const fs::file_type type = kind_of(dot_git);
        // An ordinary repository: its own folder and the shared one are the same.
        if (type == fs::file_type::directory) return RepositoryLocation{dot_git, dot_git};
        // A linked work tree or submodule has a text file here that points to the real folder.
        // Entries of other kinds are passed over and the walk goes on upwards.
        if (type == fs::file_type::regular) {
            const std::optional<std::string> text = read_text_whole(dot_git);
            if (!text) return std::nullopt;
            const std::string pointer = support::trim(*text);
            // A file that is not such a pointer ends the search without an answer; the walk does
            // not go on to a repository further up.
            if (!pointer.starts_with("gitdir:")) return std::nullopt;
            // A relative pointer counts from the folder holding the ".git" file, not from where
            // the search began. The 7 is the length of "gitdir:".
            const std::string git_directory =
                native_norm(join_two(folder, support::trim(std::string_view(pointer).substr(7))));
            std::string common_directory = git_directory;
            // A linked work tree names the shared folder in "commondir", relative to its own git
            // folder. From "/r/.git/worktrees/x" the text "../.." leads to "/r/.git". Without that
            // file both folders stay the same.
            if (const std::optional<std::string> common = read_text_whole(join_two(git_directory, "commondir"))) {
                common_directory = native_norm(join_two(git_directory, support::trim(*common)));
            }
            return RepositoryLocation{git_directory, common_directory};
        }
        std::string parent = native_parent(folder);
        if (parent == folder) return std::nullopt;
        if (const auto* known = remembered(memory ? &memory->locations : nullptr, parent)) return *known;
        folder = std::move(parent);
    }
}

}  // namespace

// Reads the branch from HEAD: "ref: refs/heads/feature/x" gives "feature/x", slashes included. A
// detached HEAD holds a commit id instead of a ref and gives nullopt.
std::optional<std::string> current_branch(std::string_view git_dir) {
    const std::optional<std::string> text = read_text_whole(join_two(git_dir, "HEAD"));
    if (!text) return std::nullopt;
    const std::string head = support::trim(*text);
    constexpr std::string_view prefix = "ref: refs/heads/";
    if (!head.starts_with(prefix) || head.size() == prefix.size()) return std::nullopt;
    return head.substr(prefix.size());
}

// Prefers the branch an earlier command in the line switched to, since HEAD on disk does not show
// that switch yet. The override counts only when its git_dir is the same text, so other
// repositories still read their own HEAD.
std::optional<std::string> head_branch(std::string_view git_dir) {
    if (const std::optional<SwitchTarget>& switched = quelt_switched_branch; switched && switched->git_dir == git_dir) {
        return switched->branch;
    }
    return current_branch(git_dir);
}

namespace {
std::optional<std::string> remote_url_read(std::string_view common_dir, std::string_view remote);
}  // namespace

// Remembers the URL per shared folder and remote, a missing one included. The entry stays in place
// while remote_url_read fills other tables, because map entries do not move.
std::optional<std::string> remote_url(std::string_view common_dir, std::string_view remote) {
    RepositoryMemory* memory = RepositoryMemoryScope::active();
    if (memory == nullptr) return remote_url_read(common_dir, remote);
    const auto [place, added] = memory->remote_urls.try_emplace({std::string(common_dir), std::string(remote)});
    if (added) place->second = remote_url_read(common_dir, remote);
    return place->second;
}

namespace {

std::optional<std::string> remote_url_read(std::string_view common_dir, std::string_view remote) {
    const std::optional<std::string> text = read_text_whole(join_two(common_dir, "config"));
    if (!text) return std::nullopt;
    // Headers are compared with quotes and spaces taken out, so [remote "origin"] and this text
    // both read "[remoteorigin]".
    const std::string header = "[remote" + std::string(remote) + "]";
    bool inside = false;
    for (const std::string& raw : split_git_lines(*text)) {
        const std::string line = support::trim(raw);
        if (line.starts_with("[")) {
            std::string bare;
            for (const char character : line) {
                if (character != '"' && character != ' ') bare += character;
            }
            // Each header sets the flag anew, so a key in a later section is not taken for this
            // remote's.
            inside = bare == header;
        } else if (inside && line.starts_with("url")) {
            const std::size_t equals = line.find('=');
            // The first url line with an equals sign wins. The search starts at the first "=", so
            // further ones stay part of the URL.
            if (equals != std::string::npos) return support::trim(std::string_view(line).substr(equals + 1));
        }
    }
    return std::nullopt;
}

}  // namespace

// Joins the two user files and the repository's own into one map of lower-case keys. An empty home
// means the user's home folder, and an unset or empty XDG_CONFIG_HOME means ".config" below it.
GitConfig git_config(std::string_view common_dir, std::string_view home, const Environment& env) {
    const std::string home_folder = home.empty() ? paths::home_dir() : std::string(home);
    std::string xdg;
    if (const auto found = env.find("XDG_CONFIG_HOME"); found != env.end() && !found->second.empty()) {
        xdg = found->second;
    } else {
        xdg = join_two(home_folder, ".config");
    }
    const std::string files[] = {join_two(home_folder, ".gitconfig"), join_two(join_two(xdg, "git"), "config"),
                                 join_two(common_dir, "config")};
    GitConfig* kept = nullptr;
    if (RepositoryMemory* memory = RepositoryMemoryScope::active(); memory != nullptr) {
        std::string key;
        // A zero byte ends each path in the key, as none can occur inside a path; two different
        // lists of files therefore cannot run together into the same key.
        for (const std::string& file : files) (key += file) += '\0';
        const auto [place, added] = memory->configs.try_emplace(std::move(key));
        if (!added) return place->second;
        kept = &place->second;
    }
    GitConfig config;
    // The repository's file comes last in the list, so its values replace those of the user.
    for (const std::string& file : files) read_config_into(file, config);
    if (kept != nullptr) *kept = config;
    return config;
}

// ---- Branch switched earlier in the same command line ------------------------------------

const std::optional<SwitchTarget>& switched_branch() { return quelt_switched_branch; }

// Moves the old value into the token before storing the new one. Nested calls must be undone in
// reverse order, or an outer value is lost; the value belongs to this thread alone.
SwitchedBranchToken set_switched_branch(std::optional<SwitchTarget> value) {
    SwitchedBranchToken token{std::move(quelt_switched_branch)};
    quelt_switched_branch = std::move(value);
    return token;
}

// Puts back what the token holds, which may be no switch at all.
void reset_switched_branch(SwitchedBranchToken token) { quelt_switched_branch = std::move(token.previous); }

// Tells which branch a git checkout or switch command would move to, and in which repository;
// nullopt when the words do not clearly name one. For "git -C sub switch -c topic main" the folder
// becomes sub, and the word after the inner -c gives "topic".
std::optional<SwitchTarget> switch_target(const std::vector<std::string>& argv, const Context& context) {
    if (argv.empty() || prog(argv[0]) != "git") return std::nullopt;
    std::string folder = context.cwd();
    std::size_t index = 1;
    while (index < argv.size() && argv[index].starts_with("-")) {
        const std::string& word = argv[index];
        if (word == "-C" && index + 1 < argv.size()) {
            folder = abspath(argv[index + 1], context);
            index += 2;
        } else if (word == "-C" || word == "-c" || word == "--git-dir" || word == "--work-tree") {
            // These options take the next word as their value. Skipping only one would read the
            // value as the subcommand: in "git -c a.b=c switch topic" the index goes from 1 to 3,
            // to "switch". The step may pass the end, which the check after the loop catches.
            index += 2;
        } else {
            index += 1;
        }
    }
    if (index >= argv.size()) return std::nullopt;
    const std::string& subcommand = argv[index];
    const bool checkout = subcommand == "checkout";
    if (!checkout && subcommand != "switch") return std::nullopt;
    const std::vector<std::string> rest(argv.begin() + static_cast<std::ptrdiff_t>(index) + 1, argv.end());
    for (const std::string& word : rest) {
        // After "--" the words name paths, and --detach leaves HEAD on no branch, so in neither
        // case is there a branch to report.
        if (word == "--" || word == "--detach") return std::nullopt;
    }
    static constexpr std::string_view CHECKOUT_CREATE[] = {"-b", "-B", "--orphan"};
    static constexpr std::string_view SWITCH_CREATE[] = {"-c", "-C", "--create", "--force-create", "--orphan"};
    // The sets differ because -b creates a branch for checkout, while switch uses -c for it.
    const Words creating = checkout ? Words(CHECKOUT_CREATE) : Words(SWITCH_CREATE);
    std::optional<std::string> branch;
    // Stops one short of the end, so an option without a following name is not read past the list.
    // The first such option decides.
    for (std::size_t position = 0; position + 1 < rest.size(); ++position) {
        if (contains(creating, rest[position])) {
            branch = rest[position + 1];
            break;
        }
    }
    if (!branch) {
        std::vector<std::string> operands;
        for (const std::string& word : rest) {
            if (!word.starts_with("-")) operands.push_back(word);
        }
        // Without a creating option exactly one plain word must remain: two could be a commit and
        // a path, and "." is a path. "git checkout -" has none, as "-" itself starts with a dash.
        if (operands.size() != 1 || operands[0] == ".") return std::nullopt;
        // checkout also restores files, so a word naming an existing entry is taken as a path. For
        // switch the word can only be a branch, and no look is needed.
        if (checkout && exists(join_two(folder.empty() ? std::string("/") : folder, operands[0]))) {
            return std::nullopt;
        }
        branch = operands[0];
    }
    const std::optional<RepositoryLocation> found = git_dir(folder);
    // A name starting with a dash is really another option standing where the name was expected,
    // as in "checkout -b --track".
    if (!found || branch->empty() || branch->starts_with("-")) return std::nullopt;
    return SwitchTarget{found->git_dir, *branch};
}

// ---- Refs and push targets -----------------------------------------------------------------

namespace {
std::vector<std::string> refs_asked(std::string_view common_dir, std::string_view prefix);
}  // namespace

// Lists the ref names below a prefix, with the prefix removed. The remembered list is keyed by
// prefix text, so "refs/heads" and "refs/heads/" are separate entries. The pointer to the new
// entry stays valid while the files are read, as map entries do not move.
std::vector<std::string> refs(std::string_view common_dir, std::string_view prefix) {
    std::vector<std::string>* kept = nullptr;
    if (RepositoryMemory* memory = RepositoryMemoryScope::active(); memory != nullptr) {
        const auto [place, added] =
            memory->refs.try_emplace({std::string(common_dir), std::string(prefix)});
        if (!added) return place->second;
        kept = &place->second;
    }
    std::vector<std::string> result = refs_asked(common_dir, prefix);
    if (kept != nullptr) *kept = result;
    return result;
}

namespace {

std::vector<std::string> refs_asked(std::string_view common_dir, std::string_view prefix) {
    // A ref can be both a loose file and a packed line; the set keeps it once and puts the names
    // in order.
    std::set<std::string> names;
    std::string_view trimmed = prefix;
    while (trimmed.ends_with("/")) trimmed.remove_suffix(1);
    // The prefix may carry a remote name from the command line: a piece that
    // would leave the refs folder ("..", ".", empty, absolute) reads no loose refs.
    std::string base(common_dir);
    // Concerns the loose refs only. A refused prefix can still match lines of packed-refs, where
    // it is compared as text and opens no path.
    bool inside_refs = !trimmed.empty();
    for (const std::string& part : support::split(trimmed, "/")) {
        // Backslash and colon are refused because on Windows they separate folders or name a
        // drive.
        if (part.empty() || part == "." || part == ".." || part.find_first_of("\\:") != std::string::npos) {
            inside_refs = false;
        }
        base = join_two(base, part);
    }

    // Loose refs: folders top down, each folder's subfolders in listing order.
    struct Pending {
        fs::path folder;
        std::string relative;  // "" for the base folder, else "a/b/"
    };
    // A stack of folders still to list, used instead of recursion so that deep nesting does not
    // use up the call stack.
    std::vector<Pending> pending;
    if (inside_refs) pending.push_back({fs::path(base), ""});
    std::size_t entries_seen = 0;
    const std::size_t stop_after = 4 * MAX_PUSH_BRANCHES;
    bool stop = false;
    while (!pending.empty() && !stop) {
        Pending current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator iterator(current.folder, error);
        // A folder that is missing or cannot be opened is passed over. That is normal when a
        // repository has its refs packed and no loose ones.
        if (error) continue;
        std::vector<Pending> subfolders;
        for (const fs::directory_entry& entry : iterator) {
            // Counts entries over all folders together, so many small folders are bounded like one
            // large one. Names found before the stop are kept.
            if (++entries_seen > MAX_REF_WALK_ENTRIES) {
                stop = true;
                break;
            }
            const std::string name = support::make_valid_utf8(entry.path().filename().string());
            std::error_code kind_error;
            if (entry.is_directory(kind_error)) {
                // A link to a folder is not entered, and it names no ref.
                if (!entry.is_symlink(kind_error)) subfolders.push_back({entry.path(), current.relative + name + "/"});
                continue;
            }
            const std::string relative = current.relative + name;
            // "HEAD" directly below the base, as in refs/remotes/origin, points to another ref and
            // is no branch. A ".lock" file is one git holds while it writes a ref.
            if (relative == "HEAD" || name.ends_with(".lock")) continue;
            names.insert(relative);
        }
        // Checked once per folder, so a single large folder may go past the limit before the walk
        // ends. Packed refs are still read afterwards.
        if (names.size() > stop_after) break;
        // The last one pushed is taken first, so pushing in reverse makes the folders come off the
        // stack in listing order.
        for (auto subfolder = subfolders.rbegin(); subfolder != subfolders.rend(); ++subfolder) {
            pending.push_back(std::move(*subfolder));
        }
    }

    // Packed refs.
    if (const std::optional<std::string> packed =
            read_text_prefix(join_two(common_dir, "packed-refs"), MAX_PACKED_REFS_CHARS)) {
        for (const std::string& line : split_git_lines(*packed)) {
            // "#" starts the header line, and "^" a line with the commit that the annotated tag
            // above it points to; neither names a ref.
            if (line.starts_with("#") || line.starts_with("^")) continue;
            const std::vector<std::string> fields = support::split_white_space(line);
            // A line holds an object id and a full ref name. With the prefix "refs/heads/",
            // "refs/heads/feature/a" becomes "feature/a", the same form the walk gives for a loose
            // ref, so duplicates meet in the set.
            if (fields.size() == 2 && fields[1].starts_with(prefix)) names.insert(fields[1].substr(prefix.size()));
        }
    }

    std::vector<std::string> result;
    for (const std::string& name : names) {
        // The cut comes after sorting, so a long list keeps its first names in byte order,
        // whichever of the two sources they came from.
        if (result.size() >= MAX_PUSH_BRANCHES) break;
        result.push_back(name);
    }
    return result;
}

}  // namespace

// With every set the result is all local branches listed; otherwise only those that also have a
// tracking ref for the remote, which is how git's "matching" push chooses. The result keeps the
// order of the local list.
std::vector<std::string> all_push_targets(const RepositoryLocation& found, const Context& /*context*/,
                                          std::string_view remote, bool every) {
    std::vector<std::string> local = refs(found.common_dir, "refs/heads/");
    if (every) return local;
    const std::vector<std::string> tracking = refs(found.common_dir, "refs/remotes/" + std::string(remote) + "/");
    std::vector<std::string> matching;
    for (std::string& name : local) {
        if (std::find(tracking.begin(), tracking.end(), name) != tracking.end()) matching.push_back(std::move(name));
    }
    return matching;
}

// Works out the branch and remote of a push that names no branch, from the current branch and the
// push settings. A detached HEAD, a mode not handled below or a missing upstream where one is
// needed gives nullopt.
std::optional<PushTarget> bare_push_target(const RepositoryLocation& found, const Context& context,
                                           const std::optional<std::string>& remote) {
    const std::optional<std::string> branch = head_branch(found.git_dir);
    if (!branch) return std::nullopt;
    const GitConfig config = git_config(found.common_dir, context.home(), context.env());
    // The branch keeps its case while the key names are lower case, matching how read_config_into
    // stores them.
    const std::string branch_key = "branch." + *branch;
    const std::optional<std::string> upstream_remote = config_value(config, branch_key + ".remote");
    std::optional<std::string> upstream_branch = config_value(config, branch_key + ".merge");
    if (upstream_branch && upstream_branch->starts_with("refs/heads/")) {
        // The 11 is the length of "refs/heads/". A value with nothing after it counts as no
        // upstream.
        upstream_branch = upstream_branch->substr(11);
        if (upstream_branch->empty()) upstream_branch.reset();
    }

    // The first source that has a value wins: the remote given on the command line, the branch's
    // push remote, the general push default, the branch's own remote, and last "origin".
    std::string target_remote = "origin";
    if (remote && !remote->empty()) {
        target_remote = *remote;
    } else if (auto value = config_value(config, branch_key + ".pushremote")) {
        target_remote = *value;
    } else if (auto value = config_value(config, "remote.pushdefault")) {
        target_remote = *value;
    } else if (upstream_remote) {
        target_remote = *upstream_remote;
    }

    const std::string mode = support::lower(config_value(config, "push.default").value_or("simple"));
    const std::string setup = support::lower(config_value(config, "push.autosetupremote").value_or(""));
    // git accepts several spellings for a true boolean; a key written without a value was already
    // stored as "true".
    const bool setup_remote = setup == "true" || setup == "yes" || setup == "on" || setup == "1";

    // Uses the branch's own name and needs no upstream.
    if (mode == "current") return PushTarget{*branch, target_remote};
    // "tracking" is the older name for "upstream". The name comes from the merge setting, so
    // branch "topic" that merges refs/heads/main gives "main".
    if (mode == "upstream" || mode == "tracking") {
        if (upstream_branch) return PushTarget{*upstream_branch, target_remote};
        return std::nullopt;
    }
    if (mode == "simple") {
        // The upstream name applies only if the push goes to the remote it belongs to, or if the
        // branch names no remote.
        if (upstream_branch && (!upstream_remote || *upstream_remote == target_remote)) {
            return PushTarget{*upstream_branch, target_remote};
        }
        // An upstream on another remote says nothing about names on this one: with upstream
        // "origin" and target "fork", "topic" stays "topic". Without an upstream, only automatic
        // setup of the remote allows the push.
        if (upstream_branch || setup_remote) return PushTarget{*branch, target_remote};
        return std::nullopt;
    }
    return std::nullopt;
}

// ---- Remote URLs ------------------------------------------------------------------------------

std::optional<RemoteAddress> git_remote(std::string_view url) {
    const std::string text = support::trim(url);
    std::string host;
    std::string path;
    const std::size_t first_slash = text.find('/');
    // The short form "host:path" needs a colon before the first slash and no "://". So "host:a/b"
    // qualifies, while "./a:b" does not and, having no host, is refused further down.
    const bool scp_like = text.starts_with("git@") ||
                          (text.find("://") == std::string::npos &&
                           std::string_view(text).substr(0, first_slash).find(':') != std::string_view::npos);
    if (scp_like) {
        const std::size_t colon = text.find(':');
        // Text starting with "git@" may lack a colon; then all of it is the host part and the path
        // is empty.
        std::string host_part = colon == std::string::npos ? text : text.substr(0, colon);
        path = colon == std::string::npos ? std::string() : text.substr(colon + 1);
        // Drops the user name before the last "@": "git@host" leaves "host".
        const std::size_t at = host_part.rfind('@');
        host = at == std::string::npos ? host_part : host_part.substr(at + 1);
    } else {
        try {
            const support::SplitResult parts = support::urlsplit(text);
            host = parts.hostname().value_or("");
            path = parts.path;
        } catch (const support::ValueError&) {
            return std::nullopt;
        }
    }
    if (host.empty()) return std::nullopt;
    // Host names ignore case, so the host is lowered for comparison; the path segments keep
    // theirs.
    RemoteAddress address{support::lower(host), {}};
    for (std::string& piece : support::split(path, "/")) {
        // Skips empty pieces, so a leading, doubled or trailing slash adds no segment: "/a//b/"
        // gives "a" and "b".
        if (!piece.empty()) address.segments.push_back(std::move(piece));
    }
    // Only the last segment loses its ending, so "git@host:team/app.git" gives "team" and "app",
    // the same as the address written without ".git".
    if (!address.segments.empty() && address.segments.back().ends_with(".git")) {
        std::string& last = address.segments.back();
        last.resize(last.size() - 4);
    }
    return address;
}

}  // namespace quelt_local::resources
