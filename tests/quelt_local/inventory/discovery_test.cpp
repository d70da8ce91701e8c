/*
 * Runs the server discovery on configuration files written into a temporary home folder and
 * compares the records and error texts that come back. AgentHome redirects the environment and has
 * to be alive before discover() runs, because the files are located through those variables.
 * discover() does one collection with a fixed key, and rows() flattens its records into short
 * lines, so one comparison covers both content and order. Fields outside those lines are checked
 * on the record by index. The last test calls the small readers directly, without a home folder.
 */
#include "quelt_local/inventory/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "contracts/inventory.h"
#include "quelt_local/base/hk.h"
#include "quelt_local/inventory/config_files.h"
#include "support/json.h"
#include "support/regex.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::inventory;
using support::Json;
using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;
using test_support::write_file;

// Expected project hashes are recomputed with hk1() from this same key, so the collection and the
// expectations must share it.
constexpr std::string_view DISCOVERY_KEY = "device key";

// A temporary home folder holding the agents' files, with the folder
// variables pointing into it or unset.
struct AgentHome {
    // Declaration order matters: members are built from top to bottom, so the folder exists before
    // `home` is derived from it and `home` before HOME is set. Destruction runs in reverse, which
    // keeps the folder until the variables are done with.
    TemporaryFolder folder;
    fs::path home = folder.path() / "home";
    ScopedEnvironment home_variable{"HOME", home.c_str()};
    // With APPDATA unset, the VS Code and Claude desktop files are expected under AppData/Roaming
    // in the home folder.
    ScopedEnvironment app_data{"APPDATA", nullptr};
    ScopedEnvironment local_app_data{"LOCALAPPDATA", nullptr};
    // An empty value counts as not set: the devin file is then expected under ~/.config.
    ScopedEnvironment config_home{"XDG_CONFIG_HOME", ""};

    AgentHome() { fs::create_directories(home); }
    // `relative` must not start with a slash, since joining an absolute path would discard `home`
    // and write outside the temporary folder.
    void file(const fs::path& relative, const std::string& text) const { write_file(home / relative, text); }
};

struct Found {
    std::vector<ServerRecord> servers;
    std::vector<std::string> errors;
};

// Without arguments no project folder is passed, which leaves the user-level files. Errors arrive
// through the output argument, next to the returned records.
Found discover(const std::vector<std::string>& projects = {}) {
    Found found;
    found.servers = collect_servers(DISCOVERY_KEY, projects, found.errors);
    return found;
}

// Each record as "<agent> <scope> <source> <name>", with " off" when switched off.
std::vector<std::string> rows(const Found& found) {
    // at() and get() throw on an absent field or a wrong type, so a malformed record fails the
    // test instead of giving an odd row. The project hash is not part of a row.
    std::vector<std::string> out;
    for (const ServerRecord& server : found.servers) {
        const Json& record = server.record;
        out.push_back(record.at("agent").get<std::string>() + " " + record.at("scope").get<std::string>() + " " +
                      record.at("source").get<std::string>() + " " + record.at("name").get<std::string>() +
                      (record.at("enabled").get<bool>() ? "" : " off"));
    }
    return out;
}

// Absent files are a normal state: they add neither a record nor an error.
TEST(InventoryDiscovery, NothingToFind) {
    AgentHome agents;
    const Found found = discover();
    EXPECT_TRUE(found.servers.empty());
    EXPECT_TRUE(found.errors.empty());
}

