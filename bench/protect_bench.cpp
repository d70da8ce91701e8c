// Protected-path matching on agent-given paths: a long path against an entry
// with many "**" segments (each (pattern, path) position is looked at once),
// the check of a wildcard delete whose walk meets more folder entries than
// the walk may read, and the scans of shell texts and hook calls on hostile
// 64 KiB texts (read by the scan, or from the walker's reading a shell call
// keeps) and a tool input of many short strings.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "adversarial_commands.h"
#include "quelt_local/protect/check.h"
#include "quelt_local/protect/rules.h"
#include "quelt_local/protect/scan.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_walker.h"
#include "support/json.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::protect;

// A path of `count` segments cycling through a, b and c (so "d" never comes).
Segments long_path(std::size_t count) {
    Segments path;
    const char* names[] = {"a", "b", "c", "x"};
    for (std::size_t k = 0; k < count; ++k) path.emplace_back(names[k % 4]);
    return path;
}

void BM_MatchDoubleStarsMiss(benchmark::State& state) {
    const Segments pattern = segments("/**/a/**/b/**/c/**/d");
    const Segments path = long_path(200);
    for (auto _ : state) benchmark::DoNotOptimize(match(pattern, path));
}

void BM_MatchDoubleStarsHit(benchmark::State& state) {
    const Segments pattern = segments("/**/a/**/b/**/c/**/d");
    Segments path = long_path(199);
    path.emplace_back("d");
    for (auto _ : state) benchmark::DoNotOptimize(match(pattern, path));
}

