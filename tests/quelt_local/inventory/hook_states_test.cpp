/*
 * Checks how the hook health of claude, codex and cursor is judged from the agents' own files, the
 * install record, the `removed` file and the local log. The fixture gives each test its own home,
 * data folder and store, and its helpers each write one of these inputs before hook_states() is
 * called. Results are read by position: claude, codex, cursor. For Codex an "untrusted" verdict is
 * also kept as a mark in the store, so one call can change the outcome of the next and the order
 * of steps in those tests matters.
 */
#include "quelt_local/inventory/hook_states.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::inventory;
using quelt_local::store::Store;
using support::Json;
using test_support::write_file;

// The state texts of the three agents, in order.
std::vector<std::string> state_texts(const HookStates& states) {
    std::vector<std::string> texts;
    for (const AgentHooks& hooks : states) texts.push_back(hooks.hook_state);
    return texts;
}

// Sets both file times to whole seconds, dropping the fraction, so expectations on them use
// floor(). The ASSERT leaves this helper on failure, not the calling test.
void set_modified(const fs::path& path, double seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A home folder and a data folder of their own, and the local log.
class HookHealth : public ::testing::Test {
protected:
    // The folder is declared first and the store last, so the store is closed before the folder
    // holding its database is removed.
    test_support::TemporaryFolder folder_;
    fs::path home_ = folder_.path() / "home";
    fs::path data_ = folder_.path() / "data";
    test_support::ScopedEnvironment home_variable_{"HOME", home_.c_str()};
    test_support::ScopedEnvironment data_variable_{"QUELT_HOME", data_.c_str()};
    Store store_{(folder_.path() / "local.db").string()};

    // Puts the program's hook entry into the agent's hook file.
    void hook(const std::string& agent) {
        // The command is pasted unescaped into JSON text below, so an agent name must hold no
        // quote or backslash.
        const std::string command = "/opt/quelt/bin/quelt hook " + agent;
        // Cursor lists commands directly under a lowercase event name, while the other two wrap
        // them in a group with a matcher.
        if (agent == "cursor") {
            write_file(home_ / ".cursor" / "hooks.json",
                       R"({"version": 1, "hooks": {"preToolUse": [{"command": ")" + command + R"("}]}})");
            return;
        }
        // Any name other than "cursor" and "claude" ends up in the Codex file. The whole file is
        // replaced, so settings meant to sit beside the hooks have to be added afterwards.
        const fs::path file = agent == "claude" ? home_ / ".claude" / "settings.json" : home_ / ".codex" / "hooks.json";
        write_file(file, R"({"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [{"type": "command", "command": ")" +
                             command + R"("}]}]}})");
    }

    // Replaces the whole record: agents from an earlier call are gone unless they are given again.
    void install_record(const Json& record) { write_file(data_ / "state.json", record.dump()); }

    // A Codex session file in today's day folder, last changed at `when`.
    void codex_session(double when) {
        // The day folder follows local time and is today's whatever `when` says; `when` affects
        // just the file's modification time.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char day[32];
        std::strftime(day, sizeof day, "%Y/%m/%d", &local);
        const fs::path file = home_ / ".codex" / "sessions" / day / "rollout.jsonl";
        write_file(file, "{}\n");
        // Must come after the write, which would set the time to the present.
        set_modified(file, when);
    }

    void codex_call(const std::string& session, double when) {
        // `when` serves as both start and last update. The session name is part of the key, so
        // each call in a test uses a different one.
        store_.db.execute("INSERT INTO sessions(session_key, agent, session, cwd, started, updated) "
                          "VALUES (?, 'codex', ?, NULL, ?, ?)",
                          {"local:codex:h:" + session, session, when, when});
    }

    // `now` stands in for the clock, so a test can place itself at any moment after an install
    // without waiting. Without the store a null pointer is passed, and the mark is out of reach.
    std::string codex_state(std::optional<double> now, bool with_store = true) {
        return hook_states(with_store ? &store_ : nullptr, now).at(1).hook_state;
    }
};

