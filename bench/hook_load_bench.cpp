// Fifty agents at once: 50 hook processes side by side, each making 100
// Claude Code PreToolUse calls of its own session on one data folder under the
// default settings (a budget of 300 ms). Reports how many calls were answered
// with a valid reply, how many took longer than the budget as a whole process,
// the whole-call times, and how many records the store gave up after its
// short lock waits (it trades a record for the answer's time on purpose), and
// whether any row or event landed under another session. The end-to-end load
// test runs the same driver with 8 processes and asserts its counts.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "bench/hook_load.h"

namespace {

namespace fs = std::filesystem;

constexpr double BUDGET_SECONDS = 0.3;

void run_agents(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string pattern = (fs::temp_directory_path() / "quelt-hook-load-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            state.SkipWithError("no temporary folder");
            break;
        }
        const fs::path folder(pattern);
        fs::create_directories(folder / "project");
        hook_load::Settings settings;
        settings.binary = QUELT_BINARY_PATH;
        settings.data = folder;
        settings.project = folder / "project";
        settings.workers = workers;
        settings.calls = 100;
        const hook_load::Report report = hook_load::run(settings);
        std::error_code ignored;
        fs::remove_all(folder, ignored);

        int over_budget = 0;
        for (double seconds : report.seconds) over_budget += seconds > BUDGET_SECONDS ? 1 : 0;
        auto at = [&](double share) {
            if (report.seconds.empty()) return 0.0;
            const auto index = static_cast<std::size_t>(share * static_cast<double>(report.seconds.size() - 1));
            return 1000 * report.seconds[index];
        };
        state.SetIterationTime(report.slowest_seconds);
        state.counters["calls"] = report.calls;
        state.counters["answered"] = report.answered;
        state.counters["not_answered"] = report.not_answered;
        state.counters["over_budget"] = over_budget;
        state.counters["records_lost"] = report.records_lost();
        state.counters["misplaced"] = report.misplaced;
        state.counters["p50_ms"] = at(0.5);
        state.counters["p99_ms"] = at(0.99);
        state.counters["slowest_ms"] = 1000 * report.slowest_seconds;
        if (report.not_answered > 0 || report.misplaced > 0) state.SkipWithError("a call went unanswered or astray");
    }
}

}  // namespace

BENCHMARK(run_agents)->Arg(8)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
