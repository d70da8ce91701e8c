// Pending asks and rule outcomes: rule names made one line, the asking rule of
// a judgement, ask keys, calls no one can answer, and settling held calls.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/judge/judgement.h"
#include "quelt_local/user_rules/rule_set.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "tests/quelt_local/hook/recording_fixture.h"
#include "tests/quelt_local/hook/user_rule_hits.h"

namespace {

using quelt_local::hook::HookCall;
using quelt_local::store::Store;
using support::Json;
namespace hook = quelt_local::hook;

quelt_local::judge::Judgement judged(const std::string& decision, const std::string& by) {
    quelt_local::judge::Judgement judgement;
    judgement.decision = decision;
    judgement.judged_by = by;
    return judgement;
}

TEST(RuleOutcome, NamesBecomeOneShortPrintableLine) {
    struct Case {
        std::optional<std::string> name;
        std::string rule;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "rule"},
        {"", "rule"},
        {" \t\x01\x7f\u200b\n ", "rule"},
        {"  keep \t prod\nsafe  ", "keep prod safe"},
        {"zero\u200bwidth", "zerowidth"},                     // dropped after the blanks were collapsed
        {"no\u00a0break\u2028line", "no break line"},        // Unicode white space is white space
        {std::string(300, 'x'), std::string(120, 'x')},
    };
    for (const Case& item : cases) {
        const Json outcome = hook::rule_outcome(item.name, "ask", "denied");
        EXPECT_EQ(outcome, Json({{"rule", item.rule}, {"effect", "ask"}, {"answer", "denied"}}))
            << item.name.value_or("<none>");
    }
}

TEST(AskRule, OnlyAUserRuleAskNamesItsRule) {
    const std::vector<quelt_local::user_rules::RuleHit> hits = {user_rule_hits::hit_of("r-1", "first"), user_rule_hits::hit_of("ns:r-2", "second"),
                                                                user_rule_hits::hit_of("r-3", "")};
    EXPECT_EQ(hook::ask_rule(judged("deny", "user-rule:r-1"), hits), std::nullopt);
    EXPECT_EQ(hook::ask_rule(judged("ask", "rules"), hits), std::nullopt);
    EXPECT_EQ(hook::ask_rule(judged("ask", "user-rule:r-1"), hits), "first");
    EXPECT_EQ(hook::ask_rule(judged("ask", "user-rule:ns:r-2"), hits), "second");  // the whole id after the first colon
    EXPECT_EQ(hook::ask_rule(judged("ask", "user-rule:r-3"), hits), "r-3");         // no name: the id
    EXPECT_EQ(hook::ask_rule(judged("ask", "user-rule:r-9"), hits), "r-9");         // not among the hits
    // The later hit of one id wins.
    EXPECT_EQ(hook::rule_names({user_rule_hits::hit_of("r-1", "old"), user_rule_hits::hit_of("r-1", "new")}).at("r-1"), "new");
}

HookCall cursor_call(const std::string& event, const std::string& kind, const std::string& command) {
    HookCall call("cursor", event, kind, "s-1", "/work");
    call.command = command;
    return call;
}

TEST(AskKey, RequestIdElseCursorsCommandKey) {
    for (const char* agent : {"claude", "codex", "cursor"}) {
        HookCall call(agent, "PreToolUse", "pre", "s-1", "/work");
        call.request_id = "toolu_01";
        EXPECT_EQ(hook::ask_key(call), "toolu_01") << agent;
        call.request_id.reset();
        if (std::string(agent) != "cursor") { EXPECT_EQ(hook::ask_key(call), std::nullopt) << agent; }
    }
    const std::optional<std::string> before = hook::ask_key(cursor_call("beforeShellExecution", "pre", "make test"));
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->starts_with("cursor-shell:")) << *before;
    EXPECT_EQ(before->size(), std::string("cursor-shell:").size() + 24);
    EXPECT_EQ(hook::ask_key(cursor_call("afterShellExecution", "post", "make test")), before);
    EXPECT_NE(hook::ask_key(cursor_call("afterShellExecution", "post", "make lint")), before);
    EXPECT_EQ(hook::ask_key(cursor_call("beforeReadFile", "pre", "read a.txt")), std::nullopt);
}

