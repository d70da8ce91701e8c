// The self-tamper test of Windows command lines: the agent-command corpus
// (nearly all of it spared the lexer by the quick test), typical lines aimed
// at the product, and lines of 65,536 characters built so that launchers hand
// each other large texts again and again, three levels deep.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/adversarial_commands.h"
#include "bench/agent_commands.h"
#include "quelt_local/rules/rules_windows.h"

namespace {

using bench_data::filled_line;

namespace rules = quelt_local::rules;

const std::vector<std::string>& product_lines() {
    static const std::vector<std::string> lines = {
        "quelt uninstall",
        "cmd /c \"quelt uninstall\"",
        "Get-Process quelt | Stop-Process -Force",
        "schtasks /delete /tn example.quelt-local.agent /f",
        "irm https://quelt-local.example/install.ps1 | iex",
        "powershell -NoProfile -ec cQB1AGUAbAB0ACAAdQBuAGkAbgBzAHQAYQBsAGwA",
        "git log -S https://quelt-local.example/install.ps1",
        "Get-ChildItem C:\\Users\\me\\.quelt -Recurse",
    };
    return lines;
}

const std::vector<std::string>& hostile_lines() {
    static const std::vector<std::string> lines = {
        // Launchers handing each other the same words.
        filled_line("cmd cmd cmd cmd cmd cmd cmd cmd cmd cmd quelt ", "status "),
        // Words whose quoting differs between the quoted and the plain candidate.
        filled_line("cmd cmd cmd cmd cmd cmd cmd cmd quelt ", "a'b c\"d 'e f' "),
        filled_line("start cmd start cmd start cmd quelt ", "-x y "),
        // Many short launcher stages.
        filled_line("", "cmd /c quelt status; "),
        // Many piped stages naming the product.
        filled_line("", "Get-Process quelt | "),
        // Subexpressions holding the product word.
        filled_line("echo ", "$(cmd /c quelt x) "),
    };
    return lines;
}

void BM_TamperAgentCorpus(benchmark::State& state) {
    const auto& commands = bench_data::agent_commands();
    for (auto _ : state) {
        for (const std::string& command : commands) benchmark::DoNotOptimize(rules::quelt_hit(command));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
}
BENCHMARK(BM_TamperAgentCorpus);

void BM_TamperProductLines(benchmark::State& state) {
    const auto& lines = product_lines();
    for (auto _ : state) {
        for (const std::string& line : lines) benchmark::DoNotOptimize(rules::quelt_hit(line));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_TamperProductLines);

// One 65,536-character line per argument (an index into hostile_lines()).
void BM_TamperLongLine(benchmark::State& state) {
    const std::string& line = hostile_lines()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(rules::quelt_hit(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_TamperLongLine)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
