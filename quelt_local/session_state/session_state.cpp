/*
 * Gathers a JSON record about a working folder by running git, lsof and ps and reading a few small
 * files. `read` leads: it starts the clock, finds the repository root, calls `git_state` and then
 * `running`, adds the time zone and has the contract check the result. Programs are started
 * through a `Runner`; the default, `run_command`, takes its time-out from the shared
 * `probe_deadline`, so a slow early command leaves less time for later ones. Parsing helpers turn
 * program output into maps and pairs and skip lines they can't use. `head_branch` stands apart,
 * using neither runner nor clock.
 */
#include "quelt_local/session_state/session_state.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "contracts/event_checks.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/resources/git_repository.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/process.h"
#include "support/text.h"

namespace quelt_local::session_state {
namespace {

namespace fs = std::filesystem;

// The end of the running probe on the monotonic clock, 0 when none runs. One
// value for the process: only one probe runs at a time.
double probe_deadline = 0;

// Steady rather than wall time, so setting the computer's clock cannot stretch or cut a probe.
// Only differences between two values mean something.
double monotonic_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sets the probe's deadline for the life of a `read`, and clears it on every way out.
class ProbeClock {
public:
    ProbeClock() { probe_deadline = monotonic_now() + DEADLINE; }
    // Back to 0, so later commands get a full DEADLINE each. Clocks must not nest: the inner one
    // would clear the outer one's deadline.
    ~ProbeClock() { probe_deadline = 0; }
    // A copy would clear the deadline when destroyed, while the original probe still runs.
    ProbeClock(const ProbeClock&) = delete;
    ProbeClock& operator=(const ProbeClock&) = delete;
};

// What keeps git to the repository's own configuration: no system file and,
// as the user's global file, the empty one.
inline constexpr std::string_view GIT_OWN_CONFIGURATION_ONLY[] = {"GIT_CONFIG_NOSYSTEM=1",
                                                                  "GIT_CONFIG_GLOBAL=/dev/null"};

// Variables git must not take from the environment when it runs in a folder.
inline constexpr std::array<std::string_view, 2> GIT_DROPPED = {"GIT_DIR", "GIT_WORK_TREE"};

// Servers named by a word of the command line, in the order they are tried.
inline constexpr std::array<std::string_view, 8> NAMED_SERVERS = {"ngrok",   "vite",  "webpack", "uvicorn",
                                                                  "gunicorn", "flask", "rails",   "jupyter"};
// Compared by `tool_name` with the first word alone, unlike NAMED_SERVERS, which may match
// anywhere in the command line.
inline constexpr std::array<std::string_view, 3> DOCKER_PROGRAMS = {"docker", "dockerd", "docker-proxy"};
inline constexpr std::array<std::string_view, 4> NODE_PROGRAMS = {"node", "nodejs", "bun", "deno"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view word) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

// Guards the number conversions: empty text, signs and blanks are refused, whatever the locale.
bool ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path with its links resolved as far as they exist (a missing tail stays as written).
std::string resolved(const std::string& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(fs::absolute(path, error), error);
    // On failure the path comes back as written, so callers always have text to compare.
    if (error) return path;
    return result.string();
}

// The folder above `cwd`: its absolute form without trailing "/", then the part
// before the last "/"; "/" at the top.
std::string parent_folder(const std::string& cwd) {
    std::string folder = cwd;
    if (!folder.starts_with("/")) {
        std::error_code error;
        folder = (fs::current_path(error) / folder).string();
    }
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // "/home/a/app/" has become "/home/a/app" here and gives "/home/a". "/a" has its slash at 0
    // and gives an empty string, as does "/", which the loop emptied; both end as "/".
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    return folder.empty() ? "/" : folder;
}

// A branch name the record may carry: 1 to MAX_BRANCH characters, none of
// them U+0000 to U+001F or U+007F.
std::optional<std::string> usable_branch(const std::string& name) {
    // Counts code points, not bytes, so an accented letter uses up one character of the limit.
    const std::size_t length = support::code_point_length(name);
    if (length == 0 || length > contracts::MAX_BRANCH) return std::nullopt;
    // The cast matters where `char` is signed: bytes of UTF-8 letters would be negative, hence
    // below 0x20, and valid names would be refused.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::nullopt;
    return name;
}

// Each git call here is built by this function, so none can miss the GIT_SAFE_START words ahead of
// its subcommand.
std::vector<std::string> git_command(std::initializer_list<std::string_view> words) {
    std::vector<std::string> argv(std::begin(resources::GIT_SAFE_START), std::end(resources::GIT_SAFE_START));
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

// Calling an empty std::function throws, so an absent runner is replaced before use.
Runner or_default(const Runner& run) { return run ? run : Runner(run_command); }

// Working folders by pid from lsof's "-Fpn" listing of the cwd descriptors.
std::map<std::int64_t, std::string> cwds_of(std::string_view listing) {
    std::map<std::int64_t, std::string> cwds;
    std::optional<std::int64_t> pid;
    for (const std::string& line : support::split_lines(listing)) {
        if (line.starts_with("p") && ascii_digits(std::string_view(line).substr(1))) {
            // lsof prints a process's "p" line once and its other fields after it, so the pid
            // holds until the next "p" line. "p412" then "n/home/a/app" gives 412 the folder
            // "/home/a/app".
            pid = support::python_int(std::string_view(line).substr(1));
        } else if (line.starts_with("n") && pid) {
            cwds[*pid] = line.substr(1);
        }
    }
    return cwds;
}

// Command lines by pid from `ps -o pid=,command=`.
std::map<std::int64_t, std::string> commands_of(std::string_view listing) {
    std::map<std::int64_t, std::string> commands;
    for (const std::string& raw : support::split_lines(listing)) {
        // ps pads pids on the left. "  412 node server.js" is trimmed, split at the first blank
        // into "412" and the rest, and the rest trimmed again.
        const std::string line = support::trim(raw);
        std::size_t blank = 0;
        while (blank < line.size() && line[blank] != ' ' && line[blank] != '\t') ++blank;
        const std::string_view first = std::string_view(line).substr(0, blank);
        if (!ascii_digits(first)) continue;
        const std::optional<std::int64_t> pid = support::python_int(first);
        if (pid) commands[*pid] = support::trim(std::string_view(line).substr(blank));
    }
    return commands;
}

std::string joined_pids(const std::vector<std::int64_t>& pids) {
    std::string text;
    for (std::int64_t pid : pids) text += (text.empty() ? "" : ",") + std::to_string(pid);
    return text;
}

}  // namespace

// ---- The runner ---------------------------------------------------------------------------

std::vector<std::string> command_variables(std::string_view program, const std::optional<std::string>& cwd) {
    std::vector<std::string> variables = {"GIT_OPTIONAL_LOCKS=0", "LC_ALL=C"};
    if (program != "git") return variables;
    variables.insert(variables.end(), std::begin(GIT_OWN_CONFIGURATION_ONLY), std::end(GIT_OWN_CONFIGURATION_ONLY));
    // Git does not climb into a ceiling folder. For "/home/a/app" the ceiling is "/home/a", so a
    // repository there or higher is not taken for this one.
    if (cwd) variables.push_back("GIT_CEILING_DIRECTORIES=" + parent_folder(*cwd));
    return variables;
}

std::optional<std::string> run_command(const std::vector<std::string>& argv, const std::optional<std::string>& cwd) {
    if (argv.empty()) return std::nullopt;
    // Inside a probe this is what earlier commands left over. With the deadline at 101.5 and the
    // clock at 101.47, 0.03 seconds remain and nothing starts; a deadline already passed gives a
    // negative number and the same answer.
    const double left = probe_deadline != 0 ? probe_deadline - monotonic_now() : DEADLINE;
    if (left <= LEAST_TIME_LEFT) return std::nullopt;
    const bool git_in_folder = argv.front() == "git" && cwd.has_value();
    support::ProcessOptions options;
    options.timeout = left;
    options.capture = true;
    options.folder = cwd;
    // An inherited GIT_DIR or GIT_WORK_TREE would point git at another repository than the one in
    // `cwd`, so both are dropped there.
    options.environment = support::environment_with(command_variables(argv.front(), cwd),
                                                    git_in_folder ? std::span<const std::string_view>(GIT_DROPPED)
                                                                  : std::span<const std::string_view>());
    support::ProcessResult result = support::run_process(argv, options);
    // Success with empty output still returns a value. `git_state` relies on that to tell a clean
    // work tree from a failed status run.
    if (result.status != 0 || !support::is_valid_utf8(result.output)) return std::nullopt;
    return std::move(result.output);
}

// ---- git ------------------------------------------------------------------------------------

support::Json git_state(std::string_view root_text, const Runner& given) {
    const Runner run = or_default(given);
    const std::string root(root_text);
    support::Json state = support::Json::object();
    // This first command is the gate for the rest: if it fails, no other git command runs.
    const std::optional<std::string> top = run(git_command({"rev-parse", "--show-toplevel"}), root);
    if (!top) return state;
    const std::string shown = support::trim(*top);
    // Git prints a path with links resolved, while `root` may go through one, so both sides are
    // resolved before comparing. A different top would mean the keys describe another repository.
    if (shown.empty() || resolved(shown) != resolved(root)) return state;

    // A status run would start the filter programs or read the includes that
    // the repository's own configuration names: leave the count out then.
    const std::optional<resources::RepositoryLocation> location = resources::git_dir(root);
    if (location && !resources::configures_programs(*location)) {
        if (const std::optional<std::string> status =
                run(git_command({"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=all"}),
                    root)) {
            // Counts lines of output, not files: with "normal", a new folder holding 30 files is
            // one line. A clean tree is recorded as 0, whereas a failed run leaves the key out.
            std::int64_t lines = 0;
            for (const std::string& line : support::split_lines(*status))
                if (!support::trim(line).empty()) ++lines;
            state["uncommitted"] = lines;
        }
    }
    // Fails on a detached HEAD, which leaves "branch" out, yet works in a repository that has no
    // commits.
    if (const std::optional<std::string> head = run(git_command({"symbolic-ref", "--quiet", "--short", "HEAD"}), root)) {
        const std::string name = support::trim(*head);
        if (name != "HEAD")
            if (std::optional<std::string> branch = usable_branch(name)) state["branch"] = *branch;
    }
    // Counts commits on HEAD that the upstream lacks: a branch 3 ahead and 2 behind gives 3.
    std::optional<std::string> count = run(git_command({"rev-list", "--count", "@{upstream}..HEAD"}), root);
    // Without an upstream, the commits no remote has; a repository without a
    // remote has nowhere to push, so nothing counts as not pushed.
    if (!count) {
        const std::optional<std::string> remotes = run(git_command({"remote"}), root);
        if (remotes && !support::trim(*remotes).empty())
            count = run(git_command({"rev-list", "--count", "HEAD", "--not", "--remotes"}), root);
    }
    if (count) {
        const std::string digits = support::trim(*count);
        if (ascii_digits(digits))
            if (std::optional<std::int64_t> number = support::python_int(digits)) state["unpushed"] = *number;
    }
    return state;
}

std::optional<std::string> head_branch(std::string_view cwd) {
    try {
        if (cwd.empty()) return std::nullopt;
        const std::optional<std::string> root = resources::repo_root(cwd);
        if (!root) return std::nullopt;
        std::string git_folder = resources::path_join(*root, ".git");
        std::error_code error;
        // In linked work trees and submodules ".git" is a small file pointing to the real folder,
        // not a folder itself.
        if (fs::is_regular_file(git_folder, error)) {
            const std::optional<std::string> text =
                resources::read_text_prefix_strict(git_folder, MAX_GIT_POINTER_CHARS);
            if (!text) return std::nullopt;
            const std::string pointer = support::trim(*text);
            if (!pointer.starts_with("gitdir:")) return std::nullopt;
            // Drops the 7 characters of "gitdir:". A relative pointer such as
            // "../main/.git/worktrees/x" counts from the folder holding the ".git" file, hence the
            // join with the root.
            git_folder = resources::path_join(*root, support::trim(std::string_view(pointer).substr(7)));
        }
        const std::optional<std::string> text =
            resources::read_text_prefix_strict(resources::path_join(git_folder, "HEAD"), MAX_GIT_POINTER_CHARS);
        if (!text) return std::nullopt;
        const std::string head = support::trim(*text);
        constexpr std::string_view prefix = "ref: refs/heads/";
        // A detached HEAD holds a commit hash instead of a reference and stops here.
        if (!head.starts_with(prefix)) return std::nullopt;
        // Cuts by the prefix, not at the last slash, so "ref: refs/heads/feature/x" keeps its full
        // name "feature/x".
        return usable_branch(head.substr(prefix.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- Development servers -----------------------------------------------------------------

std::vector<std::pair<std::int64_t, int>> listening_pairs(std::string_view listing) {
    std::vector<std::pair<std::int64_t, int>> pairs;
    std::optional<std::int64_t> pid;
    for (const std::string& line : support::split_lines(listing)) {
        if (line.starts_with("p") && ascii_digits(std::string_view(line).substr(1))) {
            pid = support::python_int(std::string_view(line).substr(1));
            continue;
        }
        if (!line.starts_with("n") || !pid) continue;
        // The last colon, because IPv6 addresses contain colons too: "n[::1]:5173" gives "5173".
        const std::size_t colon = line.rfind(':');
        if (colon == std::string::npos) continue;
        const std::string_view digits = std::string_view(line).substr(colon + 1);
        // The length test comes before the conversion: at most five digits always fit an int, so
        // the dereference and cast below hold.
        if (!ascii_digits(digits) || digits.size() > 5) continue;
        const int port = static_cast<int>(*support::python_int(digits));
        // Five digits still allow 0 and 65536 to 99999, which are no ports.
        if (port < 1 || port > 65535) continue;
        const std::pair<std::int64_t, int> pair{*pid, port};
        // A process listening on both IPv4 and IPv6 shows the same port twice. The linear search
        // drops the repeat and keeps lsof's order.
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
    }
    return pairs;
}

// Compares text only: links and ".." are not resolved, so both paths should be in the same form.
// An empty root acts as "/".
bool inside(std::string_view path, std::string_view root_text) {
    std::string root(root_text);
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty()) root = "/";
    if (path == root) return true;
    // The added slash keeps "/a/app2" out of "/a/app". For "/" it is left off, since no normal
    // path starts with "//".
    return path.starts_with(root == "/" ? root : root + "/");
}

// Tests run from specific to general and the first match wins, so their order is part of the
// result. "node /app/node_modules/.bin/vite" is "vite"; "node server.js" falls through to "node".
std::optional<std::string> tool_name(std::string_view command) {
    std::vector<std::string> words;
    for (const std::string& word : support::split_white_space(command)) {
        const std::size_t slash = word.rfind('/');
        // Keeps the lower-case part after the last slash, so "/opt/bin/Flask" is compared as
        // "flask".
        words.push_back(support::lower(slash == std::string::npos ? word : word.substr(slash + 1)));
    }
    auto has = [&](std::string_view name) { return std::find(words.begin(), words.end(), name) != words.end(); };
    if (has("kubectl") && has("port-forward")) return "kubectl port-forward";
    if (has("http.server")) return "python http.server";
    for (std::string_view name : NAMED_SERVERS) {
        // The dash admits "webpack-dev-server" but not "webpack.config.js".
        const std::string dashed = std::string(name) + "-";
        if (std::any_of(words.begin(), words.end(),
                        [&](const std::string& word) { return word == name || word.starts_with(dashed); }))
            return std::string(name);
    }
    // The joined search adds words with "next-server" in the middle, such as
    // "start-next-server.js".
    if (std::any_of(words.begin(), words.end(),
                    [](const std::string& word) { return word == "next" || word.starts_with("next-server"); }) ||
        support::join(words, " ").find("next-server") != std::string::npos)
        return "next";
    // Must precede `front()`; the searches above are simply false for an empty list.
    if (words.empty()) return std::nullopt;
    const std::string& first = words.front();
    if (first.starts_with("puma") || has("puma")) return "puma";
    // From here on only the program itself counts, so a client with "postgres" among its arguments
    // is not reported as the server.
    if (first == "postgres" || first == "postmaster") return "postgres";
    if (first.starts_with("redis-server")) return "redis";
    if (one_of(DOCKER_PROGRAMS, first) || first.starts_with("com.docker")) return "docker";
    if (one_of(NODE_PROGRAMS, first)) return "node";
    return std::nullopt;
}

support::Json running([[maybe_unused]] std::string_view root, [[maybe_unused]] const Runner& given) {
    support::Json entries = support::Json::array();
#ifndef _WIN32
    const Runner run = or_default(given);
    // "-a" makes lsof require all conditions at once; without it, it would list whatever meets
    // either the network or the user condition. "-P" keeps ports as digits, which
    // `listening_pairs` needs, and "-n" avoids slow host lookups.
    const std::vector<std::pair<std::int64_t, int>> pairs = listening_pairs(
        run({"lsof", "-nP", "-iTCP", "-sTCP:LISTEN", "-a", "-u", std::to_string(::getuid()), "-Fpn"}, std::nullopt)
            .value_or(""));
    // Saves two commands, which would otherwise get an empty pid list.
    if (pairs.empty()) return entries;
    std::vector<std::int64_t> pids;
    for (const auto& [pid, port] : pairs)
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    const std::string listed = joined_pids(pids);
    const std::map<std::int64_t, std::string> cwds =
        cwds_of(run({"lsof", "-a", "-d", "cwd", "-Fpn", "-p", listed}, std::nullopt).value_or(""));
    const std::map<std::int64_t, std::string> commands =
        commands_of(run({"ps", "-o", "pid=,command=", "-p", listed}, std::nullopt).value_or(""));
    // Pairs are unique by pid, entries by name and port: gunicorn workers 50 and 51 sharing port
    // 8000 become one entry.
    std::set<std::pair<std::string, int>> seen;
    for (const auto& [pid, port] : pairs) {
        // Limits accepted entries, not pairs examined, so servers outside `root` don't use up
        // places.
        if (entries.size() >= contracts::MAX_RUNNING) break;
        const auto folder = cwds.find(pid);
        const auto command = commands.find(pid);
        // A process may end between the listings, leaving it without a folder or command; it is
        // skipped.
        if (folder == cwds.end() || command == commands.end() || !inside(folder->second, root)) continue;
        const std::optional<std::string> name = tool_name(command->second);
        // The insertion into `seen` comes last, so only names the contract accepts are remembered.
        if (!name || !one_of(contracts::DEV_TOOLS, *name) || !seen.emplace(*name, port).second) continue;
        entries.push_back(support::Json{{"name", *name}, {"port", port}});
    }
#endif
    return entries;
}

// ---- Time zone ------------------------------------------------------------------------------

std::optional<std::string> tz_ok(std::string_view name) {
    const std::string stripped = support::trim(name);
    if (stripped.empty() || support::code_point_length(stripped) > contracts::MAX_TZ) return std::nullopt;
    if (!contracts::is_time_zone_name(stripped)) return std::nullopt;
    const std::string lowered = support::lower(stripped);
    // Both are files found in zone folders, but neither names a place.
    if (lowered == "localtime" || lowered == "posixrules") return std::nullopt;
    return stripped;
}

std::optional<std::string> local_tz(const std::map<std::string, std::string>* env, const std::string& localtime,
                                    const std::string& timezone_file) {
    try {
        std::string tz;
        if (env != nullptr) {
            // A given map without TZ counts as unset; the process environment is not consulted
            // instead.
            if (const auto found = env->find("TZ"); found != env->end()) tz = found->second;
        } else if (const char* value = std::getenv("TZ")) {
            tz = value;
        }
        if (tz.starts_with(":")) tz.erase(0, 1);
        // "zoneinfo/" has 9 characters: ":/usr/share/zoneinfo/Europe/Paris" loses its colon above
        // and becomes "Europe/Paris" here.
        if (const std::size_t at = tz.find("zoneinfo/"); at != std::string::npos) tz = tz.substr(at + 9);
        // The two names accepted without a slash. Others, such as "EST5EDT", fall through to the
        // link and the file.
        if (tz == "UTC" || tz == "GMT") return tz;
        if (tz.find('/') != std::string::npos)
            if (std::optional<std::string> name = tz_ok(tz)) return name;

        std::error_code error;
        if (fs::is_symlink(localtime, error)) {
            // The name exists only in the link's target. Where the zone data was copied to a
            // regular file, this step is passed over.
            const std::string target = resolved(localtime);
            if (const std::size_t at = target.find("zoneinfo/"); at != std::string::npos)
                if (std::optional<std::string> name = tz_ok(std::string_view(target).substr(at + 9))) return name;
        }
        if (fs::is_regular_file(timezone_file, error))
            if (const std::optional<std::string> text =
                    resources::read_text_prefix_strict(timezone_file, MAX_TZ_FILE_CHARS))
                return tz_ok(*text);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// ---- The probe ------------------------------------------------------------------------------

std::optional<support::Json> read(std::string_view cwd_text, const Runner& run) {
    // Comes first so that all commands below share one deadline.
    const ProbeClock clock;
    try {
        const std::string cwd(cwd_text);
        // An empty `cwd` skips git and servers, leaving the time zone as the only possible key.
        const std::optional<std::string> root = cwd.empty() ? std::nullopt : resources::repo_root(cwd);
        support::Json record = root ? git_state(*root, run) : support::Json::object();
        std::optional<std::string> where = root;
        if (!where && !cwd.empty()) {
            const std::string real = resolved(cwd);
            // Outside a repository the folder itself bounds the server search. "/" and the home
            // folder are left out, as nearly all of the user's processes would count as inside.
            if (real != "/" && real != resolved(paths::home_dir())) where = cwd;
        }
        if (where) {
            support::Json servers = running(*where, run);
            if (!servers.empty()) record["running"] = std::move(servers);
        }
        if (std::optional<std::string> tz = local_tz()) record["tz"] = *tz;
        // Its result is not used, so a refusal can only arrive as an exception, which drops the
        // whole record, not just the offending key.
        contracts::check_session_state(record);
        if (record.empty()) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quelt_local::session_state
