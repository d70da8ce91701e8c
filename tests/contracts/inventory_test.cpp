#include "contracts/inventory.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/errors.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

using contracts::inventory::privacy_problem;
using contracts::inventory::validate_inventory;
using support::Json;
using support::parse_json;

const std::string HK1 = "hk1:" + std::string(64, 'a');
const std::string HK1_OTHER = "hk1:" + std::string(64, '0');

using test_support::repeated;

Json document() { return Json{{"v", 1}, {"scanned_at", "2024-05-01T10:00:00+00:00"}}; }

Json stdio_server() {
    return Json{{"transport", "stdio"}, {"id", HK1}, {"agent", "claude"}, {"name", "files"}, {"scope", "user"}};
}

// The error message of a strict check, or "" when the document passes.
std::string refusal(const Json& raw) {
    return test_support::value_error_message([&] { validate_inventory(raw, true); });
}

// The reason with which one item of `list` fails, or "" when it passes.
std::string item_reason(const char* list, const Json& item) {
    Json raw = document();
    raw[list] = Json::array({item});
    const std::string message = refusal(raw);
    const std::string prefix = std::string("inventory ") + list + "[0]: ";
    if (message.empty()) return "";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    return message.substr(prefix.size());
}

Json server_with(std::initializer_list<std::pair<const char*, Json>> members) {
    Json server = stdio_server();
    for (const auto& [key, value] : members) server[key] = value;
    return server;
}

TEST(InventoryPrivacy, CompilesEveryPattern) { EXPECT_EQ(contracts::inventory::compile_privacy_patterns(), 13u); }

TEST(InventoryPrivacy, ReportsTheFirstPatternFound) {
    struct Case {
        std::string text;
        std::string report;  // "" when harmless
    };
    const std::string secret = "looks like a secret or URL (";
    const Case cases[] = {
        {"AKIAABCDEFGHIJKLMNOP", secret + "(?:AKIA|ASIA|ABIA|ACCA)[)"},
        {"my-ghp_abcdefghijklmnopqrstuvwxyz-pkg", secret + "gh[pousr]_[A-Za-z0-9]{20)"},
        {"github_pat_abcdefghijklmnopqrstu", secret + "github_pat_[A-Za-z0-9_]{)"},
        {"glpat-abcdefghijklmnopqrst", secret + "glpat-[A-Za-z0-9_-]{20,})"},
        {"xoxb-1234567890", secret + "xox[abposr]-[A-Za-z0-9-])"},
        {"sk-ant-abcdefghijklmnop", secret + "sk-(?:ant-|proj-)?[A-Za-)"},
        {"eyJhbGciOi.eyJzdWIi", secret + "eyJ[A-Za-z0-9_-]{6,}\\.ey)"},
        {"Basic Memory", secret + "(?i)\\b(?:bearer|basic)\\s)"},
        {"BEARER  x", secret + "(?i)\\b(?:bearer|basic)\\s)"},
        {"my token: x", secret + "(?i)(?:pass(?:word|wd)?|)"},
        {"api_key=1", secret + "(?i)(?:pass(?:word|wd)?|)"},
        {"-----BEGIN KEY", secret + "-----BEGIN)"},
        {"https://x?a=b", secret + "://)"},
        {"a=b", secret + "[?#&=])"},
        {"a&b", secret + "[?#&=])"},
        {"ann@example.com", secret + "[A-Za-z0-9._%+-]+@[A-Za-)"},
        {"@scope/some-really-long-package-name-with-Capital1", "contains a long random-looking token"},
        {"@scope/some-really-long-package-name-with-capital1", ""},
        {std::string(32, 'A') + "0123", ""},
        {"aB3" + std::string(14, 'x') + "." + std::string(20, 'x'), ""},
        {"basic", ""},
        {"token", ""},
        {"basicmemory x", ""},
        {"ann@example.c0m", ""},
        {"", ""},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(privacy_problem(test.text).value_or(""), test.report) << test.text;
    }
}

