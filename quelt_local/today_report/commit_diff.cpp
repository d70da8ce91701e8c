// The commit diff of `quelt today --diff N`.

#include "quelt_local/today_report/commit_diff.h"

#include <algorithm>
#include <cstdint>

#include "quelt_local/base/terminal.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/today/keys.h"
#include "quelt_local/today/results.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/today_command.h"
#include "quelt_local/today_report/values.h"
#include "support/json.h"
#include "support/process.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using today::present;
using today::text_of;

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view without_hashes(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    return text;
}

// The 1-based position written as ASCII digits alone; none for any other text
// and for a value too large to be a position.
std::optional<std::size_t> position_of(std::string_view text) {
    // Eighteen digits at most stay below 10^18, which fits in 64 bits, so the sum below can't
    // overflow. A "0" passes here; picked_agent turns it down, since positions start at 1.
    if (text.empty() || text.size() > 18) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return static_cast<std::size_t>(value);
}

// The server agent record named by the wanted reference, else by its position
// among the records; null when none is.
const Json* picked_agent(const Json& view, std::string_view wanted) {
    // Only object records are counted, so position 2 means the second object even if other values
    // stand between them.
    std::vector<const Json*> candidates;
    if (const Json* agents = support::find_member(view, "agents"); agents != nullptr && agents->is_array())
        for (const Json& agent : *agents)
            if (agent.is_object()) candidates.push_back(&agent);

    const Json* picked = nullptr;
    for (const Json* agent : candidates) {
        // There is no break, so the last record with the wanted reference wins. References go
        // before positions: with "2" wanted, an agent whose reference is "#2" is picked even if it
        // stands fifth in the list.
        if (without_hashes(values::text_or_empty(values::field(*agent, "ref"))) == wanted) picked = agent;
    }
    if (picked != nullptr) return picked;
    if (auto position = position_of(wanted); position && *position >= 1 && *position <= candidates.size())
        return candidates[*position - 1];
    return nullptr;
}

// True when the local session ran the server's agent session: its own key or
// one of its helper agents' keys names it.
bool ran_agent(const Json& session, const Json& agent_session) {
    // The key is tested as a string first because get_ref needs one. Helper agents count too,
    // since the server may list a helper's session as an agent while the local log keeps it under
    // the session that started it.
    const Json& key = values::field(session, "session_key");
    if (key.is_string() && today::matches(key.get_ref<const std::string&>(), agent_session)) return true;
    for (const Json& helper : today::items(values::field(session, "subagents")))
        if (helper.is_string() && today::matches(helper.get_ref<const std::string&>(), agent_session)) return true;
    return false;
}

// Accepts abbreviated and full ids in lower case only: "a1b2c3d" passes, while "HEAD", "A1B2C3D"
// and text that begins with a dash do not.
bool is_commit_id(std::string_view text) {
    return text.size() >= 7 && text.size() <= 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void diff_error(std::FILE* err, std::string_view message) {
    // The message may carry git's own words or a folder name, so it is tidied for the terminal.
    // The line end is added afterwards, outside the tidied text.
    const std::string line = terminal::tidy_line("quelt today: " + std::string(message)) + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
}

}  // namespace

// Goes from the typed reference to the server's agent record, from there to its commit, and last
// to the local session that ran the agent. Each step that fails throws TodayError with its own
// message, so the order also decides which reason the user sees.
DiffTarget diff_target(const Json& view, const Json& local, std::string_view n) {
    const std::string typed(n);
    // Needs a name of its own: `wanted` is a view into it and would dangle over a temporary.
    // `typed` keeps the user's exact text for the messages.
    const std::string trimmed = support::trim(n);
    const std::string_view wanted = without_hashes(trimmed);

    const Json* agent = view.is_null() ? nullptr : picked_agent(view, wanted);
    if (agent == nullptr) {
        if (view.is_null())
            throw TodayError(std::string(NO_DAY_VIEW));
        throw TodayError("no agent " + typed + " in that day's view");
    }

    std::string commit = today::commit_sha(values::field(*agent, "commit"));
    if (commit.empty()) throw TodayError("agent " + typed + " made no commit that day");

    const Json& agent_session = values::field(*agent, "session");
    for (const Json& session : today::items(local)) {
        if (!session.is_object()) continue;
        const Json& cwd = values::field(session, "cwd");
        // A session without a folder is passed over even if it ran the agent, so that a later one
        // with a folder can still be found. The first that meets both conditions is used.
        if (!present(cwd) || !ran_agent(session, agent_session)) continue;
        const std::string folder = text_of(cwd);
        std::optional<std::string> root = resources::repo_root(folder);
        // Falls back to the session's folder when no repository root is found; git then reports in
        // show_diff what is wrong with it.
        return {root ? *root : folder, std::move(commit)};
    }
    throw TodayError("agent " + typed + "'s session did not run on this laptop, so its repository is not here");
}

// Git's output is held in memory until every check below has passed, so a failure writes nothing
// to `out`.
int show_diff(const std::string& repo, const std::string& commit, std::FILE* out, std::FILE* err) {
    if (out == nullptr) out = stdout;
    if (err == nullptr) err = stderr;
    // diff_target gives only commit ids; anything else must not reach git's
    // argument list, where it could read as an option.
    if (!is_commit_id(commit)) {
        diff_error(err, "git diff failed: " + commit + " is not a commit id");
        return 1;
    }

    support::ProcessOptions options;
    options.timeout = DIFF_TIMEOUT;
    options.capture = true;
    options.output_limit = DIFF_OUTPUT_LIMIT;
    // For "a1b2c3d" the last argument is "a1b2c3d^!", git's notation for a commit without its
    // parents, so the diff shows what that commit changed. The arguments go as a list, so blanks
    // in the folder name need no quoting.
    const support::ProcessResult result = support::run_process(
        {"git", "-C", repo, "diff", "--no-color", "--no-ext-diff", "--no-textconv", commit + "^!"}, options);

    if (result.timed_out) {
        diff_error(err, "git diff failed: the command timed out after " +
                             std::to_string(static_cast<int>(DIFF_TIMEOUT)) + " seconds");
        return 1;
    }
    if (result.status < 0) {
        diff_error(err, "git diff failed: " +
                             (result.start_error.empty() ? std::string("git could not be run") : result.start_error));
        return 1;
    }
    if (result.status != 0) {
        // The error bytes are made valid UTF-8 before the cut, which counts code points and not
        // bytes.
        const std::string said = support::trim(support::make_valid_utf8(result.errors));
        diff_error(err, "git diff " + commit + "^! in " + repo + " failed: " +
                             support::cut_code_points(said, DIFF_ERROR_CHARS));
        return 1;
    }
    // Checked even though git ended with status 0, because a shortened diff could pass for the
    // whole one.
    if (result.output_cut) {
        diff_error(err, "git diff failed: the diff is larger than " +
                             std::to_string(DIFF_OUTPUT_LIMIT / (1024 * 1024)) + " MiB");
        return 1;
    }
    std::fwrite(result.output.data(), 1, result.output.size(), out);
    std::fflush(out);
    return 0;
}

}  // namespace quelt_local::today_report
