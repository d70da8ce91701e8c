#include "quelt_local/inventory/server_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "contracts/inventory.h"
#include "quelt_local/base/hk.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::inventory;
using support::Json;

constexpr std::string_view KEY = "record key";

ServerRecord entry(const std::string& definition, std::string agent = "claude",
                   std::span<const std::string> projects = {}) {
    const ServerPlace place{.scope = "user", .source = "~/.claude.json", .projects = projects};
    return server_entry(KEY, agent, "srv", support::parse_json(definition), place);
}

Json member(const ServerRecord& server, const std::string& name) { return server.record.at(name); }

// Puts another program lookup in place for the life of the object.
struct LookupSwap {
    ProgramLookup saved = program_lookup();
    explicit LookupSwap(ProgramLookup lookup) { program_lookup() = std::move(lookup); }
    ~LookupSwap() { program_lookup() = saved; }
};

TEST(InventoryServerRecord, EveryExpressionCompiles) {
    for (const support::Regex* expression : record_expressions()) {
        EXPECT_NO_THROW(expression->compile_now()) << expression->pattern();
    }
}

TEST(InventoryServerRecord, Transports) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type": "sse"})", "stdio"},
        {R"({"url": "wss://x.dev/mcp", "type": "http"})", "ws"},
        {R"({"url": "https://x.dev/mcp", "type": "websocket"})", "ws"},
        {R"({"url": "https://x.dev/mcp", "type": "SSE"})", "sse"},
        {R"({"url": "https://x.dev/mcp", "transport": "sse"})", "sse"},
        {R"({"url": "https://x.dev/mcp", "_gemini": true})", "sse"},
        {R"({"httpUrl": "https://x.dev/mcp", "_gemini": true})", "http"},
        {R"({"url": "https://x.dev/mcp"})", "http"},
        {R"({"url": "https://x.dev/mcp", "type": "streamable-http"})", "http"},
        {R"({"url": "   ", "serverUrl": "https://x.dev/mcp"})", "http"},
        {R"({"url": 5, "command": "npx"})", "stdio"},
    };
    for (const auto& [definition, transport] : cases) {
        EXPECT_EQ(member(entry(definition), "transport"), transport) << definition;
    }
}

TEST(InventoryServerRecord, Hosts) {
    struct HostCase {
        std::string url;
        Json scheme;
        Json host;
        bool local;
    };
    const std::vector<HostCase> cases = {
        {"https://LOCALHOST:8080/mcp", "https", "localhost", true},
        {"http://printer.local/mcp", "http", "printer.local", true},
        {"http://[::1]:8080/mcp", "http", "[::1]", true},
        {"https://user:pw@api.example.com/mcp?q=1", "https", "api.example.com", false},
        {"https://under_score.dev/mcp", "https", nullptr, false},
        {"https://b\u00fccher.dev/mcp", "https", nullptr, false},
        {"ftp://files.dev/mcp", nullptr, "files.dev", false},
        {"localhost:3000/mcp", nullptr, nullptr, false},
        {"http://[::1/mcp", nullptr, nullptr, false},
    };
    for (const HostCase& test : cases) {
        const ServerRecord server = entry(Json{{"url", test.url}}.dump());
        EXPECT_EQ(member(server, "url_scheme"), test.scheme) << test.url;
        EXPECT_EQ(member(server, "url_host"), test.host) << test.url;
        EXPECT_EQ(member(server, "local_host"), test.local) << test.url;
        EXPECT_EQ(member(server, "launcher"), nullptr);
        EXPECT_EQ(member(server, "transport"), "http") << test.url;
    }
    // The identity of a remote server: scheme, host and path, not the query or the credentials.
    EXPECT_EQ(member(entry(R"({"url": "https://user:pw@API.example.com:8443/mcp?q=1"})"), "id"),
              quelt_local::hk::hk1(KEY, "claude|http|https://api.example.com/mcp"));
    EXPECT_EQ(member(entry(R"({"url": "http://[::1/mcp"})"), "id"), quelt_local::hk::hk1(KEY, "claude|http|http://[::1/mcp"));
}

TEST(InventoryServerRecord, PackagesAndPins) {
    struct PackageCase {
        std::string definition;
        std::string launcher;
        Json package;
        Json pin;
    };
    const std::vector<PackageCase> cases = {
        {R"({"command": "npx", "args": ["-y", "@scope/tool"]})", "npx", "@scope/tool", "none"},
        {R"({"command": "npx", "args": ["-y", "@scope/tool@1.2.3"]})", "npx", "@scope/tool", "exact"},
        {R"({"command": "npx", "args": ["-y", "@scope/tool@^1.2.0"]})", "npx", "@scope/tool", "range"},
        {R"({"command": "npx", "args": ["-y", "@scope/tool@latest"]})", "npx", "@scope/tool", "latest"},
        {R"({"command": "docker", "args": ["run", "-i", "--rm", "-e", "TOKEN", "img:1.0"]})", "docker", "img",
         "exact"},
        {R"({"command": "docker", "args": ["run", "-i", "--rm", "img@sha256:abc"]})", "docker", "img", "exact"},
        {R"({"command": "uvx", "args": ["--from", "pkg==1.0", "tool"]})", "uvx", "pkg", "exact"},
        {R"({"command": "uvx", "args": ["tool>=1"]})", "uvx", "tool", "range"},
        {R"({"command": "uvx", "args": ["git+https://example.com/tool.git"]})", "uvx", "git", "none"},
        {R"({"command": "npx", "args": ["-y"]})", "npx", nullptr, "none"},
        // A one-line command is split as a shell would; with tabs it is not.
        {R"({"command": "npx -y left-pad@1.0.0"})", "npx", "left-pad", "exact"},
        {R"({"command": "npx\t-y\tleft-pad"})", "binary", nullptr, nullptr},
        {R"({"command": "python3", "args": ["-m", "mcp_server.main"]})", "python", "mcp_server.main", "none"},
        {R"({"command": "python3", "args": ["-m", "pkg.mod:main"]})", "python", nullptr, "none"},
        {R"({"command": "", "args": ["x"]})", "other", nullptr, nullptr},
        // A package name the redactor would change is not sent.
        {R"({"command": "npx", "args": ["ghp_0123456789abcdefghijABCDEFGHIJ012345"]})", "npx", nullptr, "none"},
    };
    for (const PackageCase& test : cases) {
        const ServerRecord server = entry(test.definition);
        EXPECT_EQ(member(server, "launcher"), test.launcher) << test.definition;
        EXPECT_EQ(member(server, "package"), test.package) << test.definition;
        EXPECT_EQ(member(server, "pin"), test.pin) << test.definition;
        EXPECT_EQ(member(server, "exe_dir"), nullptr) << test.definition;
    }
    EXPECT_EQ(member(entry(R"({"command": "", "args": ["x"]})"), "id"), quelt_local::hk::hk1(KEY, "claude|stdio|"));
    EXPECT_EQ(member(entry(R"({"command": "npx", "args": ["ghp_0123456789abcdefghijABCDEFGHIJ012345@1"]})"), "id"),
              quelt_local::hk::hk1(KEY, "claude|stdio|npx:ghp_0123456789abcdefghijabcdefghij012345"));
    EXPECT_EQ(member(entry(R"({"command": "python", "args": ["-m", "pkg.mod:main"]})"), "id"),
              quelt_local::hk::hk1(KEY, "claude|stdio|python:-m:pkg.mod:main"));
}

TEST(InventoryServerRecord, IdentityAndDefinition) {
    const ServerRecord first = entry(R"({"command": "npx", "args": ["-y", "tool@1.2.3"], "env": {"A": "1"}})");
    const ServerRecord second = entry(R"({"command": "npx", "args": ["-y", "tool@1.2.4"]})");
    const ServerRecord latest = entry(R"({"command": "npx", "args": ["-y", "tool@latest"]})");
    const ServerRecord other_agent = entry(R"({"command": "npx", "args": ["-y", "tool@1.2.3"]})", "cursor");
    EXPECT_EQ(member(first, "id"), member(second, "id"));
    EXPECT_EQ(member(first, "def"), member(second, "def"));
    EXPECT_EQ(member(first, "id"), member(latest, "id"));
    EXPECT_NE(member(first, "def"), member(latest, "def"));
    EXPECT_NE(member(first, "id"), member(other_agent, "id"));
    EXPECT_EQ(member(first, "id"), quelt_local::hk::hk1(KEY, "claude|stdio|npx:tool"));
    // The definition text: sorted keys, ", " and ": ", ASCII escapes, the package with its pin word.
    EXPECT_EQ(member(first, "def"),
              quelt_local::hk::hk1(
                  KEY, R"({"args": ["-y", "tool@<exact>"], "command": "npx", "transport": "stdio", "url": ""})"));
    EXPECT_EQ(member(entry(R"({"command": "t\u00e9", "args": [1, 2.5, true, null, {"a": 1}, 1e16]})"), "def"),
              quelt_local::hk::hk1(KEY, R"({"args": ["1", "2.5", "True", "1e+16"], "command": "t\u00e9", )"
                                        R"("transport": "stdio", "url": ""})"));
    EXPECT_EQ(member(first, "id").get<std::string>().size(), 68u);
}

TEST(InventoryServerRecord, ProgramsAndScripts) {
    test_support::TemporaryFolder folder;
    const fs::path home = folder.path() / "home";
    fs::create_directories(home / "bin");
    test_support::write_file(home / "bin" / "real-tool", "#!/bin/sh\n");
    fs::create_symlink(home / "bin" / "real-tool", home / "bin" / "tool");
    test_support::ScopedEnvironment home_variable("HOME", home.c_str());
    const std::vector<std::string> projects = {(home / "app").string()};

    const ServerRecord node = entry(R"({"command": "node", "args": ["--inspect", "~/app/srv.js"]})", "claude", projects);
    EXPECT_EQ(member(node, "exe_dir"), "project");
    EXPECT_EQ(member(node, "id"), quelt_local::hk::hk1(KEY, "claude|stdio|" + (home / "app" / "srv.js").string()));

    // A python server whose last argument is "-m" runs a script.
    const ServerRecord script = entry(R"({"command": "python", "args": ["~/bin/../srv.py", "-m"]})");
    EXPECT_EQ(member(script, "exe_dir"), "home");
    EXPECT_EQ(member(script, "pin"), nullptr);
    EXPECT_EQ(member(script, "id"), quelt_local::hk::hk1(KEY, "claude|stdio|" + (home / "srv.py").string()));

    {
        LookupSwap found([&](std::string_view name) -> std::optional<std::string> {
            return name == "tool" ? std::optional((home / "bin" / "tool").string()) : std::nullopt;
        });
        const ServerRecord program = entry(R"({"command": "tool"})");
        EXPECT_EQ(member(program, "launcher"), "binary");
        EXPECT_EQ(member(program, "exe_dir"), "home");
        EXPECT_EQ(member(program, "id"),
                  quelt_local::hk::hk1(KEY, "claude|stdio|" + fs::canonical(home / "bin" / "real-tool").string()));
        const ServerRecord missing = entry(R"({"command": "nowhere"})");
        EXPECT_EQ(member(missing, "exe_dir"), nullptr);
        EXPECT_EQ(member(missing, "id"), quelt_local::hk::hk1(KEY, "claude|stdio|nowhere"));
    }
}

TEST(InventoryServerRecord, CredentialsStayBesideTheRecord) {
    const std::string token(40, 'T');
    struct CredentialCase {
        std::string definition;
        bool hint;
        std::vector<std::string> values;
    };
    const std::vector<CredentialCase> cases = {
        {R"({"command": "x", "env": {"GITHUB_TOKEN": "${GITHUB_TOKEN}"}})", true, {}},
        {R"({"command": "x", "env": {"API_KEY": 12345678901234567890}})", true, {}},
        {R"({"command": "x", "env": {"MONKEY": "  )" + token + R"(  ", "PLAIN": ")" + token + R"("}})", true, {token}},
        {R"({"url": "https://x.dev", "headers": {"Authorization": "Bearer )" + token + R"("}})", true, {token}},
        {R"({"url": "https://x.dev", "headers": {"Authorization": "Bearer 0123456789"}})", true, {}},
        {R"({"url": "https://x.dev", "http_headers": {"X-Api-Key": "ENV:)" + token + R"("}})", true, {}},
        {R"({"url": "https://x.dev", "env_http_headers": {"Authorization": "MY_VARIABLE_NAME_LONG"}})", true, {}},
        {R"({"url": "https://x.dev", "oauth": {"client": "x"}})", true, {}},
        {R"({"url": "https://x.dev", "oauth": {}, "env": ["TOKEN"]})", false, {}},
    };
    for (const CredentialCase& test : cases) {
        const ServerRecord server = entry(test.definition);
        EXPECT_EQ(member(server, "credential_hint"), test.hint) << test.definition;
        EXPECT_EQ(server.credentials, test.values) << test.definition;
        EXPECT_EQ(server.record.dump().find(token), std::string::npos) << test.definition;
    }
    EXPECT_EQ(member(entry(R"({"command": "x", "env": {"A": 1, "B": 2, "C": 3}})"), "env_keys"), 3);
    EXPECT_EQ(member(entry(R"({"command": "x", "env": ["A"]})"), "env_keys"), 0);
    EXPECT_EQ(member(server_entry(KEY, "claude", std::string(70, 'n'), Json::object(), {}), "name"), std::string(64, 'n'));
}

ServerRecord holding(const std::string& agent, const std::string& id, std::vector<std::string> values) {
    return ServerRecord{Json{{"agent", agent}, {"id", id}}, std::move(values)};
}

TEST(InventoryServerRecord, SharedCredentials) {
    const std::string shared(20, 's');
    std::vector<ServerRecord> servers = {
        holding("claude", "hk1:b", {shared}),
        holding("claude", "hk1:c", {std::string(20, 'o')}),
        holding("claude", "hk1:d", {std::string(20, 'o')}),  // one agent only: no group
        holding("cursor", "hk1:a", {shared, std::string(20, 't')}),
        holding("codex", "hk1:e", {std::string(20, 't')}),
    };
    EXPECT_EQ(shared_credentials(servers),
              support::parse_json(R"([{"servers": ["hk1:a", "hk1:b"]}, {"servers": ["hk1:a", "hk1:e"]}])"));
    EXPECT_TRUE(std::all_of(servers.begin(), servers.end(), [](const ServerRecord& server) { return server.credentials.empty(); }));
    EXPECT_EQ(shared_credentials(servers), Json::array());

    // Twelve servers share one value: the ten smallest ids; a second value
    // with exactly the same servers gives no second group.
    servers.clear();
    for (int index = 0; index < 12; ++index) {
        servers.push_back(holding(index % 2 ? "claude" : "cursor", "hk1:" + std::string(1, char('a' + index)),
                                  {shared, std::string(20, 'u')}));
    }
    EXPECT_EQ(shared_credentials(servers),
              support::parse_json(R"([{"servers": ["hk1:a", "hk1:b", "hk1:c", "hk1:d", "hk1:e", "hk1:f", "hk1:g",
                                                   "hk1:h", "hk1:i", "hk1:j"]}])"));

    // 25 groups are cut to the 20 smallest.
    servers.clear();
    for (int index = 0; index < 25; ++index) {
        const std::string value = "value-" + std::to_string(index) + std::string(16, 'v');
        const std::string number = (index < 10 ? "0" : "") + std::to_string(index);
        servers.push_back(holding("claude", "hk1:" + number + "a", {value}));
        servers.push_back(holding("codex", "hk1:" + number + "b", {value}));
    }
    const Json groups = shared_credentials(servers);
    ASSERT_EQ(groups.size(), 20u);
    EXPECT_EQ(groups.front(), support::parse_json(R"({"servers": ["hk1:00a", "hk1:00b"]})"));
    EXPECT_EQ(groups.back(), support::parse_json(R"({"servers": ["hk1:19a", "hk1:19b"]})"));
}

TEST(InventoryServerRecord, LoopbackServersPassTheContract) {
    ServerRecord server = entry(R"({"url": "http://[::1]:8080/mcp"})");
    Json document = {{"v", 1}, {"scanned_at", "2026-12-17T06:00:00+00:00"}, {"mcp", Json::array({server.record})}};
    const std::optional<Json> checked = contracts::validate_inventory(document, true);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->at("mcp").at(0).at("url_host"), "[::1]");
    EXPECT_EQ(checked->at("mcp").at(0).at("local_host"), true);
}

}  // namespace
