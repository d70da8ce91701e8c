// Prompts of a session: the store's own turns, else the direct reading of the
// prompts table of any schema.

#include "quelt_local/today/prompts.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "quelt_local/store/store.h"
#include "support/json.h"

namespace quelt_local::today {
namespace {

// The key that the tests share. Variants built from it, such as KEY + ".h", are separate sessions
// whose rows must not leak into this one's.
const std::string KEY = "local:codex:laptop:S";

// Tests write rows through the fixture's prompt() and read them back by one of three ways:
// prompt_rows on the store, on a LocalLog whose turns callback is replaced, or through direct().
class TodayPrompts : public today_test::LogFixture {
protected:
    // The direct reading alone: the store's own turns left out.
    Json direct(const std::string& key = KEY) {
        LocalLog log(*store);
        // With no callback there is nothing to ask first, so prompt_rows can only read the table.
        log.turns = nullptr;
        return prompt_rows(log, key);
    }

    static Json column(const Json& rows, const char* name) {
        // Keeps row order, so one comparison checks a field over the whole session, including
        // which row it came from.
        Json values = Json::array();
        for (const Json& row : rows) values.push_back(row[name]);
        return values;
    }
};

TEST_F(TodayPrompts, OldSchemaReadsDirectly) {
    // Set up before the rows are written, so they land in a table without the later columns. The
    // results then carry defaults: an empty list for tags, but null for negated, topic and
    // topic_label.
    old_schema();
    prompt(KEY, 10, "first");
    // A prompt that is nothing but a reminder block is not dropped: it keeps its place as turn 2
    // and shows the placeholder, so "third" stays turn 3.
    prompt(KEY, 20, "<system-reminder>x</system-reminder>");
    prompt(KEY, 30, "third\n line");
    // The key is matched whole, not as a prefix, so this row is missing from the three expected
    // ones.
    prompt(KEY + ".h", 40, "a helper's prompt");
    const Json rows = prompt_rows(*store, KEY);
    EXPECT_EQ(rows, Json::parse(R"json([
        {"turn": 1, "ts": 10.0, "prompt": "first", "tags": [], "negated": null, "topic": null, "topic_label": null},
        {"turn": 2, "ts": 20.0, "prompt": "(empty prompt)", "tags": [], "negated": null, "topic": null, "topic_label": null},
        {"turn": 3, "ts": 30.0, "prompt": "third line", "tags": [], "negated": null, "topic": null, "topic_label": null}
    ])json"));
}

TEST_F(TodayPrompts, StoreTurnsFirst) {
    // Here the tags go but the text inside stays, with its newline turned into a blank: "fix a b".
    // A system-reminder block loses its content as well.
    prompt(KEY, 10, "fix <pasted_content>a\nb</pasted_content>", {{"turn", 1}, {"neg_json", "[\"deploy\"]"}});
    const Json rows = prompt_rows(*store, KEY);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["prompt"], "fix a b");
    EXPECT_EQ(rows[0]["negated"], Json::array({"deploy"}));
    EXPECT_EQ(rows[0]["tags"], Json::array());

