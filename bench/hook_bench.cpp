// Whole-process latency of `quelt hook claude|codex|cursor` on typical
// payloads of each agent, and on Bash calls whose command is one of the
// adversarial lines of the shell-reading benchmark: every agent tool call
// waits for one such process. Each iteration also starts /bin/true the same
// way, so every figure stands beside a bare process start measured at the
// same moment: `x_true` is the call's time over /bin/true's, `true_ms` that
// start's time, `faults` the call's page faults (the kernel's count for the
// process, which follows its time on a shared machine far more steadily). `peak_MB` is the call's peak resident memory, read from the
// kernel's high-water mark as the process exits, in one untimed run of its own
// (a child's ru_maxrss would also count the benchmark's memory, which the
// child shares until it executes the program).
//
// The calls work in a git repository and write into a data folder of their
// own that already holds a realistic local log (2,000 calls of 8 sessions,
// written by the load driver before the first benchmark), so the local log and
// settings of the person running the benchmark are never touched. Read the
// median of the repetitions.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/adversarial_commands.h"
#include "bench/hook_load.h"
#include "quelt_local/config/config.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "support/text.h"

namespace {

namespace fs = std::filesystem;

// The project folder every payload names, replaced by the benchmark's own repository.
constexpr std::string_view PAYLOAD_PROJECT = "/home/dev/shop";

// The data folder of the benchmark, made once and emptied at exit, with its
// git repository (the calls' project) beside it and a local log of 2,000 calls.
const fs::path& data_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "quelt-hook-bench-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        fs::path path = made ? fs::path(made) : fs::temp_directory_path() / "quelt-hook-bench";
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(data_folder(), ignored);
        });
        const fs::path project = path / "shop";
        fs::create_directories(project / "src" / "auth");
        std::ofstream(project / "src" / "auth" / "login.py") << "def login(session):\n    return session.user\n";
        const std::string git = "git -C '" + project.string() + "' -c user.name=bench -c user.email=bench@example.com ";
        if (std::system((git + "init -q && " + git + "add -A && " + git + "commit -q -m start").c_str()) != 0)
            std::fprintf(stderr, "hook_bench: git could not make the project repository\n");
        hook_load::Settings settings;
        settings.binary = QUELT_BINARY_PATH;
        settings.data = path;
        settings.project = project;
        settings.workers = 8;
        settings.calls = 250;
        const hook_load::Report filled = hook_load::run(settings);
        if (filled.action_rows != settings.workers * settings.calls)
            std::fprintf(stderr, "hook_bench: the local log holds %d of %d calls\n", filled.action_rows,
                         settings.workers * settings.calls);
        return path;
    }();
    return folder;
}

fs::path project_folder() { return data_folder() / "shop"; }

// A payload of bench/data/hook with its project folder made the benchmark's
// repository, written once into the data folder.
fs::path payload(const std::string& name) {
    const fs::path path = data_folder() / name;
    if (!fs::exists(path)) {
        std::ifstream sample(fs::path(QUELT_BENCH_FOLDER) / "data" / "hook" / name);
        const std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
        std::ofstream(path) << support::replace_all(text, PAYLOAD_PROJECT, project_folder().string());
    }
    return path;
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

// One process as an agent starts it: `input` as its standard input, its reply
// thrown away. Gives its whole time in seconds.
struct Started {
    double seconds = 0;
    long faults = 0;  // the process's page faults (minor and major)
    bool ok = false;
};

class Spawner {
public:
    Spawner(std::vector<std::string> words, const fs::path& input, const fs::path& data)
        : words_(std::move(words)),
          entries_(hook_load::hook_environment(data)),
          argv_(hook_load::c_strings(words_)),
          envp_(hook_load::c_strings(entries_)) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    }
    ~Spawner() { posix_spawn_file_actions_destroy(&actions_); }
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;

    Started run() {
        Started started;
        const auto begin = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv_[0], &actions_, nullptr, argv_.data(), envp_.data()) != 0) return started;
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) != pid) return started;
        started.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        started.faults = usage.ru_minflt + usage.ru_majflt;
        started.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return started;
    }

    // The peak resident memory (VmHWM) of one run, in kilobytes, or 0: the
    // process runs traced and is held as it exits while its status is read.
    long peak_kilobytes(const fs::path& input) {
        const pid_t pid = ::fork();
        if (pid < 0) return 0;
        if (pid == 0) {
            const int in = ::open(input.c_str(), O_RDONLY);
            const int out = ::open("/dev/null", O_WRONLY);
            if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(127);
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::execve(argv_[0], argv_.data(), envp_.data());
            ::_exit(127);
        }
        long peak = 0;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 0;  // stopped at the start
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
        ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
            int deliver = 0;
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
                for (std::string line; std::getline(proc, line);)
                    if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
            } else if (WSTOPSIG(status) != SIGTRAP) {
                deliver = WSTOPSIG(status);
            }
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
        }
        return peak;
    }

