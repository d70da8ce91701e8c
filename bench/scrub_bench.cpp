// The scrubbing of a tool call's stored line: the call's value sets
// (`scrub::values_and_paths`), the scrubbing of its summary (`scrub::scrub`)
// and the tidying of the result (`scrub::tidy`), each over the corpus of agent
// commands (median and worst per command) and over the 65,536-character
// adversarial lines of many stages; and the whole failure-row summary of a
// call (`hook::scrubbed`: summary, value sets, scrub, tidy and cut, under its
// own 100 ms deadline). The process cost it is added to is that of
// `quelt hook claude` beside /bin/true in hook_bench.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/adversarial_commands.h"
#include "bench/agent_commands.h"
#include "bench/per_command.h"
#include "quelt_local/adapters/adapters.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/scrub/scrub_line.h"
#include "quelt_local/scrub/tidy.h"
#include "quelt_local/scrub/value_sets.h"
#include "quelt_local/summary/command_line.h"
#include "support/json.h"

namespace {

namespace adapters = quelt_local::adapters;
namespace hook = quelt_local::hook;
namespace resources = quelt_local::resources;
namespace scrub = quelt_local::scrub;
namespace summary = quelt_local::summary;

const std::string& work_folder() {
    static const std::string value =
        std::filesystem::weakly_canonical(std::filesystem::path(QUELT_BENCH_FOLDER).parent_path()).string();
    return value;
}

const resources::Context& scrub_context() {
    static const resources::Context value("devbox", work_folder(), "/home/dev");
    return value;
}

// A Bash call as the adapter fills it: with its actions and the walker's reading of its line.
hook::HookCall bash_call(const std::string& command) {
    hook::HookCall call("claude", "PreToolUse", std::string(hook::PRE), "s1", work_folder());
    call.tool = "Bash";
    call.command = command;
    call.tool_input = support::Json{{"command", command}, {"description", "Run the command"}};
    adapters::fill_actions(call, &*call.tool_input, scrub_context());
    return call;
}

// What one command brings to the scrubbing: its call, its summary line, its
// value sets and its scrubbed line.
struct Prepared {
    hook::HookCall call;
    std::string line;
    scrub::ValueSets sets;
    std::string scrubbed;
};

Prepared prepared(const std::string& command) {
    Prepared one{bash_call(command), summary::shell(command, scrub_context()), {}, {}};
    one.sets = scrub::values_and_paths(one.call);
    one.scrubbed = scrub::scrub(one.line, one.sets.values, one.sets.secrets);
    return one;
}

const std::vector<Prepared>& corpus() {
    static const std::vector<Prepared> value = [] {
        std::vector<Prepared> all;
        for (const std::string& command : bench_data::agent_commands()) all.push_back(prepared(command));
        return all;
    }();
    return value;
}

// The steps measured, each on one prepared command.
const std::vector<std::pair<std::string, std::function<void(const Prepared&)>>>& steps() {
    static const std::vector<std::pair<std::string, std::function<void(const Prepared&)>>> value = {
        {"values_and_paths", [](const Prepared& one) { benchmark::DoNotOptimize(scrub::values_and_paths(one.call)); }},
        {"scrub",
         [](const Prepared& one) {
             benchmark::DoNotOptimize(scrub::scrub(one.line, one.sets.values, one.sets.secrets));
         }},
        {"tidy", [](const Prepared& one) { benchmark::DoNotOptimize(scrub::tidy(one.scrubbed)); }},
        {"failure_summary",
         [](const Prepared& one) { benchmark::DoNotOptimize(hook::scrubbed(&one.call, scrub_context(), "", "")); }},
    };
    return value;
}

// Each command on its own: the median and the worst time, in microseconds,
// over the fastest of the passes.
void BM_ScrubPerCommand(benchmark::State& state) {
    const auto& [name, step] = steps()[static_cast<std::size_t>(state.range(0))];
    const std::vector<Prepared>& commands = corpus();
    bench_data::time_each_command(
        state, commands.size(), [&](std::size_t index) { step(commands[index]); },
        [&](std::size_t index) { return commands[index].call.command; }, name);
}
BENCHMARK(BM_ScrubPerCommand)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);

// The adversarial lines of many stages, one step at a time.
void BM_ScrubLongLine(benchmark::State& state) {
    const auto& [line_name, command] = bench_data::adversarial_commands()[static_cast<std::size_t>(state.range(0))];
    const auto& [step_name, step] = steps()[static_cast<std::size_t>(state.range(1))];
    const Prepared one = prepared(command);
    for (auto _ : state) step(one);
    state.SetLabel(line_name + " " + step_name);
    state.counters["chars"] = static_cast<double>(command.size());
    state.counters["values"] = static_cast<double>(one.sets.values.size());
    state.counters["line_bytes"] = static_cast<double>(one.line.size());
}
BENCHMARK(BM_ScrubLongLine)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(bench_data::adversarial_commands().size()) - 1, 1),
                   benchmark::CreateDenseRange(0, 3, 1)})
    ->Unit(benchmark::kMillisecond);

// Thousands of values against a line of 65,536 characters that shows each of
// them cut short beside an ellipsis (the worst case of the cut search).
void BM_ScrubManyValuesLongLine(benchmark::State& state) {
    std::string command;
    for (int index = 0; command.size() < bench_data::ADVERSARIAL_SIZE; ++index) {
        const std::string number = std::to_string(index);
        command += "cp /srv/data/archive/file_" + number + ".txt /backup/f" + number + "; ";
    }
    const scrub::ValueSets sets = scrub::values_and_paths(bash_call(command));
    std::string line;
    for (const std::string& value : sets.values) {
        if (line.size() >= bench_data::ADVERSARIAL_SIZE) break;
        line += value.substr(0, value.size() / 2) + "… ";
    }
    for (auto _ : state) benchmark::DoNotOptimize(scrub::scrub(line, sets.values, sets.secrets));
    state.counters["values"] = static_cast<double>(sets.values.size());
    state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_ScrubManyValuesLongLine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
