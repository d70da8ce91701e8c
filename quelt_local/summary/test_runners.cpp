// The sentences of test runners and build tools: the runner and its mode
// word or the build goals, the flags worth showing, the test files or
// folders a run is limited to, a run that rewrites stored snapshots, and the
// folder a make runs in. Selection patterns, configuration files, reporters
// and other option values stay out of the line.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/wrappers.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {

namespace {

inline constexpr std::string_view TESTS_VALUED[] = {
    "-k",        "-m",         "-p",        "-n",        "--maxfail", "-t",         "--testNamePattern", "-c",
    "--config",  "--reporter", "--project", "--repeat-each", "--workers", "--shard", "--grep",           "-g",
    "--tests",   "--rootdir",  "--junitxml", "--cov",    "--timeout", "--seed",     "-x",                "--retries"};
inline constexpr std::string_view BUILD_TOOL_VALUED[] = {"--tests", "-p",      "--project-dir", "-f",  "--file",
                                                         "-s",      "--settings", "--console",  "-b",  "--build-file",
                                                         "-pl",     "--projects", "-t",         "--toolchains"};
inline constexpr std::string_view MAKE_VALUED[] = {"-C", "-f", "--directory", "--file", "-j"};

// Runners read with one mode word; the others take none.
inline constexpr WordSet<4> TESTS_MODE_RUNNERS{{"vitest", "jest", "playwright", "cypress"}};
inline constexpr WordSet<9> TESTS_MODE_WORDS{
    {"run", "watch", "test", "show-report", "install", "codegen", "open", "related", "bench"}};
// Mode words that never name a selection.
inline constexpr WordSet<3> TESTS_RUN_WORDS{{"run", "watch", "test"}};
inline constexpr std::string_view TESTS_SNAPSHOT_FLAGS[] = {"-u", "--updateSnapshot", "--update-snapshots",
                                                            "--snapshot-update"};

inline constexpr std::size_t TESTS_MAX_SELECTIONS = 3;
inline constexpr std::size_t BUILD_MAX_GOALS = 3;

}  // namespace

std::optional<Sentence> tests_summary(std::string_view prog, const std::vector<std::string>& args,
                                      const Where& where, Assignments&, int) {
    const Args read(args, {.depth = TESTS_MODE_RUNNERS.contains(prog) ? 1u : 0u, .valued = TESTS_VALUED, .prog = prog});
    std::vector<std::string> modes;
    std::vector<std::string> candidates = read.rest;
    for (const std::string& word : read.sub) {
        if (TESTS_MODE_WORDS.contains(word)) modes.push_back(word);
        if (!TESTS_RUN_WORDS.contains(word)) candidates.push_back(word);
    }
    Sentence sentence(head_of(prog, modes));
    sentence.flags = read.shown();

    std::vector<std::string> selections;
    for (const std::string& candidate : candidates) {
        if (selections.size() == TESTS_MAX_SELECTIONS) break;
        // A test node ("tests/test_api.py::test_login") selects its file.
        const std::string file = candidate.substr(0, candidate.find("::"));
        if (!is_pathish(file) || std::find(selections.begin(), selections.end(), file) != selections.end()) continue;
        selections.push_back(file);
    }
    for (const std::string& file : selections) sentence.target.push_back(where.path(file));

    if (std::any_of(std::begin(TESTS_SNAPSHOT_FLAGS), std::end(TESTS_SNAPSHOT_FLAGS),
                    [&read](std::string_view flag) { return read.has({flag}); })) {
        sentence.facts.emplace_back("updates snapshots");
    }
    return sentence;
}

std::optional<Sentence> build_tool_summary(std::string_view prog, const std::vector<std::string>& args,
                                           const Where&, Assignments&, int) {
    const std::string name = resources::prog(prog);
    const Args read(args, {.depth = BUILD_MAX_GOALS, .valued = BUILD_TOOL_VALUED, .prog = name});
    Sentence sentence(head_of((prog.starts_with(".") ? "./" : "") + name, read.sub));
    sentence.flags = read.shown();
    return sentence;
}

std::optional<Sentence> make_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                     Assignments&, int) {
    const Args read(args, {.depth = BUILD_MAX_GOALS, .valued = MAKE_VALUED, .prog = prog});
    Sentence sentence(head_of(prog, read.sub));
    sentence.flags = read.shown();
    if (const std::optional<std::string> folder = value_given(read, {"-C", "--directory"})) {
        sentence.facts.push_back("in " + where.path(*folder));
    }
    return sentence;
}

}  // namespace quelt_local::summary
