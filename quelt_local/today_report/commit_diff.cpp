// The commit diff: not in this build yet.
#include "quelt_local/today_report/commit_diff.h"

#include "quelt_local/today_report/today_command.h"

namespace quelt_local::today_report {

DiffTarget diff_target(const Json& view, const Json& local, std::string_view n) {
    (void)view;
    (void)local;
    (void)n;
    throw TodayError("--diff is not available in this build yet");
}

int show_diff(const std::string& repo, const std::string& commit, std::FILE* out) {
    (void)repo;
    (void)commit;
    (void)out;
    return 1;
}

}  // namespace quelt_local::today_report
