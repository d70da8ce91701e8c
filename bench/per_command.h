#pragma once
// Timing each command of a corpus on its own: the median and the worst of
// each command's fastest time over the passes, in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bench_data {

// Runs `run(index)` for each of `count` commands on every pass of `state`,
// sets the counters "median_us" and "worst_us" and labels the run with
// `label` and the first characters of the slowest command (`name_of(index)`).
// Returns every command's fastest time, sorted.
template <typename Run, typename NameOf>
std::vector<double> time_each_command(benchmark::State& state, std::size_t count, Run run, NameOf name_of,
                                      const std::string& label = "") {
    std::vector<double> best(count, 1e300);
    for (auto _ : state) {
        for (std::size_t index = 0; index < count; ++index) {
            const auto start = std::chrono::steady_clock::now();
            run(index);
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
            best[index] = std::min(best[index], took.count());
        }
    }
    std::vector<double> sorted = best;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) return sorted;
    state.counters["median_us"] = sorted[sorted.size() / 2];
    state.counters["worst_us"] = sorted.back();
    const auto worst = static_cast<std::size_t>(std::max_element(best.begin(), best.end()) - best.begin());
    state.SetLabel((label.empty() ? "" : label + ", ") + "worst: " + std::string(name_of(worst)).substr(0, 60));
    return sorted;
}

}  // namespace bench_data
