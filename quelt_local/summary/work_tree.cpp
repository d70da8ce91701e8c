#include "quelt_local/summary/work_tree.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "quelt_local/resources/git_repository.h"
#include "quelt_local/summary/call_summary.h"
#include "quelt_local/summary/patterns.h"
#include "support/process.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// The status run: no optional locks, no file-system monitor, no submodules.
std::vector<std::string> status_command(const std::string& root) {
    std::vector<std::string> command(std::begin(resources::GIT_SAFE_START), std::end(resources::GIT_SAFE_START));
    command.insert(command.end(), {"-C", root, "status", "--porcelain", "-uall", "--ignore-submodules=all"});
    return command;
}

// Variables set for the status run, replacing inherited ones.
std::vector<std::string> status_environment() {
    return support::environment_with({"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0"});
}

bool is_generator(std::string_view command) {
    if (std::none_of(std::begin(GENERATOR_PIECES), std::end(GENERATOR_PIECES),
                     [command](std::string_view piece) { return command.find(piece) != std::string_view::npos; }))
        return false;
    try {
        return GENERATORS.search(command).has_value();
    } catch (const support::RegexLimitError&) {
        return true;
    }
}

}  // namespace

bool changes_files(const hook::HookCall& call) {
    if (!is_shell_tool(call.tool) && call.hook != "beforeShellExecution") return false;
    const resources::ShellReading* reading = call.reading_of(call.command);
    if (reading == nullptr) return is_generator(call.command);
    // Each command the walker read, at every depth (the texts of substitutions,
    // heredocs and nested shells too), as its first words: a stage's program,
    // its subcommand and its options come first, where the line, and even one
    // stage of it, may be long. A command written again is searched once.
    std::unordered_set<std::string> searched;
    for (const resources::ReadStage& stage : reading->stages) {
        std::string words;
        for (const std::string& word : stage.argv) {
            if (words.size() >= STAGE_SEARCHED) break;
            if (!words.empty()) words += ' ';
            words += word;
        }
        if (searched.contains(words)) continue;
        if (is_generator(words)) return true;
        searched.insert(std::move(words));
    }
    return false;
}

std::optional<std::vector<std::string>> tree_state(std::string_view cwd, double timeout) {
    if (cwd.empty()) return std::nullopt;
    const std::optional<std::string> root = resources::repo_root(cwd);
    if (!root) return std::nullopt;
    const std::optional<resources::RepositoryLocation> location = resources::git_dir(*root);
    if (!location) return std::nullopt;
    if (resources::configures_programs(*location)) return std::nullopt;
    const support::ProcessResult run =
        support::run_process(status_command(*root), {.timeout = timeout, .capture = true, .environment = status_environment()});
    if (run.status != 0) return std::nullopt;
    std::vector<std::string> lines = support::split_lines(run.output);
    if (lines.size() > MAX_TREE_LINES) lines.resize(MAX_TREE_LINES);
    return lines;
}

std::size_t changed_count(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    const std::set<std::string_view> earlier(before.begin(), before.end());
    std::set<std::string_view> added;
    for (const std::string& line : after) {
        if (!earlier.contains(line)) added.insert(line);
    }
    return added.size();
}

}  // namespace quelt_local::summary
