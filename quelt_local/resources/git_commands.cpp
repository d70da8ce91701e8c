#include "quelt_local/resources/git_commands.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/credential_files.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/parse_budget.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// Word lists of git command lines (exact, case-sensitive words). They belong
// with the classifier's other word tables and may move there.
constexpr std::string_view GLOBAL_VALUED[] = {"-c", "--git-dir", "--work-tree"};
constexpr std::string_view PUSH_FORCE[] = {"-f", "--force", "--force-with-lease", "--mirror", "--delete", "-d"};
// The long options of git push that force or delete, as their shortened prefixes are read.
constexpr std::string_view PUSH_FORCE_LONG[] = {"--force", "--force-with-lease", "--mirror", "--delete"};
constexpr std::string_view PUSH_VALUED[] = {"-o", "--push-option", "--repo", "--receive-pack", "--exec"};
constexpr std::string_view ALL_BRANCHES[] = {"--all", "--branches"};
constexpr std::string_view NO_BRANCH[] = {"--tags", "--mirror"};
constexpr std::string_view URL_READERS[] = {"clone", "fetch", "pull", "ls-remote"};
// Options of git clone and git init that take the next word as their value.
constexpr std::string_view CLONE_VALUED[] = {"-o", "--origin", "-b", "--branch", "-u", "--upload-pack", "--reference",
                                             "--reference-if-able", "--separate-git-dir", "--depth", "--shallow-since",
                                             "--shallow-exclude", "-c", "--config", "--template", "-j", "--jobs",
                                             "--filter", "--server-option", "--bundle-uri", "--ref-format"};
constexpr std::string_view INIT_VALUED[] = {"--template", "--separate-git-dir", "-b", "--initial-branch",
                                            "--object-format", "--ref-format"};
constexpr std::string_view WORKTREE_FORCE[] = {"--force", "-f"};
// Options of git worktree add that take the next word as their value.
constexpr std::string_view WORKTREE_ADD_VALUED[] = {"-b", "-B", "--reason"};
constexpr std::string_view ADD_EVERYTHING[] = {"-A", "--all", "."};
// git restore: options that take the next word, the index-only flags and the
// flags that bring the work tree back in.
constexpr std::string_view RESTORE_VALUED[] = {"-s", "--source"};
constexpr std::string_view RESTORE_STAGED[] = {"--staged", "-S"};
constexpr std::string_view RESTORE_WORKTREE[] = {"--worktree", "-W"};
// Pathspecs that name the top of the work tree.
constexpr std::string_view TOP_PATHSPECS[] = {":/", ":/.", ":(top)", ":(top)."};
// update-ref's options that delete the ref.
constexpr std::string_view REF_DELETE[] = {"-d", "--delete"};
// Subcommands that rewrite the history of every branch they are given.
constexpr std::string_view HISTORY_REWRITERS[] = {"filter-branch", "filter-repo"};
// Expiry times of reflog entries, and of the unreachable objects a prune
// takes, that mean at once.
constexpr std::string_view AT_ONCE[] = {"now", "all", "0"};
// Settings that make gc expire the reflogs itself.
constexpr std::string_view GC_REFLOG_SETTINGS[] = {"gc.reflogexpire", "gc.reflogexpireunreachable"};
// Subcommands that show objects, with the objects' paths among their operands.
constexpr std::string_view OBJECT_READERS[] = {"show", "cat-file"};
// Options of git diff that take the next word.
constexpr std::string_view DIFF_VALUED[] = {"--output", "-O", "--src-prefix", "--dst-prefix", "--line-prefix"};
// The credential programs git runs to get a stored credential: "git
// credential fill" and the helpers' own "get".
constexpr std::string_view CREDENTIAL_HELPERS[] = {"credential-cache", "credential-libsecret", "credential-manager",
                                                   "credential-manager-core", "credential-osxkeychain",
                                                   "credential-store", "credential-wincred"};

bool any_of_words(const std::vector<std::string>& words, Words list) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& word) { return contains(list, word); });
}

bool is_url_word(std::string_view word) {
    return word.find("://") != std::string_view::npos || word.starts_with("git@");
}

