// Session keys, cloud references and the query helpers of the day view.

#include "quelt_local/today/keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/json.h"
#include "log_fixture.h"

namespace quelt_local::today {
namespace {

using Keys = std::vector<std::string>;

// The reference is "s-" followed by the first 16 hex digits of the key's SHA-256; that hash of
// "abc" begins ba7816bf8f01cfea.
TEST(TodayKeys, CloudReference) {
    EXPECT_EQ(cloud_id("abc"), "s-ba7816bf8f01cfea");
    // Accented letters go into the hash like other text, and the length stays 2 + 16 = 18 whatever
    // the key holds.
    const std::string reference = cloud_id("local:codex:laptop:\u00e9t\u00e9");
    EXPECT_EQ(reference.size(), 18u);
    EXPECT_EQ(reference.substr(0, 2), "s-");
}

// The cut falls at the first dot after the third colon, so a helper's helper (abc.d1.e2) leads
// straight to the top session, while the dot in my.host belongs to the machine name and stays.
// Text without the leading fields comes back unchanged.
TEST(TodayKeys, ParentKey) {
    EXPECT_EQ(parent_key("local:codex:laptop:abc.d1"), "local:codex:laptop:abc");
    EXPECT_EQ(parent_key("local:codex:my.host:abc"), "local:codex:my.host:abc");
    EXPECT_EQ(parent_key("local:codex:laptop:abc.d1.e2"), "local:codex:laptop:abc");
    EXPECT_EQ(parent_key("abc.d1"), "abc.d1");
    EXPECT_EQ(parent_key(""), "");
}

TEST(TodayKeys, Matches) {
    const std::string root = "local:claude-code:laptop:S";
    const std::string helper = root + ".A";
    struct Case {
        Json reference;
        bool root;
        bool helper;
    };
    // The reference is Json because callers may hold null, false or a number. A reference to the
    // root also matches its helper, but one that names S.A matches the helper alone. The machine
    // name need not agree: some-other-name:S still finds S on laptop.
    const std::vector<Case> cases = {
        {root, true, true},
        {"S", true, true},
        {"laptop:S", true, true},
        {"some-other-name:S", true, true},
        {cloud_id(root), true, true},
        {cloud_id(helper), false, true},
        {"S.A", false, true},
        {helper, false, true},
        {"claude-code:laptop:S.A", false, true},
        {nullptr, false, false},
        {false, false, false},
        {0, false, false},
        {"", false, false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(matches(root, row.reference), row.root) << row.reference.dump();
        EXPECT_EQ(matches(helper, row.reference), row.helper) << row.reference.dump();
    }
    // Only a whole tail counts: the end of the session id without its colon does not.
    EXPECT_FALSE(matches("local:codex:laptop:abcdef", "cdef"));
    // A JSON integer is compared by its decimal text, so 42 finds the session whose id is "42".
    EXPECT_TRUE(matches("local:codex:laptop:42", 42));
}

// Arrays and objects pass through, text is parsed, and anything else, broken text included, gives
// null instead of an exception.
TEST(TodayKeys, ReadJson) {
    EXPECT_EQ(read_json(Json::array({1, 2})), Json::array({1, 2}));
    EXPECT_EQ(read_json(Json{{"a", 1}}), (Json{{"a", 1}}));
    EXPECT_EQ(read_json(""), Json());
    EXPECT_EQ(read_json(nullptr), Json());
    EXPECT_EQ(read_json(false), Json());
    EXPECT_EQ(read_json(7), Json());
    EXPECT_EQ(read_json("{broken"), Json());
    // Parsed text may be a plain number, though the bare number 7 above gives null.
    EXPECT_EQ(read_json("5"), Json(5));
    EXPECT_EQ(read_json_column(sqlite::Value("[\"commit\"]")), Json::array({"commit"}));
    // A blob is parsed like text; an SQL integer or NULL gives null.
    EXPECT_EQ(read_json_column(sqlite::Value(sqlite::Value::Blob{"{\"a\": 1}"})), (Json{{"a", 1}}));
    EXPECT_EQ(read_json_column(sqlite::Value(std::int64_t{5})), Json());
    EXPECT_EQ(read_json_column(sqlite::Value()), Json());
}

using TodayLog = today_test::LogFixture;

TEST_F(TodayLog, ColumnsOfTheTwoTablesOnly) {
    const auto prompt_columns = columns(db(), "prompts");
    EXPECT_TRUE(prompt_columns.contains("turn"));
    EXPECT_TRUE(prompt_columns.contains("topic_label"));
    EXPECT_TRUE(columns(db(), "actions").contains("request_id"));
    // Any other name never reaches the statement.
    EXPECT_TRUE(columns(db(), "sessions").empty());
    EXPECT_TRUE(columns(db(), "actions); DROP TABLE sessions; --").empty());
    // The sessions table still answers, so the DROP inside the name was not run.
    EXPECT_NO_THROW(db().query("SELECT 1 FROM sessions"));

    old_schema();
    // The columns are looked up afresh on each call: the same connection reported "turn" before
    // the table was altered.
    EXPECT_FALSE(columns(db(), "prompts").contains("turn"));
    db().execute("DROP TABLE prompts");
    EXPECT_TRUE(columns(db(), "prompts").empty());
    // A closed connection fails: the empty set.
    db().close();
    EXPECT_TRUE(columns(db(), "actions").empty());
}

TEST_F(TodayLog, SubkeysByParentThenByPrefix) {
    // The underscore is a wildcard in SQL LIKE, so the key checks that it is matched as a plain
    // character.
    const std::string key = "local:codex:laptop:a_b";
    // A session that is its own parent must not be listed as its own helper.
    session(key, "codex", "a_b", {}, key);  // names itself as parent
    session(key + ".x", "codex", "a_b.x");
    session("local:codex:laptop:aXb.x", "codex", "aXb.x");
    session("local:codex:other:elsewhere", "codex", "elsewhere", {}, key);
    // This one fits both by parent and by prefix and must come out once.
    session(key + ".y", "codex", "a_b.y", {}, key);
    // The prefix match ignores the case of ASCII letters, so LOCAL is found too.
    session("LOCAL:codex:laptop:a_b.z", "codex", "z");

    const Keys found = subkeys(db(), key);
    // The helpers by parent first, then those by prefix alone; each query's
    // rows come in the database's order.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ((std::set<std::string>{found[0], found[1]}),
              (std::set<std::string>{"local:codex:other:elsewhere", key + ".y"}));
    EXPECT_EQ((std::set<std::string>{found[2], found[3]}),
              (std::set<std::string>{key + ".x", "LOCAL:codex:laptop:a_b.z"}));
    EXPECT_TRUE(subkeys(db(), "local:codex:laptop:nothing").empty());
}

// Unlike columns(), which answers a failure with an empty set, subkeys() passes the error to its
// caller.
TEST_F(TodayLog, SubkeysLetDatabaseErrorsThrough) {
    db().execute("DROP TABLE sessions");
    EXPECT_THROW(subkeys(db(), "k"), sqlite::Error);
}

}  // namespace
}  // namespace quelt_local::today