private:
    std::vector<std::string> words_;
    std::vector<std::string> entries_;
    std::vector<char*> argv_;  // into words_
    std::vector<char*> envp_;  // into entries_
    posix_spawn_file_actions_t actions_;
};

// The budget of a call whose settings set none, which the benchmark's data folder leaves unset.
double default_budget_ms() { return static_cast<double>(quelt_local::config::Config().budget_ms); }

// Runs the process once per iteration beside /bin/true, started the same way
// just before it; the iteration's time is the process's own. `budget_share` is
// the call's mean time over the default budget: the margin an agent's payload
// leaves before its checks would overrun.
void run_process(benchmark::State& state, std::vector<std::string> words, const fs::path& input,
                 const fs::path& data = data_folder()) {
    Spawner process(std::move(words), input, data);
    Spawner bare({"/bin/true"}, "/dev/null", data);
    double process_total = 0;
    double bare_total = 0;
    double faults_total = 0;
    const long peak = process.peak_kilobytes(input);
    for (auto _ : state) {
        const Started floor = bare.run();
        const Started call = process.run();
        if (!call.ok || !floor.ok) {
            state.SkipWithError("the process failed");
            break;
        }
        state.SetIterationTime(call.seconds);
        process_total += call.seconds;
        faults_total += static_cast<double>(call.faults);
        bare_total += floor.seconds;
    }
    if (bare_total > 0) {
        state.counters["x_true"] = process_total / bare_total;
        state.counters["true_ms"] = 1000 * bare_total / static_cast<double>(state.iterations());
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
    if (state.iterations() > 0) state.counters["faults"] = faults_total / static_cast<double>(state.iterations());
    if (state.iterations() > 0)
        state.counters["budget_share"] =
            1000 * process_total / static_cast<double>(state.iterations()) / default_budget_ms();
}

void BM_BinTrue(benchmark::State& state) { run_process(state, {"/bin/true"}, "/dev/null"); }

// The typical calls of each agent, by payload file (named <agent>-<event>.json).
constexpr const char* TYPICAL_CALLS[] = {
    "claude-pre-bash.json",  "claude-pre-read.json",  "claude-pre-edit.json",     "claude-prompt.json",
    "claude-post-edit.json", "claude-session-start.json", "codex-pre-shell.json", "codex-pre-patch.json",
    "codex-prompt.json",     "codex-post-shell.json", "codex-session-start.json", "cursor-before-shell.json",
    "cursor-before-read.json", "cursor-prompt.json",  "cursor-after-shell.json",  "cursor-after-edit.json",
};

void BM_Hook(benchmark::State& state) {
    const std::string name = TYPICAL_CALLS[state.range(0)];
    state.SetLabel(name.substr(0, name.size() - 5));
    const std::string agent = name.substr(0, name.find('-'));
    run_process(state, {QUELT_BINARY_PATH, "hook", agent}, payload(name));
}

// ---- A long session ---------------------------------------------------------------------
//
// A prompt and a Bash call in a session that already holds `earlier` prompts
// and as many tool calls, each in a data folder of its own: a call's cost
// must not grow with the session. The session is made by one real prompt
// call; its other rows are written through the store, then one more real
// prompt call settles what the session row keeps.

constexpr const char* LONG_SESSION_CALLS[] = {"claude-prompt.json", "claude-pre-bash.json"};
constexpr int LONG_SESSION_SIZES[] = {1, 10000};

// Prompts of a working session: requests, and now and then a bare "go on".
std::string earlier_prompt(int index) {
    if (index % 10 == 9) return "go on";
    return "fix the login bug in src/auth/login.py, case " + std::to_string(index) +
           ", and add a test for the expired-session case";
}

const fs::path& long_session_folder(int earlier) {
    static std::map<int, fs::path> folders;
    auto found = folders.find(earlier);
    if (found != folders.end()) return found->second;
    const fs::path path = data_folder() / ("session-" + std::to_string(earlier));
    fs::create_directories(path);
    Spawner prompt({QUELT_BINARY_PATH, "hook", "claude"}, payload("claude-prompt.json"), path);
    if (!prompt.run().ok) std::fprintf(stderr, "hook_bench: the long session's first prompt failed\n");
    {
        quelt_local::store::Store log((path / "local.db").string());
        const std::optional<quelt_local::store::Row> session = log.read("SELECT session_key FROM sessions");
        const std::string key = session ? session->text("session_key").value_or("") : "";
        log.atomic([&] {
            for (int index = 1; index < earlier; ++index) {
                const std::string text = earlier_prompt(index);
                log.add_prompt(key, text, quelt_local::events::objective_hash(text));
                support::Json action = support::Json::object();
                action["ts"] = log.now();
                action["agent"] = "claude";
                action["session_key"] = key;
                action["hook"] = "PreToolUse";
                action["tool"] = "Bash";
                action["summary"] = "ran tests: npm test";
                action["decision"] = "allow";
                action["judged_by"] = "judge";
                log.add_action(action);
            }
        });
    }
    if (earlier > 1 && !prompt.run().ok) std::fprintf(stderr, "hook_bench: the long session's prompt failed\n");
    return folders.emplace(earlier, path).first->second;
}

void BM_HookLongSession(benchmark::State& state) {
    const std::string name = LONG_SESSION_CALLS[state.range(0)];
    const int earlier = LONG_SESSION_SIZES[state.range(1)];
    state.SetLabel(name.substr(0, name.size() - 5) + " after " + std::to_string(earlier) + " prompts and calls");
    run_process(state, {QUELT_BINARY_PATH, "hook", "claude"}, payload(name), long_session_folder(earlier));
}

// The record alone (bench/record_floor.cpp): one action row and one queued
// event committed to the same local log by a process that does nothing else.
// What a call costs beyond it is the reading, judging and answering.
void BM_RecordFloor(benchmark::State& state) {
    run_process(state, {QUELT_RECORD_FLOOR_PATH, (data_folder() / "local.db").string()}, "/dev/null");
}

// An empty input: the malformed path (no budget, one counter write).
void BM_HookClaudeEmptyInput(benchmark::State& state) {
    run_process(state, {QUELT_BINARY_PATH, "hook", "claude"}, "/dev/null");
}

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

constexpr std::size_t MEGABYTE = 1000 * 1000;

// The calls whose input is built to be too large to read in time: a Write of
// a test file that adds a skip marker and an MCP call naming a file outside
// the project, each padded to 8 MB, and the after-event of an MCP call whose
// response holds 1 MB of fetched text for the injection scan.
constexpr const char* LARGE_CALLS[] = {"write-8MB", "mcp-8MB", "response-1MB"};

support::Json large_call(std::string_view name) {
    std::ifstream sample(payload("claude-pre-bash.json"));
    const std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    support::Json call = support::parse_json(text);
    if (name == "write-8MB") {
        std::string content = "import unittest\n\n@unittest.skip('later')\ndef test_login():\n    assert True\n";
        content.resize(8 * MEGABYTE, '#');
        call["tool_name"] = "Write";
        call["tool_input"] = {{"file_path", (project_folder() / "tests" / "test_login.py").string()},
                              {"content", content}};
    } else if (name == "mcp-8MB") {
        call["tool_name"] = "mcp__files__search";
        call["tool_input"] = {{"path", "/etc/ssl/private/server.key"}, {"query", std::string(8 * MEGABYTE, 'y')}};
    } else {
        std::string page;
        while (page.size() < MEGABYTE) page += "<p>Release notes: the login form now keeps the session.</p>\n";
        call["hook_event_name"] = "PostToolUse";
        call["tool_name"] = "mcp__web__fetch";
        call["tool_input"] = {{"url", "https://docs.example.com/releases"}};
        call["tool_response"] = {{"content", page}};
    }
    return call;
}

fs::path large_payload(std::string_view name) {
    const fs::path path = data_folder() / ("large-" + std::string(name) + ".json");
    if (!fs::exists(path)) std::ofstream(path) << support::dump_json(large_call(name));
    return path;
}

// A whole call whose input is far past what the checks read, at the default budget.
void BM_HookClaudeLarge(benchmark::State& state) {
    const std::string_view name = LARGE_CALLS[state.range(0)];
    state.SetLabel(std::string(name));
    run_process(state, {QUELT_BINARY_PATH, "hook", "claude"}, large_payload(name));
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

#define QUELT_HOOK_BENCH(function)                                                                          \
    BENCHMARK(function)->Repetitions(9)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond) \
        ->Iterations(20)

QUELT_HOOK_BENCH(BM_BinTrue);
QUELT_HOOK_BENCH(BM_Hook)->DenseRange(0, static_cast<int>(std::size(TYPICAL_CALLS)) - 1);
QUELT_HOOK_BENCH(BM_RecordFloor);
QUELT_HOOK_BENCH(BM_HookClaudeEmptyInput);
QUELT_HOOK_BENCH(BM_HookClaudeOverrunBash);
QUELT_HOOK_BENCH(BM_HookLongSession)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_HookClaudeAdversarial)
    ->DenseRange(0, static_cast<int>(bench_data::adversarial_commands().size()) - 1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_HookClaudeLarge)
    ->DenseRange(0, static_cast<int>(std::size(LARGE_CALLS)) - 1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_HookClaudeOverrunAdversarial)
    ->DenseRange(0, static_cast<int>(bench_data::adversarial_commands().size()) - 1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