// A repository address in scp form, "host:path": a host of two characters or
// more (one is a drive letter), no "/" before the first ":", no blanks.
bool is_scp_address(std::string_view word) {
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos || colon < 2 || word.starts_with("-")) return false;
    const std::string_view host = word.substr(0, colon);
    return host.find('/') == std::string_view::npos && host.find('\\') == std::string_view::npos &&
           word.find_first_of(" \t\n") == std::string_view::npos;
}

std::string folder_or_root(const std::string& folder) { return folder.empty() ? std::string("/") : folder; }

Action exec_action(const Context& context, const std::string& folder, std::string native) {
    return Action{std::string(kind::EXEC), file_resource(context.host(), folder_or_root(folder)), "execute",
                  std::move(native), folder};
}

Action folder_action(const Context& context, const std::string& folder, std::string_view verb, std::string native) {
    return Action{std::string(kind::FILE), file_resource(context.host(), folder), std::string(verb),
                  std::move(native), folder};
}

// The folder that git init or clone makes for the repository's own store
// when "--separate-git-dir" names one; none otherwise.
std::optional<Action> separate_store(const std::vector<std::string>& rest, const Context& context,
                                     const Context& here, std::string native) {
    for (std::size_t index = 0; index < rest.size(); ++index) {
        const std::string& word = rest[index];
        std::string folder;
        if (word == "--separate-git-dir" && index + 1 < rest.size()) folder = rest[index + 1];
        if (word.starts_with("--separate-git-dir=")) folder = word.substr(word.find('=') + 1);
        if (folder.empty()) continue;
        Action write = folder_action(context, abspath(folder, here), "write", std::move(native));
        write.detail.set(detail_key::RECURSIVE, true);
        return write;
    }
    return std::nullopt;
}

