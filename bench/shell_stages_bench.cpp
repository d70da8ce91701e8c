// Throughput of reading agent shell commands: cutting a command line into
// stages, and the whole road of a stage to its file actions (wrapper
// stripping, program name, file-command reading with path normalisation and
// real-path resolution). The corpus holds a few hundred commands as coding
// agents send them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/agent_commands.h"
#include "quelt_local/resources/file_commands.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/wrappers.h"

namespace {

namespace resources = quelt_local::resources;

const std::filesystem::path SOURCE_FOLDER = std::filesystem::path(QUELT_BENCH_FOLDER);

const std::vector<std::string>& corpus() { return bench_data::agent_commands(); }

const resources::Context& context() {
    static const resources::Context value("devbox", SOURCE_FOLDER.parent_path().string(), "/home/dev");
    return value;
}

void BM_Lex(benchmark::State& state) {
    const auto& commands = corpus();
    for (auto _ : state) {
        for (const std::string& command : commands) benchmark::DoNotOptimize(resources::lex(command));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
    state.counters["commands"] = static_cast<double>(commands.size());
}
BENCHMARK(BM_Lex);

void BM_Stages(benchmark::State& state) {
    const auto& commands = corpus();
    for (auto _ : state) {
        for (const std::string& command : commands) benchmark::DoNotOptimize(resources::stages(command));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
}
BENCHMARK(BM_Stages);

// Stages, wrappers stripped, program named and file commands read: the path
// that every shell tool call of an agent takes through this module.
void BM_StagesAndFileStage(benchmark::State& state) {
    const auto& commands = corpus();
    std::size_t actions = 0;
    for (auto _ : state) {
        for (const std::string& command : commands) {
            for (const resources::Stage& stage : resources::stages(command)) {
                const std::vector<std::string> argv = resources::strip(stage.argv);
                if (argv.empty()) continue;
                const std::vector<std::string> args(argv.begin() + 1, argv.end());
                const auto found = resources::file_stage(resources::prog(argv.front()), args, context());
                actions += found.size();
                benchmark::DoNotOptimize(found);
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
    state.counters["actions_per_pass"] =
        static_cast<double>(actions) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_StagesAndFileStage);

}  // namespace
