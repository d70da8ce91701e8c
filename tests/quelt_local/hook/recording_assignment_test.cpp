// Task assignments and prompt turns: keyed objectives, the artifacts and
// their conditions, the key read once per call, and the turn record of a
// prompt from the session's stored prompts.
#include <gtest/gtest.h>

#include "quelt_local/base/hk.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "tests/quelt_local/hook/recording_fixture.h"

namespace quelt_local::hook {
namespace {

using recording_test::RecordingFixture;
using store::Row;
using store::Store;

// Checks how task assignments and prompt turns are built and stored, first on hand-made facts and
// calls, then through a fixture with a temporary log. Facts and an optional key become an ordered
// list of artifact texts; the queue tests send such facts through the write proxy and read the
// rows back. The turn tests hand prompt_turn the previous prompt row and the prompt count, and
// move the fixture's clock by hand. key_loads is shared by both key sources below and by several
// tests, so a test that checks it must first set it to zero.
int key_loads = 0;
std::optional<std::string> counted_key() {
    ++key_loads;
    return std::string("k1");
}
std::optional<std::string> counted_no_key() {
    ++key_loads;
    return std::nullopt;
}

// Fills in only the fields that the tests compare: the revision 3 comes back as "rev:3" and inside
// the event id. A prompt of nullopt stands for a call without task text.
AssignmentFacts facts_of(std::optional<std::string> prompt) {
    AssignmentFacts facts;
    facts.aid = "local:claude-code:box:s1";
    facts.host = "box";
    facts.session = "s1";
    facts.rev = 3;
    facts.prompt = std::move(prompt);
    return facts;
}

// Matches by prefix, so a test can ask whether a kind of artifact is there without working out its
// value.
bool has(const std::vector<std::string>& artifacts, std::string_view prefix) {
    return std::any_of(artifacts.begin(), artifacts.end(),
                       [prefix](const std::string& artifact) { return artifact.starts_with(prefix); });
}

TEST(RecordingAssignment, TheObjectiveIsAKeyedHashOfTheTaskWithItsWhiteSpaceEvened) {
    const std::optional<std::string> key = std::string("k1");
    // Taking front() relies on the objective being the first artifact whenever there is a prompt.
    const auto objective = [&](const std::string& prompt, const std::optional<std::string>& under) {
        return assignment_artifacts(facts_of(prompt), under).front();
    };
    // The double blank and the tab each become one blank and the trailing blank goes, so both
    // prompts hash the same text.
    EXPECT_EQ(objective("fix  the\tlogin bug ", key), objective("fix the login bug", key));
    EXPECT_EQ(objective("fix the login bug", key), "objective:" + hk::hk1("k1", "fix the login bug"));
    EXPECT_NE(objective("fix the login bug", key), objective("fix the login bug", std::string("k2")));
    // Only white space is evened; letter case still changes the hash.
    EXPECT_NE(objective("Fix the login bug", key), objective("fix the login bug", key));
    EXPECT_EQ(objective("fix the login bug", std::nullopt), "objective:pre:unknown");
}

TEST(RecordingAssignment, ArtifactsFollowTheirConditions) {
    AssignmentFacts facts = facts_of(std::string("fix the login bug and push it"));
    facts.title = true;
    const std::vector<std::string> signed_in = assignment_artifacts(facts, std::string("k1"));
    EXPECT_TRUE(has(signed_in, "title:"));
    EXPECT_FALSE(has(signed_in, "parent:"));
    // Index 0 is the objective, so the range from 1 up to 4 holds exactly three texts. With no
    // scope set, nothing follows "scope:v1:".
    EXPECT_EQ(std::vector<std::string>(signed_in.begin() + 1, signed_in.begin() + 4),
              (std::vector<std::string>{"scope:v1:", "task:s1", "rev:3"}));

    // Signed out: the placeholder and no title, title sharing on or not.
    const std::vector<std::string> signed_out = assignment_artifacts(facts, std::nullopt);
    EXPECT_EQ(signed_out.front(), "objective:pre:unknown");
    EXPECT_FALSE(has(signed_out, "title:"));
    facts.title = false;
    EXPECT_FALSE(has(assignment_artifacts(facts, std::string("k1")), "title:"));
    // A title that the prompt does not give is left out.
    facts = facts_of(std::string("hmm"));
    facts.title = true;
    EXPECT_FALSE(has(assignment_artifacts(facts, std::string("k1")), "title:"));

    // No task text: the list starts with the scope; an empty scope reads as none.
    facts = facts_of(std::nullopt);
    facts.parent = "local:claude-code:box:root";
    const judge::TaskScope empty;
    const std::vector<std::string> without = assignment_artifacts(facts, std::string("k1"));
    // The facts hold the scope and the turn by pointer, so both locals must outlive the calls that
    // read them.
    facts.scope = &empty;
    EXPECT_EQ(assignment_artifacts(facts, std::string("k1")), without);
    EXPECT_EQ(without.front(), "scope:v1:");
    EXPECT_EQ(without.back(), "parent:local:claude-code:box:root");

    // The turn's texts follow the parent.
    const support::Json turn = {{"turn", 2}, {"tags", support::Json::array()}, {"negated", support::Json::array()},
                                {"topic", 1}};
    facts.turn = &turn;
    const std::vector<std::string> with_turn = assignment_artifacts(facts, std::string("k1"));
    EXPECT_EQ(with_turn.size(), without.size() + events::turn_artifacts(&turn).size());
    // The parent was the last text before, so without.size() is the index of the first turn text.
    EXPECT_EQ(with_turn[without.size()], "turn:2");
}

TEST(RecordingAssignment, TheKeyIsLookedUpOncePerCall) {
    key_loads = 0;
    Keys keys(counted_key);
    for (int round = 0; round < 3; ++round) EXPECT_EQ(keys.get(), std::optional<std::string>("k1"));
    EXPECT_EQ(key_loads, 1);
    Keys signed_out(counted_no_key);
    for (int round = 0; round < 3; ++round) EXPECT_FALSE(signed_out.get().has_value());
    // A missing key is remembered as well: one load from the first object and one from this one
    // make 2. Asking again after each empty answer would give 4.
    EXPECT_EQ(key_loads, 2);
}

// Text comes back only when the tool is Write, the action is a write and the content is a string.
// The test starts from a call that meets all three and breaks one at a time.
TEST(RecordingAssignment, TheWrittenTextIsAWriteCallsContent) {
    HookCall call("claude", "PreToolUse", std::string(PRE), "s1", "/w");
    call.tool = "Write";
    call.tool_input = support::parse_json(R"({"file_path": "/w/a", "content": "hello"})");
    const resources::Action write_action("file", "file://box/w/a", "write");
    const resources::Action read_action("file", "file://box/w/a", "read");
    EXPECT_EQ(written_text(call, write_action), "hello");
    EXPECT_FALSE(written_text(call, read_action).has_value());
    // A number is not turned into the text "42"; it counts as no content.
    call.tool_input = support::parse_json(R"({"file_path": "/w/a", "content": 42})");
    EXPECT_FALSE(written_text(call, write_action).has_value());
    call.tool = "Edit";
    call.tool_input = support::parse_json(R"({"file_path": "/w/a", "content": "hello"})");
    EXPECT_FALSE(written_text(call, write_action).has_value());
}

class RecordingQueue : public RecordingFixture {};

TEST_F(RecordingQueue, AnAssignmentIsQueuedUnderItsRevisionWithoutASensor) {
    Writer& proxy = open();
    Keys keys(counted_key);
    AssignmentFacts facts = facts_of(std::string("fix the login bug"));
    assignment(proxy, keys, facts);
    // Queuing does not drop repeats: the same facts sent twice give two rows.
    assignment(proxy, keys, facts);
    const std::vector<Row> queued = store->pending("workflow");
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].text("session_key"), facts.aid);
    EXPECT_FALSE(queued[0].text("decision").has_value());
    const support::Json first = support::parse_json(queued[0].text("body").value());
    const support::Json second = support::parse_json(queued[1].text("body").value());
    EXPECT_EQ(first["event_id"], events::event_id({facts.aid, "assignment", "3"}));
    // The id is made from the session key, the word "assignment" and the revision, so both rows
    // carry the same one and a repeat can be recognised by it.
    EXPECT_EQ(first["event_id"], second["event_id"]);
    EXPECT_FALSE(first.contains("sensor"));
    EXPECT_EQ(first["task_id"], "s1");
    EXPECT_EQ(first["subject"], facts.aid);
    // A failed proxy queues nothing and raises nothing.
    proxy(recording_test::broken_statement);
    // The broken statement has put the proxy in its failed state, so this call returns quietly and
    // the count stays at 2.
    assignment(proxy, keys, facts);
    EXPECT_EQ(store->pending("workflow").size(), 2u);
}

