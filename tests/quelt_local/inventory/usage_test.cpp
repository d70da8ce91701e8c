/*
 * Checks how the inventory turns stored actions and sessions into usage facts: recent project
 * roots, the start of observation, the last use of MCP servers, and tool names that several
 * servers answered. The tests fill an in-memory store through add_action and add_session and pass
 * the clock in as a number, so results do not depend on the real time. mcp_used and watch_start
 * keep their progress in the store's meta values, so the order of inserts and calls within a test
 * matters. usage combines these sources and writes day strings straight into the agent and server
 * JSON rows.
 */
#include "quelt_local/inventory/usage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "inventory_home.h"
#include "quelt_local/store/store.h"
#include "support/json.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::inventory;
using inventory_test::InventoryHome;
using quelt_local::store::Store;
using support::Json;

Store memory_store() { return Store(std::string(quelt_local::store::IN_MEMORY)); }

// Only the agent, tool and time vary; session key, hook and decision are fixed because these tests
// do not depend on them. A nullopt tool stands for an action that names no tool.
void add_action(Store& store, std::string_view agent, const std::optional<std::string>& tool, double ts) {
    store.db.execute("INSERT INTO actions (ts, agent, session_key, hook, tool, decision) VALUES (?, ?, 's', 'h', ?, 'allow')",
                     {ts, agent, tool});
}

// The start and the last update get the same time, so a session's age is given by one number.
void add_session(Store& store, const std::string& session, const std::string& cwd, double updated) {
    store.db.execute("INSERT INTO sessions (agent, session, cwd, started, updated) VALUES ('claude', ?, ?, ?, ?)",
                     {session, cwd, updated, updated});
}

std::vector<std::string> pair_keys(const std::vector<std::pair<std::string, double>>& used) {
    std::vector<std::string> keys;
    for (const auto& entry : used) keys.push_back(entry.first);
    return keys;
}

TEST(InventoryUsage, DaysAndToolServerNames) {
    EXPECT_EQ(day(0), "1970-01-01");
    // A tenth of a second before midnight UTC still belongs to the old day: the fraction is cut,
    // not rounded up to 1767225600, which is the first second of 2026.
    EXPECT_EQ(day(1767225599.9), "2025-12-31");
    EXPECT_EQ(day(1767225600), "2026-01-01");
    EXPECT_EQ(tool_server("my server.v2"), "my_server_v2");
    EXPECT_EQ(tool_server("git-hub_x"), "git-hub_x");
    // The accented letter takes two bytes in UTF-8 but gives one underscore, so replacement goes
    // by character; the slash gives the second one.
    EXPECT_EQ(tool_server("é/"), "__");
}

TEST(InventoryUsage, ProjectRootsStopAtHomeAndAtTwelveFolders) {
    InventoryHome home;
    fs::path repository = home.home / "code" / "app";
    fs::create_directories(repository / ".git");
    fs::create_directories(repository / "src" / "lib");
    fs::path linked = home.home / "linked";
    // A .git that is a plain file marks a repository root just as a .git folder does.
    test_support::write_file(linked / ".git", "gitdir: elsewhere\n");
    fs::path plain = home.home / "notes";
    fs::create_directories(plain);
    fs::path deep = repository;
    // This puts the start twelve levels below the repository. Looking at d11 up to d0 uses up the
    // twelve folders, the repository would be the thirteenth, and so the starting folder itself is
    // the answer.
    for (int i = 0; i < 12; ++i) deep /= "d" + std::to_string(i);
    fs::create_directories(deep);
    EXPECT_EQ(project_root((repository / "src" / "lib").string()), repository.string());
    EXPECT_EQ(project_root((repository / "src" / "lib/").string()), repository.string());
    EXPECT_EQ(project_root(linked.string()), linked.string());
    EXPECT_EQ(project_root(plain.string()), plain.string());
    EXPECT_EQ(project_root(deep.string()), deep.string());
    // The home folder is never a project, and a folder that does not exist gives no root, unlike
    // an existing folder without a repository, which stands for itself.
    EXPECT_EQ(project_root(home.home.string()), std::nullopt);
    EXPECT_EQ(project_root((home.home / "missing").string()), std::nullopt);
    EXPECT_EQ(project_root("/"), "/");
    // A repository at the home folder is not found from below it.
    fs::create_directories(home.home / ".git");
    EXPECT_EQ(project_root(plain.string()), plain.string());
}

