// The one-line summary of an agent's shell command: `summary::shell` over a
// corpus of a few hundred commands as coding agents send them, with the
// median and the worst time per command, and command lines of about the
// 65,536 characters that are read (bench/adversarial_commands.h), from the
// text and from the shell walker's reading of it (as the hook summarises).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/adversarial_commands.h"
#include "bench/agent_commands.h"
#include "bench/per_command.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/summary/command_line.h"

namespace {

namespace resources = quelt_local::resources;
namespace summary = quelt_local::summary;

const std::filesystem::path SUMMARY_SOURCE_FOLDER = std::filesystem::path(QUELT_BENCH_FOLDER);

// The agent works in this checkout, named by its absolute path.
const resources::Context& summary_context() {
    static const resources::Context value(
        "devbox", std::filesystem::weakly_canonical(SUMMARY_SOURCE_FOLDER.parent_path()).string(), "/home/dev");
    return value;
}

void BM_SummaryCorpus(benchmark::State& state) {
    const auto& commands = bench_data::agent_commands();
    for (auto _ : state) {
        for (const std::string& command : commands) benchmark::DoNotOptimize(summary::shell(command, summary_context()));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
    state.counters["commands"] = static_cast<double>(commands.size());
}
BENCHMARK(BM_SummaryCorpus)->Unit(benchmark::kMillisecond);

// Each command on its own: the median and the worst time, in microseconds,
// over the fastest of the passes.
void BM_SummaryPerCommand(benchmark::State& state) {
    const auto& commands = bench_data::agent_commands();
    bench_data::time_each_command(
        state, commands.size(),
        [&](std::size_t index) { benchmark::DoNotOptimize(summary::shell(commands[index], summary_context())); },
        [&](std::size_t index) { return commands[index]; });
}
BENCHMARK(BM_SummaryPerCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SummaryLongLine(benchmark::State& state) {
    const auto& [name, command] = bench_data::adversarial_commands()[static_cast<std::size_t>(state.range(0))];
    std::size_t length = 0;
    for (auto _ : state) {
        const std::string line = summary::shell(command, summary_context());
        length = line.size();
        benchmark::DoNotOptimize(line);
    }
    state.SetLabel(name);
    state.counters["chars"] = static_cast<double>(command.size());
    state.counters["summary_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_SummaryLongLine)
    ->DenseRange(0, static_cast<int>(bench_data::adversarial_commands().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// The same lines from the walker's reading, read once before the timing.
void BM_SummaryLongLineRead(benchmark::State& state) {
    const auto& [name, command] = bench_data::adversarial_commands()[static_cast<std::size_t>(state.range(0))];
    resources::ShellReading reading;
    reading.command = command;
    resources::shell_actions(command, summary_context(), 0, "posix", &reading);
    std::size_t length = 0;
    for (auto _ : state) {
        const std::string line = summary::shell(reading, summary_context(), summary_context().cwd());
        length = line.size();
        benchmark::DoNotOptimize(line);
    }
    state.SetLabel(name);
    state.counters["stages"] = static_cast<double>(reading.stages.size());
    state.counters["summary_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_SummaryLongLineRead)
    ->DenseRange(0, static_cast<int>(bench_data::adversarial_commands().size()) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