std::vector<Action> push_actions(const std::vector<std::string>& rest, const Context& context,
                                 const std::string& folder) {
    const bool force = push_forces(rest);
    const std::vector<std::string> operands = positionals(rest, Words(PUSH_VALUED));
    std::string remote = operands.empty() ? std::string("origin") : operands[0];
    const std::vector<std::string> refspecs(operands.empty() ? operands.end() : operands.begin() + 1, operands.end());
    const std::optional<RepositoryLocation> found = git_dir(folder);

    std::vector<std::string> branches;
    for (const std::string& refspec : refspecs) {
        std::string_view branch = refspec;
        while (branch.starts_with("+")) branch.remove_prefix(1);
        if (const std::size_t colon = branch.find(':'); colon != std::string_view::npos) {
            branch = branch.substr(colon + 1);
        }
        if (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
        std::string name(branch);
        if (name == "HEAD" || name == "@") name = found ? head_branch(found->git_dir).value_or("") : "";
        if (!name.empty()) branches.push_back(std::move(name));
    }
    if (branches.empty() && found) {
        if (any_of_words(rest, Words(ALL_BRANCHES))) {
            branches = all_push_targets(*found, context, remote, true);
        } else if (!any_of_words(rest, Words(NO_BRANCH))) {
            const GitConfig config = git_config(found->common_dir, context.home(), context.env());
            const auto mode = config.find("push.default");
            if (mode != config.end() && support::lower(mode->second) == "matching") {
                branches = all_push_targets(*found, context, remote, false);
            } else {
                const std::optional<std::string> named =
                    operands.empty() ? std::nullopt : std::optional<std::string>(remote);
                if (const std::optional<PushTarget> target = bare_push_target(*found, context, named)) {
                    branches.push_back(target->branch);
                    remote = target->remote;
                }
            }
        }
    }

    std::optional<std::string> url;
    if (is_url_word(remote) || is_scp_address(remote)) {
        url = remote;
    } else if (found) {
        url = remote_url(found->common_dir, remote);
    }
    const std::optional<RemoteAddress> parsed = url ? git_remote(*url) : std::nullopt;
    const std::string head = "git:" + scope(parsed ? parsed->host : remote);
    const std::optional<std::string> host = parsed ? std::optional<std::string>(parsed->host) : std::nullopt;
    const bool lease = std::any_of(rest.begin(), rest.end(), [](const std::string& word) {
        const std::string_view name = std::string_view(word).substr(0, word.find('='));
        return (name.size() > 8 && std::string_view("--force-with-lease").starts_with(name)) ||
               name == "--force-if-includes";
    });
    if (branches.empty()) branches.push_back("*");

    std::vector<Action> actions;
    actions.reserve(branches.size());
    for (const std::string& branch : branches) {
        std::vector<std::string> parts = parsed ? parsed->segments : std::vector<std::string>{};
        for (std::string& piece : support::split(branch, "/")) parts.push_back(std::move(piece));
        Detail detail;
        detail.set(detail_key::FORCE, force);
        detail.set(detail_key::REMOTE, remote);
        if (force) detail.set(detail_key::LEASE, lease);
        if (refspecs.empty()) detail.set(detail_key::BARE, true);
        actions.emplace_back(std::string(kind::GIT), join(head, parts), "write", "git push", std::nullopt, host,
                             std::move(detail));
    }
    return actions;
}

std::vector<Action> url_actions(const std::string& subcommand, const std::vector<std::string>& rest) {
    std::vector<Action> actions;
    bool first_operand = true;  // the repository; refspecs after it hold ":" too
    for (const std::string& word : rest) {
        const bool repository = first_operand && !word.starts_with("-");
        if (repository) first_operand = false;
        if (!is_url_word(word) && !(repository && is_scp_address(word))) continue;
        if (const std::optional<RemoteAddress> parsed = git_remote(word)) {
            actions.emplace_back(std::string(kind::EGRESS), "http:" + scope(parsed->host), "read", "git " + subcommand,
                                 std::nullopt, parsed->host);
        }
    }
    return actions;
}

// The folder name git clone gives a repository it is not told where to put:
// the last name of its address, without a trailing "/" or ".git" (and
// without ".bundle"); empty when nothing is left.
std::string cloned_name(std::string_view repository) {
    while (repository.ends_with('/')) repository.remove_suffix(1);
    const std::size_t cut = repository.find_last_of("/:");
    std::string_view name = cut == std::string_view::npos ? repository : repository.substr(cut + 1);
    for (const std::string_view ending : {std::string_view(".git"), std::string_view(".bundle")}) {
        if (name.size() > ending.size() && name.ends_with(ending)) name.remove_suffix(ending.size());
    }
    if (name == "." || name == "..") return {};
    return std::string(name);
}

// The folder whose changes a "git restore" throws away whole: the working
// folder for a pathspec naming it, the top of the work tree for one naming
// that; absent when it restores particular files or only the index.
std::optional<std::string> restored_folder(const std::vector<std::string>& rest, const Context& context,
                                           const std::string& folder) {
    if (any_of_words(rest, Words(RESTORE_STAGED)) && !any_of_words(rest, Words(RESTORE_WORKTREE))) {
        return std::nullopt;
    }
    const Context here(context.host(), folder_or_root(folder), context.home());
    const std::string working = abspath(".", here);
    const std::optional<std::string> top = repo_root(folder);
    bool whole_folder = false;
    for (const std::string& pathspec : positionals(rest, Words(RESTORE_VALUED))) {
        if (contains(Words(TOP_PATHSPECS), pathspec)) {
            if (top) return top;
            continue;
        }
        if (pathspec.starts_with(":")) continue;
        const std::string target = abspath(pathspec, here);
        if (top && target == *top) return top;
        if (target == working) whole_folder = true;
    }
    if (whole_folder) return folder;
    return std::nullopt;
}

// Whether an option word gives one of `names` a value that means at once
// ("--expire=now", "--prune=all").
bool at_once(const std::vector<std::string>& words, std::initializer_list<std::string_view> names) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) return false;
        const std::string_view name = std::string_view(word).substr(0, equals);
        return std::find(names.begin(), names.end(), name) != names.end() &&
               contains(Words(AT_ONCE), std::string_view(word).substr(equals + 1));
    });
}

// Whether git's `-c` settings before the subcommand make gc expire the reflogs at once.
bool gc_expires_reflogs(const std::vector<std::string>& args, std::size_t subcommand_at) {
    for (std::size_t index = 0; index + 1 < subcommand_at; ++index) {
        if (args[index] != "-c") continue;
        const std::string& setting = args[index + 1];
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos) continue;
        if (contains(Words(GC_REFLOG_SETTINGS), support::ascii_lower(setting.substr(0, equals))) &&
            contains(Words(AT_ONCE), std::string_view(setting).substr(equals + 1))) {
            return true;
        }
    }
    return false;
}

