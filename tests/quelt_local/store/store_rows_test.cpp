// Prompt, workflow and action rows, meta keys, pending asks and rule outcomes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "quelt_local/store/store.h"
#include "store_fixture.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using quelt_local::store::Store;
using support::Json;

// The helpers action and count hide those of the same names in StoreFixture: here action reads a
// row back by its id instead of adding one. The clock is fixed, so times can be compared exactly.
class StoreRowsTest : public store_test::StoreFixture {
protected:
    // The half second is exact in a double and would reveal a store that cuts times to whole
    // seconds.
    StoreRowsTest() { clock = 1'700'000'000.5; }
    // The result is dereferenced unchecked, so the id has to exist.
    quelt_local::sqlite::Row action(std::int64_t id) {
        return *db().read("SELECT * FROM actions WHERE id=?", {id});
    }
    // A table name cannot be bound as a parameter, so it is joined into the text; pass fixed names
    // only.
    std::int64_t count(const std::string& table) {
        return db().read("SELECT COUNT(*) AS n FROM " + table)->at("n").as_integer();
    }
};

TEST_F(StoreRowsTest, PromptWithoutTurnStoresNowAndNulls) {
    auto id = db().add_prompt("k", "fix the tests", "hash");
    auto row = *db().read("SELECT * FROM prompts WHERE id=?", {id});
    EXPECT_EQ(row.real("ts"), clock);
    EXPECT_EQ(row.text("prompt"), "fix the tests");
    // Without a turn these columns are NULL, which keeps "not known" apart from an empty list or
    // label.
    for (const char* column : {"turn", "tags_json", "neg_json", "topic", "topic_label", "branch"})
        EXPECT_TRUE(row[column].is_null()) << column;
    EXPECT_GT(db().add_prompt("k", "again", "hash"), id);
}

TEST_F(StoreRowsTest, PromptTurnMembersGoToTheirColumns) {
    Json turn = Json::object();
    turn["turn"] = 3;
    // A time given by the turn wins over the clock.
    turn["ts"] = 12.5;
    turn["tags"] = Json::array({"egress", "commit"});
    turn["topic"] = 2;
    turn["topic_label"] = "Fix the \u00e9 tests";
    turn["branch"] = "main";
    auto row = *db().read("SELECT * FROM prompts WHERE id=?", {db().add_prompt("k", "p", "h", &turn)});
    EXPECT_EQ(row.real("ts"), 12.5);
    EXPECT_EQ(row.integer("turn"), 3);
    EXPECT_EQ(row.text("tags_json"), R"(["egress", "commit"])");
    EXPECT_TRUE(row["neg_json"].is_null());
    EXPECT_EQ(row.integer("topic"), 2);
    // The label is a plain text column, so the letter is stored as it is, unlike in the JSON
    // columns, where it would be escaped.
    EXPECT_EQ(row.text("topic_label"), "Fix the \u00e9 tests");
    EXPECT_EQ(row.text("branch"), "main");

    Json empty = Json::object();
    // A time of 0 counts as not given and the clock is used. An empty tag list is a value and is
    // stored as [], while a null one leaves its column NULL.
    empty["ts"] = 0;
    empty["tags"] = Json::array();
    empty["negated"] = nullptr;
    row = *db().read("SELECT * FROM prompts WHERE id=?", {db().add_prompt("k", "p", "h", &empty)});
    EXPECT_EQ(row.real("ts"), clock);
    EXPECT_EQ(row.text("tags_json"), "[]");
    EXPECT_TRUE(row["neg_json"].is_null());
}

TEST_F(StoreRowsTest, WorkflowEventIsStoredWithSortedKeys) {
    Json event = Json::object();
    event["z"] = 1;
    event["a"] = Json::object({{"y", "\u00fc"}, {"b", 2.0}});
    db().add_workflow("k", event);
    auto row = *db().read("SELECT * FROM workflow");
    // Sorting reaches into nested objects, 2.0 keeps its decimal point and the non-ASCII letter is
    // escaped.
    EXPECT_EQ(row.text("event_json"), R"({"a": {"b": 2.0, "y": "\u00fc"}, "z": 1})");
    EXPECT_EQ(row.real("ts"), clock);
    EXPECT_EQ(row.text("session_key"), "k");
}

// Holds just the four columns an action cannot do without; tests add to it or erase from it.
Json base_action() {
    Json columns = Json::object();
    columns["agent"] = "claude";
    columns["session_key"] = "k";
    columns["hook"] = "PreToolUse";
    columns["decision"] = "allow";
    return columns;
}

TEST_F(StoreRowsTest, ActionDetailsGivenAsMapsAreStoredSortedAndTextAsGiven) {
    Json columns = base_action();
    Json detail = Json::object();
    detail["phase"] = "post";
    detail["exit"] = 0;
    // A map is turned into text by the store, with sorted keys.
    columns["detail_json"] = detail;
    columns["event_json"] = Json::array({Json::object({{"b", 1}, {"a", nullptr}})});
    columns["latency_ms"] = 12.25;
    columns["turn"] = 4;
    auto first = db().add_action(columns);
    auto row = action(first);
    EXPECT_EQ(row.text("detail_json"), R"({"exit": 0, "phase": "post"})");
    EXPECT_EQ(row.text("event_json"), R"([{"a": null, "b": 1}])");
    EXPECT_EQ(row.real("ts"), clock);
    EXPECT_EQ(row.real("latency_ms"), 12.25);
    EXPECT_EQ(row.integer("turn"), 4);

    columns = base_action();
    // Text passes through untouched: the order of the keys and the double space must survive.
    columns["detail_json"] = R"({"phase":"post",  "exit":0})";
    columns["event_json"] = nullptr;
    columns["ts"] = 5.0;
    auto second = db().add_action(columns);
    EXPECT_GT(second, first);
    row = action(second);
    EXPECT_EQ(row.text("detail_json"), R"({"phase":"post",  "exit":0})");
    EXPECT_TRUE(row["event_json"].is_null());
    EXPECT_EQ(row.real("ts"), 5.0);
}

TEST_F(StoreRowsTest, ActionColumnOutsideTheTableIsRefusedBeforeAnySql) {
    // Column names become part of the statement and cannot be bound, so they have to be checked
    // beforehand. "id" is a real column but is refused too, as the database assigns it. The last
    // two would change the statement itself if they were pasted in.
    for (const char* name : {"nope", "id", "decision) VALUES (1); DROP TABLE actions; --", "ts,agent"}) {
        Json columns = base_action();
        columns[name] = "x";
        EXPECT_THROW(db().add_action(columns), quelt_local::sqlite::Error) << name;
    }
    EXPECT_EQ(count("actions"), 0);
    // The table itself must still be there.
    EXPECT_EQ(db().read("SELECT COUNT(*) AS n FROM sqlite_master WHERE name='actions'")->integer("n"), 1);
}

TEST_F(StoreRowsTest, ActionWithoutARequiredColumnFailsAndWritesNothing) {
    for (const char* missing : {"agent", "session_key", "hook", "decision"}) {
        Json columns = base_action();
        columns.erase(missing);
        try {
            db().add_action(columns);
            // Reached only when the insert went through; FAIL then returns from the test.
            FAIL() << missing;
        } catch (const quelt_local::sqlite::Error& error) {
            // The refusal comes from the table's own constraint, unlike that of an unknown column
            // name.
            EXPECT_TRUE(error.is_constraint()) << error.what();
        }
        columns = base_action();
        // A null that is passed in is no better than a missing column.
        columns[missing] = nullptr;
        EXPECT_THROW(db().add_action(columns), quelt_local::sqlite::Error);
    }
    Json columns = base_action();
    // Unlike detail_json and event_json, summary takes no list.
    columns["summary"] = Json::array({1});
    EXPECT_THROW(db().add_action(columns), quelt_local::sqlite::Error);
    EXPECT_EQ(count("actions"), 0);
}

TEST_F(StoreRowsTest, MetaKeysAreReadWrittenDeletedAndCounted) {
    EXPECT_EQ(db().meta("k"), std::nullopt);
    db().set_meta("k", "v");
    EXPECT_EQ(db().meta("k"), "v");
    // Empty text is a value of its own; only nullopt deletes the key.
    db().set_meta("k", "");
    EXPECT_EQ(db().meta("k"), "");
    db().set_meta("k", std::nullopt);
    EXPECT_EQ(db().meta("k"), std::nullopt);

    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    // The counter reads leading digits and takes anything else as 0: "7 words" gives 7 + 1 = 8,
    // while "words" and the empty text give 0 + 1 = 1. In the first case set_meta deletes the key,
    // so counting starts without one.
    const Case cases[] = {{std::nullopt, "1"}, {"41", "42"}, {"7 words", "8"}, {"words", "1"}, {"", "1"}};
    for (const auto& test : cases) {
        db().set_meta("count", test.before);
        db().bump_meta("count");
        EXPECT_EQ(db().meta("count"), test.after) << test.before.value_or("(absent)");
    }
    db().set_meta("acked_owner:o", "legacy");
    // A plain write replaces the "legacy" mark.
    db().set_meta("acked_owner:o", "1");
    EXPECT_EQ(db().meta("acked_owner:o"), "1");
}

TEST_F(StoreRowsTest, PendingAskKeepsItsRuleShortAndIsTakenOnce) {
    // 30 characters over the limit of 120 that the taken row shows below.
    std::string rule(150, 'r');
    db().add_pending_ask("k", "req", 7, rule, "claude", "file:/x", "read", std::nullopt, 2);
    db().add_pending_ask("k", "req", 8, "second", "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    db().add_pending_ask("other", "req", 9, "third", "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt);

    // An ask cannot be taken without a request id; an empty or absent one matches nothing and
    // removes nothing.
    EXPECT_FALSE(db().take_pending_ask("k", ""));
    EXPECT_FALSE(db().take_pending_ask("k", std::nullopt));
    EXPECT_EQ(count("pending_asks"), 3);

    auto taken = db().take_pending_ask("k", "req");
    ASSERT_TRUE(taken);
    // Two asks share this session and request, and the older one is returned.
    EXPECT_EQ(taken->integer("action_id"), 7);
    EXPECT_EQ(taken->text("rule"), std::string(120, 'r'));
    EXPECT_EQ(taken->text("resource"), "file:/x");
    EXPECT_TRUE((*taken)["native"].is_null());
    EXPECT_EQ(taken->integer("turn"), 2);
    EXPECT_EQ(taken->real("ts"), clock);
    EXPECT_FALSE(db().take_pending_ask("k", "req"));
    // Taking removed both asks of the pair, though it returned one. The ask of the other session
    // stays, even with the same request id.
    EXPECT_EQ(count("pending_asks"), 1);
    EXPECT_EQ(db().take_pending_ask("other", "req")->integer("action_id"), 9);
}

TEST_F(StoreRowsTest, RuleCutCountsCharactersNotBytes) {
    std::string rule;
    // 130 letters of two bytes each. A cut at 120 bytes would leave 60 letters instead of 120.
    for (int index = 0; index < 130; ++index) rule += "\u00e9";
    db().add_pending_ask("k", "req", std::nullopt, rule, "claude", std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt);
    std::string expected;
    for (int index = 0; index < 120; ++index) expected += "\u00e9";
    EXPECT_EQ(db().take_pending_ask("k", "req")->text("rule"), expected);
}

TEST_F(StoreRowsTest, TakingEveryAskOfASessionTakesItsDirectHelpersToo) {
    db().touch_session("root", "claude", "s", "");
    db().touch_session("root.a", "claude", "s.a", "");
    db().set_parent("root.a", "root");
    db().touch_session("root.a.b", "claude", "s.a.b", "");
    // This makes a chain of three: root, its helper root.a, and root.a.b, the helper of that
    // helper.
    db().set_parent("root.a.b", "root.a");
    db().add_pending_ask("root", "1", 1, "r", "claude", {}, {}, {}, {});
    db().add_pending_ask("root.a", "2", 2, "r", "claude", {}, {}, {}, {});
    db().add_pending_ask("root", "3", 3, "r", "claude", {}, {}, {}, {});
    db().add_pending_ask("root.a.b", "4", 4, "r", "claude", {}, {}, {}, {});
    db().add_pending_ask("elsewhere", "5", 5, "r", "claude", {}, {}, {}, {});

    auto taken = db().take_pending_asks("root");
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].integer("action_id"), 1);
    // The helper's ask sits between the two of root, so the result follows the order of asking and
    // is not grouped by session.
    EXPECT_EQ(taken[1].integer("action_id"), 2);
    EXPECT_EQ(taken[2].integer("action_id"), 3);
    // The asks of root.a.b and elsewhere remain, since only one level of helpers is taken along.
    EXPECT_EQ(count("pending_asks"), 2);
    EXPECT_TRUE(db().take_pending_asks("root").empty());
    EXPECT_TRUE(db().take_pending_asks("nobody").empty());
    EXPECT_EQ(count("pending_asks"), 2);
}