TEST_F(HookHealth, NothingInstalled) {
    const HookStates states = hook_states(&store_);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0], (AgentHooks{"claude", false, false, "none"}));
    EXPECT_EQ(states[1], (AgentHooks{"codex", false, false, "none"}));
    EXPECT_EQ(states[2], (AgentHooks{"cursor", false, false, "none"}));
    // Comparing the dumped text also fixes the order of agents and fields.
    EXPECT_EQ(to_json(states).dump(),
              R"({"claude":{"hooked":false,"hooks_disabled":false,"hook_state":"none"},)"
              R"("codex":{"hooked":false,"hooks_disabled":false,"hook_state":"none"},)"
              R"("cursor":{"hooked":false,"hooks_disabled":false,"hook_state":"none"}})");
}

TEST_F(HookHealth, ClaudeCodesOwnSwitch) {
    hook("claude");
    struct Case {
        std::string settings;  // settings.json beside the hooks, "" for none of its own
        std::string local;     // settings.local.json, "" for none
        bool disabled;
    };
    // Keeps the text hook() has just written as the base to which each case adds its own part.
    const std::string hooks_only = fs::exists(home_ / ".claude" / "settings.json")
                                       ? test_support::read_file(home_ / ".claude" / "settings.json")
                                       : "";
    // Only the JSON value true switches the hooks off; the text "true" and the number 1 do not. An
    // unreadable local file counts as having no switch, and in the last case it does not hide the
    // one in settings.json.
    const std::vector<Case> cases = {
        {"", R"({"disableAllHooks": true})", true},
        {"", R"({"disableAllHooks": "true"})", false},
        {"", R"({"disableAllHooks": 1})", false},
        {"", R"({"disableAllHooks": false})", false},
        {"", "{not json", false},
        {"", "\xEF\xBB\xBF{\"disableAllHooks\": true}", false},  // a byte-order mark is not JSON
        {R"(, "disableAllHooks": true)", "{not json", true},
    };
    for (const Case& item : cases) {
        std::string settings = hooks_only;
        // Cuts the closing brace, adds the case's text and closes again, turning {"hooks": ...}
        // into {"hooks": ..., "disableAllHooks": true}. The case text must therefore start with a
        // comma.
        if (!item.settings.empty()) settings = settings.substr(0, settings.rfind('}')) + item.settings + "}";
        write_file(home_ / ".claude" / "settings.json", settings);
        write_file(home_ / ".claude" / "settings.local.json", item.local);
        const AgentHooks claude = hook_states(&store_).at(0);
        // A disabled hook is still in place, so `hooked` stays true while the state changes.
        EXPECT_EQ(claude.hooked, true);
        EXPECT_EQ(claude.hooks_disabled, item.disabled) << item.settings << " " << item.local;
        EXPECT_EQ(claude.hook_state, item.disabled ? "disabled" : "ok") << item.settings << " " << item.local;
    }
    // A pipe in place of the settings is passed over without blocking.
    write_file(home_ / ".claude" / "settings.json", hooks_only);
    // mkfifo() fails on an existing path, so the last case's file has to go first. That case also
    // left the switch on in settings.json, hence the rewrite above.
    fs::remove(home_ / ".claude" / "settings.local.json");
    // A plain open for reading would wait for a writer, and there is none, so a blocking reader
    // would hang this test.
    ASSERT_EQ(::mkfifo((home_ / ".claude" / "settings.local.json").c_str(), 0600), 0);
    EXPECT_EQ(hook_states(&store_).at(0).hook_state, "ok");
}

