// The one-line fact of a command line, as the hook asks it when it words a
// user-rule hit: over the corpus of agent commands, and over lines of the
// 65,536 characters that are read that repeat a program word with no fact
// (each repetition is a place where a shape could begin).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/agent_commands.h"
#include "contracts/user_rules_facts.h"

namespace {

using contracts::user_rules::action_fact;

void BM_ActionFactCorpus(benchmark::State& state) {
    const auto& commands = bench_data::agent_commands();
    std::size_t facts = 0;
    for (auto _ : state) {
        for (const std::string& command : commands) facts += action_fact(command).has_value() ? 1 : 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
    state.counters["commands"] = static_cast<double>(commands.size());
    state.counters["facts_per_pass"] =
        static_cast<double>(facts) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_ActionFactCorpus)->Unit(benchmark::kMillisecond);

const std::vector<std::string> REPEATED = {"kubectl ",     "gh gist create ", "hf repo create --private ",
                                           "npm publish --dry-run ", "fly deploy ", "git push ",
                                           "vercel ",      "terraform -chdir=x apply "};

void BM_ActionFactRepeatedWord(benchmark::State& state) {
    const std::string& word = REPEATED[static_cast<std::size_t>(state.range(0))];
    std::string command;
    while (command.size() + word.size() <= 65536) command += word;
    state.SetLabel(word);
    for (auto _ : state) benchmark::DoNotOptimize(action_fact(command));
}
BENCHMARK(BM_ActionFactRepeatedWord)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

}  // namespace
