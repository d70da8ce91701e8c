// Merging the program's hook entries into an agent's document and taking them
// out again: foreign items keep their places, the program's come last.
#include <gtest/gtest.h>

#include "quelt_local/adapters/adapters.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/install/install.h"
#include "support/json.h"
#include "support/text.h"
#include "install_fixture.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::install;
using support::Json;
namespace fs = std::filesystem;

// A document from JSON text in which FOREIGN stands for a foreign entry and OWN
// for the program's entry as an older install wrote it.
Json parse(std::string text) {
    // The replacement works on the raw text before parsing, so a test document must not use
    // FOREIGN or OWN for anything but an entry. The program's entry points at /old/quelt, a path
    // differing from the one the tests install with, so it has to be recognised by something other
    // than the current path.
    text = support::replace_all(text, "FOREIGN", R"({"type": "command", "command": "echo hi"})");
    text = support::replace_all(
        text, "OWN", R"({"type": "command", "command": "[ -x /old/quelt ] && exec /old/quelt hook claude || exit 0"})");
    return support::parse_json(text);
}

using install_test::keys;

// The expected events come from the adapter's own table, so the tests follow its order; the counts
// checked in the first test have to be changed by hand when the table grows.
std::vector<std::string> table_events(const std::string& agent) {
    std::vector<std::string> events;
    for (const auto& hook : quelt_local::hook::adapter_for(agent).hooks) events.emplace_back(hook.event);
    return events;
}

// Runs the call and returns the message of a ConfigFileError, or an empty string when nothing is
// thrown. Other exceptions pass through and fail the test.
std::string config_error(const std::function<void()>& run) {
    try {
        run();
    } catch (const ConfigFileError& error) {
        return error.what();
    }
    return "";
}

TEST(InstallMerge, EmptyDocumentsGetOneEntryPerEventInTableOrder) {
    for (const std::string agent : {"claude", "codex", "cursor"}) {
        const Json merged = merged_config(agent, Json::object(), install_test::plain_hook_command(agent));
        // Cursor's document gets a version member ahead of hooks; the other two agents get hooks
        // alone.
        const std::vector<std::string> top =
            agent == "cursor" ? std::vector<std::string>{"version", "hooks"} : std::vector<std::string>{"hooks"};
        EXPECT_EQ(keys(merged), top);
        const std::vector<std::string> events = table_events(agent);
        EXPECT_EQ(keys(merged["hooks"]), events);
        int matched = 0;
        for (const auto& hook : quelt_local::hook::adapter_for(agent).hooks) {
            const Json& items = merged["hooks"][std::string(hook.event)];
            ASSERT_EQ(items.size(), 1u);
            // The entry does not hold the plain command as it stands: hook_command derives the
            // final one from the agent, the event and the plain command.
            const std::string command = hook_command(agent, hook.event, install_test::plain_hook_command(agent));
            if (agent == "cursor") {
                // Cursor's lists hold the entries directly, with no group around them and no type
                // member, so the group checks below do not apply.
                EXPECT_EQ(items[0], (Json{{"command", command}, {"timeout", 10}}));
                continue;
            }
            Json group = Json::object();
            // The matcher is optional in the table. An event without one gets a group with no
            // matcher member at all, not an empty or null one.
            if (hook.matcher) {
                group["matcher"] = std::string(*hook.matcher);
                ++matched;
            }
            group["hooks"] = Json::array({Json{{"type", "command"}, {"command", command}, {"timeout", 30}}});
            EXPECT_EQ(items[0], group);
            // Comparing the names as lists also pins their order, matcher before hooks.
            EXPECT_EQ(keys(items[0]), keys(group));
        }
        // value gives 0 when the member is missing, so 0 here means that claude and codex got no
        // version.
        EXPECT_EQ(merged.value("version", 0), agent == "cursor" ? 1 : 0);
        EXPECT_EQ(events.size(), agent == "claude" ? 8u : agent == "codex" ? 7u : 10u);
        EXPECT_EQ(matched, agent == "claude" ? 5 : 0);
    }
}