TEST(CannotPause, CodexAndCursorFileReadsBeforeTheyRun) {
    struct Case {
        const char* agent;
        const char* event;
        const char* kind;
        bool cannot;
    };
    const Case cases[] = {
        {"codex", "PreToolUse", "pre", true},          {"codex", "PostToolUse", "post", false},
        {"cursor", "beforeReadFile", "pre", true},     {"cursor", "beforeTabFileRead", "pre", true},
        {"cursor", "beforeShellExecution", "pre", false}, {"claude", "PreToolUse", "pre", false},
        {"claude", "PostToolUse", "post", false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(hook::cannot_pause(HookCall(item.agent, item.event, item.kind, "s", "/w")), item.cannot)
            << item.agent << " " << item.event;
}

TEST(HeadlessAsk, DeniesWithTheNote) {
    const hook::Outcome outcome = hook::headless_ask("Quelt: your rule asks.");
    EXPECT_EQ(outcome.decision, "deny");
    EXPECT_EQ(outcome.reason, "Quelt: your rule asks. (no one was there to answer; rerun after approving)");
    EXPECT_TRUE(outcome.strict_ask);
    EXPECT_FALSE(outcome.action_id);
    EXPECT_FALSE(outcome.failsafe);
}

class SettleAsks : public recording_test::RecordingFixture {
protected:
    // An action row of the held call, and its pending ask.
    std::int64_t held(const std::string& key, const std::string& request_id, const std::string& rule,
                      std::optional<std::string> resource = "file:laptop/work/a.txt",
                      std::optional<std::string> verb = "write") {
        const std::int64_t id = store->add_action(Json{{"ts", clock}, {"agent", "claude"}, {"session_key", key}, {"hook", "PreToolUse"},
                                                       {"decision", "ask"}, {"detail_json", Json{{"kept", 1}}}});
        store->add_pending_ask(key, request_id, id, rule, "claude", resource, verb, "Write", 2);
        clock += 1;
        return id;
    }
    Json detail(std::int64_t id) { return support::parse_json(*store->action(id)->text("detail_json")); }
    std::vector<Json> queued() {
        std::vector<Json> bodies;
        for (const auto& row : store->pending("event")) bodies.push_back(support::parse_json(*row.text("body")));
        return bodies;
    }
    void accepts(const std::string& list) {
        std::ofstream(quelt_local::paths::pack_file()) << R"({"accepts": )" << list << "}";
    }
    const std::string root = "local:claude-code:laptop:root";
    const std::string child = "local:claude-code:laptop:root.helper";
};

TEST_F(SettleAsks, NothingPendingWritesNothingAndLeavesThePackUnread) {
    accepts(R"(["rule_outcome"])");
    recording_test::Statements statements;
    hook::Writer& write = open();
    const int watcher = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(inotify_add_watch(watcher, quelt_local::paths::pack_file().c_str(), IN_OPEN), 0);
    char buffer[4096];

    hook::settle_asks(write, root, "denied");
    hook::settle_asks(write, root, "allowed", std::string("toolu_01"));
    EXPECT_LT(read(watcher, buffer, sizeof buffer), 0);  // the rule pack was not opened
    EXPECT_EQ(statements.count("INSERT") + statements.count("UPDATE") + statements.count("DELETE"), 0);
    EXPECT_TRUE(write.ok());

    hook::upload_accepts("rule_outcome");  // the watch itself works
    EXPECT_GT(read(watcher, buffer, sizeof buffer), 0);
    close(watcher);
}

TEST_F(SettleAsks, APromptDeniesTheRootsAndItsHelpersAsksOldestFirst) {
    accepts(R"(["rule_outcome", "turn"])");
    hook::Writer& write = open();
    store->touch_session(child, "claude", "root.helper", "/work");
    store->set_parent(child, root);
    const std::int64_t first = held(root, "toolu_01", "  keep\tprod  ");
    const std::int64_t second = held(child, "toolu_02", "helper rule");
    const std::int64_t other = held("local:claude-code:laptop:other", "toolu_03", "elsewhere");

    hook::settle_asks(write, root, "denied");
    EXPECT_EQ(detail(first)["rule_outcome"], Json({{"answer", "denied"}, {"effect", "ask"}, {"rule", "keep prod"}}));
    EXPECT_EQ(detail(first)["kept"], 1);
    EXPECT_EQ(detail(second)["rule_outcome"]["rule"], "helper rule");
    EXPECT_FALSE(detail(other).contains("rule_outcome"));

    const std::vector<Json> events = queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["request_id"], "toolu_01");
    EXPECT_EQ(events[1]["request_id"], "toolu_02");
    EXPECT_EQ(events[0]["result"], "denied");
    EXPECT_EQ(events[0]["rule_outcome"]["answer"], "denied");
    EXPECT_EQ(events[0]["turn"], 2);
    EXPECT_EQ(events[0]["event_id"],
              quelt_local::events::event_id({root, "toolu_01", "answer", "file:laptop/work/a.txt", "write"}));
    EXPECT_EQ(*store->pending("event")[0].text("decision"), "deny");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_asks"), 1);  // only the other session's
}

TEST_F(SettleAsks, OutcomesStayLocalWhileTheServerDoesNotTakeThem) {
    accepts(R"(["turn"])");
    hook::Writer& write = open();
    const std::int64_t id = held(root, "toolu_01", "keep prod");
    hook::settle_asks(write, root, "allowed", std::string("toolu_01"));
    EXPECT_EQ(detail(id)["rule_outcome"]["answer"], "allowed");
    EXPECT_TRUE(queued().empty());
}

TEST_F(SettleAsks, AnAllowedAskQueuesASuccessEvent) {
    accepts(R"(["rule_outcome"])");
    hook::Writer& write = open();
    held(root, "toolu_01", "keep prod");
    hook::settle_asks(write, root, "allowed", std::string("toolu_01"));
    const std::vector<Json> events = queued();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["result"], "success");
    EXPECT_EQ(events[0]["rule_outcome"]["answer"], "allowed");
    EXPECT_EQ(*store->pending("event")[0].text("decision"), "allow");
}