TEST(InventoryDocument, AbsentOrFalseGivesNothing) {
    EXPECT_FALSE(validate_inventory(Json()).has_value());
    EXPECT_FALSE(validate_inventory(Json(false)).has_value());
}

TEST(InventoryDocument, RefusesDocumentLevelFaults) {
    const std::string version = "inventory must be an object with v=1";
    const std::string time = "inventory scanned_at must be an ISO time";
    struct Case {
        Json raw;
        std::string message;
    };
    Json long_time = document();
    long_time["scanned_at"] = "2024-05-01T10:00:00.1234567891234567+00:00";  // 41 characters
    Json bad_list = document();
    bad_list["agents"] = "claude";
    Json bad_shared = document();
    bad_shared["shared_creds"] = Json::object();
    const Case cases[] = {
        {Json(true), version},
        {Json::array(), version},
        {Json("inventory"), version},
        {Json::object(), version},
        {parse_json(R"({"v": "1", "scanned_at": "2024-05-01T10:00:00Z"})"), version},
        {parse_json(R"({"v": 2, "scanned_at": "2024-05-01T10:00:00Z"})"), version},
        {parse_json(R"({"v": true, "scanned_at": "2024-05-01T10:00:00Z"})"), version},
        {parse_json(R"({"v": 1})"), time},
        {parse_json(R"({"v": 1, "scanned_at": "2024-05-01"})"), time},
        {parse_json(R"({"v": 1, "scanned_at": "2024-05-01T10:00:00+0000"})"), time},
        {parse_json(R"({"v": 1, "scanned_at": "2024-05-01T10:00:00Z\n"})"), time},
        {long_time, time},
        {bad_list, "inventory agents must be a list"},
        {bad_shared, "inventory shared_creds must be a list"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(refusal(test.raw), test.message) << test.raw.dump();
    }
    // A list of the wrong kind fails also without strict mode.
    EXPECT_THROW(validate_inventory(bad_list), support::ValueError);
}

TEST(InventoryDocument, MinimalDocumentGivesEmptyLists) {
    Json raw = parse_json(R"({"v": 1.0, "scanned_at": "2024-05-01T10:00:00.123456-05:30", "mcp": null,
                               "extra": 1, "truncated": "true", "rejected": 3})");
    const Json result = *validate_inventory(raw);
    EXPECT_EQ(result.dump(),
              R"({"v":1,"scanned_at":"2024-05-01T10:00:00.123456-05:30","agents":[],"mcp":[],"shadowed":[],)"
              R"("shared_creds":[],"truncated":false,"rejected":3})");
    EXPECT_EQ(raw["extra"], 1);  // the input is left as it was
}

TEST(InventoryDocument, CarriesOverOnlyPlausibleRejectedCounts) {
    for (const char* value : {"10000", "-1", "true", "2.5", "\"3\""}) {
        Json raw = document();
        raw["rejected"] = parse_json(value);
        EXPECT_EQ((*validate_inventory(raw))["rejected"], 0) << value;
    }
    Json raw = document();
    raw["rejected"] = 3;
    raw["mcp"] = Json::array({stdio_server(), Json("bad"), server_with({{"pin", "loose"}})});
    const Json result = *validate_inventory(raw);
    EXPECT_EQ(result["rejected"], 5);
    EXPECT_EQ(result["mcp"].size(), 1u);
}

TEST(InventoryDocument, CutsListsAtTheirCaps) {
    Json raw = document();
    Json agents = Json::array();
    for (const char* agent : {"claude", "codex", "cursor", "claude", "gemini", "windsurf", "claude", "codex",
                              "cursor", "gemini", "windsurf", "claude"}) {
        agents.push_back(Json{{"agent", agent}});
    }
    agents.push_back(Json("malformed thirteenth"));
    raw["agents"] = agents;
    const Json result = *validate_inventory(raw, true);
    EXPECT_TRUE(result["truncated"].get<bool>());
    EXPECT_EQ(result["rejected"], 0);
    ASSERT_EQ(result["agents"].size(), 5u);
    EXPECT_EQ(result["agents"][0]["agent"], "claude");
    EXPECT_EQ(result["agents"][4]["agent"], "windsurf");

    Json shadowed = document();
    shadowed["shadowed"] = Json::array();
    for (int index = 0; index < 21; ++index) {
        shadowed["shadowed"].push_back(Json{{"tool", "read"}, {"servers", Json::array({"a", "b"})}});
    }
    const Json cut = *validate_inventory(shadowed);
    EXPECT_EQ(cut["shadowed"].size(), 20u);
    EXPECT_TRUE(cut["truncated"].get<bool>());
}

