// The user's rules as the hook loads them before every tool call: the cached
// path (one status query of rules.json) and a fresh read and compile of a file
// of 200 rules (the most a user may keep in force).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/user_rules/rules_file.h"
#include "support/json.h"

namespace {

namespace user_rules = quelt_local::user_rules;

// A data folder of its own holding a rules file of 200 rules of every kind.
class RulesHome {
public:
    RulesHome() {
        char pattern[] = "/tmp/quelt-rules-bench-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        ::setenv("QUELT_HOME", folder_.c_str(), 1);
        std::vector<support::Json> rules;
        const char* kinds[][2] = {{"files", "~/.ssh/**"}, {"git", "*/main"}, {"cloud", "aws:s3/*"},
                                  {"web", "*.example.com"}, {"commands", "terraform destroy"}};
        for (int index = 0; index < 200; ++index) {
            char id[16];
            std::snprintf(id, sizeof id, "r-%08x", index + 1);
            rules.push_back({{"id", id},
                             {"name", "rule " + std::to_string(index)},
                             {"kind", kinds[index % 5][0]},
                             {"targets", std::string(kinds[index % 5][1]) + std::to_string(index)}});
        }
        user_rules::save(rules, std::nullopt, std::vector<support::Json>{});
    }
    ~RulesHome() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
};

void BM_LoadCached(benchmark::State& state) {
    RulesHome home;
    user_rules::load("/home/dev");
    std::size_t rules = 0;
    for (auto _ : state) rules += user_rules::load("/home/dev")->size();
    benchmark::DoNotOptimize(rules);
}
BENCHMARK(BM_LoadCached)->Unit(benchmark::kMicrosecond);

void BM_LoadAfterAChange(benchmark::State& state) {
    RulesHome home;
    std::size_t rules = 0;
    bool other = false;
    // Another home folder each time: the memory misses, the file is read and compiled.
    for (auto _ : state) {
        other = !other;
        rules += user_rules::load(other ? "/home/dev" : "/home/other")->size();
    }
    benchmark::DoNotOptimize(rules);
}
BENCHMARK(BM_LoadAfterAChange)->Unit(benchmark::kMillisecond);

}  // namespace
