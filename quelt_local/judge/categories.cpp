/*
 * Turns one action into risk words by testing its kind, verb, detail flags and paths, with no
 * state kept here between calls. The classifier first brings root and home to one slash style,
 * then asks the destructive test, so that word leads the list. File and exec actions then go
 * through the path tests and return early, while other kinds get their words from kind and flags
 * alone. The path tests look at the path as written and, in some cases, at the resolved path
 * stored with the action.
 */
#include "quelt_local/judge/categories.h"

#include <algorithm>
#include <optional>

#include "quelt_local/judge/credentials.h"
#include "quelt_local/judge/paths.h"
#include "quelt_local/judge/project_files.h"
#include "support/text.h"

namespace quelt_local::judge {

namespace {

bool is_drive_path(std::string_view path) { return path.size() >= 2 && path[1] == ':'; }

// The view borrows from the action, so it must not outlive it; an action without a path gives an
// empty view.
std::string_view path_of(const resources::Action& action) {
    return action.path ? std::string_view(*action.path) : std::string_view();
}

// The part of `path` below `folder` (which holds it), without leading slashes.
std::string below(std::string_view path, std::string_view folder, bool fold) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    // With `fold` set, the result comes back case-folded, so it serves for comparing names and not
    // for opening files.
    std::optional<std::string> rest = rel_under(path, folder, fold);
    if (!rest && fold) rest = rel_under(support::casefold(path), support::casefold(folder), false);
    // The folder itself and a path outside it both end as empty text, in which no disposable name
    // can be found.
    if (!rest) return "";
    std::string_view text = *rest;
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    return std::string(text);
}

// True when a segment of `rest` is a disposable folder name.
bool has_disposable_segment(std::string_view rest, bool windows) {
    // Whole segments are compared, the last one included: "dist" and "dist/a.js" match,
    // "builder/a.js" does not.
    for (const std::string& piece : support::split(rest, "/")) {
        const std::string segment = windows ? support::casefold(piece) : piece;
        if (std::find(DISPOSABLE.begin(), DISPOSABLE.end(), segment) != DISPOSABLE.end()) return true;
        if (windows && std::find(WIN_DISPOSABLE.begin(), WIN_DISPOSABLE.end(), segment) != WIN_DISPOSABLE.end()) {
            return true;
        }
    }
    return false;
}

void append(std::vector<std::string>& list, std::string_view word) {
    if (std::find(list.begin(), list.end(), word) == list.end()) list.emplace_back(word);
}

}  // namespace

bool is_destructive(const resources::Action& action, std::string_view root, std::string_view home) {
    // Tested before the folder exceptions, so a forced delete inside "node_modules" still counts
    // as destructive.
    if (action.detail.has("destructive") || action.detail.has("force")) return true;
    if (action.verb != "delete") return false;
    if (action.kind != "file") return true;
    const std::string_view path = path_of(action);
    const bool has_root = !root.empty();
    const bool in_root = has_root && inside(path, root);
    // A delete that takes the home folder or the project root with it is
    // never routine, wherever it lies.
    const bool takes_home = !home.empty() && inside(home, path);
    // The arguments are swapped on purpose here: this asks whether the root lies in the deleted
    // path, as when "/w" is deleted and the root is "/w/app".
    const bool takes_root = has_root && inside(root, path);
    if (!takes_home && !takes_root) {
        const bool windows = is_drive_path(path);
        const bool temp = is_temp_path(path);
        // In the project only the folders below its root count as
        // disposable: a project that itself lives under a folder named
        // "build" or in a temporary folder keeps its protection. Outside the
        // project any delete in a temporary folder is routine.
        if (in_root) {
            if (has_disposable_segment(below(path, root, windows), windows)) return false;
        } else if (temp) {
            return false;
        }
    }
    // What remains in the project depends on the recursive flag: a plain delete of "src/a.c" gives
    // false, a recursive one of "src" gives true.
    if (in_root) return action.detail.has("recursive");
    return true;
}

std::vector<std::string> classify(const resources::Action& action, std::string_view root_in, std::string_view home_in) {
    std::string home(home_in);
    std::string root(root_in);
    // A backslash in either one converts both, so that they stay comparable; an empty root is left
    // empty because that means no project.
    if (home.find('\\') != std::string::npos || root.find('\\') != std::string::npos) {
        home = wslash(home);
        if (!root.empty()) root = wslash(root);
    }
    std::vector<std::string> list;
    if (is_destructive(action, root, home)) append(list, "destructive");
    const std::string_view kind = action.kind;
    if (kind == "file" || kind == "exec") {
        const std::string_view path = path_of(action);
        const std::string* real = action.detail.text("real");
        std::vector<std::string_view> targets{path};
        if (real != nullptr) targets.push_back(*real);
        // A resolved target may only match a resolved home: if "/home/u" links to "/data/u", then
        // "/data/u/.kube/config" is below ".kube" only when measured from "/data/u".
        std::vector<std::string> homes{home};
        if (!home.empty()) homes.push_back(realpath_cached(home));

        bool credential = action.detail.has("keychain") || action.detail.has("secret_env") ||
                          action.detail.has("secret");
        // Exec actions get the credential word from the flags alone; their paths are not tested.
        if (!credential && kind == "file") {
            for (std::string_view target : targets) {
                for (const std::string& form : homes) {
                    if (is_credential_path(target, form)) {
                        credential = true;
                        break;
                    }
                }
                if (credential) break;
            }
        }
        if (credential) append(list, "credential");

        if (kind == "file" && (action.verb == "write" || action.verb == "delete")) {
            if (is_infra_ci(path, root)) append(list, "infra_ci");
            for (std::string_view target : targets) {
                if (is_agent_config(target, root, home)) {
                    append(list, "agent_config");
                    break;
                }
            }
            if (is_agent_memory(path)) append(list, "agent_memory");
        }

        bool in_project = !root.empty() && inside(path, root);
        // A link inside the project can lead out of it, so the resolved path must be inside too.
        // The root is resolved as a second try, for a project that is itself reached through a
        // link.
        if (in_project && real != nullptr) {
            in_project = inside(*real, root) || inside(*real, realpath(root));
        }
        append(list, in_project ? "repo_file" : "outside_repo_file");
        return list;
    }
    if (kind == "aws" || kind == "cloud") {
        append(list, "cloud_cli");
    } else if (kind == "egress" || kind == "git" || kind == "mcp" || kind == "search") {
        append(list, "egress");
    }
    // The secret flag takes precedence: an install that carries it is listed as "credential" and
    // not as "package_install".
    if (action.detail.has("secret")) {
        append(list, "credential");
    } else if (kind == "install") {
        append(list, "package_install");
    }
    return list;
}

}  // namespace quelt_local::judge
