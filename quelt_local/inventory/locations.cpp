/*
 * Sorts the path of a program into "temp", "home", "project", "system" or "other", and provides
 * the path forms this needs. exe_dir makes the path absolute, follows its links, and compares both
 * forms with folder prefixes as plain text. This works because path_key gives both sides the same
 * spelling and the folder prefixes end in "/". Environment and working folder are read anew on
 * each call, so the answer can change with them.
 */
#include "quelt_local/inventory/locations.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/runtime.h"
#include "support/text.h"

namespace quelt_local::inventory {

namespace fs = std::filesystem;

namespace {

// On macOS /tmp and /var are links into /private, so both spellings are listed: one fits the path
// as written, the other the resolved path.
constexpr std::array<std::string_view, 6> TEMP_PREFIXES = {"/tmp/",          "/private/tmp/",  "/var/tmp/",
                                                           "/private/var/tmp/", "/var/folders/", "/private/var/folders/"};
constexpr std::array<std::string_view, 9> SYSTEM_PREFIXES = {"/usr/",          "/bin/",     "/sbin/",
                                                             "/opt/",          "/Applications/", "/Library/",
                                                             "/System/",       "/nix/",     "/snap/"};
#ifdef _WIN32
constexpr std::array<std::string_view, 4> SYSTEM_VARIABLES = {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)",
                                                              "ProgramW6432"};
#endif

// A variable set to empty text counts as unset, so it adds no folder to the lists.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// A folder's key with exactly one "/" at its end.
std::string folder_key(std::string_view folder) {
    // The closing "/" keeps neighbours apart: "/home/u/" is no prefix of "/home/u2/x". The root
    // loses its slash in the loop and gets it back.
    std::string key = path_key(folder);
    while (key.ends_with("/")) key.pop_back();
    return key + "/";
}

std::string current_folder() {
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    // The working folder can be gone or unreadable; the root then takes its place as the base for
    // relative paths.
    return error ? std::string("/") : folder.string();
}

bool starts_with_any(const std::string& key, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return key.starts_with(prefix); });
}

}  // namespace

std::string absolute_path(std::string_view path) {
    std::string expanded(path);
    // Only the user's own "~" is expanded; "~name/x" stays as written. Cutting one character keeps
    // the slash, so "~/bin" becomes the home folder plus "/bin".
    if (expanded == "~" || expanded.starts_with("~/")) expanded = paths::home_dir() + expanded.substr(1);
    return runtime::make_absolute(expanded, current_folder());
}

std::string real_path(const std::string& path) {
    // Each part in turn, following links (also those whose target is missing)
    // as far as the parts exist; the rest is taken as written.
    constexpr int MAX_LINKS = 40;
    std::vector<fs::path> remaining;
    for (const fs::path& part : fs::path(absolute_path(path))) remaining.push_back(part);
    // The list is used as a stack with the next part at its back, so that the parts of a link's
    // target can be put in front of what remains.
    std::reverse(remaining.begin(), remaining.end());
    fs::path result;
    int links = 0;
    while (!remaining.empty()) {
        const fs::path part = std::move(remaining.back());
        remaining.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Links before this point are already resolved, so ".." leads to the parent of the
            // link's target, not of the link.
            result = result.parent_path();
            continue;
        }
        const fs::path next = result.empty() ? part : result / part;
        std::error_code error;
        // The limit ends link loops: after 40 links, further ones are appended like ordinary
        // names. A part that does not exist is no link and is appended too.
        if (links < MAX_LINKS && fs::is_symlink(fs::symlink_status(next, error)) && !error) {
            const fs::path target = fs::read_symlink(next, error);
            if (!error) {
                ++links;
                std::vector<fs::path> parts(target.begin(), target.end());
                // Pushed in reverse so that the target's first part comes next. With "/a/b/c" and
                // b linking to "x/y", the stack yields x, y, c and the result is "/a/x/y/c".
                for (auto item = parts.rbegin(); item != parts.rend(); ++item) remaining.push_back(*item);
                // An absolute target starts again from its own root; a relative one continues from
                // the folder that holds the link.
                if (target.is_absolute()) result.clear();
                continue;
            }
        }
        result = next;
    }
    return result.empty() ? path : result.string();
}