TEST_F(RecordingQueue, TheDeviceRecordGivesTheKey) {
    open();
    // Signed in with a fingerprint key ("c2VjcmV0" is "secret").
    device::save(support::parse_json(R"({"collector_id": "c1", "tenant_id": "t", "fingerprint_key": "c2VjcmV0"})"));
    Keys keys;
    EXPECT_EQ(keys.get(), std::optional<std::string>("secret"));
    device::remove();
    EXPECT_EQ(keys.get(), std::optional<std::string>("secret"));  // read once for the call
    // The remembered key belongs to one Keys object; a new one looks again and finds the record
    // gone.
    Keys later;
    EXPECT_FALSE(later.get().has_value());
}

// ---- Prompt turns ---------------------------------------------------------------------------

class RecordingTurns : public RecordingFixture {
protected:
    // The working folder is the temporary one, outside any repository, which is why a turn made
    // from this call has a null branch.
    HookCall prompt_call(const std::string& text) {
        HookCall call("claude", "UserPromptSubmit", std::string(PROMPT), "s1", folder.path().string());
        call.prompt = text;
        return call;
    }
    const std::string aid = "local:claude-code:box:s1";

    // A stored prompt row of a log without the later columns.
    static Row old_row(sqlite::Value ts) {
        // Names and values pair up by position, so both lists need the same five entries in the
        // same order.
        auto names = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"id", "session_key", "ts", "prompt", "objective_hash"});
        return Row(names, {std::int64_t{1}, "k", std::move(ts), "earlier", "h"});
    }
    // Stores the prompt as the session's latest, so a following last_prompt(aid) returns it as the
    // previous turn. A turn of nullopt is stored as a null pointer.
    void add_prompt(const std::string& text, const std::optional<support::Json>& turn) {
        store->add_prompt(aid, text, events::objective_hash(text), turn ? &*turn : nullptr);
    }
    // Adds a tool call whose summary is a git commit. Key and decision are parameters because both
    // bear on whether the commit opens a new topic.
    void commit(const std::string& key, const std::string& decision) {
        store->add_action(support::Json{{"agent", "claude"},     {"session_key", key}, {"hook", "PreToolUse"},
                                        {"summary", "git commit -m wip"}, {"decision", decision}});
    }
};