// A folder tree with more entries than one walk reads, made once and removed at exit.
class LargeTree {
public:
    LargeTree() {
        std::string pattern = (fs::temp_directory_path() / "quelt-protect-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        for (int folder = 0; folder < 120; ++folder) {
            const fs::path here = root_ / "tree" / ("d" + std::to_string(folder));
            fs::create_directories(here);
            for (int file = 0; file < 100; ++file) std::ofstream(here / ("f" + std::to_string(file)));
        }
        fs::create_directories(root_ / "secrets");
    }
    ~LargeTree() {
        std::error_code error;
        if (!root_.empty()) fs::remove_all(root_, error);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

void BM_CheckActionWildcardDeleteOverLargeTree(benchmark::State& state) {
    static const LargeTree tree;
    const std::string root = tree.root().string();
    quelt_local::config::Config cfg;
    cfg.protected_paths.emplace_back("tree/d7/f3", "block");
    const quelt_local::resources::Action remove("file", "file:" + root + "/tree/**/zz*", "delete", "",
                                                root + "/tree/**/zz*");
    if (!check_action(remove, cfg, root, "/home/u")) state.SkipWithError("the delete should reach the entry");
    for (auto _ : state) benchmark::DoNotOptimize(check_action(remove, cfg, root, "/home/u"));
}

// Hostile texts for the shell-text scan, each about 64 KiB.
std::string distinct_words(std::string_view head) {
    std::string out(head);
    for (std::size_t k = 0; out.size() < bench_data::ADVERSARIAL_SIZE; ++k) out += " w" + std::to_string(k);
    return out;
}

std::string nested_scripts(std::string head = "") {
    // Each script checks its own 400 words, all different.
    std::string out = std::move(head);
    std::size_t k = 0;
    while (out.size() < bench_data::ADVERSARIAL_SIZE) {
        out += "sh -c '";
        for (int word = 0; word < 400; ++word) out += "w" + std::to_string(k++) + " ";
        out += "'; ";
    }
    return out;
}

std::string wildcard_words() {
    // Words whose walks cover the whole computer's top folders, all different.
    std::string out = "cat";
    for (std::size_t k = 0; out.size() < bench_data::ADVERSARIAL_SIZE; ++k) out += " /*/*/*/*" + std::to_string(k) + "*";
    return out;
}

std::string deep_then_nested() {
    // Deep in made-up folders first, then the scripts there.
    std::string cds;
    for (int k = 0; k < 199; ++k) cds += "cd a;";
    return nested_scripts(cds);
}

void scan_each(benchmark::State& state, const std::string& text) {
    static const LargeTree tree;
    const std::string root = tree.root().string();
    quelt_local::config::Config cfg;
    cfg.protected_paths.emplace_back("secrets/**", "block");
    Scan scan;
    for (auto _ : state) {
        scan = scan_text(text, root, "/home/u", cfg, root);
        benchmark::DoNotOptimize(scan);
    }
    state.counters["hits"] = static_cast<double>(scan.hits.size());
    state.counters["cut"] = scan.cut ? 1 : 0;
}

void BM_ScanTextDistinctWords(benchmark::State& state) { scan_each(state, distinct_words("cat")); }
void BM_ScanTextNestedScripts(benchmark::State& state) { scan_each(state, nested_scripts()); }
void BM_ScanTextWildcardWords(benchmark::State& state) { scan_each(state, wildcard_words()); }
void BM_ScanTextManyStages(benchmark::State& state) { scan_each(state, bench_data::padded("", "ls|", "")); }
void BM_ScanTextManyHeredocs(benchmark::State& state) { scan_each(state, bench_data::padded("", "cat <<A\nA2\n", "")); }
void BM_ScanTextCdChain(benchmark::State& state) { scan_each(state, bench_data::padded("", "cd a;", "cat x")); }
void BM_ScanTextDeepThenNested(benchmark::State& state) { scan_each(state, deep_then_nested()); }

// The scan of a shell tool's call on an adversarial 64 KiB line, from the
// walker's reading the call keeps (read once, before the loop, as the hook does).
void BM_ScanCallShellLine(benchmark::State& state, const std::string& shape) {
    static const LargeTree tree;
    const std::string root = tree.root().string();
    quelt_local::config::Config cfg;
    cfg.protected_paths.emplace_back("secrets/**", "block");
    std::string line;
    for (const auto& [name, text] : bench_data::adversarial_commands()) {
        if (name == shape) line = text;
    }
    quelt_local::hook::HookCall call("claude", "PreToolUse", "pre", "s1", root);
    call.tool = "Bash";
    call.command = line;
    auto reading = std::make_shared<quelt_local::resources::ShellReading>();
    reading->command = line;
    quelt_local::resources::shell_actions(line, quelt_local::resources::Context("", root, "/home/u"), 0, "posix",
                                          reading.get());
    call.reading = reading;
    Scan scan;
    for (auto _ : state) {
        scan = scan_call(call, cfg, root, "/home/u");
        benchmark::DoNotOptimize(scan);
    }
    state.counters["hits"] = static_cast<double>(scan.hits.size());
    state.counters["cut"] = scan.cut ? 1 : 0;
}

void BM_ScanCallManyInputStrings(benchmark::State& state) {
    static const LargeTree tree;
    const std::string root = tree.root().string();
    quelt_local::config::Config cfg;
    cfg.protected_paths.emplace_back("secrets/**", "block");
    support::Json strings = support::Json::array();
    for (std::size_t k = 0; k < 5000; ++k) strings.push_back("w" + std::to_string(k));
    quelt_local::hook::HookCall call("claude", "PreToolUse", "pre", "s1", root);
    call.tool = "mcp__x__y";
    call.tool_input = support::Json{{"items", strings}};
    for (auto _ : state) benchmark::DoNotOptimize(scan_call(call, cfg, root, "/home/u"));
}

}  // namespace

BENCHMARK(BM_MatchDoubleStarsMiss);
BENCHMARK(BM_MatchDoubleStarsHit);
BENCHMARK(BM_CheckActionWildcardDeleteOverLargeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTextDistinctWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTextNestedScripts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTextWildcardWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTextManyStages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTextManyHeredocs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTextCdChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTextDeepThenNested)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanCallShellLine, cd_stages, std::string("cd_stages"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanCallShellLine, stages, std::string("stages"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanCallShellLine, one_word, std::string("one_word"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanCallShellLine, nested_bash, std::string("nested_bash"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanCallShellLine, substitutions, std::string("substitutions"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCallManyInputStrings)->Unit(benchmark::kMillisecond);
