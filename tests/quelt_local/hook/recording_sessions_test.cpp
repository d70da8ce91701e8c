// Sessions and the helper-agent tree: session keys, spawns and their claims,
// depth, confidence, derived scopes and the helper agent's assignment.
#include <gtest/gtest.h>

#include "quelt_local/judge/scope.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "tests/quelt_local/hook/recording_fixture.h"

namespace quelt_local::hook {
namespace {

using recording_test::RecordingFixture;
using store::Row;
using store::Store;

// Builds small trees of helper agents below one root session and checks what is stored about them.
// A call gets its place from session_of, and record_session then writes the session and agent
// rows, claims a pending spawn, derives the scope and queues the assignment. Spawns have to be
// stored before the helper's first recorded call, because that is when one is claimed, and the
// test clock decides which is older. Other tests call lineage, spawner_scope, child_scope,
// subagent_judge_scope and the spawn helpers directly.
constexpr std::string_view HOST = "box";

// Handed to Keys as a source that has no key to give. Assignments are queued all the same.
std::optional<std::string> no_key() { return std::nullopt; }

class RecordingSessions : public RecordingFixture {
protected:
    // The default session is the one helper_call uses, so root_key() without an argument is the
    // root of the helpers recorded here.
    std::string root_key(const std::string& session = "abc") { return events::agent_id("claude", HOST, session); }