TEST_F(RecordingTurns, TheFirstPromptOpensTurnOneAndTopicOne) {
    open();
    // No previous row and a count of 0 describe an empty session; the turn number is the count
    // plus one.
    const std::optional<support::Json> turn = prompt_turn(*store, prompt_call("Fix the tests\nplease"), aid, std::nullopt, 0);
    ASSERT_TRUE(turn.has_value());
    EXPECT_EQ((*turn)["turn"], 1);
    EXPECT_EQ((*turn)["topic"], 1);
    // The label takes the first line of the prompt only, so "please" is left out.
    EXPECT_EQ((*turn)["topic_label"], "Fix the tests");
    EXPECT_EQ((*turn)["ts"], clock);
    EXPECT_TRUE((*turn)["branch"].is_null());  // the folder is in no repository
}

TEST_F(RecordingTurns, OlderLogsAndBrokenTagsStillGiveATurn) {
    open();
    // No turn columns: the previous turn has no topic, so a new topic opens.
    std::optional<support::Json> turn = prompt_turn(*store, prompt_call("go on"), aid, old_row(clock - 10), 1);
    ASSERT_TRUE(turn.has_value());
    // The turn number follows from the count of 1, not from the old row; the topic numbering
    // starts at 1 because that row has none.
    EXPECT_EQ((*turn)["turn"], 2);
    EXPECT_EQ((*turn)["topic"], 1);

    support::Json first = *prompt_turn(*store, prompt_call("run the tests"), aid, std::nullopt, 0);
    add_prompt("run the tests", first);
    // The first text is not JSON at all; the second parses, but is an object where a list of tags
    // is expected.
    for (const std::string broken : {"not json", "{\"a\": 1}"}) {
        // No WHERE clause is needed, as the log holds a single prompt: the old row above was
        // passed in but never stored.
        store->db.execute("UPDATE prompts SET tags_json=?", {broken});
        turn = prompt_turn(*store, prompt_call("ok"), aid, store->last_prompt(aid), store->prompt_count(aid));
        ASSERT_TRUE(turn.has_value()) << broken;
        EXPECT_EQ((*turn)["turn"], 2);
        EXPECT_EQ((*turn)["tags"], support::Json::array());
    }
    // A time that is no number costs the whole record.
    EXPECT_FALSE(prompt_turn(*store, prompt_call("ok"), aid, old_row("soon"), 1).has_value());
    EXPECT_FALSE(prompt_turn(*store, prompt_call("ok"), aid, old_row(nullptr), 1).has_value());
}

