/*
 * Gathers the MCP server definitions of the coding agents into one list of records, reading user
 * and managed files first and then the files of each project folder. In collect_servers a file
 * goes through `read`, servers_of picks out its definitions, and `add` works out scope, source and
 * enabled state before `entry` builds the record. A bad file or definition adds a line to `errors`
 * and the walk goes on. The user's Codex file must be read before the projects, because it decides
 * which project Codex files are opened.
 */
#include "quelt_local/inventory/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

#include "quelt_local/base/paths.h"
#include "quelt_local/inventory/config_files.h"
#include "support/deadline.h"
#include "support/errors.h"
#include "support/json.h"

namespace quelt_local::inventory {

namespace fs = std::filesystem;
using support::Json;

namespace {

// The mark the record builder reads to tell the transport of a Gemini CLI
// definition that gives only an address.
constexpr std::string_view GEMINI_MARK = "_gemini";

// A folder path in the form the platform writes it (repeated and trailing
// separators gone).
std::string folder_text(std::string_view folder) { return paths::norm(folder); }

// The Gemini CLI definitions: copies carrying the mark, so that the cached
// parsed file stays as read.
Json marked(Json servers) {
    // Changes the by-value copy only. servers_of lets nothing but objects through, so each server
    // here can take the extra member.
    for (auto& [name, server] : servers.items()) server[std::string(GEMINI_MARK)] = true;
    return servers;
}

// The names Gemini CLI's user settings switch off: the text form of each
// element of "mcp"."excluded" when that is a list.
std::vector<std::string> gemini_excluded(const Json* settings) {
    // A missing or mistyped step on the way to the list means that nothing is excluded.
    if (settings == nullptr) return {};
    const Json* mcp = support::find_member(*settings, "mcp");
    if (mcp == nullptr || !mcp->is_object()) return {};
    const Json* excluded = support::find_member(*mcp, "excluded");
    if (excluded == nullptr || !excluded->is_array()) return {};
    std::vector<std::string> names;
    for (const Json& name : *excluded) names.push_back(text_form(name));
    return names;
}

}  // namespace

// Gives an empty object for null data, a missing key or a value that is no object, so callers can
// loop over the result unchecked. Members that are no objects are dropped without an error: {"a":
// {}, "b": 3} yields only "a".
Json servers_of(const Json* data, std::string_view key) {
    Json out = Json::object();
    const Json* servers = data == nullptr ? nullptr : support::find_member(*data, key);
    if (servers == nullptr || !servers->is_object()) return out;
    for (const auto& [name, server] : servers->items()) {
        if (server.is_object()) out[name] = server;
    }
    return out;
}

fs::path vscode_user_mcp() { return win_dir("APPDATA") / "Code" / "User" / "mcp.json"; }

fs::path devin_mcp() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    // An empty variable counts as unset and leads to .config under the home folder.
    const fs::path folder = configured != nullptr && *configured != '\0' ? fs::path(configured)
                                                                        : fs::path(paths::home_dir()) / ".config";
    return folder / "devin" / "mcp_config.json";
}

// The project is looked up as an exact key, so it must be written in the configuration just as
// folder_text writes it. Anything missing or of the wrong type on the way means not trusted.
bool codex_trusted(const Json* configuration, const std::string& project) {
    if (configuration == nullptr) return false;
    const Json* projects = support::find_member(*configuration, "projects");
    if (projects == nullptr || !projects->is_object()) return false;
    const Json* settings = support::find_member(*projects, project);
    if (settings == nullptr || !settings->is_object()) return false;
    const Json* trust = support::find_member(*settings, "trust_level");
    return trust != nullptr && trust->is_string() && trust->get_ref<const std::string&>() == "trusted";
}

bool is_disabled(const Json& server) {
    const Json* disabled = support::find_member(server, "disabled");
    const Json* enabled = support::find_member(server, "enabled");
    // Either switch is enough, so "enabled": false wins over "disabled": false. Values that are
    // not booleans are ignored: "disabled": "true" as text leaves the server on.
    return (disabled != nullptr && disabled->is_boolean() && disabled->get<bool>()) ||
           (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>());
}

