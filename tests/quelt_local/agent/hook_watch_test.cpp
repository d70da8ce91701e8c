/*
 * Checks how the hook watch compares each agent's hook state with the map stored at the last run
 * and tells only what changed. Told stands behind the watch's three callbacks and collects log
 * lines, notices and heartbeat nudges. Most tests pass state maps to tell_hook_changes through
 * run(); the store stays the same within a test, so each run is judged against the one before it.
 * The last two tests start from files on disk, first through watch_hooks and then through the
 * agent's own job.
 */
#include "quelt_local/agent/hook_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "quelt_local/agent/agent.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::agent {
namespace {

namespace fs = std::filesystem;

// What the hook watch told: log lines, notices (title, body) and heartbeat nudges.
struct Told {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> notices;
    int heartbeats = 0;

    // The callbacks keep a pointer to this Told, so it must stay in place until the call that uses
    // them has ended.
    HookWatchTools tools() {
        return {[this](const std::string& line) { lines.push_back(line); },
                [this](const std::string& title, const std::string& body) {
                    notices.emplace_back(title, body);
                    return false;  // held back: not looked at
                },
                [this] { ++heartbeats; }};
    }
};

class HookWatch : public ::testing::Test {
protected:
    // Declared first because the members below build their paths from it. It is also destroyed
    // last, after the store has closed its database.
    test_support::TemporaryFolder folder_;
    // HOME and QUELT_HOME both point into the folder, so the hooks and settings of the person
    // running the tests are not read.
    test_support::ScopedEnvironment home_{"HOME", (folder_.path() / "home").c_str()};
    test_support::ScopedEnvironment data_{"QUELT_HOME", (folder_.path() / "data").c_str()};
    store::Store store_{(folder_.path() / "local.db").string()};

    // A fresh Told for each run, so its counts belong to that run alone. The states must come back
    // unchanged, whether or not anything was told.
    Told run(const HookStateTexts& states) {
        Told told;
        EXPECT_EQ(tell_hook_changes(store_, states, told.tools()), states);
        return told;
    }

