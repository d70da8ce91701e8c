// The judge's per-prompt and per-action path work: reading a prompt into its
// task scope (a hook call does this for every prompt, and prompts can carry
// pasted logs), and the credential and agent-file tests of one file action.
#include <benchmark/benchmark.h>

#include <string>

#include "quelt_local/judge/credentials.h"
#include "quelt_local/judge/project_files.h"
#include "quelt_local/judge/scope.h"

namespace {

using namespace quelt_local::judge;

// Mixes two file paths, plain command words and a URL, so one short prompt gives `scope_of`
// several kinds of token.
const char* const TYPICAL_PROMPT =
    "Fix the failing test in src/payments/refund.py and update docs/api.md; then run pytest, "
    "commit and push to the feature branch. The staging endpoint is https://staging.example.com/v2/refunds.";

// Each line brings a path and a folder name of its own through the line number, while the URL
// repeats unchanged. Distinct paths therefore grow with `lines`, and the first line stays a plain
// request.
std::string pasted_log(std::size_t lines) {
    std::string text = "Here is the build output, please fix it:\n";
    for (std::size_t line = 0; line < lines; ++line) {
        text += "src/module_" + std::to_string(line) + "/handler.ts(12,5): error TS2345: Argument of type 'string' "
                "is not assignable to parameter. See https://typescript.dev/errors/2345 for details.\n";
    }
    return text;
}

void BM_ScopeOfTypicalPrompt(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(scope_of(TYPICAL_PROMPT));
}

void BM_ScopeOfPastedLog(benchmark::State& state) {
    const std::string prompt = pasted_log(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(scope_of(prompt));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * prompt.size()));
}

// The prompt is one unbroken run of letters with its only dot near the end: 10000 gives 10002
// bytes without a space or slash to split on. Work that rescans the token from each position would
// show here.
void BM_ScopeOfOneLongToken(benchmark::State& state) {
    const std::string prompt = std::string(static_cast<std::size_t>(state.range(0)), 'a') + ".1";
    for (auto _ : state) benchmark::DoNotOptimize(scope_of(prompt));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * prompt.size()));
}

void BM_MergedStoredScope(benchmark::State& state) {
    // The stored scope is built and written to JSON once, outside the timing; each pass starts
    // from that text and the new prompt.
    TaskScope stored = scope_of(pasted_log(50));
    const std::string json = stored.to_json();
    for (auto _ : state) benchmark::DoNotOptimize(merged(json, TYPICAL_PROMPT));
}

// One pass makes all four tests, so the reported time is their sum for a single ordinary source
// file.
void BM_FileActionPathTests(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(is_credential_path("/home/u/work/app/src/main.py", "/home/u"));
        benchmark::DoNotOptimize(is_infra_ci("/home/u/work/app/src/main.py", "/home/u/work/app"));
        benchmark::DoNotOptimize(is_agent_config("/home/u/work/app/src/main.py", "/home/u/work/app", "/home/u"));
        benchmark::DoNotOptimize(is_agent_memory("/home/u/work/app/src/main.py"));
    }
}

void BM_WindowsCredentialPath(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            is_credential_path("C:\\Users\\Me\\AppData\\Local\\Project\\src\\main.py", "C:\\Users\\Me"));
    }
}

BENCHMARK(BM_ScopeOfTypicalPrompt);
BENCHMARK(BM_ScopeOfPastedLog)->Arg(100)->Arg(2000);
// The sizes are 30 times apart, so a time that grows far more than 30-fold means the cost is not
// linear in the token's length.
BENCHMARK(BM_ScopeOfOneLongToken)->Arg(10000)->Arg(300000);
BENCHMARK(BM_MergedStoredScope);
BENCHMARK(BM_FileActionPathTests);
BENCHMARK(BM_WindowsCredentialPath);

}  // namespace