TEST(InventoryUsage, ProjectsAreRecentRootsWithoutRepeats) {
    InventoryHome home;
    fs::path repository = home.home / "app";
    fs::create_directories(repository / ".git");
    fs::create_directories(repository / "a");
    fs::create_directories(home.home / "other");
    Store store = memory_store();
    // Day 100 leaves room for times more than 30 days back without going below zero.
    const double now = 100 * 86400.0;
    // Sessions 1 and 2 lead to the same root and must give one entry. The two newest, 4 and 5,
    // drop out because one folder is missing and the other is the home folder.
    add_session(store, "1", (repository / "a").string(), now - 10);
    add_session(store, "2", repository.string(), now - 20);
    add_session(store, "3", (home.home / "other").string(), now - 30);
    add_session(store, "4", (home.home / "gone").string(), now - 5);
    add_session(store, "5", home.home.string(), now - 1);
    add_session(store, "6", (home.home / "old").string(), now - 31 * 86400.0);
    // The folder has to exist, so that only the session's age of 31 days can keep it out of the
    // result.
    fs::create_directories(home.home / "old");
    EXPECT_EQ(projects(&store, now), (std::vector<std::string>{repository.string(), (home.home / "other").string()}));
    EXPECT_TRUE(projects(nullptr, now).empty());
    // These sixty are older than the first sessions but still recent. With the two roots already
    // found there are 62 candidates, which the limit then cuts.
    for (int i = 0; i < 60; ++i) {
        fs::create_directories(home.home / ("p" + std::to_string(i)));
        add_session(store, "p" + std::to_string(i), (home.home / ("p" + std::to_string(i))).string(), now - 40 - i);
    }
    EXPECT_EQ(projects(&store, now).size(), MAX_PROJECTS);
}

TEST(InventoryUsage, WatchStartIsStoredOnceAndABadValueIsReplaced) {
    Store store = memory_store();
    // With no stored value and no actions, the given time becomes the start and is written to the
    // store.
    EXPECT_EQ(watch_start(&store, 500.0), 500.0);
    EXPECT_EQ(store.meta("usage_watch_start"), "500.0");
    add_action(store, "claude", "Bash", 100.0);
    // Neither the older action nor the later clock moves a start that is already stored.
    EXPECT_EQ(watch_start(&store, 900.0), 500.0);
    store.set_meta("usage_watch_start", "not a number");
    // With the stored text unreadable, the start comes from the recorded action at 100 and not
    // from the clock at 900, and it overwrites the bad text.
    EXPECT_EQ(watch_start(&store, 900.0), 100.0);
    EXPECT_EQ(store.meta("usage_watch_start"), "100.0");
    EXPECT_EQ(watch_start(nullptr, 900.0), std::nullopt);
}

TEST(InventoryUsage, McpUsageIsScannedInBatches) {
    Store store = memory_store();
    // One transaction around all the inserts avoids a separate commit for each of the 45000 rows.
    store.db.execute("BEGIN");
    for (int i = 0; i < 45000; ++i) add_action(store, "claude", "mcp__github__search", 1000.0 + i);
    store.db.execute("COMMIT");
    // Reads the id of the last row scanned, which the next call uses as its starting point.
    auto after = [&] { return meta_json(store, USED_MEMO_KEY).at("after").get<std::int64_t>(); };
    auto used = mcp_used(&store);
    EXPECT_EQ(after(), 20000);
    ASSERT_EQ(used.size(), 1u);
    // Row 20000 was inserted with i = 19999, so the newest time in the first batch is 1000 + 19999
    // = 20999.
    EXPECT_EQ(used[0], std::make_pair(std::string("claude|github"), 20999.0));
    mcp_used(&store);
    EXPECT_EQ(after(), 40000);
    // The third call finds only 5000 rows left and stops at the last one, whose time is 1000 +
    // 44999 = 45999.
    used = mcp_used(&store);
    EXPECT_EQ(after(), 45000);
    EXPECT_EQ(used[0].second, 45999.0);
    EXPECT_EQ(*store.meta("inventory_mcp_used"), R"({"after": 45000, "used": {"claude|github": 45999.0}})");
}