// Two files, one readable and one cut short, show that a parse failure is reported for its own
// file and does not stop the others. The readable one has a comment and trailing commas, which
// strict JSON would refuse.
TEST(InventoryDiscovery, CursorUserFileWithACredential) {
    AgentHome agents;
    // The prefix and 36 letters make 40 characters, the form of a GitHub token, so the credential
    // check has something to recognise.
    const std::string token = "ghp_" + std::string(36, 'A');
    agents.file(".cursor/mcp.json", R"({
        // the tools of this computer
        "mcpServers": {
            "github": {"command": "npx", "args": ["-y", "@scope/tool",], "env": {"GITHUB_TOKEN": ")" + token + R"("},},
        },
    })");
    // The text ends where a value should start, so it cannot be parsed. The expected error gives
    // the path with `~` for the home folder, then the file name and the kind of error.
    agents.file(".gemini/settings.json", "{\"mcpServers\": ");
    const Found found = discover();
    EXPECT_EQ(found.errors, std::vector<std::string>{"~/.gemini/settings.json: settings.json: JSONDecodeError"});
    ASSERT_EQ(found.servers.size(), 1u);
    const ServerRecord& server = found.servers.front();
    const Json& record = server.record;
    EXPECT_EQ(record.at("agent"), "cursor");
    EXPECT_EQ(record.at("scope"), "user");
    EXPECT_EQ(record.at("source"), "~/.cursor/mcp.json");
    EXPECT_EQ(record.at("project"), nullptr);
    EXPECT_EQ(record.at("env_keys"), 1);
    EXPECT_EQ(record.at("credential_hint"), true);
    EXPECT_EQ(record.at("package"), "@scope/tool");
    // fullmatch() demands exactly the prefix and 64 lowercase hex digits, so a raw path or name
    // left in either field would fail.
    const support::Regex keyed("hk1:[0-9a-f]{64}");
    EXPECT_TRUE(keyed.fullmatch(record.at("id").get_ref<const std::string&>()));
    EXPECT_TRUE(keyed.fullmatch(record.at("def").get_ref<const std::string&>()));
    // The token travels beside the record in `credentials`, while the record keeps just a count
    // and a hint. Searching the dumped text covers the whole record, whichever field a leak might
    // be in.
    EXPECT_EQ(server.credentials, std::vector<std::string>{token});
    EXPECT_EQ(record.dump().find(token), std::string::npos);
    // The record passes the inventory contract as it stands.
    const Json document = {{"v", 1}, {"scanned_at", now_iso()}, {"mcp", Json::array({record})}};
    EXPECT_NO_THROW(contracts::validate_inventory(document, true));
}

TEST(InventoryDiscovery, ClaudeCodeUserFile) {
    AgentHome agents;
    // `skipped` is no object and is dropped without an error. `text-off` is expected to be off,
    // although is_disabled() says false for a "true" text and for a 0 in ReadersOfTheFiles, so the
    // two checks are not interchangeable.
    Json claude = {{"mcpServers", {{"docs", {{"url", "https://docs.dev/mcp"}, {"disabled", true}}},
                                   {"skipped", "not a definition"},
                                   {"text-off", {{"command", "a"}, {"disabled", "true"}, {"enabled", 0}}}}},
                   {"projects", Json::object()}};
    for (int index = 1; index <= 250; ++index) {
        Json settings = Json::object();
        if (index == 2) settings["mcpServers"] = {{"one", {{"command", "x"}}}, {"two", {{"command", "y"}, {"enabled", false}}}};
        // A list in place of the server table yields no servers and no error.
        if (index == 3) settings["mcpServers"] = Json::array();
        // `late` is absent from the expected rows: the number of projects read from this file is
        // limited. Project 2 is within the limit and project 230 beyond it.
        if (index == 230) settings["mcpServers"] = {{"late", {{"command", "z"}}}};
        claude["projects"]["/work/p" + std::to_string(index) + "/"] = settings;
    }
    agents.file(".claude.json", claude.dump());
    const Found found = discover();
    EXPECT_TRUE(found.errors.empty());
    EXPECT_EQ(rows(found), (std::vector<std::string>{
                               "claude user ~/.claude.json docs off",
                               "claude user ~/.claude.json text-off",
                               "claude local ~/.claude.json one",
                               "claude local ~/.claude.json two off",
                           }));
    // Index 2 is the first row after the two user rows. The file's key is "/work/p2/", but the
    // hash is taken without the closing slash, so both spellings give the same project.
    EXPECT_EQ(found.servers[2].record.at("project"), quelt_local::hk::hk1(DISCOVERY_KEY, "/work/p2"));

    // Valid JSON whose top level is a list holds no servers, even with a proper definition inside
    // it.
    agents.file(".claude.json", R"([{"mcpServers": {"a": {"command": "x"}}}])");
    EXPECT_TRUE(discover().servers.empty());
}