TEST_F(StoreRowsTest, RuleOutcomeIsWrittenIntoTheActionsDetail) {
    Json outcome = Json::object({{"rule", "no pushes"}, {"effect", "ask"}, {"answer", "allowed"}});
    Json columns = base_action();
    // The old outcome is to be replaced while the phase beside it stays.
    columns["detail_json"] = Json::object({{"phase", "pre"}, {"rule_outcome", "old"}});
    auto with_detail = db().add_action(columns);
    db().set_rule_outcome(with_detail, outcome);
    EXPECT_EQ(action(with_detail).text("detail_json"),
              R"({"phase": "pre", "rule_outcome": {"answer": "allowed", "effect": "ask", "rule": "no pushes"}})");

    Json second = Json::object({{"rule", "no pushes"}, {"effect", "ask"}, {"answer", "denied"}});
    db().set_rule_outcome(with_detail, second);
    EXPECT_EQ(support::parse_json(action(with_detail).text("detail_json").value())["rule_outcome"]["answer"],
              "denied");

    // Text that is empty, broken or not an object cannot hold the outcome, so a new object with
    // the outcome alone takes its place. add_action stores text as given, which is how such values
    // get into the table.
    for (const char* broken : {"", "not json", "[1, 2]"}) {
        columns = base_action();
        columns["detail_json"] = broken;
        auto id = db().add_action(columns);
        db().set_rule_outcome(id, outcome);
        EXPECT_EQ(action(id).text("detail_json"),
                  R"({"rule_outcome": {"answer": "allowed", "effect": "ask", "rule": "no pushes"}})")
            << broken;
    }
    columns = base_action();
    // Here no detail was given at all, and one is created.
    auto without = db().add_action(columns);
    db().set_rule_outcome(without, outcome);
    EXPECT_TRUE(action(without).text("detail_json")->find("rule_outcome") != std::string::npos);

    auto before = count("actions");
    // Without an action id, or with an id that no row has, the call does nothing: no error and no
    // new row.
    db().set_rule_outcome(std::nullopt, outcome);
    db().set_rule_outcome(999999, outcome);
    EXPECT_EQ(count("actions"), before);
}

}  // namespace
