// The user-rule check of one tool call at its worst: a files rule whose
// target is a long run of stars against a long path (a backtracking engine
// would take time growing with a power of the length), and a command of the
// 65,536 characters that are read, repeating a cloud tool's name and the first
// word of a command phrase.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/json.h"

namespace {

namespace resources = quelt_local::resources;
using quelt_local::user_rules::RuleSet;

RuleSet rule_set(const support::Json& rule) {
    const std::vector<support::Json> records = {rule};
    return RuleSet(records, "/home/dev", "linux");
}

void BM_CheckManyStarsAgainstALongPath(benchmark::State& state) {
    std::string target = "/";
    while (target.size() < 298) target += "*a";
    target += "b";
    const RuleSet rules = rule_set({{"id", "r-00000001"}, {"name", "stars"}, {"kind", "files"}, {"targets", target}});
    const std::string path = "/" + std::string(4095, 'a');
    const std::vector<resources::Action> actions = {
        resources::Action("file", "file:devbox" + path, "read", "cat", path)};
    std::size_t hits = 0;
    for (auto _ : state) hits += rules.check("claude", actions).size();
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_CheckManyStarsAgainstALongPath)->Unit(benchmark::kMillisecond);

void BM_CheckARepeatedToolAndPhraseWord(benchmark::State& state) {
    const std::vector<support::Json> records = {
        {{"id", "r-00000001"}, {"name", "cloud"}, {"kind", "cloud"}, {"targets", "aws:*"}, {"verbs", "delete"}},
        {{"id", "r-00000002"}, {"name", "push"}, {"kind", "commands"}, {"targets", "git push --force"}},
    };
    const RuleSet rules(records, "/home/dev", "linux");
    std::string command;
    while (command.size() + 8 <= 65536) command += "aws git ";
    const std::vector<resources::Action> actions = {
        resources::Action("exec", "file:devbox/home/dev", "execute", "shell", "/home/dev")};
    std::size_t hits = 0;
    for (auto _ : state) hits += rules.check("claude", actions, command).size();
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_CheckARepeatedToolAndPhraseWord)->Unit(benchmark::kMillisecond);

}  // namespace
