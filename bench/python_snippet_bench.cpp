// Reading and judging one inline Python snippet, as a hook call does for a
// `python -c` stage: parse into the syntax tree, then the inert judgement.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quelt_local/resources/python_snippet.h"
#include "quelt_local/resources/python_syntax.h"

namespace {

const std::string TYPICAL =
    "import json, sys\n"
    "data = json.load(open('package.json'))\n"
    "deps = sorted(data.get('dependencies', {}).keys())\n"
    "for name in deps:\n"
    "    print(f'{name}: {data[\"dependencies\"][name]}')\n";

// Close to the 2000-character limit the callers allow.
std::string largest() {
    std::string code;
    while (code.size() < 1900) code += "print(sorted([x * 2 for x in range(10) if x % 3]), {'a': [1, 2]})\n";
    return code;
}

void BM_ParseTypical(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = quelt_local::resources::python_syntax::parse(TYPICAL);
        benchmark::DoNotOptimize(tree);
    }
}

void BM_JudgeTypical(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::string> reads;
        bool inert = quelt_local::resources::py_inert(TYPICAL, &reads);
        benchmark::DoNotOptimize(inert);
    }
}

void BM_JudgeLargest(benchmark::State& state) {
    const std::string code = largest();
    for (auto _ : state) {
        bool inert = quelt_local::resources::py_inert(code);
        benchmark::DoNotOptimize(inert);
    }
}

}  // namespace

BENCHMARK(BM_ParseTypical)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JudgeTypical)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JudgeLargest)->Unit(benchmark::kMicrosecond);
