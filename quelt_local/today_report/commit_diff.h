#pragma once
// `quelt today --diff N`: the diff of the commit that the agent of session N
// made that day, taken by git in the session's own repository on this
// computer. The server's day view names the commit; the local log knows the
// folder the session ran in.
//
// The repository is one an agent worked in, so its configuration and
// attributes may name programs: git runs with external diff programs and text
// converters switched off, directly (no shell), with the checked commit id.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace quelt_local::today_report {

using support::Json;

// Seconds git may take for the diff before it is stopped.
inline constexpr double DIFF_TIMEOUT = 30.0;
// The most characters of git's error text shown when it fails.
inline constexpr std::size_t DIFF_ERROR_CHARS = 300;
// The largest diff shown; a larger one is refused rather than shown in part.
inline constexpr std::size_t DIFF_OUTPUT_LIMIT = 64u * 1024 * 1024;

// Where to run git and which commit to show.
struct DiffTarget {
    std::string repo;
    std::string commit;  // 7 to 40 characters of 0-9 and a-f
};

// The repository and commit of the session named by `n` (its reference, with
// or without "#" and surrounding blanks, or its position among the view's
// agents): `view` is the day view (null when there is none), `local` the day's
// local sessions in order of their start. Throws TodayError with the user's
// message when there is no view, no such agent, no commit, or no local
// session with a folder for that agent.
DiffTarget diff_target(const Json& view, const Json& local, std::string_view n);

// The refusal of --diff without a day view; the command adds why there is none.
inline constexpr std::string_view NO_DAY_VIEW =
    "--diff needs Quelt's day view, which names each agent's commit, and there is none";

// Runs `git -C <repo> diff --no-color --no-ext-diff --no-textconv <commit>^!`
// and writes its standard output to `out` (standard output when null) byte
// for byte: 0. When git cannot run, runs out of time or fails, one line
// "quelt today: ..." goes to `err` (standard error when null): 1.
int show_diff(const std::string& repo, const std::string& commit, std::FILE* out = nullptr,
              std::FILE* err = nullptr);

}  // namespace quelt_local::today_report
