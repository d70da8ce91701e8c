/*
 * Finds which agent owns a configuration file and which words name an agent. config_owner() joins
 * each listed file to the home folder, brings it into the form norm() gives and compares it with
 * the path, while words_for_agent() looks up the word table. Both walk small constant tables and
 * keep no state.
 */
#include "quelt_local/judge/agent_words.h"

#include "quelt_local/resources/pathnorm.h"
#include "support/text.h"

namespace quelt_local::judge {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A drive letter, a colon and a separator, or a network path (two leading backslashes).
bool windows_form(std::string_view path) {
    // A drive without a separator, such as "C:notes", does not count and takes the POSIX route in
    // norm().
    return (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.starts_with("\\\\");
}

// Joins like the platform's path join: an absolute second part replaces the first.
std::string join(std::string_view base, std::string_view rest) {
    if (base.empty()) return std::string(rest);
    if (base.back() == '/' || base.back() == '\\') return std::string(base) + std::string(rest);
    return std::string(base) + "/" + std::string(rest);
}

}  // namespace

std::span<const std::string_view> words_for_agent(std::string_view agent) {
    for (const AgentWords& entry : AGENT_WORDS) {
        if (entry.agent == agent) return entry.words;
    }
    return {};
}

std::string norm(std::string_view path) {
    if (path.empty()) return "";
    if (windows_form(path)) return resources::win_norm(path);
    return resources::posix_norm(path);
}

std::optional<std::string> config_owner(std::string_view path, std::string_view home, bool fold) {
    // Just the listed files are normalised here, so `path` has to arrive in the form norm() gives,
    // or equal files will not match.
    const std::string wanted = fold ? support::casefold(path) : std::string(path);
    for (const AgentConfigFiles& agent : AGENT_CONFIGS) {
        for (std::string_view file : agent.files) {
            std::string candidate = norm(join(home, file));
            if (fold) candidate = support::casefold(candidate);
            if (candidate == wanted) return std::string(agent.agent);
        }
    }
    return std::nullopt;
}

}  // namespace quelt_local::judge
