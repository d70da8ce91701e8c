#include "quelt_local/inventory/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "contracts/inventory.h"
#include "inventory_home.h"
#include "quelt_local/store/store.h"
#include "support/json.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::inventory;
using inventory_test::InventoryHome;
using quelt_local::store::Store;
using support::Json;

const std::string SNAPSHOT_KEY = "twelve bytes";

Json hook(std::string_view agent, std::string_view state, bool hooked = true) {
    return {{"agent", agent}, {"hooked", hooked}, {"hooks_disabled", false}, {"hook_state", state}};
}

struct SnapshotHome : InventoryHome {
    Store store{std::string(quelt_local::store::IN_MEMORY)};
    SnapshotHome() {
        hook_state_source() = [](Store*, double) {
            return Json::array({hook("claude", "stood_down"), hook("codex", "ok"), hook("cursor", "none", false)});
        };
        folder_at(".claude");
        folder_at(".codeium/windsurf");
    }
    void settings(const std::string& yaml) const { test_support::write_file(data / "local.yaml", yaml); }
};

TEST(InventorySnapshot, JoinsAgentsHooksAndServersIntoAValidDocument) {
    SnapshotHome home;
    home.file(".cursor/mcp.json", R"({"mcpServers": {"tmp": {"command": "npx", "args": ["-y", "pkg"],
        "env": {"API_TOKEN": "sk-shared-credential-value-0001"}}}})");
    home.file(".claude.json", R"({"mcpServers": {"tmp2": {"command": "npx", "args": ["-y", "pkg2"],
        "env": {"TOKEN": "sk-shared-credential-value-0001"}}}})");
    std::optional<Json> document = snapshot(&home.store, SNAPSHOT_KEY, 1000000.0);
    ASSERT_TRUE(document);
    EXPECT_EQ(contracts::inventory::validate_inventory(*document, true), document);
    const Json& agents = document->at("agents");
    ASSERT_EQ(agents.size(), 4u) << agents.dump();
    EXPECT_EQ(agents[0].dump(), Json({{"agent", "claude"}, {"version", nullptr}, {"found_by", {"dir"}},
                                      {"hookable", true}, {"hooked", true}, {"hooks_disabled", true},
                                      {"hook_state", "disabled"}})
                                    .dump());
    EXPECT_EQ(agents[1]["agent"], "cursor");  // its configuration folder is there; hooks "none"
    EXPECT_EQ(agents[1]["hook_state"], "none");
    EXPECT_EQ(agents[2].dump(), Json({{"agent", "windsurf"}, {"version", nullptr}, {"found_by", {"dir"}},
                                      {"hookable", false}, {"hooked", false}, {"hooks_disabled", false},
                                      {"hook_state", "none"}})
                                    .dump());
    EXPECT_EQ(agents[3].dump(), Json({{"agent", "codex"}, {"version", nullptr}, {"found_by", Json::array()},
                                      {"hookable", true}, {"hooked", true}, {"hooks_disabled", false},
                                      {"hook_state", "ok"}})
                                    .dump());
    EXPECT_EQ(document->at("mcp").size(), 2u);
    EXPECT_EQ(document->at("shared_creds").size(), 1u);
    EXPECT_EQ(document->dump().find("sk-shared"), std::string::npos);
    EXPECT_EQ(document->at("truncated"), false);
    EXPECT_EQ(home.store.meta("inventory_errors"), std::nullopt);
}

TEST(InventorySnapshot, NoKeyOrSwitchedOffGivesNothingAndLeavesTheErrors) {
    SnapshotHome home;
    home.store.set_meta("inventory_errors", "[\"old\"]");
    EXPECT_EQ(snapshot(&home.store, std::nullopt, 1.0), std::nullopt);  // no device record
    EXPECT_EQ(snapshot(&home.store, std::string(), 1.0), std::nullopt);
    home.settings("inventory: false\n");
    EXPECT_EQ(snapshot(&home.store, SNAPSHOT_KEY, 1.0), std::nullopt);
    EXPECT_TRUE(opted_out());
    EXPECT_FALSE(enabled());
    EXPECT_EQ(home.store.meta("inventory_errors"), "[\"old\"]");
}

TEST(InventorySnapshot, TheSwitchIsReadRawFromASettingsFileThatFailsToLoad) {
    SnapshotHome home;
    struct Case {
        const char* yaml;
        bool enabled;
        bool opted_out;
    };
    const Case cases[] = {
        {"", true, false},
        {"inventory: true\n", true, false},
        {"inventory: false\n", false, true},
        {"protected: 7\ninventory: true\n", true, false},
        {"protected: 7\ninventory: false\n", false, true},
        // A value refused elsewhere leaves the switch at its default.
        {"protected: 7\n", true, false},
        {"protected: 7\ninventory: \"true\"\n", false, false},
        {"inventory: [\n", false, false},
    };
    for (const Case& c : cases) {
        home.settings(c.yaml);
        EXPECT_EQ(enabled(), c.enabled) << c.yaml;
        EXPECT_EQ(opted_out(), c.opted_out) << c.yaml;
    }
    fs::remove(home.data / "local.yaml");
    EXPECT_TRUE(enabled());
    EXPECT_FALSE(opted_out());
}

