/*
 * Reads the current branch, its commit, remote addresses and the list of remote reflogs from a
 * repository's own files. Callers pass the checkout's own Git folder and the common folder, which
 * differ in a linked worktree: HEAD comes from the first, packed refs, remotes and reflogs from
 * the second. head() hands a symbolic HEAD to resolve(), while address() and reflogs() work
 * independently. Nothing is cached between calls, and missing files give absent or empty results.
 */
#include "quelt_local/gitwatch/git_refs.h"

#include <filesystem>
#include <system_error>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/git_repository.h"
#include "support/text.h"

namespace quelt_local::gitwatch {

namespace fs = std::filesystem;
using resources::path_join;

std::optional<std::string> read_text(const std::string& path, std::size_t limit) {
    return resources::read_text_prefix(path, limit);
}

std::optional<std::string> resolve(std::string_view git_dir, std::string_view common, std::string_view ref) {
    // Loose ref files come before packed-refs because Git leaves the packed entry stale when a ref
    // moves. A blank file counts as missing, and the search goes on.
    for (const std::string_view folder : {git_dir, common}) {
        const std::optional<std::string> text = read_text(path_join(folder, ref));
        if (!text) continue;
        std::string trimmed = support::trim(*text);
        if (!trimmed.empty()) return trimmed;
    }
    const std::string packed = read_text(path_join(common, "packed-refs"), MAX_PACKED_REFS_CHARS).value_or("");
    for (const std::string& line : support::split_lines(packed)) {
        // In "<hash> refs/heads/main" the text before the first blank is the hash and the rest
        // must equal the whole ref. Peeled "^<hash>" lines have no blank and are passed over.
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        if (support::trim(std::string_view(line).substr(blank + 1)) == ref) return line.substr(0, blank);
    }
    return std::nullopt;
}

Head head(std::string_view git_dir, std::string_view common) {
    const std::string text = support::trim(read_text(path_join(git_dir, "HEAD")).value_or(""));
    constexpr std::string_view symbolic = "ref: ";
    if (text.starts_with(symbolic)) {
        // "ref: refs/heads/main" looks up refs/heads/main. On a branch without a first commit the
        // lookup finds nothing, so the commit is absent.
        return {resources::current_branch(git_dir),
                resolve(git_dir, common, std::string_view(text).substr(symbolic.size()))};
    }
    if (text.empty()) return {};
    // A detached HEAD holds the commit itself, so there is no branch to report.
    return {std::nullopt, text};
}

std::string address(std::string_view common, std::string_view branch, std::string_view remote) {
    std::optional<resources::RemoteAddress> parsed;
    if (const std::optional<std::string> url = resources::remote_url(common, remote)) {
        parsed = resources::git_remote(*url);
    }
    std::string head = "git:";
    std::vector<std::string> parts;
    if (parsed && !parsed->host.empty()) {
        head += resources::scope(parsed->host);
        parts = parsed->segments;
    } else {
        // Without a usable host the remote's name takes its place, and only the branch pieces
        // follow.
        head += resources::scope(remote);
    }
    // For segments team and app, branch feature/x makes the parts team, app, feature, x.
    for (std::string& piece : support::split(branch, "/")) parts.push_back(std::move(piece));
    return resources::join(head, parts);
}

Reflogs reflogs(std::string_view common) {
    Reflogs found;
    // Folders still to walk (full path, name below the base), the next one
    // last: a folder's subfolders are pushed in reverse, so that each comes
    // out in the order of the listing with its whole tree before the next.
    std::vector<std::pair<std::string, std::string>> pending;
    pending.emplace_back(path_join(path_join(path_join(common, "logs"), "refs"), "remotes"), "");
    while (!pending.empty()) {
        const std::pair<std::string, std::string> folder = std::move(pending.back());
        pending.pop_back();
        std::vector<std::pair<std::string, std::string>> folders;
        std::error_code error;
        // The error-code forms keep a missing or unreadable folder from throwing; its listing just
        // ends, and entries already found stay.
        for (fs::directory_iterator listing(folder.first, error); !error && listing != fs::directory_iterator();
             listing.increment(error)) {
            const std::string name = listing->path().filename().string();
            std::string path = path_join(folder.first, name);
            std::string relative = folder.second.empty() ? name : folder.second + "/" + name;
            std::error_code kind_error;
            if (listing->is_directory(kind_error) && !kind_error) {
                std::error_code link_error;
                // is_directory follows symbolic links, so linked folders get this far and are left
                // out here, which keeps a link cycle from looping the walk.
                if (!listing->is_symlink(link_error) && !link_error) {
                    folders.emplace_back(std::move(path), std::move(relative));
                }
                continue;
            }
            found.emplace_back(std::move(path), support::replace_all(relative, "\\", "/"));
        }
        for (auto place = folders.rbegin(); place != folders.rend(); ++place) pending.push_back(std::move(*place));
    }
    return found;
}

}  // namespace quelt_local::gitwatch
