#include "quelt_local/protect/rules.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/pathnorm.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quelt_local::protect {

namespace {

// What a compiled pair is kept under: the entries, the exceptions, the root and the home folder.
struct CompileKey {
    std::vector<std::tuple<std::string, std::string, std::string>> entries;
    std::vector<std::string> exceptions;
    std::string root;
    std::string home;

    bool operator==(const CompileKey&) const = default;
};

using CompiledCache = std::vector<std::pair<CompileKey, std::shared_ptr<const CompiledRules>>>;

CompiledCache& compiled_cache() {
    static CompiledCache cache;
    return cache;
}

// Compiled pattern segments, by text. Filled only from the settings' entries
// and exceptions, so it stays small; never emptied.
const support::Wildcard& segment_pattern(const std::string& pattern) {
    static std::unordered_map<std::string, support::Wildcard> patterns;
    auto found = patterns.find(pattern);
    if (found == patterns.end()) found = patterns.emplace(pattern, support::Wildcard(pattern)).first;
    return found->second;  // nodes never move: the reference stays valid
}

std::string forward_slashes(std::string_view text) { return support::replace_all(text, "\\", "/"); }

// Trailing "/**", "/*" and "/" removed, again and again, never the whole text.
std::string without_trailing_markers(std::string text) {
    static constexpr std::string_view MARKERS[] = {"/**", "/*", "/"};
    for (bool again = true; again;) {
        again = false;
        for (std::string_view marker : MARKERS) {
            if (text.size() > marker.size() && text.ends_with(marker)) {
                text.resize(text.size() - marker.size());
                again = true;
                break;
            }
        }
    }
    return text;
}

bool is_double_star(std::string_view segment) { return segment == "**"; }

}  // namespace

bool is_drive_form(std::string_view path) {
    std::size_t position = 0;
    std::u32string head;
    while (position < path.size() && head.size() < 3) head.push_back(support::decode_utf8(path, position));
    return head.size() == 3 && support::is_alpha(head[0]) && head[1] == U':' && (head[2] == U'/' || head[2] == U'\\');
}

std::string normalise_glob(std::string_view glob, std::string_view root, std::string_view home) {
    std::string text = support::trim(glob);
    if (text.find('\\') != std::string::npos && (is_drive_form(text) || text.starts_with("\\\\"))) {
        text = forward_slashes(text);
    }
    text = without_trailing_markers(std::move(text));
    const resources::Context context("", root.empty() ? std::string("/") : std::string(root), std::string(home));
    return forward_slashes(resources::abspath(text, context));
}

Segments segments(std::string_view path) {
    Segments out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view piece = path.substr(start, slash - start);
        if (!piece.empty() && piece != ".") out.push_back(support::casefold(piece));
        start = slash + 1;
    }
    return out;
}

std::string real_variant(const std::string& normalised) {
    if (is_drive_form(normalised)) return normalised;
    const std::vector<std::string> parts = support::split(normalised, "/");
    std::size_t literal = 0;
    while (literal < parts.size() && !support::has_wildcard(parts[literal])) ++literal;
    const std::vector<std::string> leading(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(literal));
    const std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(literal), parts.end());
    std::string prefix = support::join(leading, "/");
    if (prefix.empty()) prefix = "/";
    if (prefix.find('\0') != std::string::npos) return normalised;  // no file has such a name
    const std::string real = resources::real_path(prefix);
    if (rest.empty()) return real;
    return real + "/" + support::join(rest, "/");
}