TEST(InventoryUsage, McpUsageCountsClaudeAndCodexToolsOnly) {
    Store store = memory_store();
    add_action(store, "cursor", "mcp__github__search", 50);
    add_action(store, "claude", "Bash", 60);
    add_action(store, "claude", std::nullopt, 61);
    // The plugin prefix and the plugin's name are taken off, so this call counts for github. The
    // underscore in my_db below stays, as that name has no such prefix.
    add_action(store, "claude", "mcp__plugin_tools_github__search", 70);
    add_action(store, "codex", "mcp__my_db__query", 80);
    // Nothing stands between the two separators, so there is no server to count.
    add_action(store, "claude", "mcp____empty", 90);
    auto used = mcp_used(&store);
    EXPECT_EQ(pair_keys(used), (std::vector<std::string>{"claude|github", "codex|my_db"}));
    // The position moves past rows that count for nothing; otherwise they would be read again on
    // each call.
    EXPECT_EQ(meta_json(store, USED_MEMO_KEY)["after"], 6);
    // A pair used again moves to the end; the 501st pair drops the oldest.
    store.set_meta("inventory_mcp_used", "{\"after\": 6, \"used\": {}}");
    for (int i = 0; i < 501; ++i) add_action(store, "claude", "mcp__s" + std::to_string(i) + "__t", 100 + i);
    add_action(store, "claude", "mcp__s1__t", 1000);
    used = mcp_used(&store);
    ASSERT_EQ(used.size(), MAX_USED);
    // s0 is dropped by the limit and s1 moves behind s500, which leaves s2 as the oldest.
    EXPECT_EQ(used.front().first, "claude|s2");
    EXPECT_EQ(used.back(), std::make_pair(std::string("claude|s1"), 1000.0));
    // An unreadable memo starts again from the first row.
    store.set_meta("inventory_mcp_used", "[1]");
    mcp_used(&store);
    // The six first rows, the 501 servers and the repeated s1 make 508 rows, all read again from
    // the start.
    EXPECT_EQ(meta_json(store, USED_MEMO_KEY)["after"], 508);
}

TEST(InventoryUsage, UsageDaysGoToWorkingAgentsAndTheirServers) {
    InventoryHome home;
    test_support::write_file(home.data / "state.json",
                             R"({"agents": {"claude": {"installed_at": 864000.0}, "codex": {"installed_at": 10.0}}})");
    Store store = memory_store();
    // The times are whole days so the expected dates can be counted: 172800 is day 2 (January 3),
    // 864000 day 10 (January 11), 950400 day 11 (January 12) and 1036800 day 12 (January 13).
    store.set_meta("usage_watch_start", "172800.0");
    add_action(store, "claude", "mcp__my_server__t", 950400.0);
    // The agents' last call comes from this replaceable function and not from the action rows, so
    // claude's day differs from that of its server.
    last_call_source() = [](Store&, std::string_view agent) -> std::optional<double> {
        if (agent == "claude") return 1036800.0;
        return std::nullopt;
    };
    std::vector<Json> agents = {
        {{"agent", "claude"}, {"hook_state", "ok"}},
        {{"agent", "codex"}, {"hook_state", "ok"}},
        {{"agent", "cursor"}, {"hook_state", "ok"}},
        {{"agent", "gemini"}, {"hook_state", "none"}},
    };
    std::vector<Json> servers = {
        {{"agent", "claude"}, {"name", "my server"}, {"scope", "user"}},
        {{"agent", "claude"}, {"name", "plugged"}, {"scope", "plugin"}},
        {{"agent", "codex"}, {"name", "quiet"}, {"scope", "user"}},
        {{"agent", "cursor"}, {"name", "c"}, {"scope", "user"}},
    };
    usage(&store, agents, servers, 2000000.0);
    // The watch starts at the later of installation and stored start: 864000 for claude, but
    // 172800 for codex, which was installed at 10.
    EXPECT_EQ(agents[0].dump(), Json({{"agent", "claude"}, {"hook_state", "ok"}, {"watch_since", "1970-01-11"},
                                      {"last_used", "1970-01-13"}})
                                    .dump());
    EXPECT_EQ(agents[1].dump(), Json({{"agent", "codex"}, {"hook_state", "ok"}, {"watch_since", "1970-01-03"}}).dump());
    EXPECT_FALSE(agents[2].contains("watch_since"));  // no installation time
    EXPECT_FALSE(agents[3].contains("watch_since"));
    EXPECT_EQ(servers[0]["watch_since"], "1970-01-11");
    // The name "my server" meets the recorded my_server only after tool_server has rewritten it.
    EXPECT_EQ(servers[0]["last_used"], "1970-01-12");
    // A server with plugin scope gets no dates, even though its agent is being watched.
    EXPECT_FALSE(servers[1].contains("watch_since"));
    EXPECT_EQ(servers[2]["watch_since"], "1970-01-03");
    EXPECT_FALSE(servers[2].contains("last_used"));
    EXPECT_FALSE(servers[3].contains("watch_since"));
}