// A change to the repository that cannot be got back: on the repository's
// folder, destructive.
Action history_loss(const Context& context, const std::string& folder, std::string native) {
    Action action = folder_action(context, repo_root(folder).value_or(folder), "write", std::move(native));
    action.detail.set(detail_key::DESTRUCTIVE, true);
    action.detail.set(detail_key::RECURSIVE, true);
    return action;
}

// The files an object name reads: "<rev>:<path>" and ":<path>" a path of the
// work tree's top (or of the folder, written with "./" or "../"), a word
// that looks like a path that path.
std::optional<std::string> object_path(std::string_view object, const std::string& folder) {
    const std::size_t colon = object.find(':');
    if (colon == std::string_view::npos) {
        if (!looks_like_path(object)) return std::nullopt;
        return std::string(object);
    }
    std::string_view path = object.substr(colon + 1);
    if (path.starts_with("/") || path.starts_with("(")) return std::nullopt;  // a search, a magic pathspec
    if (path.starts_with("./") || path.starts_with("../") || path == "." || path == "..") {
        return path_join(folder_or_root(folder), path);
    }
    return path_join(repo_root(folder).value_or(folder_or_root(folder)), path);
}

// The reads of the paths a show or cat-file stage's operands name.
std::vector<Action> object_reads(const std::string& subcommand, const std::vector<std::string>& rest,
                                 const Context& context, const std::string& folder) {
    std::vector<Action> actions{exec_action(context, folder, "git " + subcommand)};
    const Context here(context.host(), folder_or_root(folder), context.home());
    for (const std::string& word : rest) {
        if (word.starts_with("-") && !word.starts_with("--path=")) continue;
        const std::string_view object = word.starts_with("--path=") ? std::string_view(word).substr(7) : word;
        if (const std::optional<std::string> path = object_path(object, folder)) {
            actions.push_back(file(*path, "read", here, "git " + subcommand));
        }
    }
    return actions;
}

// The stored credential a credential program gives: a secret read.
Action credential_read(const Context& context, std::string native) {
    Action action(std::string(kind::FILE), "secret:" + scope(context.host()) + "/git-credential", "read", native);
    action.detail.set(detail_key::SECRET, std::move(native));
    return action;
}

}  // namespace

bool push_forces(const std::vector<std::string>& rest) {
    bool options = true;
    for (std::size_t index = 0; index < rest.size(); ++index) {
        const std::string& word = rest[index];
        if (options && word == "--") {
            options = false;
            continue;
        }
        if (options && word.starts_with("--")) {
            const std::string_view name = std::string_view(word).substr(0, word.find('='));
            if (contains(PUSH_FORCE, name)) return true;
            // git takes a long option shortened to a prefix (--forc); one that could be a forcing option counts as it.
            if (name.size() > 3 && std::any_of(std::begin(PUSH_FORCE_LONG), std::end(PUSH_FORCE_LONG),
                                               [name](std::string_view option) { return option.starts_with(name); })) {
                return true;
            }
            if (contains(PUSH_VALUED, name) && name.size() == word.size()) ++index;
            continue;
        }
        if (options && word.size() > 1 && word.front() == '-') {
            // A cluster of single letters (-fu): up to a letter that takes a value.
            for (std::size_t letter = 1; letter < word.size(); ++letter) {
                if (word[letter] == 'f' || word[letter] == 'd') return true;
                if (word[letter] == 'o') {
                    if (letter + 1 == word.size()) ++index;
                    break;
                }
            }
            continue;
        }
        // "+ref" forces its update; ":branch" pushes nothing into the branch: it deletes it, like --delete.
        if (word.starts_with("+") || (word.size() > 1 && word.starts_with(":"))) return true;
    }
    return false;
}

std::size_t git_subcommand_index(const std::vector<std::string>& args) {
    std::size_t index = 0;
    while (index < args.size() && args[index].starts_with("-")) {
        const std::string& word = args[index];
        index += (word == "-C" || contains(Words(GLOBAL_VALUED), word)) ? 2 : 1;
    }
    return std::min(index, args.size());
}