// Windows paths compare without regard to case or kind of slash; elsewhere both matter and the
// text stays as it is.
std::string path_key(std::string_view path) {
#ifdef _WIN32
    return support::casefold(support::replace_all(path, "\\", "/"));
#else
    return std::string(path);
#endif
}

std::vector<std::string> temp_dirs() {
    std::vector<std::string> out(TEMP_PREFIXES.begin(), TEMP_PREFIXES.end());
    std::vector<std::string> folders;
#ifdef _WIN32
    for (const char* name : {"TEMP", "TMP"}) {
        if (std::optional<std::string> value = environment(name)) folders.push_back(*value);
    }
    if (std::optional<std::string> local = environment("LOCALAPPDATA")) {
        folders.push_back((fs::path(*local) / "Temp").string());
    }
#else
    if (std::optional<std::string> value = environment("TMPDIR")) folders.push_back(*value);
#endif
    for (const std::string& folder : folders) {
        // Resolved, because a temporary folder may itself be reached through a link; it then
        // matches the resolved form of a program's path.
        out.push_back(folder_key(real_path(runtime::make_absolute(folder, current_folder()))));
    }
    return out;
}

std::vector<std::string> system_dirs() {
#ifdef _WIN32
    std::vector<std::string> out;
    for (std::string_view name : SYSTEM_VARIABLES) {
        if (std::optional<std::string> value = environment(std::string(name).c_str())) out.push_back(folder_key(*value));
    }
    return out;
#else
    return {SYSTEM_PREFIXES.begin(), SYSTEM_PREFIXES.end()};
#endif
}

std::string exe_dir(std::string_view path, std::span<const std::string> projects) {
    const std::string absolute = absolute_path(path);

    // The path as written comes first and its resolved form follows only when it differs. The
    // order matters below, where the first match under home decides and the system test looks at
    // the front one alone.
    std::vector<std::string> candidates{path_key(absolute)};
    if (std::string real = path_key(real_path(absolute)); real != candidates.front()) {
        candidates.push_back(std::move(real));
    }
    const std::string home = folder_key(paths::home_dir());
    std::vector<std::string> project_keys;
    for (const std::string& project : projects) project_keys.push_back(folder_key(project));
    const auto in_project = [&](const std::string& key) { return starts_with_any(key, project_keys); };
    const auto any_candidate = [&](const std::vector<std::string>& prefixes) {
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](const std::string& key) { return starts_with_any(key, prefixes); });
    };

#ifdef _WIN32
    // On Windows the user's temporary folder normally lies inside the home folder, so it must be
    // tested first, or its programs would be "home".
    if (any_candidate(temp_dirs())) return "temp";
#endif
    for (const std::string& candidate : candidates) {
        // With home "/home/u" and project "/home/u/app", "/home/u/app/run" is "project" and
        // "/home/u/bin/run" is "home".
        if (candidate.starts_with(home)) return in_project(candidate) ? "project" : "home";
    }
#ifndef _WIN32
    // Home has already been ruled out here, so programs in a TMPDIR inside the home folder count
    // as "home".
    if (any_candidate(temp_dirs())) return "temp";
#endif
    // This finds projects outside the home folder; one below /tmp has already been answered with
    // "temp".
    if (std::any_of(candidates.begin(), candidates.end(), in_project)) return "project";
    // Only the written path counts: "/srv/x" linking to "/usr/bin/x" is "other", while
    // "/usr/bin/x" is "system" even if it links to /srv.
    if (starts_with_any(candidates.front(), system_dirs())) return "system";
    return "other";
}

}  // namespace quelt_local::inventory
