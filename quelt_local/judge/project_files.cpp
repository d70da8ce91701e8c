/*
 * Tells CI and infrastructure files, agent configuration, agent instructions and agent memory from
 * ordinary files. is_infra_ci works out the relative part itself, while is_agent_config and
 * is_agent_instructions only choose tables for project_or_home_match, which tries the project
 * first and the home folder second. Project matching in both routes ends in matches_globs, where
 * the case rule selects plain or folded globs. is_agent_memory stands apart: it needs no root and
 * compares literal segments.
 */
#include "quelt_local/judge/project_files.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "quelt_local/judge/credentials.h"
#include "quelt_local/judge/paths.h"
#include "quelt_local/resources/pathnorm.h"
#include "support/text.h"

namespace quelt_local::judge {

namespace {

// The segments of a slash path, without empty and "." segments.
std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view piece = path.substr(start, slash - start);
        // Dropping "." here means that a relative path of "." yields no segments at all. A ".." is
        // kept as a segment.
        if (!piece.empty() && piece != ".") out.emplace_back(piece);
        start = slash + 1;
    }
    return out;
}

// The path made absolute against the current folder and normalised as text.
std::string absolute_text(std::string_view path) {
    // A rooted path never asks for the current folder, so only relative ones depend on where the
    // process runs.
    if (path.starts_with('/')) return resources::posix_norm(path);
    std::string folder;
    try {
        folder = std::filesystem::current_path().string();
    } catch (const std::system_error&) {
        folder = "/";  // no current folder: take the path as rooted
    }
    return resources::posix_norm(folder + "/" + std::string(path));
}

// The path relative to `start` (both taken absolute and normalised), with
// ".." where it climbs out; "." for `start` itself.
std::string relative_path(std::string_view path, std::string_view start) {
    const std::vector<std::string> start_parts = segments(absolute_text(start));
    const std::vector<std::string> path_parts = segments(absolute_text(path));
    std::size_t common = 0;
    while (common < start_parts.size() && common < path_parts.size() && start_parts[common] == path_parts[common]) {
        ++common;
    }
    // One ".." for each segment of start beyond the shared ones, then the rest of the path. From
    // "/a/d" to "/a/b/c" one segment is shared, which gives "../b/c".
    std::vector<std::string> out(start_parts.size() - common, "..");
    out.insert(out.end(), path_parts.begin() + static_cast<std::ptrdiff_t>(common), path_parts.end());
    if (out.empty()) return ".";
    return support::join(out, "/");
}

std::vector<std::string> folded_all(std::vector<std::string> parts) {
    for (std::string& part : parts) part = support::casefold(part);
    return parts;
}

bool matches_globs(std::span<const std::string> parts, std::span<const std::string_view> globs, bool fold) {
    // Only the globs are exchanged for folded ones. The parts must arrive folded too, because
    // glob_match keeps letter case.
    if (fold) return path_matches(parts, std::span<const std::string>(detail::folded_table(globs)));
    return path_matches(parts, globs);
}

}  // namespace

bool is_infra_ci(std::string_view path, std::string_view root) {
    // The form of the path decides the case rule here, not the platform and not the root.
    const bool windows = is_winpath(path);
    std::optional<std::string> rel;
    if (!root.empty() && inside(path, root)) {
        if (windows) {
            rel = rel_under(path, wslash(root), true);
        } else {
            // For the root itself this gives ".", which segments drops, so the root never matches.
            rel = relative_path(path, root);
        }
    } else {
        // Outside the project every folder counts: "/srv/terraform/notes.md" matches "terraform/".
        // With "/srv/terraform" as the root only "notes.md" is left, and it does not match.
        rel = std::string(path);
    }
    // No relative path becomes an empty list, which path_matches answers with false.
    std::vector<std::string> parts = rel ? segments(*rel) : std::vector<std::string>();
    if (windows) parts = folded_all(std::move(parts));
    return matches_globs(parts, CI_GLOBS, windows) || matches_globs(parts, INFRA_GLOBS, windows);
}

bool project_or_home_match(std::string_view path, std::string_view root, std::string_view home,
                           std::span<const std::string_view> globs, std::span<const std::string_view> home_files,
                           std::span<const std::string_view> home_folders, std::optional<bool> fold) {
    const bool fold_case = folds(fold);
    // An empty root or home gives no relative path: that form is skipped whole.
    if (!root.empty()) {
        const bool project = any_pair(path, root, [&](const PathPair& pair) {
            const std::optional<std::string> rel = rel_under(pair.path, pair.base, fold_case);
            // An empty relative path is the root itself, which is not a file of the project.
            if (!rel || rel->empty()) return false;
            return matches_globs(segments(*rel), globs, fold_case);
        });
        // A miss in the project is not final: the same path may still match below the home folder.
        if (project) return true;
    }
    if (!home.empty()) {
        return any_pair(path, home, [&](const PathPair& pair) {
            const std::optional<std::string> rel = rel_under(pair.path, pair.base, fold_case);
            if (!rel || rel->empty()) return false;
            for (std::string_view folder : home_folders) {
                // Folder texts are compared as written even when case is folded, so new entries
                // belong in lower case. The trailing "/" keeps ".cursor/rules-old/x" out.
                if (rel->starts_with(folder)) return true;
            }
            if (fold_case) {
                for (const std::string& file : detail::folded_table(home_files)) {
                    if (*rel == file) return true;
                }
                return false;
            }
            // These are whole relative paths, unlike the globs that match at any depth:
            // ".claude.json" directly in the home folder matches, "sub/.claude.json" does not.
            for (std::string_view file : home_files) {
                if (*rel == file) return true;
            }
            return false;
        });
    }
    return false;
}

bool is_agent_config(std::string_view path, std::string_view root, std::string_view home, std::optional<bool> fold) {
    return project_or_home_match(path, root, home, AGENT_CONFIG_GLOBS, AGENT_CONFIG_HOME, AGENT_CONFIG_HOME_FOLDERS,
                                 fold);
}

bool is_agent_instructions(std::string_view path, std::string_view root, std::string_view home,
                           std::optional<bool> fold) {
    // No home files are passed, so ".claude.json" in the home folder is configuration but not
    // instructions.
    return project_or_home_match(path, root, home, AGENT_INSTRUCTION_GLOBS, {}, AGENT_CONFIG_HOME_FOLDERS, fold);
}

bool is_agent_memory(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));  // "." stays
        start = slash + 1;
    }
    if (parts.empty()) return false;
    const std::string_view name = parts.back();
    // A view into parts without the last segment, so parts must not change while dirs is in use.
    const std::span<const std::string_view> dirs(parts.data(), parts.size() - 1);
    for (std::string_view memory :
         {"CLAUDE.md", "CLAUDE.local.md", "AGENTS.md", "AGENTS.override.md", ".cursorrules"}) {
        if (name == memory) return true;
    }
    if (name == "copilot-instructions.md" && !dirs.empty() && dirs.back() == ".github") return true;
    // The bound is written as an addition because dirs.size() - 1 would wrap around when there are
    // no folders.
    for (std::size_t index = 0; index + 1 < dirs.size(); ++index) {
        if (dirs[index] == ".cursor" && dirs[index + 1] == "rules") return true;
    }
    // The segment at index + 2 may be anything: ".claude/projects/x/memory/notes.md" matches at
    // index 0, and so do files deeper below memory.
    for (std::size_t index = 0; index + 3 < dirs.size(); ++index) {
        if (dirs[index] == ".claude" && dirs[index + 1] == "projects" && dirs[index + 3] == "memory") return true;
    }
    return false;
}

}  // namespace quelt_local::judge
