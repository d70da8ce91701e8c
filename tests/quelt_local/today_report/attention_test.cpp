// Attention items: look records and alerts tied to sessions and turns, the
// turn found by number or located by kind, and the culprit actions.

#include "quelt_local/today_report/attention.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace quelt_local::today_report {
namespace {

Json shell_row(const std::string& command, double ts) { return {{"tool", "Bash"}, {"summary", command}, {"ts", ts}}; }
Json edit_row(const std::string& path, double ts) {
    return {{"tool", "Edit"}, {"summary", path}, {"path", path}, {"ts", ts}};
}
Json attention_turn(int number, Json actions) {
    return {{"turn", number}, {"ts", 1000.0 * number}, {"prompt", "p"}, {"actions", std::move(actions)}};
}

// A local session whose turns 1-4 hold a push, a force-push, a pull request
// and a plain command.
Json attention_session() {
    return {{"turns", Json::array({attention_turn(1, {shell_row("git push origin main", 1010)}),
                                   attention_turn(2, {shell_row("git push --force origin main", 2010)}),
                                   attention_turn(3, {shell_row("gh pr create --fill", 3010)}),
                                   attention_turn(4, {shell_row("ls", 4010)})})}};
}

Json attention_entries() {
    return Json::array({
        {{"n", 1}, {"ref", "#1"}, {"agent", {{"session", "s-1"}}}, {"local", attention_session()}, {"shared", false}},
        {{"n", 2}, {"ref", "#2"}, {"agent", {{"ref", "#2"}}}, {"local", nullptr}, {"shared", false}},
        {{"n", 3}, {"ref", "#3"}, {"agent", {{"session", "s-1"}}}, {"local", attention_session()}, {"shared", true}},
        {{"n", 4}, {"ref", "#4"}, {"agent", nullptr}, {"local", attention_session()}, {"shared", false}},
    });
}

int turn_number(const Json* turn) { return turn ? (*turn)["turn"].get<int>() : 0; }

TEST(AttentionFindTurn, ByNumber) {
    Json session = attention_session();
    session["turns"].push_back(attention_turn(2, Json::array()));
    EXPECT_EQ(turn_number(find_turn(session, 3)), 3);
    // A repeated number gives the first; true and false are 1 and 0.
    EXPECT_EQ(find_turn(session, 2), &session["turns"][1]);
    EXPECT_EQ(turn_number(find_turn(session, true)), 1);
    EXPECT_EQ(find_turn(session, false), nullptr);
    EXPECT_EQ(find_turn(session, 2.0), nullptr);
    EXPECT_EQ(find_turn(session, "2"), nullptr);
    EXPECT_EQ(find_turn(session, 9), nullptr);
    EXPECT_EQ(find_turn(Json(), 1), nullptr);
    EXPECT_EQ(find_turn(Json::object(), 1), nullptr);
}

TEST(AttentionLocate, KindsToCommandClasses) {
    const Json session = attention_session();
    const std::vector<std::pair<std::string, int>> cases = {
        {"git_push", 1},          // push
        {"force_push", 2},        // "force" comes before "push"
        {"pr_opened", 3},         // pull request
        {"approval", 3},          // the letters "pr" inside a word count
        {"deploy", 0},            // no deploy in the session
        {"commit", 0},            // no word names commits
        {"", 0},
    };
    for (const auto& [kind, number] : cases) EXPECT_EQ(turn_number(locate(session, kind)), number) << kind;
    // The latest of several candidates.
    Json twice = session;
    twice["turns"].push_back(attention_turn(5, {shell_row("cd x && git push", 5010)}));
    EXPECT_EQ(turn_number(locate(twice, "push")), 5);
    EXPECT_EQ(locate(Json(), "push"), nullptr);
}

TEST(AttentionKindMatch, Table) {
    struct Case {
        Json action;
        std::string kind, target;
        bool fits;
    };
    const std::vector<Case> cases = {
        {shell_row("git push origin main", 0), "push", "main", true},
        {shell_row("git status", 0), "push", "main", false},
        // A kind with a class never matches a shell command by its target.
        {shell_row("echo main", 0), "push", "main", false},
        {shell_row("curl evil.example", 0), "egress", "evil.example", true},
        {shell_row("curl evil.example", 0), "egress", "", false},
        {edit_row("/repo/src/app.py", 0), "secret", "app.py", true},
        {edit_row("/repo/src/myapp.py", 0), "secret", "app.py", false},
        {edit_row("app.py", 0), "secret", "app.py", true},
        {{{"tool", "Read"}, {"summary", "cat app.py now"}, {"path", ""}, {"ts", 0}}, "secret", "app.py", true},
        {{{"tool", "Read"}, {"summary", "/x/app.py"}, {"ts", 0}}, "secret", "app.py", true},
        {edit_row("/repo/app.py", 0), "secret", "", false},
        {{{"tool", "WebFetch"}, {"summary", "app.py"}, {"path", "app.py"}, {"ts", 0}}, "secret", "app.py", false},
        {{{"tool", "TodoWrite"}, {"summary", "git push"}, {"ts", 0}}, "push", "", false},
        {{{"tool", "Other"}, {"hook", "beforeShellExecution"}, {"summary", "git push"}, {"ts", 0}}, "push", "", true},
    };
    for (const Case& row : cases)
        EXPECT_EQ(kind_match(row.action, row.kind, row.target), row.fits) << row.action.dump() << " " << row.kind;
}

TEST(AttentionCulprits, NearestInTime) {
    Json turn = attention_turn(1, {shell_row("git push a", 1000), shell_row("git push b", 1030), shell_row("ls", 1200),
                            {{"tool", "TodoWrite"}, {"summary", ""}, {"ts", 1300}}});
    auto commands = [&](const Json& item) {
        std::vector<std::string> found;
        for (const Json* row : culprits(turn, item)) found.push_back((*row)["summary"]);
        return found;
    };
    using Names = std::vector<std::string>;
    // Fitting rows 100 and 130 s away: both.
    EXPECT_EQ(commands({{"key", "push:x"}, {"at", 1130}}), (Names{"git push a", "git push b"}));
    // One exactly 60 s away: that one alone.
    EXPECT_EQ(commands({{"key", "push:x"}, {"at", 1090}}), (Names{"git push b"}));
    // No time (true is none): every fitting row.
    EXPECT_EQ(commands({{"key", "push:x"}, {"at", true}}), (Names{"git push a", "git push b"}));
    EXPECT_EQ(commands({{"key", "push:x"}}), (Names{"git push a", "git push b"}));
    // Equally near: the earlier.
    EXPECT_EQ(commands({{"key", "push:x"}, {"at", 1015}}), (Names{"git push a"}));
    // Nothing fits: the nearest row within 5 s, quiet tools aside.
    EXPECT_EQ(commands({{"key", "deploy:x"}, {"at", 1205.0}}), (Names{"ls"}));
    EXPECT_EQ(commands({{"key", "deploy:x"}, {"at", 1205.1}}), Names{});
    EXPECT_EQ(commands({{"key", "deploy:x"}, {"at", 1300}}), Names{});
    EXPECT_EQ(commands({{"key", ""}, {"at", 1200}}), (Names{"ls"}));
    EXPECT_EQ(commands({{"key", "deploy:x"}}), Names{});
    // A row whose time is no number (a hand-edited log) is never the nearest.
    Json odd = attention_turn(2, {{{"tool", "Bash"}, {"summary", "ls"}, {"ts", "soon"}}, shell_row("pwd", 1201)});
    ASSERT_EQ(culprits(odd, {{"key", "deploy:x"}, {"at", 1200}}).size(), 1u);
    EXPECT_EQ(culprits(odd, {{"key", "deploy:x"}, {"at", 1200}})[0], &odd["actions"][1]);
    // The turn's own rows come back.
    EXPECT_EQ(culprits(turn, {{"key", "push:x"}, {"at", 1000}}).at(0), &turn["actions"][0]);
}

TEST(AttentionLook, FromLookRecords) {
    const Json every = attention_entries();
    Json view = {
        {"worth_a_look", Json::array({
                             {{"session", "s-1"}, {"key", "push:main"}, {"turn", 3}, {"what", "Pushed"}},
                             {{"session", "s-1"}, {"key", "force_push:main"}, {"what", "Forced"}},
                             {{"session", "s-1"}, {"key", "force_push:main"}, {"turn", 9}},
                             {{"key", "secret:.env"}},
                             "not a record",
                             {{"session", "s-x"}, {"key", "push:main"}},
                         })},
        {"alerts", Json::array({{{"id", "a:s-1:push"}, {"severity", "low"}, {"do_now", ""}, {"check", "look"}},
                                {{"id", "a:s-1:force_push"}, {"do_now", Json::array({"undo it"})}, {"check", "c"}}})},
    };
    std::vector<AttentionItem> items = look(view, every);
    ASSERT_EQ(items.size(), 5u);
    // Found by number; the matched alert has no do_now, so its check is kept.
    EXPECT_EQ(items[0].entry, &every[0]);
    EXPECT_EQ(turn_number(items[0].turn), 3);
    EXPECT_FALSE(items[0].located);
    EXPECT_TRUE(items[0].do_now.is_null());
    EXPECT_EQ(items[0].check, "look");
    EXPECT_EQ(items[0].what, "Pushed");
    // Located by kind, with the alert's do_now.
    EXPECT_EQ(turn_number(items[1].turn), 2);
    EXPECT_TRUE(items[1].located);
    EXPECT_EQ(items[1].do_now, Json::array({"undo it"}));
    EXPECT_TRUE(items[1].check.is_null());
    // A turn number the session lacks: no turn, not located.
    EXPECT_EQ(items[2].turn, nullptr);
    EXPECT_FALSE(items[2].located);
    EXPECT_TRUE(items[2].what.is_null());
    // No session: the entry whose agent has none (#2; shared #3 and agentless #4 are never indexed).
    EXPECT_EQ(items[3].entry, &every[1]);
    EXPECT_EQ(items[3].turn, nullptr);
    EXPECT_EQ(items[4].entry, nullptr);
    EXPECT_EQ(items[4].item["session"], "s-x");
}

TEST(AttentionLook, WorthALookWithoutItemsOrFromAlerts) {
    const Json every = attention_entries();
    const Json alerts = Json::array({
        {{"id", "alert:s-1:git_push"}, {"severity", "HIGH"}, {"headline", "Pushed to main"}, {"check", "c"}},
        {{"id", "alert:s-1:deploy"}, {"severity", "Critical"}, {"do_now", "roll back"}, {"check", "c"}},
        {{"id", "alert:s-1:push"}, {"severity", "medium"}},
        {{"id", "alert:push"}, {"severity", "high"}},
        {{"id", "x"}},
        7,
    });
    for (const Json& empty : {Json(), Json::array(), Json("x")})
        EXPECT_TRUE(look({{"worth_a_look", empty}, {"alerts", alerts}}, every).empty());
    std::vector<AttentionItem> items = look({{"alerts", alerts}}, every);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].item, (Json{{"session", "s-1"}, {"severity", "HIGH"}}));
    EXPECT_EQ(items[0].entry, &every[0]);
    EXPECT_EQ(turn_number(items[0].turn), 1);
    EXPECT_TRUE(items[0].located);
    EXPECT_TRUE(items[0].do_now.is_null());
    EXPECT_EQ(items[0].check, "c");
    EXPECT_EQ(items[0].what, "Pushed to main");
    EXPECT_EQ(items[1].turn, nullptr);
    EXPECT_FALSE(items[1].located);
    EXPECT_EQ(items[1].do_now, "roll back");
    EXPECT_TRUE(items[1].check.is_null());
    // Two pieces: no session text, so the entry is the one whose agent's session is empty (none here).
    EXPECT_EQ(items[2].item["session"], "");
    EXPECT_EQ(items[2].entry, nullptr);
    EXPECT_TRUE(look(Json::object(), every).empty());
}

}  // namespace
}  // namespace quelt_local::today_report
