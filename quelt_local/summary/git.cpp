// The sentence of one git stage: subcommand, flags worth showing, what it
// acts on (remote and branch, paths, refs), the folder a clone writes, and
// the risks of a forced push, of staged credential files and of removals.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/credential_files.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/lookups.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {

namespace {

// Git flags that take the next word as their value.
inline constexpr std::array<std::string_view, 34> GIT_VALUED{
    "-C",       "-c",      "--git-dir", "--work-tree", "-m",      "-F",          "--message",     "--file",
    "-o",       "--push-option", "--author", "--date", "-S",      "--exec",      "--receive-pack", "--upload-pack",
    "--depth",  "--branch", "--format", "--pretty",    "--since", "--until",     "-n",            "--max-count",
    "--grep",   "--sort",  "--match",   "--abbrev",    "--strategy", "-X",       "--reference",   "--origin",
    "--template", "-e"};

// The same with the branch flags, and with those of checkout's and switch's names.
template <std::size_t Extra>
constexpr std::array<std::string_view, GIT_VALUED.size() + Extra> with_flags(
    const std::array<std::string_view, Extra>& extra) {
    // The array is sized for both lists together, so the two loops fill it exactly: 34 shared
    // flags and 2 extra ones make 36. Being constexpr, this leaves no work for run time.
    std::array<std::string_view, GIT_VALUED.size() + Extra> all{};
    std::size_t at = 0;
    for (std::string_view flag : GIT_VALUED) all[at++] = flag;
    for (std::string_view flag : extra) all[at++] = flag;
    return all;
}
// Used for subcommands other than checkout and switch: in "worktree add -b topic ../x", "topic" is
// the value of -b and not an operand.
inline constexpr auto GIT_VALUED_BRANCH = with_flags<2>({"-b", "-B"});
// Used by git_named for its second reading of checkout and switch: "checkout -b topic main" gives
// "topic" as the new branch and leaves "main" as an operand.
inline constexpr auto GIT_VALUED_SWITCH = with_flags<4>({"-b", "-B", "-c", "-C"});

inline constexpr WordSet<7> GIT_TWO_LEVEL{{"worktree", "stash", "remote", "submodule", "lfs", "notes", "bisect"}};
inline constexpr WordSet<5> GIT_REMOTE_READING{{"clone", "fetch", "pull", "ls-remote", "submodule"}};
// Looked up after push, the remote-reading group and add. A subcommand in none of these, such as
// commit, gets its head and flags but no target.
inline constexpr WordSet<25> GIT_NAMED_TARGET{{"rm", "mv", "restore", "checkout", "switch", "branch", "tag", "rebase",
                                               "merge", "revert", "cherry-pick", "reset", "show", "diff", "log",
                                               "worktree", "stash", "apply", "am", "blame", "describe", "reflog",
                                               "init", "remote", "config"}};
// For these an operand with a "/" or "." may be shown as a path. For the other subcommands a word
// such as "feature/x" can be shown as a name alone.
inline constexpr WordSet<10> GIT_PATH_TAKING{
    {"rm", "mv", "restore", "checkout", "worktree", "apply", "am", "diff", "blame", "init"}};
inline constexpr std::string_view GIT_REMOTE_PREFIXES[] = {"git@", "https://", "http://", "ssh://"};

inline constexpr std::string_view GIT_SWITCH_KEEP[] = {"-b", "-B", "-c", "-C"};
inline constexpr std::string_view GIT_COMMIT_KEEP[] = {"-n"};
// Limits the names when files are added one by one; a bulk add lists all it finds.
inline constexpr std::size_t GIT_SHOWN_CREDENTIALS = 3;

bool git_whole_name(std::string_view word) { return matches_whole(NAME_WORD, word); }

// Joins at most `most` words, with the separator between them and not after the last: a, b, c, d
// with ", " and 3 give "a, b, c". No words give an empty text.
std::string git_join(const std::vector<std::string>& words, std::string_view separator, std::size_t most) {
    std::string joined;
    for (std::size_t index = 0; index < words.size() && index < most; ++index) {
        if (index > 0) joined += separator;
        joined += words[index];
    }
    return joined;
}

// "host/owner/repo" of a remote address; absent when no host can be told.
std::optional<std::string> git_remote_place(std::string_view address) {
    // Two path segments at most are kept, so o, r and x on host h give "h/o/r". An address with
    // fewer segments gives a shorter place.
    const std::optional<resources::RemoteAddress> parsed = resources::git_remote(address);
    if (!parsed) return std::nullopt;
    std::string place = parsed->host;
    for (std::size_t index = 0; index < parsed->segments.size() && index < 2; ++index) {
        place += "/" + parsed->segments[index];
    }
    return place;
}

bool git_has_flag(const std::vector<std::string>& flags, std::string_view flag) {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// The current branch of the repository holding the working folder: its top
// is found through the tops the call has already looked for, so that a line
// of many pushes in ever deeper folders does not walk every folder again.
std::optional<std::string> current_branch(const Where& where) {
    const std::optional<std::string> top = where.repository_root();
    return top ? git_branch(*top) : std::nullopt;
}

// Reads the first operand as the remote and the others as refspecs, turning each into a
// destination branch. The target then holds one "remote/branch" for each destination, or the
// remote alone when none is known.
void git_push(Sentence& sentence, const Args& args, const Where& where) {
    const std::vector<std::string>& positional = args.rest;
    std::string remote = positional.empty() ? "origin" : positional.front();
    // An address under one of these prefixes is replaced by its place, else by its host, else by
    // the word "remote", so it is not shown as typed. The loop stops at the first match because
    // `remote` has changed by then.
    for (std::string_view prefix : GIT_REMOTE_PREFIXES) {
        if (!remote.starts_with(prefix)) continue;
        if (std::optional<std::string> place = git_remote_place(remote)) {
            remote = *place;
        } else {
            const std::optional<std::string> name = host(remote);
            remote = name && !name->empty() ? *name : "remote";
        }
        break;
    }
    std::vector<std::string> destinations;
    for (std::size_t index = 1; index < positional.size(); ++index) {
        std::string_view refspec = positional[index];
        // A leading "+" forces that one refspec. It is recorded as a --force flag so that the
        // lease test at the end sees it as well.
        if (refspec.starts_with("+")) {
            sentence.flags.emplace_back("--force");
            sentence.facts.emplace_back("forced refspec");
        }
        while (refspec.starts_with("+")) refspec.remove_prefix(1);
        // What counts is the side written to: "HEAD:refs/heads/main" leaves "refs/heads/main", and
        // ":old", which deletes a branch, leaves "old". "main:" leaves nothing and is dropped
        // below.
        if (const std::size_t colon = refspec.find(':'); colon != std::string_view::npos) {
            refspec = refspec.substr(colon + 1);
        }
        std::string destination(refspec);
        // Comes after the colon is cut, so that HEAD is resolved as a destination and not as a
        // source. When the branch can't be told, the word HEAD itself is shown.
        if (destination == "HEAD" || destination == "@") destination = current_branch(where).value_or("HEAD");
        // 11 is the length of "refs/heads/". Other refs, such as "refs/tags/v1", keep their full
        // name.
        if (destination.starts_with("refs/heads/")) destination.erase(0, 11);
        if (!destination.empty()) destinations.push_back(std::move(destination));
    }
    // A push with no refspec is shown as going to the current branch. The three flags are excepted
    // because they choose the refs themselves.
    if (destinations.empty() && !args.has({"--all", "--tags", "--mirror"})) {
        if (std::optional<std::string> current = current_branch(where)) destinations.push_back(std::move(*current));
    }
    // Runs after the refspecs are read, so "push --tags" gives "origin/tags" while "push --tags
    // origin main" gives "origin/main".
    if (args.has({"--tags"}) && destinations.empty()) destinations.emplace_back("tags");
    for (const std::string& destination : destinations) sentence.target.push_back(remote + "/" + destination);
    if (destinations.empty()) sentence.target.push_back(remote);
    const bool forced = args.has({"--force", "-f"}) || git_has_flag(sentence.flags, "--force");
    // Compared by its beginning because this flag can carry a value, as in
    // "--force-with-lease=main".
    const bool leased = std::any_of(args.flags.begin(), args.flags.end(), [](const std::string& flag) {
        return flag.starts_with("--force-with-lease");
    });
    if (forced && !leased) sentence.facts.emplace_back("no lease");
}

// Looks at the first two operands. An address ends the search, since what follows it is not
// another remote; plain words such as "origin" and "main" in a fetch are both kept.
void git_remote_reading(Sentence& sentence, const std::string& sub, const Args& args, const Where& where) {
    const std::vector<std::string>& positional = args.rest;
    for (std::size_t index = 0; index < positional.size() && index < 2; ++index) {
        const std::string& word = positional[index];
        if (word.find("://") != std::string::npos || word.starts_with("git@")) {
            if (std::optional<std::string> place = git_remote_place(word)) sentence.target.push_back(*place);
            // A clone's second operand is the folder it writes: "clone git@h:o/r dir" records
            // "dir". With the address alone no written path is recorded.
            if (sub == "clone" && positional.size() >= 2) sentence.writes.push_back(where.path(positional[1]));
            return;
        }
        if (matches_at_start(PLAIN_WORD, word) || word.find('/') != std::string::npos) sentence.target.push_back(word);
    }
}

// Has two ways to find credential files: a bulk add names no files, so the repository is asked for
// them, while files given one by one are tested by their own names.
void git_add(Sentence& sentence, const Args& args, const Where& where, const std::string& cwd) {
    const std::vector<std::string>& positional = args.rest;
    // No operands count as bulk, which covers "add -u" and a line whose paths all follow "--" if
    // those are held apart in after_dashes.
    const bool bulk = args.has({"-A", "--all"}) || positional.empty() ||
                      std::find(positional.begin(), positional.end(), ".") != positional.end();
    if (bulk) {
        // The search gets the words after "--" too, though the target below is built from
        // `positional` alone.
        std::vector<std::string> words = positional;
        words.insert(words.end(), args.after_dashes.begin(), args.after_dashes.end());
        // Outside a known repository the search starts from the working folder, which already
        // reflects any -C.
        const std::string root = where.repository_root().value_or(cwd);
        const std::vector<std::string> credentials = resources::credential_files(root, words);
        if (!credentials.empty()) sentence.facts.push_back("stages " + git_join(credentials, ", ", credentials.size()));
        // Shows up to three operands and skips ".", which says nothing about what is added: "add .
        // src" shows "src".
        for (const std::string& word : positional) {
            if (sentence.target.size() == 3) break;
            if (word != ".") sentence.target.push_back(word);
        }
        return;
    }
    std::vector<std::string> credentials;
    for (const std::string& word : positional) {
        if (is_pathish(word) || matches_at_start(PLAIN_WORD, word)) sentence.target.push_back(where.path(word));
        // Tested apart from the line above, so a word that was not fit for the target can still be
        // reported as a credential file.
        if (resources::is_credential_path(word)) credentials.push_back(word);
    }
    if (!credentials.empty()) sentence.facts.push_back("stages " + git_join(credentials, ", ", GIT_SHOWN_CREDENTIALS));
}

// Collects branches, refs and paths in one list, in the order new branch, operands, words after
// "--", and makes that the target.
void git_named(Sentence& sentence, const std::string& sub, const std::vector<std::string>& words, const Args& args,
               const Where& where) {
    std::optional<std::string> branch_flag;
    std::vector<std::string> rest;
    std::vector<std::string> after_dashes = args.after_dashes;
    // The caller's reading does not treat -b and -B as taking a value here, so the words are read
    // again with a list that does. Depth 0 keeps every operand in `rest`.
    if (sub == "checkout" || sub == "switch") {
        const Args second(words, {.depth = 0, .valued = GIT_VALUED_SWITCH, .prog = "git"});
        branch_flag = second.val({"-b", "-B", "-c", "-C"});
        rest = second.rest;
        after_dashes = second.after_dashes;
    } else if (sub != "config") {
        // For config `rest` stays empty, so a value being set is not copied into the target from
        // the operands.
        rest = args.rest;
    }
    if (sub == "worktree" && !args.sub.empty() && args.sub.front() == "add") {
        if (std::optional<std::string> branch = args.val({"-b", "-B"})) sentence.facts.push_back("branch " + *branch);
    }
    std::vector<std::string> names;
    if (branch_flag) names.push_back(*branch_flag);
    rest.insert(rest.end(), after_dashes.begin(), after_dashes.end());
    const bool path_taking = GIT_PATH_TAKING.contains(sub);
    for (const std::string& word : rest) {
        // Dropped before both tests below, so such a word names no target and is not counted for
        // rm.
        if (word.starts_with(resources::SUBST_PLACEHOLDER)) continue;
        // A bare word such as "build" has neither "/" nor ".", so even here it is tried as a name
        // and not resolved as a path.
        if (path_taking && is_pathish(word) && word.find_first_of("/.") != std::string::npos) {
            names.push_back(where.path(word));
        } else if (!word.starts_with("-") && git_whole_name(word)) {
            // The dash test matters for words after "--", which may begin with one. Words that fit
            // neither branch are dropped.
            names.push_back(word);
        }
    }
    // Counts the names that were kept, and has to run before the list is moved into the target.
    if (sub == "rm" && !names.empty()) {
        sentence.facts.push_back(std::to_string(names.size()) + (names.size() == 1 ? " path" : " paths"));
    }
    sentence.target = std::move(names);
}

}  // namespace

// Steps over the options before the subcommand, following -C, then reads the rest in the folder
// reached and hands it to the helper for that subcommand.
std::optional<Sentence> git_summary(std::string_view, const std::vector<std::string>& args, const Where& stage_where,
                                    Assignments&, int) {
    std::string cwd = stage_where.cwd();
    std::size_t index = 0;
    while (index < args.size() && args[index].starts_with("-")) {
        const std::string& word = args[index];
        if (word == "-C" && index + 1 < args.size()) {
            const resources::Context& context = stage_where.context();
            // Each -C is resolved against the folder reached so far, as git does: from /w, "-C a
            // -C b" ends in /w/a/b.
            cwd = resources::abspath(args[index + 1], resources::Context(context.host(), cwd, context.home()));
            index += 2;
        } else if (word == "-c" || word == "--git-dir" || word == "--work-tree") {
            // These take a value, so two words are skipped. If the value is missing, the index
            // passes the end, which is why the test after the loop is ">=" and not "==".
            index += 2;
        } else {
            index += 1;
        }
    }
    if (index >= args.size()) return Sentence("git");
    // From here on, paths and the repository are looked up from the folder that -C chose, not from
    // the stage's own.
    const Where where = stage_where.at(cwd);
    const std::string sub = args[index];
    const std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(index) + 1, args.end());
    // The subcommand is already in the head text, so depth counts words after it: none for most,
    // one for config so that its first operand is not a target.
    const std::size_t depth = GIT_TWO_LEVEL.contains(sub) ? 2 : sub == "config" ? 1 : 0;
    const bool switching = sub == "checkout" || sub == "switch";
    // For checkout and switch this reading serves the head and flags; their branch and operands
    // come from the second reading in git_named.
    const Args reading(words, {.depth = depth,
                               .valued = switching ? std::span<const std::string_view>(GIT_VALUED)
                                                   : std::span<const std::string_view>(GIT_VALUED_BRANCH),
                               .prog = "git"});
    Sentence sentence(reading.head("git " + sub));
    if (switching) {
        sentence.flags = reading.shown(GIT_SWITCH_KEEP);
    } else if (sub == "commit") {
        sentence.flags = reading.shown(GIT_COMMIT_KEEP);
    } else {
        sentence.flags = reading.shown();
    }
    if (sub == "push") {
        git_push(sentence, reading, where);
    } else if (GIT_REMOTE_READING.contains(sub)) {
        git_remote_reading(sentence, sub, reading, where);
    } else if (sub == "add") {
        git_add(sentence, reading, where, cwd);
    } else if (GIT_NAMED_TARGET.contains(sub)) {
        git_named(sentence, sub, words, reading, where);
    }
    return sentence;
}

}  // namespace quelt_local::summary