std::vector<Action> git_actions(const std::vector<std::string>& args, const Context& context) {
    std::string folder = context.cwd();
    std::size_t index = 0;
    while (index < args.size() && args[index].starts_with("-")) {
        const std::string& word = args[index];
        if (word == "-C" && index + 1 < args.size()) {
            folder = abspath(args[index + 1], context);
            index += 2;
        } else if (contains(Words(GLOBAL_VALUED), word)) {
            index += 2;
        } else {
            index += 1;
        }
    }
    if (index >= args.size()) return {};
    const std::string& subcommand = args[index];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(index) + 1, args.end());

    if (subcommand == "push") return push_actions(rest, context, folder);
    const Context here(context.host(), folder_or_root(folder), context.home());

    if (contains(Words(HISTORY_REWRITERS), subcommand)) return {history_loss(context, folder, "git " + subcommand)};
    if (subcommand == "update-ref" && (any_of_words(rest, Words(REF_DELETE)))) {
        return {history_loss(context, folder, "git update-ref -d")};
    }
    // Commands read from the input ("delete refs/heads/main" among them),
    // which the reading does not follow: taken as able to delete.
    if (subcommand == "update-ref" && std::find(rest.begin(), rest.end(), "--stdin") != rest.end()) {
        return {history_loss(context, folder, "git update-ref --stdin")};
    }
    // Expiring every reflog entry at once, or deleting entries, leaves a
    // later prune free to take what only they still reached.
    if (subcommand == "reflog" && !rest.empty() &&
        ((rest[0] == "expire" && at_once(rest, {"--expire", "--expire-unreachable"})) || rest[0] == "delete")) {
        if (ParseBudget* budget = active_budget()) budget->reflogs_expired = true;
    }
    if ((subcommand == "gc" && at_once(rest, {"--prune"})) || subcommand == "prune") {
        const ParseBudget* budget = active_budget();
        if ((budget && budget->reflogs_expired) || gc_expires_reflogs(args, index)) {
            return {history_loss(context, folder, "git " + subcommand + " after reflog expire")};
        }
    }
    if (contains(Words(OBJECT_READERS), subcommand)) return object_reads(subcommand, rest, context, folder);
    if (subcommand == "diff" && std::find(rest.begin(), rest.end(), "--no-index") != rest.end()) {
        std::vector<Action> actions{exec_action(context, folder, "git diff --no-index")};
        for (const std::string& path : positionals(rest, Words(DIFF_VALUED))) {
            if (path != "/dev/null" && path != "-") actions.push_back(file(path, "read", here, "git diff --no-index"));
        }
        return actions;
    }
    if ((subcommand == "credential" && !rest.empty() && rest[0] == "fill") ||
        (contains(Words(CREDENTIAL_HELPERS), subcommand) && !rest.empty() && rest.back() == "get")) {
        return {credential_read(context, "git " + subcommand + " " + rest.back())};
    }
    // The folder a new repository is made in: clone's second operand (else
    // the repository's last name without ".git"), init's operand (else the
    // working folder).
    if (subcommand == "init") {
        const std::vector<std::string> operands = positionals(rest, Words(INIT_VALUED));
        std::vector<Action> actions{folder_action(
            context, abspath(operands.empty() ? std::string(".") : operands[0], here), "write", "git init")};
        if (std::optional<Action> store = separate_store(rest, context, here, "git init")) {
            actions.push_back(std::move(*store));
        }
        return actions;
    }
    if (contains(Words(URL_READERS), subcommand)) {
        std::vector<Action> actions = url_actions(subcommand, rest);
        if (subcommand == "clone") {
            const std::vector<std::string> operands = positionals(rest, Words(CLONE_VALUED));
            std::string target = operands.size() > 1 ? operands[1] : std::string();
            if (target.empty() && !operands.empty()) target = cloned_name(operands[0]);
            if (!target.empty()) {
                Action write = folder_action(context, abspath(target, here), "write", "git clone");
                write.detail.set(detail_key::RECURSIVE, true);
                actions.push_back(std::move(write));
            }
            if (std::optional<Action> store = separate_store(rest, context, here, "git clone")) {
                actions.push_back(std::move(*store));
            }
        }
        return actions;
    }

    // git archive writes the archive its --output names.
    if (subcommand == "archive") {
        if (const std::optional<std::string> output = opt(rest, {"-o", "--output"})) {
            return {exec_action(context, folder, "git archive"), file(*output, "write", here, "git archive")};
        }
    }

    // git worktree add makes the new work tree's folder.
    if (subcommand == "worktree" && !rest.empty() && rest[0] == "add") {
        const std::vector<std::string> after(rest.begin() + 1, rest.end());
        const std::vector<std::string> operands = positionals(after, Words(WORKTREE_ADD_VALUED));
        if (!operands.empty()) {
            Action write = folder_action(context, abspath(operands[0], here), "write", "git worktree add");
            write.detail.set(detail_key::RECURSIVE, true);
            return {std::move(write)};
        }
    }

    if (subcommand == "worktree" && !rest.empty() && rest[0] == "remove") {
        const std::vector<std::string> after(rest.begin() + 1, rest.end());
        const std::vector<std::string> operands = positionals(after);
        if (!operands.empty()) {
            const std::string absolute = abspath(operands[0], Context(context.host(), folder, context.home()));
            Action action{std::string(kind::FILE), file_resource(context.host(), absolute), "delete",
                          "git worktree remove", absolute};
            action.detail.set(detail_key::RECURSIVE, true);
            if (any_of_words(rest, Words(WORKTREE_FORCE))) {
                action.detail.set(detail_key::DESTRUCTIVE, true);
                action.detail.set(detail_key::FORCE, true);
            }
            return {std::move(action)};
        }
    }

    // git mv moves files of the work tree as mv does: each source is read and
    // deleted, the last operand written.
    if (subcommand == "mv") {
        const std::vector<std::string> operands = positionals(rest);
        if (operands.size() >= 2) {
            std::vector<Action> actions{exec_action(context, folder, "git mv")};
            for (std::size_t index = 0; index + 1 < operands.size(); ++index) {
                actions.push_back(file(operands[index], "read", here, "git mv"));
                actions.push_back(file(operands[index], "delete", here, "git mv"));
            }
            actions.push_back(file(operands.back(), "write", here, "git mv"));
            return actions;
        }
    }

    if (subcommand == "add" && any_of_words(rest, Words(ADD_EVERYTHING))) {
        const std::string root = repo_root(folder).value_or(folder);
        std::vector<Action> actions{exec_action(context, folder, "git add")};
        for (const std::string& relative : credential_files(root, rest)) {
            Action read = file(path_join(root, relative), "read", context, "git add");
            read.detail.set(detail_key::STAGED, true);
            actions.push_back(std::move(read));
        }
        return actions;
    }

    if (subcommand == "reset" && std::find(rest.begin(), rest.end(), "--hard") != rest.end()) {
        Action action = folder_action(context, folder, "delete", "git reset --hard");
        action.detail.set(detail_key::RECURSIVE, true);
        action.detail.set(detail_key::DESTRUCTIVE, true);
        return {std::move(action)};
    }

    if (subcommand == "clean" && std::any_of(rest.begin(), rest.end(), [](const std::string& word) {
            return word.starts_with("-") && word.find('f') != std::string::npos;
        })) {
        Action action = folder_action(context, folder, "delete", "git clean");
        action.detail.set(detail_key::RECURSIVE, true);
        action.detail.set(detail_key::DESTRUCTIVE, true);
        return {std::move(action)};
    }

    if (subcommand == "checkout" && std::find(rest.begin(), rest.end(), ".") != rest.end()) {
        Action action = folder_action(context, folder, "write", "git checkout .");
        action.detail.set(detail_key::DESTRUCTIVE, true);
        return {std::move(action)};
    }

    // "git restore ." throws away the work tree's changes like "git checkout .".
    if (subcommand == "restore") {
        if (const std::optional<std::string> restored = restored_folder(rest, context, folder)) {
            Action action = folder_action(context, *restored, "write", "git restore .");
            action.detail.set(detail_key::DESTRUCTIVE, true);
            return {std::move(action)};
        }
    }

    return {exec_action(context, folder, "git " + subcommand)};
}

}  // namespace quelt_local::resources
