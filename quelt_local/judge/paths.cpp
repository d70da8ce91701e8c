/*
 * Answers questions about a path from its text alone: whether globs match it, whether it lies in a
 * folder, whether it is temporary. The glob side goes from path_matches through one_path_glob,
 * which cuts a glob into segments, down to glob_match, which fetches the compiled glob from a
 * process-wide cache. The containment side builds equal_or_below into inside, and inside into the
 * exclusion step of is_temp_path, with wslash bringing Windows forms to forward slashes on the
 * way. The list behind temp_exclude is the other shared state.
 */
#include "quelt_local/judge/paths.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "support/regex.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quelt_local::judge {

namespace {

// ---- Segment globs -------------------------------------------------------------

// The compiled form of each glob text met, kept for the process: globs know
// "*" and "?" only, a "[" stands for itself.
const support::Wildcard& prepared_glob(std::string_view glob) {
    // Filled from fixed tables and their case-folded copies: it stays small.
    static std::mutex guard;
    static std::unordered_map<std::string, support::Wildcard> globs;
    // The lock covers lookup and insertion only. Matching runs after it is released, so a stored
    // entry must never be erased or altered.
    std::lock_guard lock(guard);
    auto found = globs.find(std::string(glob));
    if (found == globs.end()) {
        found = globs.emplace(std::string(glob), support::Wildcard(glob, support::Wildcard::Brackets::LITERAL)).first;
    }
    return found->second;  // nodes never move: the reference stays valid
}

// The non-empty pieces of a path glob between its slashes.
std::vector<std::string_view> glob_segments(std::string_view glob) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // A missing slash is read as one at the end, so start becomes size + 1 and the loop stops.
    // "/a//b/" gives "a" and "b".
    while (start <= glob.size()) {
        std::size_t slash = glob.find('/', start);
        if (slash == std::string_view::npos) slash = glob.size();
        if (slash > start) segments.push_back(glob.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

bool one_path_glob(std::span<const std::string> parts, std::string_view glob) {
    const std::string& name = parts.back();
    if (glob.find('/') == std::string_view::npos) return glob_match(name, glob);
    const std::vector<std::string_view> inner = glob_segments(glob);
    const std::size_t count = inner.size();
    // A glob made only of slashes has no segments. Without this line both loops below would find
    // nothing to refute and match.
    if (count == 0) return false;
    if (glob.back() == '/') {
        // A run of consecutive folders: the segments before the last one.
        const std::size_t folders = parts.size() - 1;
        if (folders < count) return false;
        // With folders x, .github, workflows and the glob ".github/workflows/", count is 2: start
        // 0 fails on x, start 1 matches.
        for (std::size_t start = 0; start + count <= folders; ++start) {
            bool all = true;
            for (std::size_t k = 0; k < count && all; ++k) all = glob_match(parts[start + k], inner[k]);
            if (all) return true;
        }
        return false;
    }
    if (count > parts.size()) return false;
    const std::size_t offset = parts.size() - count;
    for (std::size_t k = 0; k < count; ++k) {
        if (!glob_match(parts[offset + k], inner[k])) return false;
    }
    return true;
}

template <typename Glob>
bool any_path_glob(std::span<const std::string> parts, std::span<const Glob> globs) {
    // one_path_glob takes parts.back() at once, so an empty path must stop here.
    if (parts.empty()) return false;
    for (const auto& glob : globs) {
        if (one_path_glob(parts, std::string_view(glob))) return true;
    }
    return false;
}

// The first `count` code points of `text` (fewer when it is shorter).
std::u32string leading_code_points(std::string_view text, std::size_t count) {
    std::u32string out;
    std::size_t position = 0;
    while (position < text.size() && out.size() < count) out.push_back(support::decode_utf8(text, position));
    return out;
}

// Knows forward slashes only. The closing group demands a slash or the end, so "c:/windows/temp"
// matches and "c:/windows/temperature" does not.
const support::Regex WIN_TEMP{R"((?i)^[a-z]:/(?:windows/temp|users/[^/]+/appdata/local/temp)(?:/|$))"};

}  // namespace

bool glob_match(std::string_view segment, std::string_view glob) {
    return prepared_glob(glob).matches(segment);
}

bool path_matches(std::span<const std::string> parts, std::span<const std::string_view> globs) {
    return any_path_glob(parts, globs);
}

bool path_matches(std::span<const std::string> parts, std::span<const std::string> globs) {
    return any_path_glob(parts, globs);
}

bool second_is_colon(std::string_view text) {
    const std::u32string head = leading_code_points(text, 2);
    return head.size() == 2 && head[1] == U':';
}

std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

bool equal_or_below(std::string_view path, std::string_view root) {
    // The slash test keeps "/a/bc" out of "/a/b". With an empty root it looks at the first
    // character, which is how a stripped "/" holds every rooted path.
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

bool is_winpath(std::string_view path) {
    const std::u32string head = leading_code_points(path, 3);
    if (head.size() < 3) return false;
    if (head[1] == U':' && support::is_alpha(head[0]) && (head[2] == U'/' || head[2] == U'\\')) return true;
    return path.starts_with("//");
}

std::string wslash(std::string_view path) {
    if (path.find('\\') == std::string_view::npos) return std::string(path);
    if (second_is_colon(path) || path.starts_with("\\\\")) return support::replace_all(path, "\\", "/");
    return std::string(path);
}

bool inside(std::string_view path, std::string_view root) {
    const std::string_view bare_root = strip_trailing_slashes(root);
    if (equal_or_below(path, bare_root)) return true;
    const bool windows = second_is_colon(bare_root) || bare_root.find('\\') != std::string_view::npos ||
                         path.find('\\') != std::string_view::npos;
    if (!windows) return false;
    // Stripped a second time because a root such as "C:\work\" shows its trailing slash only once
    // wslash has turned it.
    const std::string folded_root = support::casefold(strip_trailing_slashes(wslash(bare_root)));
    const std::string folded_path = support::casefold(wslash(path));
    return equal_or_below(folded_path, folded_root);
}

std::vector<std::string>& temp_exclude() {
    static std::vector<std::string> folders;
    return folders;
}

bool is_temp_path(std::string_view path, std::span<const std::string_view> prefixes) {
    if (path.empty()) return false;
    bool candidate = false;
    for (std::string_view prefix : prefixes) {
        if (path.starts_with(prefix)) {
            candidate = true;
            break;
        }
    }
    if (!candidate) candidate = second_is_colon(path) && WIN_TEMP.match(path).has_value();
    if (!candidate) return false;
    // Exclusions are read anew for each candidate, so a change to the list counts from the next
    // call. An entry of "/" or "" excludes every path that begins with "/".
    for (const std::string& folder : temp_exclude()) {
        if (inside(path, folder)) return false;
    }
    return true;
}

}  // namespace quelt_local::judge