TEST_F(HookHealth, CodexsOwnSwitchAndCursorHasNone) {
    hook("codex");
    hook("cursor");
    const fs::path config = home_ / ".codex" / "config.toml";
    // Either key set to false is enough. The number 0, a `features` that is no table and a file
    // that does not parse leave the hooks on.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[features]\nhooks = false\n", "disabled"},
        {"[features]\ncodex_hooks = false\n", "disabled"},
        {"[features]\nhooks = true\ncodex_hooks = true\n", "ok"},
        {"[features]\nhooks = 0\n", "ok"},
        {"features = false\n", "ok"},
        {"[features\nhooks = false\n", "ok"},  // does not parse
    };
    for (const auto& [text, expected] : cases) {
        write_file(config, text);
        const HookStates states = hook_states(&store_);
        EXPECT_EQ(states.at(1).hook_state, expected) << text;
        EXPECT_EQ(states.at(1).hooks_disabled, expected == "disabled") << text;
        EXPECT_EQ(states.at(2), (AgentHooks{"cursor", true, false, "ok"}));
    }
}

TEST_F(HookHealth, HooksNotInPlaceFollowTheInstallRecord) {
    // No hook is written here, so the record decides alone. Claude is listed as installed, which
    // gives "missing"; Codex is listed as uninstalled; Cursor is in both lists, with the removal
    // (4) after the install (2), and counts as uninstalled.
    install_record({{"agents", {{"claude", {{"installed_at", 1.5}}}, {"cursor", {{"installed_at", 2}}}}},
                    {"uninstalled", {{"codex", 3}, {"cursor", 4}}}});
    EXPECT_EQ(state_texts(hook_states(&store_)), (std::vector<std::string>{"missing", "uninstalled", "uninstalled"}));
    // An unreadable record is treated like none at all.
    write_file(data_ / "state.json", "not json");
    EXPECT_EQ(state_texts(hook_states(&store_)), (std::vector<std::string>{"none", "none", "none"}));
}

TEST_F(HookHealth, StandingDownLetsEveryHookedAgentThrough) {
    hook("claude");
    hook("cursor");
    write_file(home_ / ".claude" / "settings.local.json", R"({"disableAllHooks": true})");
    install_record({{"agents", {{"codex", {{"installed_at", 1}}}}}});
    // The file outranks the agent's own switch: claude turns from "disabled" to "stood_down" but
    // still reports hooks_disabled. Codex has no hook in place and keeps the state its record
    // gives.
    write_file(data_ / "removed", R"({"why": "uninstall"})");
    const HookStates states = hook_states(&store_);
    EXPECT_EQ(states[0], (AgentHooks{"claude", true, true, "stood_down"}));
    EXPECT_EQ(states[1], (AgentHooks{"codex", false, false, "missing"}));
    EXPECT_EQ(states[2], (AgentHooks{"cursor", true, false, "stood_down"}));
}

TEST_F(HookHealth, CodexUsedWithoutAHookCallIsUntrusted) {
    // Whole seconds keep the later comparisons exact, and an install 5000 seconds ago leaves the
    // moments used below, up to 900 seconds after it, in the past.
    const double installed = std::floor(quelt_local::store::wall_clock()) - 5000;
    hook("codex");
    install_record({{"agents", {{"codex", {{"installed_at", installed}}}}}});

    // Use at 500 seconds is excused and use at 700 is not, so the grace ends between the two.
    codex_session(installed + 500);  // within the grace after the install
    EXPECT_EQ(codex_state(installed + 900), "ok");
    EXPECT_FALSE(untrusted_mark(store_));

    codex_session(installed + 700);
    EXPECT_EQ(codex_state(installed + 300), "ok");  // the grace has not passed
    EXPECT_EQ(codex_state(installed + 900), "untrusted");
    // The mark holds the time of the install it accuses, not the time of the verdict, so that a
    // later install can be told apart.
    EXPECT_EQ(untrusted_mark(store_), installed);
    EXPECT_EQ(store_.meta(std::string(UNTRUSTED_MARK)), support::float_repr(installed));

    // The mark keeps it untrusted after the use left the window...
    fs::remove_all(home_ / ".codex" / "sessions");
    EXPECT_EQ(codex_state(installed + 900), "untrusted");
    // ...but not without the local log, which alone holds the mark.
    EXPECT_EQ(codex_state(installed + 900, false), "ok");
    // The call without the store neither used nor cleared the mark.
    EXPECT_EQ(untrusted_mark(store_), installed);

    // The doctor's sample calls and calls before the install are no calls.
    codex_call("quelt-preflight", installed + 800);
    codex_call("earlier", installed - 100);
    EXPECT_EQ(codex_state(installed + 900), "untrusted");
    // A hook call after the install clears it.
    codex_call("real", installed + 50);
    // The call came 50 seconds after the install, well inside the grace, and still counts as proof
    // that the hook runs. The mark is deleted with it.
    EXPECT_EQ(codex_state(installed + 900), "ok");
    EXPECT_FALSE(untrusted_mark(store_));
}