TEST(InventoryDiscovery, UserFilesOfEveryAgent) {
    AgentHome agents;
    const std::string one = R"({"mcpServers": {"s": {"command": "x"}}})";
    agents.file(".copilot/mcp-config.json", one);
    // VS Code keeps its servers under "servers"; the entry `no` under "mcpServers" must not show
    // up.
    agents.file("AppData/Roaming/Code/User/mcp.json", R"({"servers": {"s": {"command": "x"}}, "mcpServers": {"no": {}}})");
    // This file and the next both belong to windsurf and define the same name. Both rows are
    // expected, so equal names in different files are not merged.
    agents.file(".config/devin/mcp_config.json", one);
    agents.file(".codeium/windsurf/mcp_config.json", one);
    agents.file("AppData/Roaming/Claude/claude_desktop_config.json", one);
    // The number 7 in the list switches off the server named "7", so entries are compared by their
    // text.
    agents.file(".gemini/settings.json", R"({"mcp": {"excluded": ["b", 7]},
        "mcpServers": {"a": {"url": "https://a.dev/mcp"}, "b": {"command": "x"}, "7": {"command": "y"}}})");
    agents.file(".codex/config.toml", "[mcp_servers.s]\ncommand = \"x\"\n");
    const Found found = discover();
    // The streamed message is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(found.errors.empty()) << found.errors.front();
    EXPECT_EQ(rows(found), (std::vector<std::string>{
                               "copilot-cli user ~/.copilot/mcp-config.json s",
                               "vscode-copilot user ~/AppData/Roaming/Code/User/mcp.json s",
                               "windsurf user ~/.config/devin/mcp_config.json s",
                               "windsurf user ~/.codeium/windsurf/mcp_config.json s",
                               "claude-desktop user ~/AppData/Roaming/Claude/claude_desktop_config.json s",
                               "gemini user ~/.gemini/settings.json a",
                               "gemini user ~/.gemini/settings.json b off",
                               "gemini user ~/.gemini/settings.json 7 off",
                               "codex user ~/.codex/config.toml s",
                           }));
    // A Gemini CLI server that gives only `url` speaks SSE; the cached file keeps no mark.
    EXPECT_EQ(found.servers[5].record.at("transport"), "sse");
    EXPECT_FALSE(load_config(agents.home / ".gemini/settings.json")->at("mcpServers").at("a").contains("_gemini"));

    // "excluded" as a text switches nothing off.
    agents.file(".gemini/settings.json", R"({"mcp": {"excluded": "b"}, "mcpServers": {"b": {"command": "x"}}})");
    // Rewriting the file must take effect despite the cache. Five rows of other agents still come
    // first, so `b` takes the place `a` had.
    EXPECT_EQ(rows(discover()).at(5), "gemini user ~/.gemini/settings.json b");
}

