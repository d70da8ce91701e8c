// Whole-process start-to-exit time of the quelt binary beside /bin/true.
// Every hook call is a fresh process, so this is the floor of every answer.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the process once per iteration; `input` (a file) becomes its standard input.
void run_process(benchmark::State& state, std::vector<std::string> words, const char* input = "/dev/null") {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_BinTrue(benchmark::State& state) { run_process(state, {"/bin/true"}); }
void BM_QueltVersion(benchmark::State& state) { run_process(state, {QUELT_BINARY_PATH, "--version"}); }
// The path every agent tool call takes: a Claude Code PreToolUse payload in, the reply out.
void BM_QueltHookClaude(benchmark::State& state) {
    run_process(state, {QUELT_BINARY_PATH, "hook", "claude"}, QUELT_SAMPLE_PAYLOAD);
}

}  // namespace

BENCHMARK(BM_BinTrue)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_QueltHookClaude)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_QueltVersion)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);