std::vector<ServerRecord> collect_servers(std::string_view key, const std::vector<std::string>& projects,
                                          std::vector<std::string>& errors) {
    const fs::path home(paths::home_dir());
    std::vector<ServerRecord> out;

    // One file through the cached reader; an unreadable one is named in `errors`.
    const auto read = [&](const fs::path& path, ConfigKind kind = ConfigKind::json) -> ConfigDocument {
        // Null comes back for an absent file as well as a bad one, but only the bad one leaves a
        // line, such as "~/.cursor/mcp.json: mcp.json: JSONDecodeError".
        try {
            return load_config(path, kind);
        } catch (const BadFile& bad) {
            errors.push_back(display_path(path) + ": " + bad.what());
            return nullptr;
        }
    };
    // One record; a definition that cannot be made into one is named by its file.
    const auto entry = [&](std::string_view agent, const std::string& name, const Json& server,
                           const ServerPlace& place) {
        try {
            // The record is appended only once server_entry has returned, so a failure leaves no
            // partial record in `out`.
            out.push_back(server_entry(key, agent, name, server, place));
        } catch (const support::BudgetExceeded&) {
            // Must stand before the catch-all, which would otherwise note a spent budget as one
            // bad server and let the walk continue.
            throw;
        } catch (...) {
            errors.push_back(place.source + ": a server could not be read (" +
                             support::failure_kind(std::current_exception()) + ")");
        }
    };
    // Every server of one file.
    const auto add = [&](std::string_view agent, const Json& servers, std::string_view scope, const fs::path& path,
                         const std::optional<std::string>& project = std::nullopt,
                         const std::vector<std::string>& off = {}) {
        const std::optional<fs::path> project_folder =
            project ? std::optional<fs::path>(fs::path(*project)) : std::nullopt;
        ServerPlace place{.scope = std::string(scope),
                          .source = display_path(path, project_folder),
                          .project = project,
                          .projects = projects};
        for (const auto& [name, server] : servers.items()) {
            // `place` is reused for the whole file, so this has to be set afresh for each server.
            // A server named in `off` is still recorded, as not enabled.
            place.enabled = !is_disabled(server) && std::find(off.begin(), off.end(), name) == off.end();
            entry(agent, name, server, place);
        }
    };

    // Claude Code's user file: its own servers, then those of its project entries.
    const fs::path claude_user = home / ".claude.json";
    if (const ConfigDocument claude = read(claude_user); claude && claude->is_object()) {
        add("claude", servers_of(claude.get()), "user", claude_user);
        const Json* entries = support::find_member(*claude, "projects");
        if (entries != nullptr && entries->is_object()) {
            const std::string source = display_path(claude_user);
            std::size_t looked_at = 0;
            for (const auto& [folder, settings] : entries->items()) {
                // Counted before the type check, so entries that are no objects use up the limit
                // too. With a limit of 3, the counts 0, 1 and 2 pass and the fourth entry ends the
                // loop.
                if (looked_at++ == MAX_CLAUDE_PROJECTS) break;
                if (!settings.is_object()) continue;
                const Json servers = servers_of(&settings);
                const std::optional<std::string> project = folder_text(folder);
                for (const auto& [name, server] : servers.items()) {
                    // Calls `entry` directly because `add` would name the source relative to the
                    // project: for a project that is the home folder itself it would read
                    // "<project>/.claude.json".
                    entry("claude", name, server,
                          ServerPlace{.scope = "local",
                                      .source = source,
                                      .project = project,
                                      .projects = projects,
                                      .enabled = !is_disabled(server)});
                }
            }
        }
    }

    // Claude Code's managed file. A location that is relative on this
    // platform (the Windows one elsewhere) would name a file under the
    // working folder: it is not read.
    for (std::string_view location : MANAGED_CLAUDE) {
        const fs::path managed(location);
        if (!managed.is_absolute()) continue;
        if (const ConfigDocument document = read(managed)) add("claude", servers_of(document.get()), "managed", managed);
    }

    // The other user files.
    struct UserFile {
        std::string_view agent;
        fs::path path;
        std::string_view servers_key;
    };
    // The order here is the order of the records. Both windsurf files are read and nothing is
    // merged, so a server defined in both gives two records.
    const std::vector<UserFile> user_files = {
        {"cursor", home / ".cursor" / "mcp.json", "mcpServers"},
        {"copilot-cli", home / ".copilot" / "mcp-config.json", "mcpServers"},
        {"vscode-copilot", vscode_user_mcp(), "servers"},
        {"windsurf", devin_mcp(), "mcpServers"},
        {"windsurf", home / ".codeium" / "windsurf" / "mcp_config.json", "mcpServers"},
        {"claude-desktop", win_dir("APPDATA") / "Claude" / "claude_desktop_config.json", "mcpServers"},
    };
    for (const UserFile& file : user_files) {
        if (const ConfigDocument document = read(file.path)) {
            add(file.agent, servers_of(document.get(), file.servers_key), "user", file.path);
        }
    }

    const fs::path gemini_user = home / ".gemini" / "settings.json";
    if (const ConfigDocument gemini = read(gemini_user)) {
        // marked gets its own copy from servers_of, while the exclusion list is read from the
        // unchanged document.
        add("gemini", marked(servers_of(gemini.get())), "user", gemini_user, std::nullopt,
            gemini_excluded(gemini.get()));
    }

    const fs::path codex_user = home / ".codex" / "config.toml";
    // Kept for the project loop below, where codex_trusted consults it. If the file is absent or
    // bad this is null, and no project counts as trusted.
    const ConfigDocument codex = read(codex_user, ConfigKind::toml);
    if (codex) add("codex", servers_of(codex.get(), "mcp_servers"), "user", codex_user);

    // The project files, all of one folder before the next.
    for (const std::string& folder : projects) {
        // One normalised text serves as the root of the file paths, the project named in the
        // records and the key of the trust lookup, so the three agree.
        const std::string project = folder_text(folder);
        const fs::path root(project);
        const auto project_file = [&](std::string_view agent, const fs::path& path, std::string_view servers_key,
                                      ConfigKind kind, bool gemini) {
            const ConfigDocument document = read(path, kind);
            if (!document) return;
            Json servers = servers_of(document.get(), servers_key);
            add(agent, gemini ? marked(std::move(servers)) : servers, "project", path, project);
        };
        project_file("claude", root / ".mcp.json", "mcpServers", ConfigKind::json, false);
        project_file("cursor", root / ".cursor" / "mcp.json", "mcpServers", ConfigKind::json, false);
        project_file("vscode-copilot", root / ".vscode" / "mcp.json", "servers", ConfigKind::json, false);
        project_file("gemini", root / ".gemini" / "settings.json", "mcpServers", ConfigKind::json, true);
        // The file of an untrusted project is not even opened, so it adds neither records nor
        // errors.
        if (codex_trusted(codex.get(), project)) {
            project_file("codex", root / ".codex" / "config.toml", "mcp_servers", ConfigKind::toml, false);
        }
    }
    return out;
}

}  // namespace quelt_local::inventory
