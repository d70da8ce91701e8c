// Whole-process latency of `quelt hook claude` on typical Claude Code
// payloads, and on Bash calls whose command is one of the adversarial lines of
// the shell-reading benchmark, beside /bin/true: every agent tool call waits
// for one such process. Each run uses a fresh data folder of its own, so the local log and
// settings of the person running the benchmark are never touched. Read the
// median of the repetitions.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/adversarial_commands.h"
#include "support/json.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path payload(const char* name) { return fs::path(QUELT_BENCH_FOLDER) / "data" / "hook" / name; }

// A data folder for the benchmark, made once and emptied at exit.
const fs::path& data_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "quelt-hook-bench-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        fs::path path = made ? fs::path(made) : fs::temp_directory_path() / "quelt-hook-bench";
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(data_folder(), ignored);
        });
        return path;
    }();
    return folder;
}

// A data folder whose settings give every call a budget of one millisecond,
// so that its checks overrun and it leaves a failure row.
const fs::path& overrun_folder() {
    static const fs::path folder = [] {
        const fs::path path = data_folder() / "overrun";
        fs::create_directories(path);
        std::ofstream(path / "local.yaml") << "budget_ms: 1\n";
        return path;
    }();
    return folder;
}

// Runs the process once per iteration with `input` (a file) as its standard
// input and `data` as its data folder.
void run_process(benchmark::State& state, std::vector<std::string> words, const fs::path& input,
                 const fs::path& data = data_folder()) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string home = "QUELT_HOME=" + data.string();
    std::string quiet = "QUELT_NOTIFY=off";
    std::vector<char*> envp{home.data(), quiet.data()};
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "QUELT_HOME=", 11) != 0 && std::strncmp(*entry, "QUELT_NOTIFY=", 13) != 0)
            envp.push_back(*entry);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_BinTrue(benchmark::State& state) { run_process(state, {"/bin/true"}, "/dev/null"); }

void hook_claude(benchmark::State& state, const char* name) {
    run_process(state, {QUELT_BINARY_PATH, "hook", "claude"}, payload(name));
}
void BM_HookClaudePreBash(benchmark::State& state) { hook_claude(state, "claude-pre-bash.json"); }
void BM_HookClaudePreRead(benchmark::State& state) { hook_claude(state, "claude-pre-read.json"); }
void BM_HookClaudePrompt(benchmark::State& state) { hook_claude(state, "claude-prompt.json"); }
void BM_HookClaudePostEdit(benchmark::State& state) { hook_claude(state, "claude-post-edit.json"); }
// An empty input: the malformed path (no budget, one counter write).
void BM_HookClaudeEmptyInput(benchmark::State& state) {
    run_process(state, {QUELT_BINARY_PATH, "hook", "claude"}, "/dev/null");
}

// The sample Bash call with one of the adversarial command lines of the
// shell-reading benchmark in place of its command, written once into the
// benchmark's data folder.
fs::path adversarial_payload(std::size_t index) {
    const auto& [name, command] = bench_data::adversarial_commands()[index];
    const fs::path path = data_folder() / ("adversarial-" + name + ".json");
    if (!fs::exists(path)) {
        std::ifstream sample(payload("claude-pre-bash.json"));
        const std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
        support::Json call = support::parse_json(text);
        call["tool_input"]["command"] = command;
        std::ofstream(path) << support::dump_json(call);
    }
    return path;
}

// A whole Bash call whose command is an adversarial line: what an agent
// waits for when the command it runs is built to keep the guard busy.
void BM_HookClaudeAdversarial(benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.range(0));
    state.SetLabel(bench_data::adversarial_commands()[index].first);
    run_process(state, {QUELT_BINARY_PATH, "hook", "claude"}, adversarial_payload(index));
}

// The same calls when their checks overrun the budget: the fail-safe answer
// and the failure row, whose scrubbed summary of the call is made under a
// deadline of its own (100 ms).
void BM_HookClaudeOverrunBash(benchmark::State& state) {
    run_process(state, {QUELT_BINARY_PATH, "hook", "claude"}, payload("claude-pre-bash.json"), overrun_folder());
}
void BM_HookClaudeOverrunAdversarial(benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.range(0));
    state.SetLabel(bench_data::adversarial_commands()[index].first);
    run_process(state, {QUELT_BINARY_PATH, "hook", "claude"}, adversarial_payload(index), overrun_folder());
}

}  // namespace

#define QUELT_HOOK_BENCH(function)                                                                        \
    BENCHMARK(function)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond) \
        ->Iterations(50)

QUELT_HOOK_BENCH(BM_BinTrue);
QUELT_HOOK_BENCH(BM_HookClaudePreBash);
QUELT_HOOK_BENCH(BM_HookClaudePreRead);
QUELT_HOOK_BENCH(BM_HookClaudePrompt);
QUELT_HOOK_BENCH(BM_HookClaudePostEdit);
QUELT_HOOK_BENCH(BM_HookClaudeEmptyInput);
QUELT_HOOK_BENCH(BM_HookClaudeOverrunBash);
BENCHMARK(BM_HookClaudeAdversarial)
    ->DenseRange(0, static_cast<int>(bench_data::adversarial_commands().size()) - 1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_HookClaudeOverrunAdversarial)
    ->DenseRange(0, static_cast<int>(bench_data::adversarial_commands().size()) - 1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
