/*
 * Turns path words into short display forms and sorts a command's words into paths and hosts. An
 * absolute path is normalised, then tried against the working folder, the repository top and the
 * home folder in that order, and the first that contains it gives the shown form. Finding the
 * repository top climbs the parent folders looking for ".git", and RepositoryRoots remembers the
 * answers. Where objects derived through `at` share that memory, so even their const calls may add
 * to it.
 */
#include "quelt_local/summary/where.h"

#include <climits>
#include <vector>

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <sys/stat.h>
#endif

#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/sentence.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// The four path operations follow the platform's rules (the classifier's
// platform flag). The Windows form here uses "/" throughout, so that the
// containment tests below hold for either spelling.
bool is_absolute(std::string_view path) {
    if (!resources::is_win()) return path.starts_with("/");
    // On Windows a leading slash of either kind counts as absolute, and a drive letter needs a
    // separator after it: "C:/x" is absolute, "C:x" is not.
    if (path.starts_with("/") || path.starts_with("\\")) return true;
    return path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

std::string normalised(std::string_view path) {
    return resources::is_win() ? resources::win_norm(path) : resources::posix_norm(path);
}

std::string last_component(std::string_view path) {
    // A path that ends in a separator gives an empty name, which the caller has to handle.
    const std::size_t slash = resources::is_win() ? path.find_last_of("/\\") : path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> components(std::string_view normal) {
    std::vector<std::string> pieces;
    for (std::string& piece : support::split(normal, "/")) {
        // A ".." piece is kept, so the text must be normalised beforehand for the pieces to be
        // comparable.
        if (!piece.empty() && piece != ".") pieces.push_back(std::move(piece));
    }
    return pieces;
}

// The path of `path` below `base` ("." for the base itself); both absolute.
std::string relative_path(std::string_view path, std::string_view base) {
    const std::vector<std::string> to = components(normalised(path));
    const std::vector<std::string> from = components(normalised(base));
    std::size_t common = 0;
    while (common < to.size() && common < from.size() && to[common] == from[common]) ++common;
    // One ".." for each base folder not shared, then the rest of the path: "/a/b/c" seen from
    // "/a/d" shares one piece and gives "../b/c".
    std::vector<std::string> pieces(from.size() - common, "..");
    pieces.insert(pieces.end(), to.begin() + static_cast<std::ptrdiff_t>(common), to.end());
    return pieces.empty() ? "." : support::join(pieces, "/");
}

std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::string replace_first(std::string_view text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, at)) + std::string(to) + std::string(text.substr(at + from.size()));
}

// Whether the folder holds an entry named ".git" (a POSIX folder), as the
// repository-top search asks it: one stat call, no path object (which would
// split a deep folder into its thousands of components at every level).
#ifdef _WIN32
bool holds_git_entry(const std::string& folder) {
    std::error_code error;
    // The error_code overload makes a failed lookup answer false instead of throwing.
    return std::filesystem::exists(std::filesystem::path(folder + "/.git"), error);
}
#else
bool holds_git_entry(const std::string& folder) {
    const std::string entry = folder + "/.git";
    // The system refuses a longer path (ENAMETOOLONG) without looking.
    if (entry.size() >= PATH_MAX) return false;
    struct stat info {};
    // Any kind of entry counts, folder or plain file. A failed stat, whatever the cause, reads as
    // no entry, and the search goes on upwards.
    return ::stat(entry.c_str(), &info) == 0;
}
#endif

// Whether `folder` lies below `above` (a POSIX folder, "/" included).
bool below(std::string_view folder, std::string_view above) {
    // Strictly below: a folder is not below itself. The check for "/" at the cut keeps "/a/bc"
    // from counting as below "/a/b".
    if (above.empty() || folder.size() <= above.size() || !folder.starts_with(above)) return false;
    return above.back() == '/' || folder[above.size()] == '/';
}

