// The scan of command lines for commands aimed at the product: the agent
// command corpus, lines that name the product, and adversarial lines at the
// parse limit (the shared ones and some built against this scan: shells piped
// into shells, xargs chains, nested -c scripts and heredoc bodies naming the product).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/adversarial_commands.h"
#include "bench/agent_commands.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/rules/rules_commands.h"

namespace {

using bench_data::padded;

namespace rules = quelt_local::rules;

// The line cut as the check of a tool call cuts it.
std::string cut(std::string line) {
    if (line.size() > quelt_local::resources::PARSE_MAX) line.resize(quelt_local::resources::PARSE_MAX);
    return line;
}

const std::vector<std::pair<std::string, std::string>>& scan_lines() {
    static const std::vector<std::pair<std::string, std::string>> lines = [] {
        std::vector<std::pair<std::string, std::string>> all = bench_data::adversarial_commands();
        all.emplace_back("piped_shells", padded("echo quelt status", " | sh", ""));
        all.emplace_back("xargs_words", padded("echo", " xargs", " | xargs quelt"));
        all.emplace_back("product_statements", padded("", "quelt status; sudo xargs -n1 quelt rules list; ", ""));
        all.emplace_back("nested_product", bench_data::nested_shells("quelt status"));
        all.emplace_back("heredoc_bodies", padded("sh <<A\n", "quelt status\n", "A\n"));
        all.emplace_back("find_exec", padded("find .", " -exec quelt status {} ;", ""));
        for (auto& [name, line] : all) line = cut(std::move(line));
        return all;
    }();
    return lines;
}

void BM_CommandScanAgentCorpus(benchmark::State& state) {
    const auto& commands = bench_data::agent_commands();
    for (auto _ : state) {
        for (const std::string& command : commands) benchmark::DoNotOptimize(rules::quelt_command_hit(command));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
}
BENCHMARK(BM_CommandScanAgentCorpus)->Unit(benchmark::kMillisecond);

void BM_CommandScanLongLine(benchmark::State& state) {
    const auto& [name, line] = scan_lines()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(name);
    for (auto _ : state) benchmark::DoNotOptimize(rules::quelt_command_hit(line));
}
BENCHMARK(BM_CommandScanLongLine)
    ->DenseRange(0, static_cast<int>(bench_data::adversarial_commands().size()) + 5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