    // What the store gives is taken as it is, even when the log holds more.
    prompt(KEY, 20, "more");
    LocalLog partial(*store);
    // The callback gives turns 4 and 5, numbers that the table's two rows don't have, so a result
    // with them can only have come from here.
    partial.turns = [](const std::string&) {
        return Json::array({Json{{"turn", 4}, {"ts", 1.0}, {"prompt", ""}, {"topic_label", "<b-c>x</b-c>"}},
                            Json{{"turn", 5}, {"ts", 2.0}, {"prompt", "y"}, {"negated", Json::array()}}});
    };
    const Json taken = prompt_rows(partial, KEY);
    EXPECT_EQ(column(taken, "turn"), Json::array({4, 5}));
    EXPECT_EQ(column(taken, "prompt"), Json::array({"(empty prompt)", "y"}));
    // A missing negated becomes null while an empty list stays an empty list, so the two cases
    // remain distinct for the caller.
    EXPECT_EQ(column(taken, "negated"), Json::array({nullptr, Json::array()}));
    EXPECT_EQ(taken[0]["topic_label"], "x");
}

TEST_F(TodayPrompts, StoreFailingOrEmptyFallsBack) {
    // The stored turns 0 and 7 show the numbering of the fallback: 0 comes out as 1, the row's
    // place in the session, while 7 is kept.
    prompt(KEY, 10, "one", {{"turn", 0}});
    prompt(KEY, 20, "two", {{"turn", 7}});
    // Four ways for the callback to be of no use: an empty list, null, an exception, and a list
    // whose entry is not an object. Each must lead to the same rows from the table. The throwing
    // lambda spells out its return type because it would otherwise be deduced as void and not fit
    // the std::function.
    for (auto own : std::vector<std::function<Json(const std::string&)>>{
             [](const std::string&) { return Json::array(); },
             [](const std::string&) { return Json(); },
             [](const std::string&) -> Json { throw std::runtime_error("locked"); },
             [](const std::string&) { return Json::array({"not a map"}); },
         }) {
        LocalLog log(*store);
        log.turns = own;
        const Json rows = prompt_rows(log, KEY);
        EXPECT_EQ(column(rows, "turn"), Json::array({1, 7}));
        EXPECT_EQ(column(rows, "prompt"), Json::array({"one", "two"}));
    }
    // Without prompts of the key either way gives nothing.
    LocalLog empty(*store);
    empty.turns = [](const std::string&) { return Json::array(); };
    EXPECT_EQ(prompt_rows(empty, "local:codex:laptop:none"), Json::array());
    EXPECT_EQ(direct("local:codex:laptop:none"), Json::array());
    EXPECT_EQ(prompt_rows(*store, "local:codex:laptop:none"), Json::array());
}

TEST_F(TodayPrompts, LaterColumnsReadLeniently) {
    // Each row puts another kind of value in the JSON text columns: an empty list, JSON null, an
    // empty string, broken text, a real list, and no value. None of them may make the reading
    // fail.
    prompt(KEY, 1, "a", {{"tags_json", "[]"}, {"neg_json", "[]"}});
    prompt(KEY, 2, "b", {{"tags_json", "null"}, {"neg_json", "not json"}});
    prompt(KEY, 3, "c", {{"tags_json", ""}, {"neg_json", ""}});
    prompt(KEY, 4, "d", {{"tags_json", "{broken"}});
    prompt(KEY, 5, "e", {{"tags_json", "[\"commit\"]"}, {"topic", 2}, {"topic_label", ""}});
    prompt(KEY, 6, "", {{"topic", 2}, {"topic_label", "fix <x-y>it</x-y>"}});
    // Read through direct() so that the store's own turns can't answer in place of the table's
    // columns.
    const Json rows = direct();
    EXPECT_EQ(column(rows, "tags"), Json::parse(R"([[], [], [], [], ["commit"], []])"));
    // Only the first row holds a parseable list. "not json", the empty string and absent values
    // all give null, whereas tags fall back to an empty list.
    EXPECT_EQ(column(rows, "negated"), Json::parse(R"([[], null, null, null, null, null])"));
    EXPECT_EQ(column(rows, "topic"), Json::parse(R"([null, null, null, null, 2, 2])"));
    // An empty label stays an empty string and is not turned into null. Tags inside a label are
    // removed and their text kept, giving "fix it".
    EXPECT_EQ(column(rows, "topic_label"), Json::parse(R"([null, null, null, null, "", "fix it"])"));
    EXPECT_EQ(rows[5]["prompt"], "(empty prompt)");
}

TEST_F(TodayPrompts, DatabaseErrorsOfTheDirectReadingReachTheCaller) {
    prompt(KEY, 1, "a");
    // Takes away the column that the direct reading needs. A failing turns callback is swallowed
    // because the table can still answer, but after the table there is no further fallback, so the
    // error must come out.
    db().execute("ALTER TABLE prompts RENAME COLUMN prompt TO text");
    EXPECT_THROW(prompt_rows(*store, KEY), sqlite::Error);
}

}  // namespace
}  // namespace quelt_local::today