TEST_F(HookHealth, TheMarkFollowsTheInstall) {
    const double installed = std::floor(quelt_local::store::wall_clock()) - 5000;
    hook("codex");
    // One second's difference is enough: a mark that does not equal the recorded install time is
    // dropped, not applied.
    set_untrusted_mark(store_, installed - 1);  // an earlier install's mark
    install_record({{"agents", {{"codex", {{"installed_at", installed}}}}}});
    EXPECT_EQ(codex_state(installed + 900), "ok");
    EXPECT_FALSE(untrusted_mark(store_));

    set_untrusted_mark(store_, installed);
    // With no install time there is nothing to measure use against, so the state is "ok" and even
    // a mark that fitted before is removed.
    install_record({{"agents", {{"codex", Json::object()}}}});  // installed_at missing
    codex_session(installed + 700);
    EXPECT_EQ(codex_state(installed + 900), "ok");
    EXPECT_FALSE(untrusted_mark(store_));

    // Without the local log the rule alone decides, and nothing is written.
    install_record({{"agents", {{"codex", {{"installed_at", installed}}}}}});
    // The session file from 700 seconds after the install is still there, so the rule yields
    // "untrusted" without a mark.
    EXPECT_EQ(codex_state(installed + 900, false), "untrusted");
    EXPECT_FALSE(untrusted_mark(store_));

    // Text that is no number reads as no mark.
    store_.set_meta(std::string(UNTRUSTED_MARK), "not a number");
    EXPECT_FALSE(untrusted_mark(store_));
}

TEST_F(HookHealth, CodexUseLooksAtTheLastThreeDayFolders) {
    const double now = quelt_local::store::wall_clock();
    EXPECT_EQ(codex_used_since(0), std::nullopt);  // no folders
    // `back` counts days before today, so 0, 1 and 2 are the three folders looked at by default.
    const auto folder_of = [&](int back) {
        const std::time_t when = static_cast<std::time_t>(now - back * 86400.0);
        std::tm local{};
        localtime_r(&when, &local);
        char day[32];
        std::strftime(day, sizeof day, "%Y/%m/%d", &local);
        return home_ / ".codex" / "sessions" / day;
    };
    write_file(folder_of(2) / "a.jsonl", "");
    set_modified(folder_of(2) / "a.jsonl", now - 100);
    // This file is newer than the other one, so looking into its folder would change the result.
    write_file(folder_of(3) / "b.jsonl", "");  // four days back: not looked at
    set_modified(folder_of(3) / "b.jsonl", now - 10);
    EXPECT_EQ(codex_used_since(0), std::floor(now - 100));
    // The file changed 100 seconds ago, before the limit of 50 seconds ago, so there is no use to
    // report.
    EXPECT_EQ(codex_used_since(now - 50), std::nullopt);
    // A fourth folder brings the newer file into view, and the latest time wins.
    EXPECT_EQ(codex_used_since(0, 4), std::floor(now - 10));
}

}  // namespace