std::shared_ptr<const CompiledRules> compile_rules(const config::Config& cfg, std::string_view root,
                                                   std::string_view home) {
    if (cfg.protected_paths.empty()) return std::make_shared<const CompiledRules>();
    CompileKey key;
    for (const config::ProtectedPath& entry : cfg.protected_paths) key.entries.emplace_back(entry.path, entry.mode, entry.reason);
    key.exceptions = cfg.protected_exceptions;
    key.root = std::string(root);
    key.home = std::string(home);
    CompiledCache& cache = compiled_cache();
    for (const auto& [stored, compiled] : cache) {
        if (stored == key) return compiled;
    }

    auto compiled = std::make_shared<CompiledRules>();
    for (const config::ProtectedPath& entry : cfg.protected_paths) {
        const std::string normalised = normalise_glob(entry.path, root, home);
        compiled->rules.emplace_back(entry.path, segments(normalised), segments(real_variant(normalised)), entry.mode,
                                     entry.reason);
    }
    for (const std::string& exception : cfg.protected_exceptions) {
        const std::string normalised = normalise_glob(exception, root, home);
        compiled->exceptions.push_back(segments(normalised));
        Segments real = segments(real_variant(normalised));
        if (real != compiled->exceptions.back()) compiled->exceptions.push_back(std::move(real));
    }
    if (cache.size() >= COMPILED_CACHE_MAX) cache.clear();
    cache.emplace_back(std::move(key), compiled);
    return compiled;
}

std::size_t compiled_cache_size() { return compiled_cache().size(); }

bool segment_matches(std::string_view pattern, std::string_view segment) {
    if (pattern == segment) return true;
    if (!support::has_wildcard(pattern)) return false;
    return segment_pattern(std::string(pattern)).matches(segment);
}

int match(std::span<const std::string> pattern, std::span<const std::string> path) {
    // Reading the pattern one segment at a time, `reached[j]` tells whether
    // the pattern's current position can stand at path position j. A "**"
    // row reaches every position from its first one onwards; any other row
    // moves each reached position one on where the segments match. Every
    // (pattern position, path position) is thus looked at once at most.
    const std::size_t path_size = path.size();
    std::vector<bool> all_stars_from(pattern.size() + 1, true);
    for (std::size_t i = pattern.size(); i-- > 0;) all_stars_from[i] = all_stars_from[i + 1] && is_double_star(pattern[i]);

    std::vector<char> reached(path_size + 1, 0);
    reached[0] = 1;
    std::size_t low = 0;   // first reached position
    std::size_t high = 0;  // last reached position
    int best = NO_MATCH;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string& piece = pattern[i];
        if (is_double_star(piece)) {
            std::fill(reached.begin() + static_cast<std::ptrdiff_t>(low), reached.end(), 1);
            high = path_size;
        }
        if (reached[path_size]) {
            // The path is used up here: the named path lies below it, or is it.
            best = std::max(best, all_stars_from[i] ? FULL : PARTIAL);
            if (best == FULL) return FULL;
        }
        if (is_double_star(piece)) continue;
        if (low >= path_size) return best;  // only the end of the path is reached: a segment cannot follow
        const support::Wildcard* wildcard = support::has_wildcard(piece) ? &segment_pattern(piece) : nullptr;
        std::size_t new_low = path_size + 1;
        std::size_t new_high = 0;
        const std::size_t last = std::min(high, path_size - 1);
        for (std::size_t j = last + 1; j-- > low;) {
            // Right to left, so that position j + 1 is written after it was read.
            bool step = false;
            if (reached[j]) {
                const std::string& segment = path[j];
                step = piece == segment || (wildcard != nullptr && wildcard->matches(segment));
            }
            reached[j + 1] = step ? 1 : 0;
            if (step) {
                new_low = std::min(new_low, j + 1);
                new_high = std::max(new_high, j + 1);
            }
        }
        reached[low] = 0;
        if (new_low > path_size) return best;  // nothing reached: no further match
        low = new_low;
        high = new_high;
    }
    // The pattern is used up with the path at some position: the path is the named path or lies below it.
    return FULL;
}

bool excepted(std::span<const std::string> path, const std::vector<Segments>& exceptions) {
    for (const Segments& exception : exceptions) {
        if (match(exception, path) == FULL) return true;
    }
    return false;
}

}  // namespace quelt_local::protect