TEST(InventoryDiscovery, ProjectFiles) {
    AgentHome agents;
    // This project lies inside the home folder, which is why its error path starts with `~`; the
    // other one lies outside it.
    const fs::path project = agents.home / "work" / "app";
    const std::string other = (agents.folder.path() / "srv" / "app").string();
    const std::string one = R"({"mcpServers": {"s": {"command": "x"}}})";
    agents.file(".cursor/mcp.json", one);
    agents.file("work/app/.cursor/mcp.json", one);
    agents.file("work/app/.mcp.json", "{broken");
    agents.file("work/app/.vscode/mcp.json", R"({"servers": {"v": {"command": "x"}}})");
    // Listing `g` as excluded in a project's own settings does not switch it off: its expected row
    // has no " off".
    agents.file("work/app/.gemini/settings.json",
                R"({"mcp": {"excluded": ["g"]}, "mcpServers": {"g": {"url": "https://g.dev"}}})");
    agents.file("work/app/.codex/config.toml", "[mcp_servers.c]\ncommand = \"x\"\n");
    write_file(fs::path(other) / ".codex" / "config.toml", "[mcp_servers.c]\ncommand = \"x\"\n");
    write_file(fs::path(other) / ".mcp.json", one);
    // Both projects have a Codex file, but one Codex row is expected: "Trusted" with a capital
    // letter does not count as trusted.
    agents.file(".codex/config.toml", "[projects.\"" + project.string() + "\"]\ntrust_level = \"trusted\"\n[projects.\"" +
                                          other + "\"]\ntrust_level = \"Trusted\"\n");

    const Found found = discover({project.string(), other});
    EXPECT_EQ(found.errors, std::vector<std::string>{"~/work/app/.mcp.json: .mcp.json: JSONDecodeError"});
    EXPECT_EQ(rows(found), (std::vector<std::string>{
                               "cursor user ~/.cursor/mcp.json s",
                               "cursor project <project>/.cursor/mcp.json s",
                               "vscode-copilot project <project>/.vscode/mcp.json v",
                               "gemini project <project>/.gemini/settings.json g",
                               "codex project <project>/.codex/config.toml c",
                               "claude project <project>/.mcp.json s",
                           }));
    // Rows show "<project>" in place of the folder, so the hash is what tells which project a
    // record came from.
    EXPECT_EQ(found.servers[1].record.at("project"), quelt_local::hk::hk1(DISCOVERY_KEY, project.string()));
    EXPECT_EQ(found.servers[3].record.at("transport"), "sse");

    // Without a readable Codex user configuration no project's Codex file is read.
    agents.file(".codex/config.toml", "projects = ");
    const Found unread = discover({project.string()});
    // The user file's error precedes that of the project's broken .mcp.json.
    EXPECT_EQ(unread.errors.front(), "~/.codex/config.toml: config.toml: TOMLDecodeError");
    // Of the six rows above, the Codex one goes for want of trust and the claude one because the
    // other project is not passed, leaving four.
    EXPECT_EQ(rows(unread).size(), 4u);
}

TEST(InventoryDiscovery, ServersThatCannotBeRead) {
    AgentHome agents;
    agents.file(".cursor/mcp.json", R"({"mcpServers": {"bad": {"command": "broken-tool"}, "good": {"command": "npx"}}})");
    // The lookup is shared by the whole process and AgentHome does not restore it, so it is saved
    // here and put back before the checks.
    ProgramLookup saved = program_lookup();
    // This throws for whatever name it gets, so `good` can be listed only if its npx command does
    // not depend on the lookup.
    program_lookup() = [](std::string_view) -> std::optional<std::string> { throw std::runtime_error("lookup failed"); };
    const Found found = discover();
    program_lookup() = saved;
    // The text carries the kind of exception, not its message or the server's name.
    EXPECT_EQ(found.errors, std::vector<std::string>{"~/.cursor/mcp.json: a server could not be read (RuntimeError)"});
    EXPECT_EQ(rows(found), std::vector<std::string>{"cursor user ~/.cursor/mcp.json good"});
}

TEST(InventoryDiscovery, WindowsManagedFileIsNotReadElsewhere) {
    // Off Windows "C:/Program Files/..." is a path under the working folder: never read.
    AgentHome agents;
    // Here "C:" is an ordinary folder name, so the relative path would really lead to a file with
    // a server in it.
    write_file(agents.folder.path() / "C:" / "Program Files" / "ClaudeCode" / "managed-mcp.json",
               R"({"mcpServers": {"m": {"command": "x"}}})");
    const fs::path working = fs::current_path();
    // The working folder belongs to the whole process; it is set back right after the collection,
    // before the temporary folder is removed.
    fs::current_path(agents.folder.path());
    const Found found = discover();
    fs::current_path(working);
    EXPECT_TRUE(found.servers.empty());
}

TEST(InventoryDiscovery, ReadersOfTheFiles) {
    EXPECT_EQ(servers_of(nullptr), Json::object());
    const Json data = support::parse_json(R"({"mcpServers": {"a": {}, "b": [], "c": "x"}, "servers": []})");
    // Entries that are not objects are dropped one by one: `b` is a list and `c` a text, so `a`
    // remains.
    EXPECT_EQ(servers_of(&data).dump(), R"({"a":{}})");
    EXPECT_EQ(servers_of(&data, "servers"), Json::object());

    const Json codex = support::parse_json(R"({"projects": {"/w/a": {"trust_level": "trusted"},
        "/w/b": {"trust_level": "untrusted"}, "/w/c": "trusted"}})");
    // Trust needs a table with the exact word under the exact path. A bare "trusted" text or an
    // added slash is not enough.
    EXPECT_TRUE(codex_trusted(&codex, "/w/a"));
    EXPECT_FALSE(codex_trusted(&codex, "/w/b"));
    EXPECT_FALSE(codex_trusted(&codex, "/w/c"));
    EXPECT_FALSE(codex_trusted(&codex, "/w/a/"));
    EXPECT_FALSE(codex_trusted(nullptr, "/w/a"));

    // Only real booleans count for this function; a "true" text, a 0 or a null leaves the server
    // on.
    const std::vector<std::pair<std::string, bool>> switches = {
        {R"({"disabled": true})", true},  {R"({"enabled": false})", true}, {R"({"disabled": "true"})", false},
        {R"({"enabled": 0})", false},     {R"({"disabled": null})", false}, {R"({})", false},
    };
    for (const auto& [definition, off] : switches) EXPECT_EQ(is_disabled(support::parse_json(definition)), off) << definition;

    // A set variable replaces the default base folder, and the agent's own subfolders are appended
    // to it.
    ScopedEnvironment config_home("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(devin_mcp(), fs::path("/cfg/devin/mcp_config.json"));
    ScopedEnvironment app_data("APPDATA", "/roaming");
    EXPECT_EQ(vscode_user_mcp(), fs::path("/roaming/Code/User/mcp.json"));
}

}  // namespace
