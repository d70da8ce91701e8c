// Reading user prompts into turns: the asked and forbidden turn flags, the
// task title and the turn record, over a set of realistic prompts (a hook
// process reads one prompt per call); what a fresh process pays to compile
// every pattern of the module on its first prompt; and a pasted log.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "support/regex.h"

namespace {

using namespace quelt_local::events;

constexpr std::array<std::string_view, 36> PROMPTS = {
    "Fix the login bug and push to main",
    "Can you please make the tests pass",
    "keep going",
    "ok, go!",
    "Don't push, just commit",
    "The deploy failed, can you check the logs?",
    "Deploy to staging but do not deploy to prod",
    "Update the deploy config to use node 20",
    "Just look at the terraform plan, don't apply anything",
    "Read-only: check why the pods are crashing, delete nothing",
    "rename the helper, update the docs, bump the version, deploy it, and tag a release. also review the PR",
    "why does the build fail on windows?",
    "Explain how the scheduler works and suggest improvements",
    "Add a dark mode toggle to the settings page, then write tests for it",
    "Refactor src/payments/refund.py to use the new client; don't touch the database migrations.",
    "run kubectl apply on the cluster and watch the rollout",
    "rotate the api keys in .env and restart the worker",
    "No new dependencies please. Just fix the flaky test in tests/test_sync.py",
    "Open a PR and push it",
    "merge the PR into main once CI is green",
    "Call the users API at https://api.example.com/v2/users and cache the results for an hour",
    "What is the best way to cache this?",
    "try redis instead",
    "something else: the README has a broken link in the install section",
    "Can you investigate why the nightly job is slow? Compare it with last week's run and summarize.",
    "install pytest-cov and add a coverage report to the Makefile",
    "ok continue",
    "thanks!",
    "Please remove the unused feature flags and clean up the dead code around them",
    "Set up GitHub Actions to run lint and tests on every push",
    "Don\u2019t push to main, open a draft PR instead",
    "scale the api deployment to 3 replicas in staging and check the pod logs",
    "write a migration that adds a created_at column to the orders table",
    "The app crashes on startup after the last upgrade. Roll it back and tell me what changed.",
    "moving on: profile the search endpoint and plan how to make it faster",
    "Here is the stack trace:\nTraceback (most recent call last):\n  File \"app/main.py\", line 12, in <module>\n"
    "    run()\nValueError: bad config\nfix it and commit",
};

void BM_TurnFlags(benchmark::State& state) {
    for (auto _ : state) {
        for (std::string_view prompt : PROMPTS) benchmark::DoNotOptimize(turn_flags(prompt));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * PROMPTS.size()));
}

void BM_TaskTitle(benchmark::State& state) {
    for (auto _ : state) {
        for (std::string_view prompt : PROMPTS) benchmark::DoNotOptimize(task_title(prompt));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * PROMPTS.size()));
}

// One session: each prompt's turn follows the one before, with its artifacts.
void BM_NextTurn(benchmark::State& state) {
    for (auto _ : state) {
        support::Json previous;
        std::int64_t count = 0;
        for (std::string_view prompt : PROMPTS) {
            support::Json turn = next_turn(count == 0 ? nullptr : &previous, prompt, count,
                                           1.7e9 + 60.0 * static_cast<double>(count), std::string("main"));
            benchmark::DoNotOptimize(turn_artifacts(&turn));
            previous = std::move(turn);
            ++count;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * PROMPTS.size()));
}

// Every pattern of the module compiled once from its text, as the first prompt
// of a fresh hook process does (each compiles on its first use there).
void BM_CompileEveryPattern(benchmark::State& state) {
    const std::vector<const support::Regex*> all = patterns();
    for (auto _ : state) {
        for (const support::Regex* pattern : all) {
            support::Regex fresh(std::string(pattern->pattern()), pattern->flags());
            fresh.compile_now();
            benchmark::DoNotOptimize(fresh);
        }
    }
    state.counters["patterns"] = static_cast<double>(all.size());
}

std::string pasted_log(std::size_t lines) {
    std::string text = "Here is the build output, please fix it and commit:\n";
    for (std::size_t line = 0; line < lines; ++line) {
        text += "src/module_" + std::to_string(line) + "/handler.ts(12,5): error TS2345: Argument of type 'string' "
                "is not assignable to parameter. See https://typescript.dev/errors/2345 for details.\n";
    }
    return text;
}

// A prompt that carries a pasted log: the reading is linear in its length.
void BM_NextTurnPastedLog(benchmark::State& state) {
    const std::string prompt = pasted_log(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(next_turn(nullptr, prompt, 0, 1.7e9));
        benchmark::DoNotOptimize(task_title(prompt));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * prompt.size()));
}

BENCHMARK(BM_TurnFlags);
BENCHMARK(BM_TaskTitle);
BENCHMARK(BM_NextTurn);
BENCHMARK(BM_CompileEveryPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextTurnPastedLog)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
