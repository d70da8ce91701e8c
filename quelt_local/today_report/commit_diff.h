#pragma once
// `quelt today --diff N`: the diff of the commit that session N's agent made
// that day, shown by git from the session's repository.

#include <cstdio>
#include <string>
#include <string_view>

#include "support/json.h"

namespace quelt_local::today_report {

using support::Json;

// The folder to run git in and the commit id.
struct DiffTarget {
    std::string repo;
    std::string commit;
};

// The target of session `n` (the --diff text) in the day view (null for
// none) and the day's local sessions. Throws TodayError with the message to
// show when the session, its commit or its repository cannot be found.
DiffTarget diff_target(const Json& view, const Json& local, std::string_view n);

// Runs git to write the commit's diff to `out` (standard output when null);
// 0 when it was written, 1 when git cannot run or fails (its messages on
// standard error).
int show_diff(const std::string& repo, const std::string& commit, std::FILE* out = nullptr);

}  // namespace quelt_local::today_report
