#include "quelt_local/rules/rules_mcp.h"

#include <unordered_map>

#include "quelt_local/resources/tables.h"
#include "quelt_local/rules/rules.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

using support::Json;

// A local server's address: http or https to localhost, 127.0.0.1 or [::1],
// an optional port, then "/" or the end.
constinit const support::Regex LOCAL_URL{R"((?i)^https?://(?:localhost|127\.0\.0\.1|\[::1\])(?::\d+)?(?:/|$))"};
// A word naming a script file by its ending.
constinit const support::Regex SCRIPT_ENDING{R"(\.(?:js|mjs|cjs|ts|py|sh|rb|pl)$)"};

// Programs that run the script named among their words.
constexpr resources::WordSet<11> INTERPRETERS{
    {"bash", "bun", "deno", "node", "perl", "python", "python3", "ruby", "sh", "uv", "zsh"}};
// Programs that fetch a package and run it.
constexpr resources::WordSet<5> RUNNERS{{"bunx", "npx", "pipx", "pnpx", "uvx"}};
// Package managers that fetch and run a package through a subcommand, and those subcommands.
constexpr resources::WordSet<3> PACKAGE_MANAGERS{{"bun", "pnpm", "yarn"}};
constexpr resources::WordSet<2> RUN_SUBCOMMANDS{{"dlx", "x"}};
// Versions that name no fixed release.
constexpr resources::WordSet<3> FLOATING_VERSIONS{{"*", "latest", "next"}};

// The keys of a server address, in the order they are read.
constexpr std::string_view URL_KEYS[] = {"url", "serverUrl", "httpUrl"};

std::string quoted_part(std::string_view word) { return support::cut_code_points(word, MCP_QUOTE_MAX); }

bool floating(std::string_view version) {
    return version.empty() || FLOATING_VERSIONS.contains(version) || version.starts_with('^') ||
           version.starts_with('~') || version.starts_with('>');
}

// Where each name stands in the list being built.
using ServerPlaces = std::unordered_map<std::string, std::size_t>;

void enter(std::vector<McpServer>& servers, ServerPlaces& places, const std::string& name, const Json& config) {
    const auto [place, added] = places.try_emplace(name, servers.size());
    if (added) {
        servers.push_back({name, &config});
    } else {
        servers[place->second].config = &config;
    }
}

// The risk of a package runner's words (after the program), or none.
std::optional<std::string> fetch_risk(const std::vector<std::string>& words) {
    for (std::size_t index = 1; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word.starts_with('-') || RUN_SUBCOMMANDS.contains(word)) continue;
        // The first package decides. A leading "@" begins a scope, not a version.
        const std::size_t at = word.find('@', 1);
        const std::string_view version =
            at == std::string::npos ? std::string_view() : std::string_view(word).substr(at + 1);
        if (!floating(version)) return std::nullopt;
        return "fetches " + quoted_part(word) + " from a registry at its latest version each start";
    }
    return std::nullopt;
}

}  // namespace

std::vector<const support::Regex*> mcp_patterns() { return {&LOCAL_URL, &SCRIPT_ENDING}; }

std::vector<McpServer> mcp_servers(const Json& document) {
    std::vector<McpServer> servers;
    if (!document.is_object()) return servers;
    ServerPlaces places;
    if (const Json* listed = support::find_member(document, "mcpServers"); listed != nullptr && listed->is_object()) {
        for (const auto& [name, config] : listed->items()) enter(servers, places, name, config);
    }
    if (const Json* listed = support::find_member(document, "servers"); listed != nullptr && listed->is_object()) {
        for (const auto& [name, config] : listed->items()) {
            if (config.is_object() && (config.contains("command") || config.contains("url"))) {
                enter(servers, places, name, config);
            }
        }
    }
    return servers;
}

std::optional<std::string> mcp_launch_risk(const Json& config) {
    if (!config.is_object()) return std::nullopt;
    for (const std::string_view key : URL_KEYS) {
        const Json* address = support::find_member(config, key);
        if (address == nullptr || !support::is_truthy(*address)) continue;
        if (address->is_string()) {
            const std::string& text = address->get_ref<const std::string&>();
            if (!LOCAL_URL.match(text)) return "connects to a remote MCP server (" + quoted_part(text) + ")";
        }
        break;
    }

    const Json* command = support::find_member(config, "command");
    if (command == nullptr || !command->is_string() || command->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    std::vector<std::string> words = support::split_white_space(command->get_ref<const std::string&>());
    if (const Json* args = support::find_member(config, "args"); args != nullptr && args->is_array()) {
        for (const Json& argument : *args) {
            if (argument.is_string()) words.push_back(argument.get<std::string>());
        }
    }
    if (words.empty()) return std::nullopt;

    const std::string& program = words.front();
    if (program.find('/') != std::string::npos && !program.starts_with('/')) {
        return "runs a program from the repository (" + quoted_part(program) + ")";
    }
    const std::string_view name = platform_file_name(program);
    if (INTERPRETERS.contains(name)) {
        for (std::size_t index = 1; index < words.size(); ++index) {
            const std::string& word = words[index];
            if (word.starts_with('-') || word.starts_with('/')) continue;
            if (word.find('/') != std::string::npos || SCRIPT_ENDING.search(word)) {
                return "runs a script from the repository (" + quoted_part(word) + ")";
            }
        }
    }
    const bool runs_package = RUNNERS.contains(name) || (PACKAGE_MANAGERS.contains(name) && words.size() > 1 &&
                                                         RUN_SUBCOMMANDS.contains(words[1]));
    if (runs_package) return fetch_risk(words);
    return std::nullopt;
}

}  // namespace quelt_local::rules