TEST(InventorySnapshot, FailuresAreRecorded) {
    SnapshotHome home;
    home.file(".gemini/settings.json", "{broken");
    // A failing usage step keeps the document.
    test_support::write_file(home.data / "state.json", R"({"agents": {"codex": {"installed_at": 10.0}}})");
    last_call_source() = [](Store&, std::string_view) -> std::optional<double> {
        throw std::runtime_error("log gone");
    };
    std::optional<Json> document = snapshot(&home.store, SNAPSHOT_KEY, 1000.0);
    ASSERT_TRUE(document);
    EXPECT_EQ(home.store.meta("inventory_errors"),
              R"(["~/.gemini/settings.json: settings.json: JSONDecodeError", "usage: RuntimeError: log gone"])");
    // A failing hook reader: no document, one "inventory: " text.
    hook_state_source() = [](Store*, double) -> Json { throw std::runtime_error("no hooks"); };
    EXPECT_EQ(snapshot(&home.store, SNAPSHOT_KEY, 1000.0), std::nullopt);
    EXPECT_EQ(home.store.meta("inventory_errors"), R"(["inventory: RuntimeError: no hooks"])");
    // A clean run removes the entry.
    fs::remove(home.home / ".gemini" / "settings.json");
    hook_state_source() = [](Store*, double) { return Json::array(); };
    ASSERT_TRUE(snapshot(&home.store, SNAPSHOT_KEY, 1000.0));
    EXPECT_EQ(home.store.meta("inventory_errors"), std::nullopt);
}

TEST(InventorySnapshot, OnlyTheFirstTwentyErrorsAreKept) {
    SnapshotHome home;
    std::string servers;
    for (int i = 0; i < 25; ++i) {
        home.file("p" + std::to_string(i) + "/.git/HEAD", "ref: refs/heads/main\n");
        home.file("p" + std::to_string(i) + "/.mcp.json", "{bad");
        home.store.db.execute(
            "INSERT INTO sessions (agent, session, cwd, started, updated) VALUES ('claude', ?, ?, 999, 999)",
            {std::to_string(i), (home.home / ("p" + std::to_string(i))).string()});
    }
    ASSERT_TRUE(snapshot(&home.store, SNAPSHOT_KEY, 1000.0));
    Json kept = support::parse_json(*home.store.meta("inventory_errors"));
    EXPECT_EQ(kept.size(), 20u);
}

TEST(InventorySnapshot, ServersBeyondTheCapMarkTheDocumentTruncated) {
    SnapshotHome home;
    Json servers = Json::object();
    for (int i = 0; i < 160; ++i) servers["s" + std::to_string(i)] = {{"url", "https://example.com/" + std::to_string(i)}};
    home.file(".cursor/mcp.json", Json({{"mcpServers", servers}}).dump());
    std::optional<Json> document = snapshot(&home.store, SNAPSHOT_KEY, 1000.0);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->at("mcp").size(), 150u);
    EXPECT_EQ(document->at("truncated"), true);
}

TEST(InventorySnapshot, WireStateMapsOnlyLocalStates) {
    Json local = hook("claude", "stood_down");
    EXPECT_EQ(wire_hook_state(local).dump(),
              Json({{"agent", "claude"}, {"hooked", true}, {"hooks_disabled", true}, {"hook_state", "disabled"}}).dump());
    EXPECT_EQ(wire_hook_state(hook("codex", "untrusted")), hook("codex", "untrusted"));
    EXPECT_THROW(wire_hook_state(Json{{"agent", "claude"}}), std::exception);
}

}  // namespace

namespace {

TEST(InventorySnapshot, HookStatesComeFromTheHookHealthReader) {
    inventory_test::InventoryHome home;
    quelt_local::store::Store store{std::string(quelt_local::store::IN_MEMORY)};
    test_support::write_file(home.data / "state.json",
                             R"({"agents": {"cursor": {"installed_at": 5.0}}, "uninstalled": {"codex": 7.0}})");
    std::optional<Json> document = snapshot(&store, SNAPSHOT_KEY, 1000.0);
    ASSERT_TRUE(document);
    Json states = Json::object();
    for (const Json& agent : document->at("agents")) states[agent.at("agent").get<std::string>()] = agent.at("hook_state");
    EXPECT_EQ(states, Json({{"codex", "uninstalled"}, {"cursor", "missing"}})) << document->dump();
}

}  // namespace
