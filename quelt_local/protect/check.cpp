/*
 * Turns one action into at most one finding. check_action turns away actions that cannot match,
 * compiles the rules, and has expand replace a pattern path with the paths it stands for. For each
 * of those, candidates lists the texts to test and check_one matches them against the compiled
 * rules. worse decides both inside check_one and between the paths, and because it is strict, an
 * earlier finding survives a tie.
 */
#include "quelt_local/protect/check.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"
#include "support/deadline.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quelt_local::protect {

namespace fs = std::filesystem;

namespace {

// The verbs whose full match is a finding, and those that reach into a folder.
constexpr std::string_view ACT_VERBS[] = {"read", "write", "execute", "delete"};
constexpr std::string_view REACH_IN_VERBS[] = {"read", "write", "delete"};

template <std::size_t N>
bool listed(const std::string_view (&table)[N], std::string_view word) {
    for (std::string_view entry : table) {
        if (entry == word) return true;
    }
    return false;
}

std::string decision_for(std::string_view mode) {
    return std::string(mode == "block" ? decision::DENY : decision::ASK);
}

// A NUL byte ends a path for the operating system, so a file system call would look at a shorter
// path than the text shows. Callers test this before they touch the disk.
bool names_nothing(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// An empty folder stands for the working folder and adds no "/", so a relative pattern gives
// relative paths: "" and "src" give "src", while "/" and "etc" give "/etc".
std::string joined(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    if (folder.ends_with('/')) return folder + std::string(name);
    return folder + "/" + std::string(name);
}

bool is_hidden(std::string_view name) { return name.starts_with('.'); }

// The walk behind `expand`: the pattern's components from left to right,
// depth first, each folder read once in full (its entries counted against the
// cap) before the walk goes on below it, as a shell's globbing does.
class PatternWalk {
public:
    PatternWalk(std::vector<std::string> components, std::size_t entry_cap)
        : components_(std::move(components)), entry_cap_(entry_cap), fold_case_(resources::is_win()) {}

    // Walks from `folder`, which stands for the components before `index`.
    void walk(const std::string& folder, std::size_t index) { from(folder, index); }

    std::vector<std::string> found;
    bool cut = false;
    std::size_t read() const { return read_; }

private:
    bool done() const { return cut || found.size() >= MAX_EXPANSIONS; }

    // Looks at the link itself, so a link whose target is gone still counts as existing. A failed
    // lookup counts as missing.
    static bool exists(const std::string& path) {
        std::error_code error;
        return fs::exists(fs::symlink_status(path.empty() ? "." : path, error));
    }

    // The names of a folder's entries (only its folders, links followed, when
    // `folders_only`); unreadable folders have none. Sets `cut` instead of
    // reading beyond the cap.
    std::vector<std::string> entries(const std::string& folder, bool folders_only) {
        std::vector<std::string> names;
        support::checkpoint();
        std::error_code error;
        fs::directory_iterator iterator(folder.empty() ? "." : folder, error);
        for (const fs::directory_iterator end; !error && iterator != end; iterator.increment(error)) {
            // Tested before counting: with a cap of 2, a folder of two entries is read whole, and
            // a third entry sets `cut`. Entries that the folder filter drops below count as well.
            if (read_ >= entry_cap_) {
                cut = true;
                break;
            }
            ++read_;
            // Kept apart from `error`, which ends the loop: an entry whose kind cannot be read is
            // skipped and the rest are still listed.
            std::error_code kind_error;
            if (folders_only && !iterator->is_directory(kind_error)) continue;
            names.push_back(iterator->path().filename().string());
        }
        return names;
    }

    // Whether a folder entry's name matches one pattern component (`wildcard`
    // made from `pattern`, folded where the platform folds file names).
    bool name_matches(const std::string& pattern, const support::Wildcard& wildcard, const std::string& name) const {
        if (is_hidden(name) && !is_hidden(pattern)) return false;
        // The wildcard was already folded when it was built, so only the name is folded here.
        return wildcard.matches(fold_case_ ? support::casefold(name) : name);
    }

    // The components from `index` on, below the existing `folder`.
    void from(std::string folder, std::size_t index) {
        // A run of plain components: each must exist (without listing the folder).
        while (index < components_.size() && !support::has_wildcard(components_[index])) {
            folder = joined(folder, components_[index]);
            if (!exists(folder)) return;
            ++index;
        }
        // Comes before the push below, so `found` cannot grow past MAX_EXPANSIONS.
        if (done()) return;
        if (index == components_.size()) {
            found.push_back(folder);
            return;
        }
        const std::string& component = components_[index];
        // Only the last component may match a file; an earlier one needs a folder to go on below.
        const bool last = index + 1 == components_.size();
        if (component == "**") {
            from(folder, index + 1);  // spans no folder
            below(folder, index, !last);
            return;
        }
        const support::Wildcard wildcard(fold_case_ ? support::casefold(component) : component);
        for (const std::string& name : entries(folder, !last)) {
            if (done()) return;
            if (name_matches(component, wildcard, name)) from(joined(folder, name), index + 1);
        }
    }

    // Every folder (or, for a final "**", every entry) below `folder`, each
    // followed by the components after the "**" at `index`.
    void below(const std::string& folder, std::size_t index, bool folders_only) {
        if (done()) return;
        for (const std::string& name : entries(folder, folders_only)) {
            if (done()) return;
            if (is_hidden(name)) continue;
            const std::string path = joined(folder, name);
            from(path, index + 1);
            // With a final "**" the path may be a file; opening it as a folder fails, so entries
            // returns no names and the descent ends there.
            below(path, index, folders_only);
        }
    }

    // Holds the literal leading components too, so each `index` counts from the start of the
    // pattern.
    std::vector<std::string> components_;
    std::size_t entry_cap_;
    bool fold_case_;
    // One count for the whole walk, not reset between folders.
    std::size_t read_ = 0;
};

}  // namespace

Expansion expand(std::string_view path, std::size_t entry_cap) {
    Expansion expansion;
    const std::string text(path);
    // A drive path names nothing on a host other than Windows.
    if (!support::has_wildcard(text) || names_nothing(text) || (!resources::is_win() && is_drive_form(text))) {
        expansion.paths.push_back(text);
        return expansion;
    }
    const std::vector<std::string> components = support::split(text, "/");
    std::size_t first_wildcard = 0;
    while (!support::has_wildcard(components[first_wildcard])) ++first_wildcard;
    std::vector<std::string> leading(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(first_wildcard));
    std::string literal = support::join(leading, "/");
    if (literal.empty() && first_wildcard > 0) literal = "/";  // the root itself

    PatternWalk walk(components, entry_cap);
    walk.walk(literal, first_wildcard);
    expansion.paths = std::move(walk.found);
    expansion.cut = walk.cut;
    expansion.entries_read = walk.read();
    if (expansion.cut) {
        expansion.paths.push_back(literal.empty() ? std::string("/") : literal);
    } else if (expansion.paths.empty()) {
        expansion.paths.push_back(text);
    }
    return expansion;
}

std::vector<std::string> candidates(std::string_view path, std::string_view recorded_real) {
    std::vector<std::string> out{std::string(path)};
    if (!recorded_real.empty() && recorded_real != path) out.emplace_back(recorded_real);
    std::string local(path);
    // A drive path or a text with a NUL is not resolved; `local` then equals `path` and adds
    // nothing.
    if (!is_drive_form(path) && !names_nothing(path)) local = resources::real_path(local);
    if (local != path && std::find(out.begin(), out.end(), local) == out.end()) out.push_back(std::move(local));
    return out;
}

bool is_folder(std::string_view path) {
    if (path.empty() || names_nothing(path)) return false;
    std::error_code error;
    // The form with an error code does not throw for a missing or unreadable path; the answer is
    // then false.
    return fs::is_directory(fs::path(std::string(path)), error);
}

bool worse(const Hit& a, const Hit& b) { return decision_rank(a.decision) > decision_rank(b.decision); }

std::optional<Hit> check_one(const std::vector<std::string>& cands, std::string_view verb,
                             const CompiledRules& compiled, const FolderTest& folder_test, const ReachIn& reach_in,
                             bool note) {
    std::optional<Hit> best;
    for (const std::string& candidate : cands) {
        const Segments path = segments(candidate);
        std::optional<bool> folder;  // asked once per candidate, when first needed
        auto is_existing_folder = [&] {
            if (!folder) folder = folder_test(candidate);
            return *folder;
        };
        for (const Rule& rule : compiled.rules) {
            int result = match(rule.segs, path);
            // The link-resolved form is tried only if it differs and the first match was not full.
            // Taking the larger result relies on NO_MATCH being the lowest value and FULL the
            // highest.
            if (result < FULL && rule.real_segs != rule.segs) result = std::max(result, match(rule.real_segs, path));
            if (result == NO_MATCH) continue;
            std::optional<Hit> found;
            if (result == FULL) {
                // Exceptions lift full matches only; a partial match goes on to the folder tests
                // without consulting them.
                if (excepted(path, compiled.exceptions)) continue;
                if (verb == "list") {
                    if (rule.mode != "block") continue;
                    found.emplace(rule.glob, candidate, rule.mode, rule.reason, std::string(decision::ASK), true);
                } else if (listed(ACT_VERBS, verb)) {
                    found.emplace(rule.glob, candidate, rule.mode, rule.reason, decision_for(rule.mode));
                } else {
                    continue;
                }
            } else {
                if (verb == "list" && note && is_existing_folder()) {
                    // A note ranks lowest: it is set only while nothing else is held, and a later
                    // "ask" or "deny" replaces it.
                    if (!best) best.emplace(rule.glob, candidate, rule.mode, rule.reason, std::string(decision::ALLOW), true);
                    continue;
                }
                // The folder test comes last because it may have to ask the file system, and
                // `reaches` is then called only for existing folders.
                if (!reach_in.possible() || !listed(REACH_IN_VERBS, verb) || !is_existing_folder()) continue;
                if (!reach_in.reaches(rule, candidate)) continue;
                found.emplace(rule.glob, candidate, rule.mode, rule.reason, decision_for(rule.mode), false, true);
            }
            // `found` is set here, since the branches that find nothing have moved on to the next
            // rule. An "ask" gives way to a later "deny", but a second "deny" does not replace the
            // first.
            if (!best || worse(*found, *best)) best = std::move(found);
        }
    }
    return best;
}

std::optional<Hit> check_action(const resources::Action& action, const config::Config& cfg, std::string_view root,
                                std::string_view home, std::size_t entry_cap) {
    if (cfg.protected_paths.empty()) return std::nullopt;
    if (!action.path || action.path->empty()) return std::nullopt;
    if (action.kind != resources::kind::FILE && action.kind != resources::kind::EXEC) return std::nullopt;
    if (action.detail.is_set(resources::detail_key::HEREDOC_DATA)) return std::nullopt;
    // Holding the shared pointer keeps the rules alive while check_one reads them by reference.
    const std::shared_ptr<const CompiledRules> compiled = compile_rules(cfg, root, home);
    if (compiled->rules.empty()) return std::nullopt;

    const std::string* recorded = action.detail.text(resources::detail_key::REAL);
    std::optional<Hit> kept;
    for (const std::string& path : expand(*action.path, entry_cap).paths) {
        // The recorded real path belongs to the path as the action gave it, so paths that came
        // from a pattern are tested without it.
        const std::string_view real = path == *action.path && recorded != nullptr ? std::string_view(*recorded) : "";
        // Uses the defaults of check_one: folders always reach the entries inside them and no
        // notes are made, so a finding from here is "ask" or "deny".
        std::optional<Hit> found = check_one(candidates(path, real), action.verb, *compiled, is_folder);
        if (found && (!kept || worse(*found, *kept))) kept = std::move(found);
    }
    return kept;
}

}  // namespace quelt_local::protect