TEST(InventoryDocument, StrictModeNamesTheListAndPosition) {
    Json raw = document();
    raw["agents"] = Json::array({Json{{"agent", "claude"}}});
    raw["mcp"] = Json::array({stdio_server(), stdio_server(), stdio_server(),
                              server_with({{"url_scheme", "https"}}), Json("also bad")});
    EXPECT_EQ(refusal(raw), "inventory mcp[3]: a stdio server has no URL");
    const Json lenient = *validate_inventory(raw);
    EXPECT_EQ(lenient["mcp"].size(), 3u);
    EXPECT_EQ(lenient["rejected"], 2);
}

TEST(InventoryAgent, BuildsTheCleanedItem) {
    Json raw = document();
    raw["agents"] = Json::array({
        parse_json(R"({"agent": "claude", "found_by": ["app", "dir", "app"], "hook_state": "ok", "other": 1,
                       "last_used": "2024-05-01", "watch_since": null})"),
        parse_json(R"j({"agent": "windsurf", "version": "1.2.3(beta)", "hook_state": null})j"),
    });
    const Json result = *validate_inventory(raw, true);
    EXPECT_EQ(result["agents"][0].dump(),
              R"({"agent":"claude","version":null,"found_by":["dir","app"],"hookable":true,"hooked":false,)"
              R"("hooks_disabled":false,"hook_state":"ok","last_used":"2024-05-01"})");
    EXPECT_EQ(result["agents"][1].dump(),
              R"j({"agent":"windsurf","version":"1.2.3(beta)","found_by":[],"hookable":false,"hooked":false,)j"
              R"("hooks_disabled":false})");
}

TEST(InventoryAgent, RefusesBadMembers) {
    const std::string found = "found_by must list some of dir, path, app";
    const std::string agents = "agent must be one of claude, codex, cursor, vscode-copilot, copilot-cli, windsurf, "
                               "gemini, claude-desktop";
    struct Case {
        Json item;
        std::string reason;
    };
    const Case cases[] = {
        {Json("claude"), "an agent must be an object"},
        {parse_json(R"({})"), agents},
        {parse_json(R"({"agent": "Claude"})"), agents},
        {parse_json(R"({"agent": "claude", "found_by": ["disk"]})"), found},
        {parse_json(R"({"agent": "claude", "found_by": "dir"})"), found},
        {parse_json(R"({"agent": "claude", "found_by": []})"), ""},
        {parse_json(R"({"agent": "claude", "hookable": "yes"})"), "hookable must be true or false"},
        {parse_json(R"({"agent": "claude", "hooked": 1})"), "hooked must be true or false"},
        {parse_json(R"({"agent": "claude", "hooks_disabled": 0})"), "hooks_disabled must be true or false"},
        {parse_json(R"({"agent": "claude", "version": "1.0 beta"})"), "version is not a valid value"},
        {parse_json(R"({"agent": "claude", "version": "-1"})"), "version is not a valid value"},
        {Json{{"agent", "claude"}, {"version", repeated("1", 41)}}, "version is not a valid value"},
        {parse_json(R"({"agent": "claude", "hook_state": "broken"})"),
         "hook_state must be one of ok, missing, disabled, untrusted, uninstalled, none"},
        {parse_json(R"({"agent": "claude", "last_used": "2024-1-01"})"), "last_used must be a day (YYYY-MM-DD)"},
        {parse_json(R"({"agent": "claude", "last_used": "2024-01-01T00:00:00"})"),
         "last_used must be a day (YYYY-MM-DD)"},
        {parse_json(R"({"agent": "claude", "last_used": "2024-05-01", "watch_since": 20240501})"),
         "watch_since must be a day (YYYY-MM-DD)"},
        {parse_json(R"({"agent": "claude", "last_used": "2024-13-45"})"), ""},
        {parse_json(R"({"agent": "claude", "watch_since": "\u0662\u0660\u0662\u0664-\u0660\u0665-\u0660\u0661"})"), ""},
        // The agent is checked before found_by, found_by before version.
        {parse_json(R"({"agent": "x", "found_by": 1})"), agents},
        {parse_json(R"({"agent": "claude", "found_by": 1, "version": " "})"), found},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(item_reason("agents", test.item), test.reason) << test.item.dump();
    }
}

