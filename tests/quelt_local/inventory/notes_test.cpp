#include "quelt_local/inventory/notes.h"

#include <gtest/gtest.h>

#include "inventory_home.h"
#include "support/json.h"

namespace {

using namespace quelt_local::inventory;
using inventory_test::InventoryHome;
using support::Json;
using Reasons = std::vector<std::string>;

TEST(InventoryNotes, RiskyReasons) {
    struct Case {
        Json server;
        Reasons why;
    };
    const Case cases[] = {
        {Json::object(), {"remote"}},
        {{{"transport", "stdio"}, {"exe_dir", "temp"}, {"launcher", "npx"}, {"pin", "latest"}},
         {"runs from a temporary folder", "unpinned package"}},
        {{{"transport", "stdio"}, {"launcher", "npx"}, {"pin", "exact"}}, {}},
        {{{"transport", "stdio"}, {"launcher", "pipx"}, {"pin", "none"}}, {}},
        {{{"transport", "stdio"}, {"launcher", "bunx"}, {"pin", "none"}}, {"unpinned package"}},
        {{{"transport", "stdio"}, {"launcher", "uvx"}, {"pin", nullptr}}, {}},
        {{{"transport", "http"}, {"url_scheme", "https"}, {"local_host", false}}, {"remote"}},
        {{{"transport", "http"}, {"url_scheme", "http"}, {"local_host", false}}, {"plain-HTTP remote"}},
        {{{"transport", "ws"}, {"url_scheme", "ws"}}, {"plain-HTTP remote"}},
        {{{"transport", "http"}, {"url_scheme", "http"}, {"local_host", true}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(risky(c.server), c.why) << c.server.dump();
}

TEST(InventoryNotes, UnguardedAgentsRiskyServersAndUnreadableFiles) {
    InventoryHome home;
    home.folder_at(".claude");
    home.folder_at(".gemini");
    Json servers = Json::object();
    for (int i = 0; i < 7; ++i) servers["t" + std::to_string(i)] = {{"command", "npx"}, {"args", {"-y", "pkg"}}};
    servers["off"] = {{"command", "npx"}, {"args", {"-y", "pkg"}}, {"disabled", true}};
    servers["safe"] = {{"url", "https://mcp.example.com/x"}};
    servers["plain"] = {{"url", "http://mcp.example.com/x"}};
    home.file(".cursor/mcp.json", Json({{"mcpServers", servers}}).dump());
    std::vector<Note> notes = doctor_notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], Note("Gemini CLI is installed; Quelt can't guard it yet",
                             "Its actions are not checked or recorded. Quelt guards Claude Code, Codex and Cursor."));
    EXPECT_EQ(notes[1].first, "8 MCP server(s) worth a look");
    EXPECT_EQ(notes[1].second,
              "t0 (Cursor, ~/.cursor/mcp.json): unpinned package; t1 (Cursor, ~/.cursor/mcp.json): unpinned package; "
              "t2 (Cursor, ~/.cursor/mcp.json): unpinned package; t3 (Cursor, ~/.cursor/mcp.json): unpinned package; "
              "t4 (Cursor, ~/.cursor/mcp.json): unpinned package; and 3 more");
}

TEST(InventoryNotes, ExactlyFiveFlaggedAndAtMostThreeFileNotes) {
    InventoryHome home;
    Json servers = Json::object();
    for (int i = 0; i < 5; ++i) servers["t" + std::to_string(i)] = {{"url", "http://mcp.example.com/" + std::to_string(i)}};
    home.file(".cursor/mcp.json", Json({{"mcpServers", servers}}).dump());
    home.file(".gemini/settings.json", "{");
    home.file(".codex/config.toml", "[[[");
    home.file(".copilot/mcp-config.json", "{");
    home.file(".codeium/windsurf/mcp_config.json", "{");
    std::vector<Note> notes = doctor_notes();
    // Copilot CLI, Windsurf and Gemini CLI are unguarded, then the server note and 3 of the 4 file notes.
    ASSERT_EQ(notes.size(), 7u);
    EXPECT_EQ(notes[3].first, "5 MCP server(s) worth a look");
    EXPECT_EQ(notes[3].second.find("more"), std::string::npos);
    for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(notes[i].first, "An MCP config file could not be read");
}

}  // namespace