    // The event name stays SubagentStart whatever the kind. Tests that pass PRE or POST rely on
    // the kind alone, as the tool-call count shows.
    HookCall helper_call(const std::string& id, const std::string& type = "", std::string_view kind = SUBSTART) {
        HookCall call("claude", "SubagentStart", std::string(kind), "abc", "/w");
        call.subagent = id;
        call.subagent_type = type;
        return call;
    }
    // Records one call of a helper agent as the pipeline does, and gives its place.
    SessionPlace record(const HookCall& call) {
        Writer& proxy = *write;
        // Must be read before record_session writes: is_new says that the helper has no row yet,
        // and it would be false afterwards. open() has to have run, since both store and write are
        // dereferenced.
        SessionPlace place = session_of(call, *store, HOST);
        Keys keys(no_key);
        const Batch batch(proxy);
        record_session(call, proxy, keys, HOST, place);
        return place;
    }
    // Writes straight to the store, in another argument order than add_spawn, which takes the id
    // before the type. The clock moves on by a second each time, so that successive spawns differ
    // in age and the oldest is well defined.
    void spawn(const std::string& caller, const std::string& type, const std::string& prompt, const std::string& id) {
        store->add_spawn(root_key(), caller, id, type, prompt);
        clock += 1;
    }
    // Stores the scope a prompt would give, as JSON, under a session row with no parent. The
    // session text x plays no part in the checks.
    void scope(const std::string& key, const std::string& prompt) {
        store->touch_session(key, std::string("claude"), std::string("x"), std::nullopt);
        store->set_scope(key, judge::scope_of(prompt).to_json());
    }
    std::optional<Row> agent(const std::string& key) { return store->agent(key); }
};

TEST_F(RecordingSessions, ARootCallTouchesItsOneSessionRow) {
    open();
    HookCall call("claude", "PreToolUse", std::string(PRE), "abc", "/w");
    const SessionPlace place = record(call);
    EXPECT_EQ(place.aid, root_key());
    EXPECT_FALSE(place.parent.has_value());
    // False even for a root's very first call; is_new is reported for helper agents only. Nothing
    // is queued either, as a root has no assignment.
    EXPECT_FALSE(place.is_new);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM outbox"), 0);
}

TEST_F(RecordingSessions, HelperAgentKeysSitDirectlyUnderTheRoot) {
    open();
    const SessionPlace place = record(helper_call("x1"));
    EXPECT_EQ(place.aid, root_key() + ".x1");
    EXPECT_EQ(place.parent, root_key());
    EXPECT_TRUE(place.is_new);
    EXPECT_EQ(store->session(place.aid)->text("session"), "abc.x1");
    EXPECT_EQ(store->session(place.aid)->text("parent"), root_key());
    // The same call asked again after recording: its row now exists, so the place is no longer
    // new.
    EXPECT_FALSE(session_of(helper_call("x1"), *store, HOST).is_new);

    // A root session id of 160 characters or more: the cut takes the helper's
    // part, so the helper agent shares the root's key.
    const std::string long_id(170, 'a');
    // With the helper's part the session id would be 170 + 3 = 173 characters. Cut to 160 it is
    // nothing but the letter a, the same as the root's own cut id.
    HookCall call = helper_call("x1");
    call.session = long_id;
    const SessionPlace shared = session_of(call, *store, HOST);
    EXPECT_EQ(shared.aid, *shared.parent);
    EXPECT_EQ(shared.aid, "local:claude-code:box:" + std::string(160, 'a'));
    // Its first call, even before any call of the root, never makes the root its own parent.
    EXPECT_FALSE(shared.is_new);
    record(call);
    EXPECT_FALSE(store->session(shared.aid)->text("parent").has_value());
    EXPECT_FALSE(agent(shared.aid).has_value());
}

TEST_F(RecordingSessions, AHelperWithoutAPendingSpawnHangsUnderTheRootAtDepthOne) {
    open();
    scope(root_key(), "fix the login bug in src/auth.py and push to github.com");
    const SessionPlace place = record(helper_call("x1", "", PRE));
    const std::optional<Row> row = agent(place.aid);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->text("parent_key"), root_key());
    EXPECT_EQ(row->integer("depth"), 1);
    EXPECT_EQ(row->text("confidence"), "unknown");
    // No spawn was matched, so the call id and the spawn time stay empty, and an empty type is
    // stored as none rather than as an empty string.
    EXPECT_FALSE(row->text("call_id").has_value());
    EXPECT_FALSE(row->real("spawned").has_value());
    EXPECT_FALSE(row->text("agent_type").has_value());
    EXPECT_EQ(row->integer("tool_calls"), 1);  // its first call is a tool call about to run
    // Without a spawn prompt there is nothing to narrow by, so the root's scope is passed down as
    // it is.
    EXPECT_EQ(store->scope_json(place.aid), store->scope_json(root_key()));
    // Its assignment: revision 1, the root as parent, no title.
    const std::vector<Row> queued = store->pending("workflow");
    ASSERT_EQ(queued.size(), 1u);
    const support::Json body = support::parse_json(queued[0].text("body").value());
    const std::vector<std::string> artifacts = body["artifacts"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(artifacts.begin(), artifacts.end(), "rev:1"), artifacts.end());
    EXPECT_NE(std::find(artifacts.begin(), artifacts.end(), "parent:" + root_key()), artifacts.end());
    EXPECT_EQ(body["task_id"], "abc.x1");
    // Later calls add to the tool-call count only when they are about to run.
    record(helper_call("x1", "", PRE));
    record(helper_call("x1", "", POST));
    // Two of the three recorded calls were PRE; the POST adds nothing. The assignment is queued on
    // the first call alone, so the queue still holds one.
    EXPECT_EQ(agent(place.aid)->integer("tool_calls"), 2);
    EXPECT_EQ(store->pending("workflow").size(), 1u);
}

TEST_F(RecordingSessions, TwoSpawnsOfOneCallerGiveAnExactClaimOfTheOlder) {
    open();
    scope(root_key(), "deploy to api.example.com and check status.example.com");
    spawn(root_key(), "general-purpose", "check api.example.com only", "call-1");
    spawn(root_key(), "general-purpose", "something else", "call-2");
    const SessionPlace place = record(helper_call("x1"));
    const std::optional<Row> row = agent(place.aid);
    // Both candidates have the same caller, so the parent is certain whichever spawn is taken, and
    // that makes the claim exact.
    EXPECT_EQ(row->text("confidence"), "exact");
    EXPECT_EQ(row->text("call_id"), "call-1");
    EXPECT_EQ(row->integer("depth"), 1);
    const judge::TaskScope child = judge::TaskScope::from_json(store->scope_json(place.aid).value());
    // The root's scope names two hosts and the claimed prompt only one of them, so the helper
    // keeps just that one.
    EXPECT_EQ(child.hosts, std::set<std::string>{"api.example.com"});
    const std::vector<Row> left = store->pending_spawns(root_key());
    // Claiming removes the spawn from the pending ones, so a second helper would be matched with
    // call-2.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].text("call_id"), "call-2");
}

TEST_F(RecordingSessions, SpawnsOfTwoCallersGiveAnInferredClaimOfTheOldest) {
    open();
    const std::string other = root_key() + ".x0";
    spawn(other, "general-purpose", "look around", "call-1");
    spawn(root_key(), "general-purpose", "look elsewhere", "call-2");
    const SessionPlace place = record(helper_call("x1"));
    const std::optional<Row> row = agent(place.aid);
    // Two different callers have spawns waiting, so the parent is a guess. The oldest spawn wins
    // across callers, which here makes the other helper the parent rather than the root.
    EXPECT_EQ(row->text("confidence"), "inferred");
    EXPECT_EQ(row->text("parent_key"), other);
    EXPECT_EQ(row->integer("depth"), 2);  // a spawner without an agent row counts as depth 1
    EXPECT_EQ(row->text("call_id"), "call-1");
}

TEST_F(RecordingSessions, SpawnsOfOtherTypesOnlyAreNotClaimed) {
    open();
    const std::string caller = root_key() + ".x0";
    scope(caller, "only touch docs/readme.md");
    spawn(caller, "Explore", "look at github.com", "call-1");
    const SessionPlace place = record(helper_call("x1", "Plan"));
    const std::optional<Row> row = agent(place.aid);
    // No pending spawn has the type Plan. The caller of the waiting spawn is still taken as the
    // parent, but the spawn is left for a helper of its own type, and its prompt does not narrow
    // the scope.
    EXPECT_EQ(row->text("parent_key"), caller);
    EXPECT_EQ(row->text("confidence"), "inferred");
    EXPECT_FALSE(row->text("call_id").has_value());
    EXPECT_EQ(row->text("agent_type"), "Plan");
    EXPECT_EQ(store->pending_spawns(root_key()).size(), 1u);
    EXPECT_EQ(store->scope_json(place.aid), store->scope_json(caller));  // inherited unchanged
}

TEST_F(RecordingSessions, DepthFollowsTheSpawnerAndStopsAtTheCap) {
    open();
    // Pairs of the spawner's depth and the helper's: one more than the spawner, held at 64. So 3
    // gives 4 and 63 gives 64, while 64 and 500 both stay at 64.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{3, 4}, {63, 64}, {64, 64}, {500, 64}};
    int helper = 0;
    for (const auto& [above, expected] : cases) {
        const std::string caller = root_key() + ".c" + std::to_string(helper);
        store->add_agent(caller, root_key(), root_key(), above, std::nullopt, "exact", std::nullopt, std::nullopt);
        spawn(caller, "general-purpose", "go", "call-" + std::to_string(helper));
        Getter get(*store);
        EXPECT_EQ(lineage(get, root_key(), "").depth, expected) << above;
        // lineage only reads, so the spawn is taken by hand. Left pending, it would be the oldest
        // in the next round and give that round the depth of the wrong caller.
        store->take_spawn(store->pending_spawns(root_key()).front().integer("id").value());
        ++helper;
    }
}

TEST_F(RecordingSessions, TheScopeWalkEndsAtTheRootWhateverTheTree) {
    open();
    scope(root_key(), "work on src/app.py");
    // Two helper agents that name each other as parent, neither with a scope.
    const std::string a = root_key() + ".a";
    const std::string b = root_key() + ".b";
    // The third argument is the parent: a names b, and b names a below. A walk without a limit
    // would never leave this loop.
    store->add_agent(a, root_key(), b, 1, std::nullopt, "exact", std::nullopt, std::nullopt);
    store->add_agent(b, root_key(), a, 1, std::nullopt, "exact", std::nullopt, std::nullopt);
    recording_test::Statements statements;
    // A handle opened after the trace began, so that its reads are counted; the fixture's own
    // store was opened before it.
    Store reader(file());
    Getter get(reader);
    EXPECT_EQ(spawner_scope(get, a, root_key()), store->scope_json(root_key()));
    // 65 steps up the loop, then the root's scope once more.
    EXPECT_EQ(statements.count("SELECT scope_json"), 66);
    // A helper without an agent row is skipped over to the root.
    EXPECT_EQ(spawner_scope(get, root_key() + ".zz", root_key()), store->scope_json(root_key()));
}

// child_scope works on JSON text alone, so this test opens no store. A usable parent scope is
// narrowed by the prompt, a missing or unreadable one yields a scope with nothing in it, and a
// missing prompt yields no scope at all.
TEST_F(RecordingSessions, AHelpersScopeIsNarrowedDefangedOrInherited) {
    const std::string parent = judge::scope_of("push to github.com and pypi.org, edit src/a.py").to_json();
    const judge::TaskScope narrowed =
        judge::TaskScope::from_json(child_scope(parent, std::string("push to github.com")).value());
    EXPECT_EQ(narrowed.hosts, std::set<std::string>{"github.com"});
    EXPECT_FALSE(narrowed.words.empty());  // the spawner's words stay
    const judge::TaskScope defanged =
        judge::TaskScope::from_json(child_scope(std::nullopt, std::string("push to github.com")).value());
    EXPECT_TRUE(defanged.flags.empty() && defanged.hosts.empty() && defanged.paths.empty() && defanged.words.empty());
    // The prompt is still counted, although none of its hosts, paths, flags or words are taken
    // over.
    EXPECT_EQ(defanged.prompts, 1);
    EXPECT_EQ(child_scope(std::string("not json"), std::string("push to github.com")),
              child_scope(std::nullopt, std::string("push to github.com")));
    EXPECT_FALSE(child_scope(parent, std::nullopt).has_value());
}

TEST_F(RecordingSessions, TheJudgingScopeOfAHelperNotYetRecordedClaimsNothing) {
    open();
    scope(root_key(), "deploy to api.example.com and check status.example.com");
    spawn(root_key(), "general-purpose", "check api.example.com only", "call-1");
    const HookCall call = helper_call("x1", "", PRE);
    const std::string aid = root_key() + ".x1";
    // With true as the last argument the pending spawn is matched as a claim would match it,
    // giving the narrowed scope, but nothing is written and the spawn is still pending afterwards.
    const judge::TaskScope judged =
        judge::TaskScope::from_json(subagent_judge_scope(*store, call, aid, root_key(), true).value());
    EXPECT_EQ(judged.hosts, std::set<std::string>{"api.example.com"});
    EXPECT_EQ(store->pending_spawns(root_key()).size(), 1u);
    // With false the spawn is not considered. The helper has no row of its own, so the root's
    // scope is what remains.
    EXPECT_EQ(subagent_judge_scope(*store, call, aid, root_key(), false), store->scope_json(root_key()));
}

TEST_F(RecordingSessions, SpawnCallsAreRememberedWithTheirTypeAndPrompt) {
    open();
    // A blank or non-text subagent_type is passed over for agent_type, then for general-purpose;
    // input that is no object gets the default too. A type of 200 characters is cut to 128.
    const std::vector<std::pair<std::string, std::string>> types = {
        {R"({"subagent_type": "Explore"})", "Explore"},
        {R"({"subagent_type": "", "agent_type": "Plan"})", "Plan"},
        {R"({"subagent_type": "   "})", "general-purpose"},
        {R"({"subagent_type": 5})", "general-purpose"},
        {R"([1, 2])", "general-purpose"},
        {R"({"subagent_type": ")" + std::string(200, 't') + R"("})", std::string(128, 't')},
    };
    for (const auto& [input, expected] : types) EXPECT_EQ(spawn_type(support::parse_json(input)), expected) << input;

    HookCall call("claude", "PreToolUse", std::string(PRE), "abc", "/w");
    call.tool = "Task";
    call.request_id = "call-9";
    // The prompt is a number here, so the text is taken from message instead.
    call.tool_input = support::parse_json(R"({"prompt": 7, "message": "hand this over"})");
    remember_spawn(*write, root_key(), root_key(), call);
    call.tool_input = support::Json{{"prompt", std::string(25000, 'p')}};
    // The clock has not moved since the first call, so the order checked below cannot come from
    // the time of the spawns.
    remember_spawn(*write, root_key(), root_key(), call);
    const std::vector<Row> spawns = store->pending_spawns(root_key());
    ASSERT_EQ(spawns.size(), 2u);
    EXPECT_EQ(spawns[0].text("prompt"), "hand this over");
    EXPECT_EQ(spawns[0].text("call_id"), "call-9");
    EXPECT_EQ(spawns[1].text("prompt")->size(), SPAWN_PROMPT_MAX);
    // A spawn older than ten minutes is never matched.
    clock += store::SPAWN_TTL + 1;
    Getter get(*store);
    EXPECT_EQ(lineage(get, root_key(), "").confidence, "unknown");
}

}  // namespace
}  // namespace quelt_local::hook