TEST(InventoryServer, MinimalServerGetsEveryMember) {
    Json raw = document();
    Json server = stdio_server();
    server["watch_since"] = "2024-05-01";
    server["secret"] = "dropped";
    raw["mcp"] = Json::array({server});
    const Json result = *validate_inventory(raw, true);
    EXPECT_EQ(result["mcp"][0].dump(),
              R"({"id":")" + HK1 +
                  R"(","def":null,"agent":"claude","name":"files","scope":"user","source":null,"project":null,)"
                  R"("transport":"stdio","launcher":null,"package":null,"pin":null,"exe_dir":null,)"
                  R"("url_scheme":null,"url_host":null,"local_host":false,"env_keys":0,"credential_hint":false,)"
                  R"("enabled":true,"watch_since":"2024-05-01"})");
}

TEST(InventoryServer, ChecksMembersAndTheRulesBetweenThem) {
    const std::string not_valid = " is not a valid value";
    const Json remote = Json{{"transport", "http"}, {"id", HK1}, {"agent", "cursor"}, {"name", "Remote"},
                             {"scope", "project"}, {"launcher", "npx"}, {"url_scheme", "https"},
                             {"url_host", "mcp.example.com"}};
    auto remote_with = [&](const char* key, const Json& value) {
        Json server = remote;
        server[key] = value;
        return server;
    };
    struct Case {
        Json item;
        std::string reason;
    };
    const Case cases[] = {
        {remote, ""},
        {remote_with("package", "@scope/pkg"), "a remote server has no package or executable"},
        {remote_with("exe_dir", "temp"), "a remote server has no package or executable"},
        {server_with({{"url_scheme", "https"}}), "a stdio server has no URL"},
        {server_with({{"url_host", "example.com"}}), "a stdio server has no URL"},
        {server_with({{"package", "@modelcontextprotocol/server-files@1.2.0"}, {"pin", "exact"},
                      {"exe_dir", "home"}, {"launcher", "npx"}, {"env_keys", 10000}}),
         ""},
        {Json("server"), "an MCP server must be an object"},
        {Json{{"id", HK1}}, "transport must be one of stdio, http, sse, ws"},
        {server_with({{"transport", "Stdio"}}), "transport must be one of stdio, http, sse, ws"},
        {server_with({{"id", "hk1:" + std::string(63, 'a')}}), "id" + not_valid},
        {server_with({{"id", "hk1:" + std::string(64, 'A')}}), "id" + not_valid},
        {server_with({{"id", nullptr}}), "id" + not_valid},
        {server_with({{"def", HK1_OTHER}, {"project", HK1}}), ""},
        {server_with({{"def", ""}}), "def" + not_valid},
        {server_with({{"name", repeated("n", 64)}}), ""},
        {server_with({{"name", repeated("n", 65)}}), "name" + not_valid},
        {server_with({{"name", "tab\there"}}), "name" + not_valid},
        {server_with({{"name", "zero\u200bwidth"}}), "name" + not_valid},
        {server_with({{"name", "My Files \U0001F4C1"}}), ""},
        {server_with({{"name", "Basic Memory"}}), "name looks like a secret or URL ((?i)\\b(?:bearer|basic)\\s)"},
        {server_with({{"name", "a=b"}}), "name looks like a secret or URL ([?#&=])"},
        {server_with({{"name", "x?y"}}), "name looks like a secret or URL ([?#&=])"},
        {server_with({{"scope", "global"}}), "scope must be one of user, local, project, managed, plugin"},
        {server_with({{"source", "~/.claude.json"}}), ""},
        {server_with({{"source", "<project>/.mcp.json"}}), ""},
        {server_with({{"source", "/Library/Application Support/Claude/claude_desktop_config.json"}}), ""},
        {server_with({{"source", "/etc/claude-code/managed-mcp.json"}}), ""},
        {server_with({{"source", "~/a..b/c.json"}}), "source may not climb out of its folder"},
        {server_with({{"source", "~/../c.json"}}), "source may not climb out of its folder"},
        {server_with({{"source", "C:/Program Files/ClaudeCode/managed-mcp.json"}}), "source" + not_valid},
        {server_with({{"source", "~"}}), "source" + not_valid},
        {server_with({{"source", "~/a/"}}), "source" + not_valid},
        {server_with({{"source", "~/1/2/3/4/5/6/7/8"}}), ""},
        {server_with({{"source", "~/1/2/3/4/5/6/7/8/9"}}), "source" + not_valid},
        {server_with({{"source", "~/" + repeated("s", 81)}}), "source" + not_valid},
        {server_with({{"source", "/etcetera/x"}}), "source" + not_valid},
        {server_with({{"launcher", "npm"}}),
         "launcher must be one of npx, uvx, bunx, pipx, docker, node, python, binary, other"},
        {server_with({{"package", "C:/tools/server"}}), "package is a path, not a package"},
        {server_with({{"package", "C:\\tools\\server"}}), "package" + not_valid},
        {server_with({{"package", "/usr/bin/server"}}), "package" + not_valid},
        {server_with({{"package", "~/server"}}), "package" + not_valid},
        {server_with({{"package", "./server"}}), "package" + not_valid},
        {server_with({{"package", "my-ghp_abcdefghijklmnopqrstuvwxyz"}}),
         "package looks like a secret or URL (gh[pousr]_[A-Za-z0-9]{20)"},
        {server_with({{"package", "@scope/some-really-long-package-name-with-Capital1"}}),
         "package contains a long random-looking token"},
        {server_with({{"package", repeated("p", 200)}}), ""},
        {server_with({{"package", repeated("p", 201)}}), "package" + not_valid},
        {server_with({{"pin", "loose"}}), "pin must be one of exact, range, latest, none"},
        {server_with({{"exe_dir", "usr"}}), "exe_dir must be one of temp, home, project, system, other"},
        {server_with({{"env_keys", -1}}), "env_keys must be a count"},
        {server_with({{"env_keys", 10001}}), "env_keys must be a count"},
        {server_with({{"env_keys", 2.0}}), "env_keys must be a count"},
        {server_with({{"env_keys", true}}), "env_keys must be a count"},
        {server_with({{"env_keys", "3"}}), "env_keys must be a count"},
        {server_with({{"local_host", 1}}), "local_host must be true or false"},
        {server_with({{"enabled", "true"}}), "enabled must be true or false"},
        {server_with({{"credential_hint", nullptr}, {"enabled", false}}), ""},
        {server_with({{"last_used", "May 1"}}), "last_used must be a day (YYYY-MM-DD)"},
        // The first failing member decides: transport, then the table order, then the rules.
        {Json{{"agent", "claude"}}, "transport must be one of stdio, http, sse, ws"},
        {server_with({{"url_scheme", "https"}, {"name", "a=b"}}), "name looks like a secret or URL ([?#&=])"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(item_reason("mcp", test.item), test.reason) << test.item.dump();
    }
}

TEST(InventoryServer, HostsAreDecidedByThePattern) {
    auto host_reason = [](const Json& host) {
        Json server = Json{{"transport", "sse"}, {"id", HK1}, {"agent", "codex"}, {"name", "n"}, {"scope", "user"},
                           {"url_host", host}};
        return item_reason("mcp", server);
    };
    for (const std::string& host :
         {std::string("localhost"), std::string("mcp.example.com."), std::string("a-.b"), std::string("[::1]"),
          std::string("[fe80::1]"), std::string("127.0.0.1"), "a" + std::string(62, '-') + "b",
          repeated("label", 40)}) {
        EXPECT_EQ(host_reason(host), "") << host;
    }
    for (const std::string& host :
         {std::string("::1"), std::string("-a"), std::string("a..b"), std::string("a.-b"), std::string(".a"),
          std::string("[]"), std::string("[g::1]"), std::string("a_b"), "a" + std::string(63, '-') + "b",
          repeated("label", 40) + "x", repeated("a", 60) + "!"}) {
        EXPECT_EQ(host_reason(host), "url_host is not a valid value") << host;
    }
}

TEST(InventoryShadowedAndShared, CheckTheirServerLists) {
    auto names = [](int count) {
        Json list = Json::array();
        for (int index = 0; index < count; ++index) list.push_back("server " + std::to_string(index));
        return list;
    };
    struct Case {
        const char* list;
        Json item;
        std::string reason;
    };
    const Case cases[] = {
        {"shadowed", Json{{"tool", "read_file"}, {"servers", names(2)}}, ""},
        {"shadowed", Json{{"tool", "read_file"}, {"servers", names(10)}}, ""},
        {"shadowed", Json{{"tool", "read_file"}, {"servers", names(1)}}, "servers must list 2 to 10 server names"},
        {"shadowed", Json{{"tool", "read_file"}, {"servers", names(11)}}, "servers must list 2 to 10 server names"},
        {"shadowed", Json{{"tool", "read_file"}, {"servers", "a,b"}}, "servers must list 2 to 10 server names"},
        {"shadowed", Json::array(), "a shadowed tool must be an object"},
        {"shadowed", Json{{"tool", ""}, {"servers", names(2)}}, "tool is not a valid value"},
        {"shadowed", Json{{"servers", names(2)}}, "tool is not a valid value"},
        {"shadowed", Json{{"tool", "t"}, {"servers", Json::array({"a", "https://x"})}},
         "server looks like a secret or URL (://)"},
        {"shared_creds", Json{{"servers", Json::array({HK1, HK1})}}, ""},
        {"shared_creds", Json{{"servers", Json::array({HK1, "hk1:" + std::string(63, 'b')})}},
         "server id is not a valid value"},
        {"shared_creds", Json{{"servers", Json::array({HK1})}}, "servers must list 2 to 10 server ids"},
        {"shared_creds", Json("group"), "a shared credential group must be an object"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(item_reason(test.list, test.item), test.reason) << test.item.dump();
    }
    Json raw = document();
    raw["shadowed"] = Json::array({Json{{"servers", Json::array({"b", "a", "b"})}, {"tool", "t"}, {"x", 1}}});
    raw["shared_creds"] = Json::array({Json{{"servers", Json::array({HK1_OTHER, HK1})}, {"raw", "secret"}}});
    const Json result = *validate_inventory(raw, true);
    EXPECT_EQ(result["shadowed"][0].dump(), R"({"tool":"t","servers":["b","a","b"]})");
    EXPECT_EQ(result["shared_creds"][0].dump(), R"({"servers":[")" + HK1_OTHER + R"(",")" + HK1 + R"("]})");
}

// Valid samples of each value pattern, and pieces to mutate them with.
std::vector<std::string> samples_for(std::string_view name) {
    if (name == "hk1") return {HK1, HK1_OTHER};
    if (name == "day") return {"2024-05-01", "2024-13-45", "\u0662\u0660\u0662\u0664-\u0660\u0665-\u0660\u0661"};
    if (name == "iso") {
        return {"2024-05-01T10:00:00", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00.5+02:00",
                "2024-05-01T10:00:00.123456-05:30"};
    }
    if (name == "version") return {"1.2.3", "v2(beta)-rc_1+build", "0"};
    if (name == "name") return {"files", "My Files \U0001F4C1", "a", repeated("n", 64)};
    if (name == "package") return {"@scope/pkg@1.2.0", "pkg>=1.0", "ghcr.io/org/img:tag", "a~b^c<d*e"};
    if (name == "host") return {"localhost", "mcp.example.com.", "a-.b", "[::1]", "127.0.0.1", "a--b"};
    return {"~/.claude.json", "<project>/.mcp.json", "/etc/x/y", "/Library/Managed Preferences/a b/c-d.json",
            "/Library/Application Support/Claude/x.json"};
}

TEST(InventoryValuePatterns, AgreeWithTheirRegularExpressions) {
    const std::vector<std::string> pieces = {
        "a", "Z", "0", "9", "-", ".", "..", "_", ":", "/", "+", "=", "~", "@", "<", ">", "*", "^", "(", ")",
        "[", "]", " ", "\n", "\t", "T", "Z", "f", "hk1:", "\u0662", "\u200b", "\u2066", "\ufeff", "\u0085",
        "\xc3\xa9", "\U0001F600", "<project>", "/etc", "/Library/Application Support", "\\", "C:", "x"};
    std::mt19937 random(20241216);
    auto piece = [&] { return pieces[random() % pieces.size()]; };
    for (const auto& pattern : contracts::inventory::detail::value_patterns()) {
        const support::Regex regex{std::string(pattern.regex)};
        std::vector<std::string> corpus = samples_for(pattern.name);
        const std::size_t seeds = corpus.size();
        for (int round = 0; round < 1500; ++round) {
            // A mutated sample: one or two pieces inserted, replaced or removed.
            std::string text = corpus[random() % seeds];
            for (int edit = 0, edits = 1 + static_cast<int>(random() % 2); edit < edits && !text.empty(); ++edit) {
                const std::size_t at = random() % text.size();
                switch (random() % 3) {
                    case 0: text.insert(at, piece()); break;
                    case 1: text.replace(at, 1, piece()); break;
                    default: text.erase(at, 1); break;
                }
            }
            if (support::is_valid_utf8(text)) corpus.push_back(text);
            // A random text.
            std::string random_text;
            for (std::size_t count = random() % 8; count > 0; --count) random_text += piece();
            corpus.push_back(random_text);
        }
        corpus.push_back(repeated("a", 70));
        corpus.push_back("a" + std::string(62, '-') + "b");
        corpus.push_back("a" + std::string(63, '-') + "b");
        corpus.push_back("~/1/2/3/4/5/6/7/8");
        corpus.push_back("~/1/2/3/4/5/6/7/8/9");
        for (const std::string& text : corpus) {
            bool expected = false;
            try {
                expected = regex.fullmatch(text).has_value();
            } catch (const support::RegexLimitError&) {
                continue;  // the plain regular expression backtracks too long on this text
            }
            EXPECT_EQ(pattern.matches(text), expected) << pattern.name << ": " << support::quoted(text);
        }
    }
}

TEST(InventoryDocument, ReexportedFromTheContracts) {
    EXPECT_FALSE(contracts::validate_inventory(Json()).has_value());
}

}  // namespace

namespace {

// The document's statements that the tables above leave out.
TEST(InventoryDocument, LocalHookStatesAndCarriedFlags) {
    Json raw = document();
    raw["agents"] = Json::array({Json{{"agent", "claude"}, {"hook_state", "stood_down"}}, Json{{"agent", "codex"}}});
    raw["truncated"] = 1;
    Json result = *validate_inventory(raw);
    ASSERT_EQ(result["agents"].size(), 1u);
    EXPECT_EQ(result["agents"][0]["agent"], "codex");
    EXPECT_EQ(result["rejected"], 1);
    EXPECT_EQ(result["truncated"], false);
    raw["truncated"] = "true";
    EXPECT_EQ((*validate_inventory(raw))["truncated"], false);
    raw["truncated"] = true;
    EXPECT_EQ((*validate_inventory(raw))["truncated"], true);
    raw["agents"] = Json::array({Json{{"agent", "claude"}}, Json{{"agent", "claude"}, {"version", "2.0.0"}}});
    result = *validate_inventory(raw);
    EXPECT_EQ(result["agents"].size(), 1u);
    EXPECT_EQ(result["rejected"], 0);
}

TEST(InventoryServer, OnlyTheFirstHundredFiftyAreChecked) {
    Json raw = document();
    Json servers = Json::array();
    for (int index = 0; index < 160; ++index)
        servers.push_back(index == 4 ? server_with({{"transport", "carrier pigeon"}}) : stdio_server());
    for (int index = 150; index < 160; ++index) servers[index] = Json("never looked at");
    raw["mcp"] = servers;
    const Json result = *validate_inventory(raw);
    EXPECT_EQ(result["mcp"].size(), 149u);
    EXPECT_EQ(result["truncated"], true);
    EXPECT_EQ(result["rejected"], 1);
}

TEST(InventoryServer, NamesPackagesSourcesAndHostsThatMustNotTravel) {
    const Json remote = Json{{"transport", "sse"}, {"id", HK1}, {"agent", "cursor"}, {"name", "Remote"},
                             {"scope", "user"}, {"url_scheme", "https"}, {"url_host", "mcp.example.com"}};
    auto remote_host = [&](const Json& host) {
        Json server = remote;
        server["url_host"] = host;
        return server;
    };
    const std::string package_path = "package is a path, not a package";
    const std::string random_token = "name contains a long random-looking token";
    struct Case {
        Json item;
        bool passes;
        std::string reason_start;  // checked when not empty
    };
    const Case cases[] = {
        {server_with({{"name", "what?"}}), false, "name looks like a secret or URL ([?#&=])"},
        {server_with({{"name", "a1B" + std::string(37, 'x')}}), false, random_token},
        {server_with({{"name", "a1b" + std::string(37, 'x')}}), true, ""},
        {server_with({{"name", "compass: x"}}), false, "name looks like a secret or URL"},
        {server_with({{"name", "bypass=1"}}), false, "name looks like a secret or URL"},
        // Paths are refused; a backslash or a leading dot or tilde already fails
        // the package pattern, which is checked first.
        {server_with({{"package", "C:\\tools\\server"}}), false, ""},
        {server_with({{"package", "\\\\share\\server"}}), false, ""},
        {server_with({{"package", "./server"}}), false, ""},
        {server_with({{"package", "~/server"}}), false, ""},
        {server_with({{"package", "C:/tools/server"}}), false, package_path},
        {server_with({{"package", "@acme/mcp-server"}}), true, ""},
        {server_with({{"source", "~/.cursor/../x.json"}}), false, ""},
        {server_with({{"source", "~/.cursor/a..json"}}), false, ""},
        {server_with({{"env_keys", 10001}}), false, ""},
        {server_with({{"env_keys", true}}), false, ""},
        {Json{{"transport", "sse"}, {"id", HK1}, {"package", "pkg"}}, false, ""},
        {remote_host("srv-1."), true, ""},
        {remote_host("srv..example.com"), false, ""},
        {remote_host("-srv.example.com"), false, ""},
        {remote_host(std::string(100, 'a') + "_"), false, ""},
    };
    for (const Case& test : cases) {
        const std::string reason = item_reason("mcp", test.item);
        EXPECT_EQ(reason.empty(), test.passes) << test.item.dump() << " " << reason;
        if (!test.reason_start.empty()) { EXPECT_EQ(reason.rfind(test.reason_start, 0), 0u) << reason; }
    }
}

TEST(InventoryDocument, ScanTimesAreIsoTextWithATOfAtMostFortyCharacters) {
    for (const auto& [scanned_at, passes] : std::vector<std::pair<std::string, bool>>{
             {"2026-01-02T03:04:05", true},
             {"2026-01-02 03:04:05", false},
             {"2026-01-02T03:04:05.123456+00:00" + std::string(8, '0'), false}}) {
        Json raw = document();
        raw["scanned_at"] = scanned_at;
        EXPECT_EQ(refusal(raw).empty(), passes) << scanned_at << " " << refusal(raw);
    }
}

}  // namespace