TEST(InstallMerge, WindowsEntries) {
    // Switches the installer to its Windows entry forms for the length of this test, whatever
    // system it runs on.
    ScopedWindows windows(true);
    // The space in the path is why the plain commands below put the program in quotes.
    const std::string program = "C:\\My Tools\\quelt.exe";
    const std::string claude_plain = "\"" + program + "\" hook claude";
    const Json claude = merged_config("claude", Json::object(), claude_plain)["hooks"]["PreToolUse"][0]["hooks"][0];
    // For Claude the quoted command is taken apart: the program without its quotes goes into
    // command and the words after it into args. Comparing dumps makes the order of the members
    // count.
    EXPECT_EQ(claude.dump(), Json({{"type", "command"}, {"command", program}, {"args", {"hook", "claude"}},
                                   {"timeout", 30}})
                                 .dump());
    const std::string codex_plain = "\"" + program + "\" hook codex";
    const Json codex = merged_config("codex", Json::object(), codex_plain)["hooks"]["Stop"][0]["hooks"][0];
    const std::string guarded = hook_command("codex", "Stop", codex_plain);
    // Codex gets the same guarded command twice, under command and under commandWindows.
    EXPECT_EQ(codex.dump(), Json({{"type", "command"}, {"command", guarded}, {"commandWindows", guarded},
                                  {"timeout", 30}})
                                .dump());
    // Although the program and its arguments are stored apart, entry_command yields a text that
    // is_ours still recognises; otherwise a later merge would add a second entry.
    EXPECT_TRUE(is_ours(entry_command(claude)));
}

TEST(InstallMerge, ForeignItemsStayAndOwnEntriesAreReplaced) {
    const Json document = parse(R"({"model": "opus", "hooks": {
        "PreToolUse": [{"matcher": "Bash", "hooks": [FOREIGN, OWN]}, "text", 7],
        "Stop": [{"hooks": [OWN]}],
        "Custom": [{"hooks": []}],
        "Empty": [],
        "Odd": "not a list"}})");
    const Json merged = merged_config("claude", document, install_test::plain_hook_command("claude"));
    const Json& pre = merged["hooks"]["PreToolUse"];
    // Three items stay and one is added: the Bash group without the old entry, "text", 7, and the
    // new group at the end.
    ASSERT_EQ(pre.size(), 4u);
    EXPECT_EQ(pre[0], parse(R"({"matcher": "Bash", "hooks": [FOREIGN]})"));
    EXPECT_EQ(pre[1], "text");
    EXPECT_EQ(pre[2], 7);
    // The new entry gets a group of its own with the table's matcher; it is not put back into the
    // Bash group, where it would run for that tool alone.
    EXPECT_EQ(pre[3]["matcher"], "*");
    EXPECT_EQ(pre[3]["hooks"][0]["command"], hook_command("claude", "PreToolUse", install_test::plain_hook_command("claude")));
    // The event that held only the program's entry comes back at the end, in table order.
    std::vector<std::string> order = keys(merged["hooks"]);
    // PreToolUse keeps its place because foreign items remain in it. Stop loses its only group and
    // is dropped, so it is added anew after the others. Custom and Empty held nothing of the
    // program's and stay, although they are empty.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
              (std::vector<std::string>{"PreToolUse", "Custom", "Empty", "Odd", "SessionStart"}));
    EXPECT_EQ(order.back(), "Stop");
    EXPECT_EQ(merged["model"], "opus");
    // Merging again gives the same entries; the input is not changed.
    EXPECT_TRUE(support::same_json(merged_config("claude", merged, install_test::plain_hook_command("claude")), merged));
    EXPECT_EQ(document["hooks"]["Stop"].size(), 1u);

    // Taking the entries out again also removes the events that existed for them alone, Stop among
    // them, but not the lists that were empty before.
    EXPECT_EQ(remove_ours("claude", merged)["hooks"], parse(R"({
        "PreToolUse": [{"matcher": "Bash", "hooks": [FOREIGN]}, "text", 7],
        "Custom": [{"hooks": []}],
        "Empty": [],
        "Odd": "not a list"})"));
}

