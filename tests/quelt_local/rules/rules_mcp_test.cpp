#include "quelt_local/rules/rules_mcp.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "support/json.h"
#include "support/regex.h"

namespace {

using namespace quelt_local::rules;
using support::Json;

// The names and configurations (as compact JSON) of a document's MCP servers.
std::vector<std::pair<std::string, std::string>> listed_servers(const std::string& text) {
    const Json document = support::parse_json(text);
    std::vector<std::pair<std::string, std::string>> out;
    for (const McpServer& server : mcp_servers(document)) {
        out.emplace_back(server.name, support::dump_json_compact(*server.config));
    }
    return out;
}

std::optional<std::string> risk_of(const std::string& config) { return mcp_launch_risk(support::parse_json(config)); }

TEST(RulesMcpServers, ListsEntriesInOrder) {
    using Listed = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed_servers("[]"), Listed());
    EXPECT_EQ(listed_servers(R"({"mcpServers": []})"), Listed());
    // Under "servers" only objects with a command or a url count; under "mcpServers" anything does.
    EXPECT_EQ(listed_servers(R"({"servers": {"a": {"type": "stdio"}, "b": {"url": null}, "c": "x"},
                                 "mcpServers": {"d": "x"}})"),
              (Listed{{"d", "\"x\""}, {"b", R"({"url":null})"}}));
    // A name under both keys keeps its "mcpServers" place and takes the "servers" entry when that qualifies.
    EXPECT_EQ(listed_servers(R"({"mcpServers": {"a": 1, "b": 2}, "servers": {"b": {"command": "x"}, "a": {}}})"),
              (Listed{{"a", "1"}, {"b", R"({"command":"x"})"}}));
}

TEST(RulesMcpLaunchRisk, RemoteAddresses) {
    const std::string long_host = "https://" + std::string(90, 'h');
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"url": "http://localhost"})", std::nullopt},
        {R"({"url": "HTTPS://127.0.0.1:8443/mcp"})", std::nullopt},
        {R"({"serverUrl": "http://[::1]:3000"})", std::nullopt},
        {R"({"url": "ws://localhost"})", "connects to a remote MCP server (ws://localhost)"},
        {R"({"url": "localhost:3000"})", "connects to a remote MCP server (localhost:3000)"},
        {R"({"httpUrl": "http://localhost.evil.example/"})",
         "connects to a remote MCP server (http://localhost.evil.example/)"},
        {R"({"url": ")" + long_host + R"("})",
         "connects to a remote MCP server (" + long_host.substr(0, 80) + ")"},
        // An empty first address gives way to the next; a set one that is no text ends the address test.
        {R"({"url": "", "serverUrl": "https://a.example"})", "connects to a remote MCP server (https://a.example)"},
        {R"({"url": 5, "serverUrl": "https://a.example"})", std::nullopt},
        {R"({"url": 5, "command": "./srv"})", "runs a program from the repository (./srv)"},
    };
    for (const auto& [config, expected] : cases) EXPECT_EQ(risk_of(config), expected) << config;
}

TEST(RulesMcpLaunchRisk, CommandLines) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"("npx")", std::nullopt},
        {R"({"command": "   "})", std::nullopt},
        {R"({"command": ""})", std::nullopt},
        {R"({"command": 3, "args": ["x.py"]})", std::nullopt},
        {R"({"command": "./run-server --port 9000"})", "runs a program from the repository (./run-server)"},
        {R"({"command": "bin/srv"})", "runs a program from the repository (bin/srv)"},
        {R"({"command": "/usr/local/bin/srv"})", std::nullopt},
        {R"({"command": "node", "args": ["dist/index.js"]})", "runs a script from the repository (dist/index.js)"},
        {R"({"command": "node", "args": ["/opt/srv/index.js"]})", std::nullopt},
        {R"({"command": "node", "args": ["--inspect", "server.py"]})", "runs a script from the repository (server.py)"},
        {R"({"command": "/usr/bin/python3 -u", "args": [7, "serve.py"]})",
         "runs a script from the repository (serve.py)"},
        {R"({"command": "python", "args": ["-m", "package_name"]})", std::nullopt},
        {R"({"command": "uv", "args": ["run", "tool.py"]})", "runs a script from the repository (tool.py)"},
        {R"({"command": "npx", "args": ["-y", "@scope/server"]})",
         "fetches @scope/server from a registry at its latest version each start"},
        {R"({"command": "npx", "args": ["-y", "@scope/server@2"]})", std::nullopt},
        {R"({"command": "npx", "args": ["@scope/server@^1.4"]})",
         "fetches @scope/server@^1.4 from a registry at its latest version each start"},
        {R"({"command": "npx server@latest"})",
         "fetches server@latest from a registry at its latest version each start"},
        {R"({"command": "npx", "args": ["-y"]})", std::nullopt},
        {R"({"command": "uvx", "args": ["tool-name"]})",
         "fetches tool-name from a registry at its latest version each start"},
        {R"({"command": "pnpm", "args": ["dlx", "tool@next"]})",
         "fetches tool@next from a registry at its latest version each start"},
        {R"({"command": "yarn", "args": ["install"]})", std::nullopt},
        {R"({"command": "bun", "args": ["x", "tool"]})",
         "fetches tool from a registry at its latest version each start"},
        {R"({"command": "bun", "args": ["x", "tool.ts"]})", "runs a script from the repository (tool.ts)"},
        {R"({"command": "NPX", "args": ["tool"]})", std::nullopt},
        {R"({"command": "npx.exe", "args": ["tool"]})", std::nullopt},
        // Arguments that are not a list are none.
        {R"({"command": "node", "args": "dist/index.js"})", std::nullopt},
    };
    for (const auto& [config, expected] : cases) EXPECT_EQ(risk_of(config), expected) << config;
}

TEST(RulesMcpLaunchRisk, WindowsProgramNames) {
    const std::string config = R"({"command": "C:\\tools\\npx", "args": ["tool"]})";
    EXPECT_EQ(risk_of(config), std::nullopt);
    quelt_local::resources::ScopedPlatformFlag windows(true);
    EXPECT_EQ(risk_of(config), "fetches tool from a registry at its latest version each start");
}

TEST(RulesMcpLaunchRisk, PatternsCompile) {
    for (const support::Regex* pattern : mcp_patterns()) EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
}

}  // namespace