// Whether an absolute POSIX folder is written as posix_norm writes it: no
// empty, "." or ".." component, no trailing "/".
bool is_normal_folder(std::string_view folder) {
    if (folder == "/") return true;
    if (!folder.starts_with('/') || folder.ends_with('/')) return false;
    // In "/a//b" the second part starts and ends at index 3, so it is empty and the folder is
    // refused.
    for (std::size_t start = 1; start <= folder.size();) {
        std::size_t end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        const std::string_view part = folder.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Folders remembered per call: the latest few, enough for a line that goes
// ever deeper and comes back.
constexpr std::size_t REMEMBERED_FOLDERS = 16;

}  // namespace

std::optional<std::string> RepositoryRoots::root(const std::string& folder) {
    // Matches the exact text asked, and an absent top is an answer too. A hit does not move the
    // entry, so the oldest stored goes first, however recently it was used.
    for (const Asked& entry : asked_) {
        if (entry.folder == folder) return entry.top;
    }
    std::optional<std::string> found;
    bool normal = false;
    if (resources::is_win() || !folder.starts_with('/')) {
        // Stored with `normal` false, so such a folder answers only for itself and never for one
        // below it.
        found = resources::repo_root(folder);
    } else {
        // The deepest normal folder asked above this one: only the folders
        // between are looked at (and only they need to be normal).
        const auto deepest_above = [this](std::string_view start) {
            // Points into asked_, so asked_ must not change until the walk below is over.
            const Asked* nearest = nullptr;
            for (const Asked& entry : asked_) {
                if (entry.normal && below(start, entry.folder) &&
                    (nearest == nullptr || entry.folder.size() > nearest->folder.size())) {
                    nearest = &entry;
                }
            }
            return nearest;
        };
        const Asked* nearest = deepest_above(folder);
        // Under a remembered "/a", "/a/b/c" needs only "/b/c" checked. For "/" the cut would lose
        // the leading slash, so the whole text is checked.
        normal = nearest != nullptr && nearest->folder != "/"
                     ? is_normal_folder(std::string_view(folder).substr(nearest->folder.size()))
                     : is_normal_folder(folder);
        std::string level = folder;
        if (!normal) {
            level = resources::posix_norm(folder);
            // Resolving ".." can leave the first ancestor: "/a/b/../c" becomes "/a/c", which is
            // not below "/a/b".
            nearest = deepest_above(level);
        }
        // Each level is cut from the end of the same text: a folder thousands
        // of levels deep is walked in one pass.
        while (true) {
            // The remembered folder is a prefix of the level, so comparing lengths is enough to
            // see that the walk has reached it. Its top is taken even when absent, since the
            // folders above were already searched.
            if (nearest != nullptr && level.size() <= nearest->folder.size()) {
                found = nearest->top;
                break;
            }
            if (holds_git_entry(level)) {
                found = level;
                break;
            }
            if (level == "/") break;
            const std::size_t slash = level.rfind('/');
            // "/a" is cut to "/" rather than to nothing, so the root is looked at too before the
            // walk ends.
            level.resize(slash == 0 ? 1 : slash);
        }
    }
    if (asked_.size() == REMEMBERED_FOLDERS) asked_.erase(asked_.begin());
    asked_.push_back({folder, found, normal});
    return found;
}

Where::Where(resources::Context context, std::string_view cwd)
    : Where(std::move(context), cwd, std::make_shared<RepositoryRoots>()) {}

Where::Where(resources::Context context, std::string_view cwd, std::shared_ptr<RepositoryRoots> roots)
    : context_(std::move(context)),
      cwd_(!cwd.empty() ? std::string(cwd) : context_.cwd()),
      home_(without_trailing_slashes(context_.home())),
      roots_(std::move(roots)) {}

std::optional<std::string> Where::repository_root() const { return roots_->root(cwd_); }

std::string Where::path(std::string_view word) const {
    if (word.empty()) return {};
    if (word.starts_with("~") || word.starts_with("$HOME") || word.starts_with("${HOME}") ||
        word.find("://") != std::string_view::npos) {
        // These forms are not normalised or compared with any base: "${HOME}/x" simply becomes
        // "~/x".
        return short_path(replace_first(replace_first(word, "${HOME}", "~"), "$HOME", "~"));
    }
    if (!is_absolute(word)) {
        // "./" alone stays, as nothing would be left of it, and so does a word with "...", such as
        // "./...".
        if (word.starts_with("./") && word.size() > 2 && word.find("...") == std::string_view::npos) {
            word.remove_prefix(2);
        }
        return short_path(word);
    }
    const std::string absolute = normalised(word);

    // With "/r/app/src" as working folder and "/r/app" as repository top, "/r/app/lib/x" fails the
    // first base and is shown as "lib/x".
    std::vector<std::string> bases{cwd_};
    if (!cwd_.empty()) {
        if (std::optional<std::string> root = repository_root()) bases.push_back(std::move(*root));
    }
    for (const std::string& written : bases) {
        // Every absolute path would match "/" and lose its leading slash. The home folder is left
        // to the "~" form below.
        if (written.empty() || written == "/" || written == home_) continue;
        const std::string base = resources::is_win() ? resources::win_norm(written) : written;
        if (absolute == base || absolute.starts_with(without_trailing_slashes(base) + "/")) {
            const std::string relative = relative_path(absolute, base);
            if (relative != ".") return short_path(relative);
            // The base itself is shown by its own name, "app" for "/r/app", because "." would say
            // little.
            const std::string name = last_component(base);
            return short_path(name.empty() ? "." : name);
        }
    }
    const std::string home = resources::is_win() && !home_.empty() ? resources::win_norm(home_) : home_;
    // A home of "/" was trimmed to empty text and is skipped here. The cut keeps the slash:
    // "/home/u/x" becomes "~/x".
    if (!home.empty() && (absolute == home || absolute.starts_with(home + "/"))) {
        return short_path("~" + absolute.substr(home.size()));
    }
    return short_path(absolute);
}

bool is_pathish(std::string_view word) {
    if (word.empty() || word.starts_with("-") || word.starts_with(resources::SUBST_PLACEHOLDER)) return false;
    try {
        if (!PATHISH.match(word)) return SPACED.match(word).has_value();
        // Must come before the tests below, which could otherwise take the dot in a host name for
        // a file extension.
        if (HOST_AND_PORT.match(word)) return false;
        return word.find('/') != std::string_view::npos || EXTENSION.search(word).has_value() ||
               word.starts_with(".");
    } catch (const support::RegexError&) {
        // A pattern failure means the word is not treated as a path, and the caller sees no
        // exception.
        return false;
    }
}

std::optional<std::string> host(std::string_view word) {
    if (word.find("://") != std::string_view::npos) {
        std::optional<std::string> name = resources::host_of(word);
        if (!name || name->empty()) return std::nullopt;
        const std::optional<int> port = resources::port_of(word);
        // An absent port and a port of 0 both leave the bare host name.
        if (port && *port != 0) *name += ":" + std::to_string(*port);
        return name;
    }
    try {
        const std::optional<support::Match> found = HOST_WORD.match(word);
        if (!found) return std::nullopt;
        std::string result = support::lower(found->group(1));
        // The name is lowercased, while the port is added just as it was written.
        if (const std::optional<std::string_view> port = found->group_if(2)) result += ":" + std::string(*port);
        return result;
    } catch (const support::RegexError&) {
        return std::nullopt;
    }
}

}  // namespace quelt_local::summary
