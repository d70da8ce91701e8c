// The redactor's text step on agent command lines and on one mebibyte of
// ordinary prose, of random tokens and of text built to make the secret
// patterns' regular expressions backtrack.
#include <benchmark/benchmark.h>

#include <string>

#include "agent_commands.h"
#include "quelt_local/base/redactor.h"

namespace {

using quelt_local::redact::Redactor;

constexpr std::size_t SIZE = 1 << 20;

std::string repeated(const std::string& piece) {
    std::string text;
    while (text.size() < SIZE) text += piece;
    text.resize(SIZE);
    return text;
}

void text_bench(benchmark::State& state, const std::string& text) {
    const Redactor redactor(std::string_view("bench key"));
    for (auto _ : state) benchmark::DoNotOptimize(redactor.text(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_AgentCommands(benchmark::State& state) {
    const Redactor redactor(std::string_view("bench key"));
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& command : bench_data::agent_commands()) {
            benchmark::DoNotOptimize(redactor.text(command));
            bytes += command.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_AgentCommands)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(text_bench, prose, repeated("The quick brown fox jumps over the lazy dog, then rests. "))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(text_bench, random_tokens, repeated("aB3dE5fG7hJ9kL2mN4pQ6rS8tV "))->Unit(benchmark::kMillisecond);
// Dotted schemes before "://" and runs of secret words: quadratic for the
// URL and pair expressions, read once by the finders.
BENCHMARK_CAPTURE(text_bench, hostile_url_and_pairs, repeated("a.pwd") + " ://x@")->Unit(benchmark::kMillisecond);
// One candidate run of many path segments.
BENCHMARK_CAPTURE(text_bench, hostile_segments, repeated("aaaaaaaaaaaaaaaaaaaaaaa/"))->Unit(benchmark::kMillisecond);

}  // namespace
