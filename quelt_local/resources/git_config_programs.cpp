// Whether a repository's own configuration names programs that a git run in
// its work tree would start. Read without git, by a scanner that also sees a
// key written after a section header on the same line, as git reads it.
#include <algorithm>
#include <cctype>

#include "quelt_local/resources/git_repository.h"
#include "support/files.h"
#include "support/text.h"

namespace quelt_local::resources {
namespace {

// Largest repository configuration file read for the check.
inline constexpr std::size_t MAX_REPOSITORY_CONFIG_BYTES = 4 * 1024 * 1024;

// The section a config header opens ("filter", "includeif", ...), and the
// text after its closing "]" (git reads a key there too).
std::pair<std::string, std::string_view> config_header(std::string_view line) {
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
    std::string section = support::ascii_lower(name.substr(0, end));
    const std::string_view rest = index < line.size() ? line.substr(index + 1) : std::string_view();
    return {std::move(section), rest};
}

std::string config_key(std::string_view line) {
    const std::string trimmed = support::trim(line);
    std::size_t end = 0;
    while (end < trimmed.size() && (std::isalnum(static_cast<unsigned char>(trimmed[end])) || trimmed[end] == '-'))
        ++end;
    return support::ascii_lower(std::string_view(trimmed).substr(0, end));
}

bool names_programs(const std::string& path) {
    const std::optional<support::BoundedRead> read = support::read_regular_file(path, MAX_REPOSITORY_CONFIG_BYTES);
    if (!read) return false;  // no such file: nothing is configured there
    if (read->over) return true;
    std::string section;
    for (const std::string& raw : support::split(read->bytes, "\n")) {
        std::string_view line = raw;
        const std::string trimmed = support::trim(line);
        if (trimmed.starts_with("[")) {
            auto [name, rest] = config_header(trimmed);
            section = std::move(name);
            line = rest;
        }
        const std::string key = config_key(line);
        if (key.empty()) continue;
        if (section == "filter" && (key == "clean" || key == "process")) return true;
        if ((section == "include" || section == "includeif") && key == "path") return true;
    }
    return false;
}

}  // namespace

bool configures_programs(const RepositoryLocation& location) {
    return names_programs(path_join(location.common_dir, "config")) ||
           names_programs(path_join(location.git_dir, "config.worktree"));
}

}  // namespace quelt_local::resources