    // No value means that nothing was ever stored, which is how a failed run is told from one that
    // stored its map.
    std::optional<std::string> stored() { return store_.meta(std::string(HOOK_STATES_KEY)); }
};

const std::string REMOVED_BODY =
    "Quelt no longer sees what Claude Code does on this computer. Run `quelt doctor` to see why, and `quelt init` "
    "to put them back.";

TEST_F(HookWatch, FirstRunTellsEveryAgentInTroubleOnce) {
    // Nothing is stored yet, so each state in trouble counts as a change. Cursor is ok and is not
    // mentioned.
    const Told first = run({{"claude", "missing"}, {"codex", "untrusted"}, {"cursor", "ok"}});
    EXPECT_EQ(first.lines, (std::vector<std::string>{"hooks: Quelt's hooks were removed from Claude Code",
                                                     "hooks: Quelt's hooks are not trusted by Codex"}));
    ASSERT_EQ(first.notices.size(), 2u);
    EXPECT_EQ(first.notices[0].first, "Quelt: hooks were removed from Claude Code");
    EXPECT_EQ(first.notices[0].second, REMOVED_BODY);
    EXPECT_EQ(first.notices[1].first, "Quelt: hooks are not trusted by Codex");
    EXPECT_EQ(first.notices[1].second,
              "Quelt no longer sees what Codex does on this computer. Open Codex, type /hooks, and trust the Quelt "
              "entries.");
    // One nudge for the whole run, although two agents changed.
    EXPECT_EQ(first.heartbeats, 1);
    EXPECT_EQ(stored(), R"({"claude": "missing", "codex": "untrusted", "cursor": "ok"})");

    // The same map again: trouble that goes on is not repeated.
    const Told second = run({{"claude", "missing"}, {"codex", "untrusted"}, {"cursor", "ok"}});
    EXPECT_TRUE(second.lines.empty());
    EXPECT_TRUE(second.notices.empty());
    EXPECT_EQ(second.heartbeats, 0);
}

TEST_F(HookWatch, ChangesAreToldByWhereTheyGo) {
    struct Case {
        HookStateTexts states;
        std::vector<std::string> lines;
        std::size_t notices;
    };
    // The cases run in this order on one store, so each starts from the map of the case before it.
    // Moving or removing one changes what the next should tell. The third, for example, is told as
    // "back" only because the second left Claude Code disabled, and it gives a log line but no
    // notice.
    const std::vector<Case> cases = {
        {{{"claude", "missing"}, {"cursor", "ok"}}, {"hooks: Quelt's hooks were removed from Claude Code"}, 1},
        {{{"claude", "disabled"}, {"cursor", "ok"}}, {"hooks: Quelt's hooks are switched off in Claude Code"}, 1},
        {{{"claude", "ok"}, {"cursor", "ok"}}, {"hooks: Quelt's hooks are back in Claude Code"}, 0},
        {{{"claude", "uninstalled"}, {"cursor", "ok"}}, {}, 0},
        {{{"claude", "stood_down"}, {"cursor", "stood_down"}},
         {"hooks: Quelt's hooks let everything through in Claude Code",
          "hooks: Quelt's hooks let everything through in Cursor"},
         2},
        {{{"claude", "none"}, {"cursor", "none"}}, {}, 0},  // from trouble to none: not told
        {{{"claude", "none"}}, {}, 0},                      // an agent gone: not told, but stored
        {{{"claude", "none"}, {"windsurf", "missing"}}, {"hooks: Quelt's hooks were removed from windsurf"}, 1},
    };
    // The stored text is compared after each case too, since a change that is not told must still
    // be stored for the next comparison.
    for (const Case& item : cases) {
        const Told told = run(item.states);
        EXPECT_EQ(told.lines, item.lines) << to_json(item.states).dump();
        EXPECT_EQ(told.notices.size(), item.notices) << to_json(item.states).dump();
        EXPECT_EQ(told.heartbeats, 1) << to_json(item.states).dump();  // each case changes the stored map
        EXPECT_EQ(stored(), support::dump_json(to_json(item.states)));
    }
    // The first run only puts the store into "missing", and its result is dropped. The second
    // shows that going from one trouble to another is told with the text of the new one.
    const Told stood = [&] {
        run({{"claude", "missing"}});
        return run({{"claude", "stood_down"}});
    }();
    ASSERT_EQ(stood.notices.size(), 1u);
    EXPECT_EQ(stood.notices[0].second,
              "Quelt no longer sees what Claude Code does on this computer. Quelt was uninstalled and its hooks are "
              "back: run `quelt init` to guard again, or `quelt uninstall` to take them out.");
}

TEST_F(HookWatch, TheOrderOfTheStoredMapDoesNotCount) {
    // The same pairs as the run below, but with cursor first. Comparing the texts would see a
    // change here, so the maps have to be compared.
    store_.set_meta(std::string(HOOK_STATES_KEY), R"({"cursor": "ok", "claude": "missing"})");
    const Told told = run({{"claude", "missing"}, {"cursor", "ok"}});
    EXPECT_TRUE(told.lines.empty());
    EXPECT_EQ(told.heartbeats, 0);
    EXPECT_EQ(stored(), R"({"cursor": "ok", "claude": "missing"})");  // left alone
}

TEST_F(HookWatch, AStoredTextThatIsNoObjectCountsAsNothingStored) {
    // Each text is put in place of the map from the round before. The run must then act like a
    // first run, and tell that the hooks are missing.
    for (const std::string text : {"not json", "[\"missing\"]", ""}) {
        store_.set_meta(std::string(HOOK_STATES_KEY), text);
        const Told told = run({{"claude", "missing"}, {"cursor", "ok"}});
        EXPECT_EQ(told.lines, (std::vector<std::string>{"hooks: Quelt's hooks were removed from Claude Code"})) << text;
        EXPECT_EQ(told.heartbeats, 1) << text;
        // The unusable text has been replaced by a proper map, so the next run has something to
        // compare with.
        EXPECT_EQ(stored(), R"({"claude": "missing", "cursor": "ok"})");
    }
}

// The notice comes before the storing and the nudge. When it throws, the old state stays, so the
// next run sees the same change and can tell it again.
TEST_F(HookWatch, AFailingNoticeStoresNothing) {
    int heartbeats = 0;
    const HookWatchTools tools{[](const std::string&) {},
                               [](const std::string&, const std::string&) -> bool {
                                   throw std::runtime_error("no notifier");
                               },
                               [&] { ++heartbeats; }};
    EXPECT_THROW(tell_hook_changes(store_, {{"claude", "missing"}}, tools), std::runtime_error);
    EXPECT_FALSE(stored());
    EXPECT_EQ(heartbeats, 0);
}

TEST_F(HookWatch, ReadsTheHooksOfThisComputer) {
    // Claude Code's hooks were installed and have gone from its settings.
    test_support::write_file(folder_.path() / "data" / "state.json",
                             R"({"agents": {"claude": {"installed_at": 1700000000.0}}})");
    // The state file says that only Claude Code's hooks were installed, and no settings file holds
    // them. That makes claude missing, while codex and cursor were never installed and are none.
    Told told;
    const HookStateTexts states = watch_hooks(store_, 1800000000.0, told.tools());
    EXPECT_EQ(states, (HookStateTexts{{"claude", "missing"}, {"codex", "none"}, {"cursor", "none"}}));
    EXPECT_EQ(told.lines, (std::vector<std::string>{"hooks: Quelt's hooks were removed from Claude Code"}));
    ASSERT_EQ(told.notices.size(), 1u);
    EXPECT_EQ(told.notices[0], std::make_pair(std::string("Quelt: hooks were removed from Claude Code"), REMOVED_BODY));
    EXPECT_EQ(told.heartbeats, 1);

    Told again;
    // Five minutes later the files are the same, so the map stored by the first call keeps this
    // one quiet.
    watch_hooks(store_, 1800000300.0, again.tools());
    EXPECT_TRUE(again.lines.empty());
    EXPECT_TRUE(again.notices.empty());
    EXPECT_EQ(again.heartbeats, 0);
}

TEST_F(HookWatch, TheAgentsHookJobLogsShowsAndMakesTheHeartbeatDue) {
    test_support::write_file(folder_.path() / "data" / "state.json",
                             R"({"agents": {"cursor": {"installed_at": 1.0}}})");
    std::vector<std::string> titles;
    // The test supplies only the notifier. The log lines go to the agent's own log file, which is
    // read at the end.
    Agent agent({}, [&](const std::string& title, const std::string&) {
        titles.push_back(title);
        return true;
    });
    const double now = 1800000000.0;
    // The heartbeat is set 200 seconds ahead, so it would not be due at now. Only the nudge from
    // the hook watch can bring it forward, by setting its time to 0.
    agent.next["heartbeat"] = now + 200;
    const std::optional<support::Json> states = agent.hooks(store_, now);
    ASSERT_TRUE(states);
    // The job gives the states of all three agents, not only the changed one.
    EXPECT_EQ(support::dump_json(*states), R"({"claude": "none", "codex": "none", "cursor": "missing"})");
    EXPECT_EQ(titles, (std::vector<std::string>{"Quelt: hooks were removed from Cursor"}));
    EXPECT_EQ(agent.next["heartbeat"], 0);
    EXPECT_TRUE(agent.due("heartbeat", now, false));
    EXPECT_NE(test_support::read_file(paths::agent_log_path()).find(" hooks: Quelt's hooks were removed from Cursor\n"),
              std::string::npos);
}

}  // namespace
}  // namespace quelt_local::agent
