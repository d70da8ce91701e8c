// Reading and writing a hook payload of realistic shape and size: the hook reads
// one on every call, and a tool response can carry megabytes of output.
#include <benchmark/benchmark.h>

#include <string>

#include "support/json.h"

namespace {

std::string payload(std::size_t output_lines) {
    std::string output;
    for (std::size_t line = 0; line < output_lines; ++line)
        output += "src/module_" + std::to_string(line) + ".cpp:12: warning: unused variable \\u00e9t\\u00e9\\n";
    return R"({"session_id":"4f1c","transcript_path":"/home/u/.claude/projects/x.jsonl","cwd":"/home/u/work",)"
           R"("hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"make -j8 2>&1 | tail",)"
           R"("description":"Build"},"tool_response":{"stdout":")" + output +
           R"(","stderr":"","interrupted":false,"isImage":false,"exit_code":0,"elapsed":1.25}})";
}

void BM_ParseSmallPayload(benchmark::State& state) {
    std::string text = payload(4);
    for (auto _ : state) benchmark::DoNotOptimize(support::parse_json(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseLargePayload(benchmark::State& state) {
    std::string text = payload(50000);
    // Freeing the parsed value falls inside the timed loop too, as the temporary dies at the end
    // of each pass.
    for (auto _ : state) benchmark::DoNotOptimize(support::parse_json(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DumpLargePayload(benchmark::State& state) {
    // Parsed once before the loop, so that only the writing is timed.
    support::Json value = support::parse_json(payload(50000));
    for (auto _ : state) benchmark::DoNotOptimize(support::dump_json(value));
}

}  // namespace

BENCHMARK(BM_ParseSmallPayload);
BENCHMARK(BM_ParseLargePayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpLargePayload)->Unit(benchmark::kMillisecond);