TEST_F(RecordingTurns, ACommitSinceThePreviousPromptOpensANewTopicUnlessItWasDenied) {
    open();
    // The helper session gets its own key and is tied to the main one by set_parent; its commit
    // can count for the main session only through that link.
    store->touch_session(aid + ".x1", std::string("claude"), std::string("s1.x1"), std::nullopt);
    store->set_parent(aid + ".x1", aid);
    add_prompt("work on the parser", prompt_turn(*store, prompt_call("work on the parser"), aid, std::nullopt, 0));
    clock += 10;
    commit(aid, "deny");
    clock += 10;
    std::optional<support::Json> turn = prompt_turn(*store, prompt_call("now the lexer"), aid, store->last_prompt(aid), 1);
    // The denied commit lies between the two prompts, yet the topic stays 1, and so the new
    // wording does not open a topic either.
    EXPECT_EQ((*turn)["topic"], 1);
    commit(aid + ".x1", "allow");  // a helper agent's commit counts for the session
    clock += 10;
    // The turn before was not stored, so the previous prompt is still the parser one and the count
    // still 1. Only the helper's allowed commit is new, and it raises the topic to 2.
    turn = prompt_turn(*store, prompt_call("now the lexer"), aid, store->last_prompt(aid), 1);
    EXPECT_EQ((*turn)["topic"], 2);
}

TEST_F(RecordingTurns, APauseLongerThanTheGapOpensANewTopic) {
    open();
    add_prompt("work on the parser", prompt_turn(*store, prompt_call("work on the parser"), aid, std::nullopt, 0));
    const double start = clock;
    // A pause of exactly 2700 seconds still belongs to the old topic; 2700.5 is past it. Neither
    // turn is stored, so both pauses are measured from start.
    clock = start + 2700;
    EXPECT_EQ((*prompt_turn(*store, prompt_call("and the lexer"), aid, store->last_prompt(aid), 1))["topic"], 1);
    clock = start + 2700.5;
    EXPECT_EQ((*prompt_turn(*store, prompt_call("and the lexer"), aid, store->last_prompt(aid), 1))["topic"], 2);
}

}  // namespace
}  // namespace quelt_local::hook
