// Protected-path matching on agent-given paths: a long path against an entry
// with many "**" segments (each (pattern, path) position is looked at once),
// and the check of a wildcard delete whose walk meets more folder entries than
// the walk may read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quelt_local/protect/check.h"
#include "quelt_local/protect/rules.h"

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

}  // namespace

BENCHMARK(BM_MatchDoubleStarsMiss);
BENCHMARK(BM_MatchDoubleStarsHit);
BENCHMARK(BM_CheckActionWildcardDeleteOverLargeTree)->Unit(benchmark::kMillisecond);
