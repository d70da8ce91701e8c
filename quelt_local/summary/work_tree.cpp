#include "quelt_local/summary/work_tree.h"

#include <set>

#include "quelt_local/resources/git_repository.h"
#include "quelt_local/summary/call_summary.h"
#include "quelt_local/summary/patterns.h"
#include "support/files.h"
#include "support/process.h"
#include "support/text.h"

extern char** environ;

namespace quelt_local::summary {

namespace {

// The status run: no optional locks, no file-system monitor, no submodules.
std::vector<std::string> status_command(const std::string& root) {
    return {"git", "--no-optional-locks", "-c", "core.fsmonitor=false", "-C", root, "status", "--porcelain", "-uall",
            "--ignore-submodules=all"};
}

// Variables set for the status run, replacing inherited ones.
inline constexpr std::string_view STATUS_VARIABLES[] = {"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0"};

// Largest repository configuration file read for the check below.
inline constexpr std::size_t MAX_REPOSITORY_CONFIG_BYTES = 4 * 1024 * 1024;

std::vector<std::string> status_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(std::begin(STATUS_VARIABLES), std::end(STATUS_VARIABLES),
                                          [text](std::string_view variable) {
                                              return text.starts_with(variable.substr(0, variable.find('=') + 1));
                                          });
        if (!replaced) entries.emplace_back(text);
    }
    entries.insert(entries.end(), std::begin(STATUS_VARIABLES), std::end(STATUS_VARIABLES));
    return entries;
}

std::string lowered_ascii(std::string_view text) { return support::ascii_lower(text); }

// The section a config header opens ("filter", "includeif", ...), and the
// text after its closing "]" (git reads a key there too).
std::pair<std::string, std::string_view> header_of(std::string_view line) {
    std::size_t index = 1;
    bool quoted = false;
    for (; index < line.size(); ++index) {
        const char character = line[index];
        if (quoted && character == '\\') {
            ++index;
        } else if (character == '"') {
            quoted = !quoted;
        } else if (!quoted && character == ']') {
            break;
        }
    }
    const std::string_view inside = line.substr(1, std::min(index, line.size()) - 1);
    const std::string name = support::trim(inside);
    const std::size_t end = name.find_first_of(" \t.\"");
    const std::string section = lowered_ascii(name.substr(0, end));
    const std::string_view rest = index < line.size() ? line.substr(index + 1) : std::string_view();
    return {section, rest};
}

std::string key_of(std::string_view line) {
    const std::string trimmed = support::trim(line);
    std::size_t end = 0;
    while (end < trimmed.size() && (std::isalnum(static_cast<unsigned char>(trimmed[end])) || trimmed[end] == '-')) ++end;
    return lowered_ascii(std::string_view(trimmed).substr(0, end));
}

// Whether a repository configuration file names a clean or process filter or
// includes another file: a status run would start the filter's program, and
// an included file could name one. A file that cannot be read whole counts.
bool names_programs(const std::string& path) {
    const std::optional<support::BoundedRead> read = support::read_regular_file(path, MAX_REPOSITORY_CONFIG_BYTES);
    if (!read) return false;  // no such file: nothing is configured there
    if (read->over) return true;
    std::string section;
    for (const std::string& raw : support::split(read->bytes, "\n")) {
        std::string_view line = raw;
        const std::string trimmed = support::trim(line);
        if (trimmed.starts_with("[")) {
            auto [name, rest] = header_of(trimmed);
            section = std::move(name);
            line = rest;
        }
        const std::string key = key_of(line);
        if (key.empty()) continue;
        if (section == "filter" && (key == "clean" || key == "process")) return true;
        if ((section == "include" || section == "includeif") && key == "path") return true;
    }
    return false;
}

bool is_generator(std::string_view command) {
    try {
        return GENERATORS.search(command).has_value();
    } catch (const support::RegexLimitError&) {
        return true;
    }
}

}  // namespace

bool changes_files(const hook::HookCall& call) {
    if (!is_shell_tool(call.tool) && call.hook != "beforeShellExecution") return false;
    return is_generator(call.command);
}

std::optional<std::vector<std::string>> tree_state(std::string_view cwd, double timeout) {
    if (cwd.empty()) return std::nullopt;
    const std::optional<std::string> root = resources::repo_root(cwd);
    if (!root) return std::nullopt;
    const std::optional<resources::RepositoryLocation> location = resources::git_dir(*root);
    if (!location) return std::nullopt;
    if (names_programs(resources::path_join(location->common_dir, "config")) ||
        names_programs(resources::path_join(location->git_dir, "config.worktree"))) {
        return std::nullopt;
    }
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
