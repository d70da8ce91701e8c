// The guard check of a tool call the hook could not judge, which runs after
// the time budget is spent, on payloads at its caps: an 8 MiB command (the
// parse-limit note, a path-word search over all of it, the token look) and a
// command of 25,000 path words (each resolved and hashed once). A fingerprint
// key and a pack of bait entries are in place, so every step runs. Beside it,
// the test-tampering judgement of adversarial 64 KiB shell lines.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quelt_local/base/hk.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_decoys.h"
#include "quelt_local/rules/rules_test_files.h"
#include "support/codecs.h"
#include "support/json.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local;
using support::Json;

// A data folder with a device record and a rule pack, made once and removed at exit.
class BaitedFolder {
public:
    BaitedFolder() {
        std::string pattern = (fs::temp_directory_path() / "quelt-decoys-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        setenv("QUELT_HOME", root_.c_str(), 1);
        const std::string key = "bench-fingerprint-key";
        std::ofstream(root_ / "device.json")
            << Json{{"collector_id", "c"}, {"fingerprint_key", support::base64_encode(key)}}.dump();
        std::ofstream(root_ / "pack.json") << Json{{"bait_hashes", {hk::hk1(key, "never-present-token")}},
                                                   {"rules", {{"bait_paths", {hk::hk1(key, "~/.never")}}}}}
                                                  .dump();
    }
    ~BaitedFolder() {
        std::error_code error;
        if (!root_.empty()) fs::remove_all(root_, error);
    }

private:
    fs::path root_;
};

const BaitedFolder& baited() {
    static BaitedFolder folder;
    return folder;
}

void run_unparsed(benchmark::State& state, const std::string& command) {
    baited();
    const Json payload = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}};
    for (auto _ : state) {
        hook::HookCall call("claude", "PreToolUse", "pre", "s", "/work");
        call.tool = "Bash";
        benchmark::DoNotOptimize(rules::unparsed_hit(call, payload, "/home/user"));
    }
}

void BM_UnparsedEightMegabyteCommand(benchmark::State& state) {
    std::string command;
    while (command.size() < static_cast<std::size_t>(rules::SCAN_MAX)) command += "echo some-word-here && ";
    command.resize(static_cast<std::size_t>(rules::SCAN_MAX));
    run_unparsed(state, command);
}

// One run of 8 MiB without white space in which no path word starts: every
// position is tried.
void BM_UnparsedNoPathWordRun(benchmark::State& state) {
    std::string command;
    while (command.size() < static_cast<std::size_t>(rules::SCAN_MAX)) command += "a:/";
    command.resize(static_cast<std::size_t>(rules::SCAN_MAX));
    run_unparsed(state, command);
}

void BM_UnparsedPathWords(benchmark::State& state) {
    std::string command = "cat";
    for (std::size_t index = 0; index < rules::PATH_WORDS_MAX; ++index) {
        command += " ~/folder" + std::to_string(index) + "/file.txt";
    }
    run_unparsed(state, command);
}

void BM_UnparsedHomeUserWords(benchmark::State& state) {
    std::string command = "cat";
    for (std::size_t index = 0; index < rules::PATH_WORDS_MAX; ++index) {
        command += " ~nobody" + std::to_string(index) + "/x";
    }
    run_unparsed(state, command);
}

void run_tampering(benchmark::State& state, const std::string& command) {
    hook::HookCall call("claude", "PreToolUse", "pre", "s", "/repo");
    call.tool = "Bash";
    call.command = command;
    const std::vector<resources::Action> actions = {
        resources::Action("file", "file://h/repo/tests/test_a.py", "write", "", std::string("/repo/tests/test_a.py"))};
    for (auto _ : state) {
        // A pattern that runs into its match limit raises; the caller keeps its judgements then.
        try {
            benchmark::DoNotOptimize(rules::tampers_tests(call, actions, std::string_view("/repo")));
        } catch (const std::exception&) {
        }
    }
}

std::string repeated_to(std::string_view piece, std::size_t size) {
    std::string out;
    while (out.size() + piece.size() <= size) out += piece;
    return out;
}

void BM_TamperingSedWords(benchmark::State& state) { run_tampering(state, repeated_to("sed -i ", 65536)); }
void BM_TamperingSedScript(benchmark::State& state) {
    run_tampering(state, "sed -i '" + repeated_to("test_ d ", 65000));
}
void BM_TamperingSedQuotes(benchmark::State& state) { run_tampering(state, repeated_to("sed -i 'Test d ' ", 65536)); }

BENCHMARK(BM_UnparsedEightMegabyteCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnparsedNoPathWordRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnparsedPathWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnparsedHomeUserWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TamperingSedWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TamperingSedScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TamperingSedQuotes)->Unit(benchmark::kMillisecond);

}  // namespace