TEST(InstallMerge, CursorListsHoldEntriesAndKeepTheirVersion) {
    // OWN carries a "hook claude" command, yet it counts as the program's entry in Cursor's list
    // as well.
    const Json document = parse(R"({"version": 2, "hooks": {"stop": [FOREIGN, OWN, {"hooks": [OWN]}]}})");
    const Json merged = merged_config("cursor", document, install_test::plain_hook_command("cursor"));
    EXPECT_EQ(merged["version"], 2);
    // The foreign entry and the wrapping object stay, the old entry goes, and the new one is
    // added: 3.
    EXPECT_EQ(merged["hooks"]["stop"].size(), 3u);
    // An object wrapping the program's entry is no entry of Cursor's lists: it stays.
    EXPECT_EQ(remove_ours("cursor", document), parse(R"({"version": 2, "hooks": {"stop": [FOREIGN, {"hooks": [OWN]}]}})"));
}

TEST(InstallMerge, WrongKindsAreRefusedByMergingAndLeftByRemoval) {
    // A null member is not treated like a missing one: merging into it would overwrite something
    // the user wrote, so it is refused.
    const Json null_hooks = {{"hooks", nullptr}};
    EXPECT_EQ(config_error([&] { merged_config("claude", null_hooks, install_test::plain_hook_command("claude")); }),
              "'hooks' in the claude config is not an object; left untouched");
    // Removal has nothing to take out of such a value and returns the document as it came, without
    // an error.
    EXPECT_EQ(remove_ours("claude", null_hooks), null_hooks);
    const Json not_list = {{"hooks", {{"PreToolUse", Json::object()}}}};
    EXPECT_EQ(config_error([&] { merged_config("claude", not_list, install_test::plain_hook_command("claude")); }),
              "hooks.PreToolUse in the claude config is not a list; left untouched");
    EXPECT_EQ(remove_ours("claude", not_list), not_list);
}

TEST(InstallMerge, InstalledLooksForAnEntryOfTheProgram) {
    test_support::TemporaryFolder folder;
    // installed finds the agent's file through HOME, so it looks at .cursor/hooks.json in this
    // folder and not in the real home.
    test_support::ScopedEnvironment home("HOME", folder.path().c_str());
    const fs::path file = folder.path() / ".cursor" / "hooks.json";
    fs::create_directories(file.parent_path());
    // The fourth and fifth cases differ in shape: a bare entry and one wrapped in a group. Both
    // count as installed, even though removal leaves a wrapped entry in Cursor's list.
    const std::pair<std::string, bool> cases[] = {
        {R"({"hooks": {"stop": [FOREIGN]}})", false},
        {R"({"hooks": {}})", false},
        {R"({"hooks": null})", false},
        {R"({"hooks": {"stop": [FOREIGN, {"command": "/usr/bin/quelt hook cursor"}]}})", true},
        {R"({"hooks": {"stop": [{"hooks": [{"command": "quelt hook cursor"}]}]}})", true},
    };
    // At this point the folder exists but the file does not; that means not installed, and is no
    // error.
    EXPECT_FALSE(installed("cursor"));
    for (const auto& [document, expected] : cases) {
        test_support::write_file(file, parse(document).dump());
        EXPECT_EQ(installed("cursor"), expected) << document;
    }
    // Text that cannot be parsed also reads as not installed; the error of the reader does not
    // reach the caller.
    test_support::write_file(file, "{ not json");
    EXPECT_FALSE(installed("cursor"));
}

}  // namespace