TEST(InventoryUsage, ShadowedToolsAreNamesSeveralServersAnswered) {
    Store store = memory_store();
    const double now = 100 * 86400.0;
    add_action(store, "claude", "mcp__github__search", now);
    // Reduced to its server, this is github again, so search has one server and is not reported.
    add_action(store, "claude", "mcp__plugin_x_github__search", now);
    add_action(store, "claude", "mcp__github__list", now);
    add_action(store, "claude", "mcp__gitlab__list", now);
    // The prefix is recognised in capitals too, which adds a third server to list.
    add_action(store, "claude", "MCP__other__list", now);
    add_action(store, "claude", "mcp__old__list", now - 31 * 86400.0);
    // The tool name begins after the server's separator, so a later double underscore stays part
    // of it: x__y.
    add_action(store, "claude", "mcp__a__x__y", now);
    add_action(store, "claude", "mcp__b__x__y", now);
    add_action(store, "claude", "mcp____list", now);
    add_action(store, "claude", "mcp__c__", now);
    // Both names share their first 64 characters. They are grouped by full name and shortened only
    // for the report, which is why two equal-looking entries come back.
    std::string long_tool(70, 't');
    add_action(store, "claude", "mcp__a__" + long_tool + "1", now);
    add_action(store, "claude", "mcp__b__" + long_tool + "1", now);
    add_action(store, "claude", "mcp__a__" + long_tool + "2", now);
    add_action(store, "claude", "mcp__b__" + long_tool + "2", now);
    // Eleven servers, s10 to s20, answer one tool; the list keeps ten and ends at s19.
    for (int i = 10; i < 21; ++i) add_action(store, "codex", "mcp__s" + std::to_string(i) + "__wide", now);
    Json found = shadowed(&store, now);
    ASSERT_EQ(found.size(), 5u) << found.dump();
    // Entries come sorted by tool name, which fixes the positions checked here.
    EXPECT_EQ(found[0], Json({{"tool", "list"}, {"servers", {"github", "gitlab", "other"}}}));
    EXPECT_EQ(found[1]["tool"], std::string(64, 't'));
    EXPECT_EQ(found[2]["tool"], std::string(64, 't'));
    EXPECT_EQ(found[3]["servers"].size(), 10u);
    EXPECT_EQ(found[3]["servers"].back(), "s19");
    EXPECT_EQ(found[4], Json({{"tool", "x__y"}, {"servers", {"a", "b"}}}));
    EXPECT_TRUE(shadowed(nullptr, now).empty());
    // Five names plus these 25 make 30, above the limit of 20 entries.
    for (int i = 0; i < 25; ++i) {
        add_action(store, "claude", "mcp__p__z" + std::to_string(i + 10), now);
        add_action(store, "claude", "mcp__q__z" + std::to_string(i + 10), now);
    }
    EXPECT_EQ(shadowed(&store, now).size(), 20u);
}

}  // namespace