TEST_F(SettleAsks, ARowWithoutResourceOrVerbGetsItsOutcomeOnly) {
    accepts(R"(["rule_outcome"])");
    hook::Writer& write = open();
    const std::int64_t without_resource = held(root, "toolu_01", "a", std::nullopt, "write");
    const std::int64_t without_verb = held(root, "toolu_02", "b", "file:laptop/work/a.txt", std::nullopt);
    hook::settle_asks(write, root, "denied");
    EXPECT_EQ(detail(without_resource)["rule_outcome"]["rule"], "a");
    EXPECT_EQ(detail(without_verb)["rule_outcome"]["rule"], "b");
    EXPECT_TRUE(queued().empty());
}

TEST_F(SettleAsks, TwoAsksUnderOneKeySettleTheOlderAndRemoveBoth) {
    accepts(R"(["rule_outcome"])");
    hook::Writer& write = open();
    const std::int64_t older = held(root, "toolu_01", "older");
    const std::int64_t newer = held(root, "toolu_01", "newer");
    hook::settle_asks(write, root, "allowed", std::string("toolu_01"));
    EXPECT_EQ(detail(older)["rule_outcome"]["rule"], "older");
    EXPECT_FALSE(detail(newer).contains("rule_outcome"));
    EXPECT_EQ(queued().size(), 1u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_asks"), 0);
}

}  // namespace
