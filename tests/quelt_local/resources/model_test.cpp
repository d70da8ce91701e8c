/*
 * Checks the value types that the other resource code passes around: Context describes where a
 * command runs, Action what it does, and Detail holds the action's typed extras. Context must work
 * as a hash key and stay unaffected by later changes to the caller's data. Detail remembers
 * insertion order for printing and JSON but ignores it when compared. The printed forms are
 * compared as exact text, so a change in quoting or field order shows up here.
 */
#include "quelt_local/resources/model.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

#include "support/json.h"

namespace quelt_local::resources {
namespace {

TEST(Context, DefaultsAndEquality) {
    const Context first("devbox", "/w", "/home/u");
    const Context second("devbox", "/w", "/home/u");
    EXPECT_EQ(first.aws_account(), "");
    EXPECT_EQ(first.aws_region(), "");
    EXPECT_TRUE(first.env().empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::hash<Context>{}(first), std::hash<Context>{}(second));
    // The two contexts are equal by content although each has its own environment map.
    EXPECT_NE(&first.env(), &second.env());
}

TEST(Context, DiffersByOneEnvironmentVariable) {
    const Context first("devbox", "/w", "/home/u", "", "", {{"A", "1"}, {"B", "2"}});
    const Context second("devbox", "/w", "/home/u", "", "", {{"A", "1"}, {"B", "3"}});
    EXPECT_NE(first, second);
    // The fourth argument is the account, so these two differ only in that field.
    EXPECT_NE(Context("h", "/w", "/u", "123", ""), Context("h", "/w", "/u", "", ""));
}

TEST(Context, HashIgnoresEnvironmentOrderAndServesAsKey) {
    Environment env_one;
    env_one["B"] = "2";
    env_one["A"] = "1";
    Environment env_two;
    env_two["A"] = "1";
    env_two["B"] = "2";
    const Context first("h", "/w", "/u", "1", "eu", env_one);
    const Context second("h", "/w", "/u", "1", "eu", env_two);
    // Equal contexts must hash alike whatever order their variables were inserted in, or a hash
    // set could hold the same context twice.
    EXPECT_EQ(record_hash(first), record_hash(second));
    // Three entries go in, but first and second are equal, so two keys remain.
    std::unordered_set<Context> keys = {first, second, Context("h", "/x", "/u")};
    EXPECT_EQ(keys.size(), 2U);
}

TEST(Context, CallerChangesDoNotShowThrough) {
    Environment env = {{"A", "1"}};
    const Context context("h", "/w", "/u", "", "", env);
    // The change is made after construction; the context keeps "1" because it holds its own copy.
    env["A"] = "2";
    EXPECT_EQ(context.env().at("A"), "1");
    // with_cwd leaves the original alone and returns a new context that differs only in its
    // folder.
    const Context moved = context.with_cwd("/elsewhere");
    EXPECT_EQ(moved.cwd(), "/elsewhere");
    EXPECT_EQ(context.cwd(), "/w");
    EXPECT_EQ(moved.env(), context.env());
}

TEST(Context, Printing) {
    // The apostrophe makes the printed value switch to double quotes, while the other texts stay
    // in single quotes.
    const Context context("devbox", "/w", "/home/u", "", "", {{"A", "it's"}});
    EXPECT_EQ(to_string(context),
              "Context(host='devbox', cwd='/w', home='/home/u', aws_account='', aws_region='', env={'A': \"it's\"})");
    std::ostringstream out;
    out << context;
    EXPECT_EQ(out.str(), to_string(context));
}

TEST(Action, DefaultsAndFreshDetail) {
    Action first{"file", "file:h/x", "read"};
    Action second{"file", "file:h/x", "read"};
    EXPECT_EQ(first.native, "");
    EXPECT_FALSE(first.path.has_value());
    EXPECT_FALSE(first.host.has_value());
    EXPECT_TRUE(first.detail.empty());
    EXPECT_EQ(first, second);
    // Both actions started from the default detail, so setting a flag on one shows that the
    // default is not shared.
    first.detail.set("glob", true);
    EXPECT_TRUE(second.detail.empty());
    EXPECT_NE(first, second);
}

TEST(Action, DetailEqualityIgnoresOrderButNotValues) {
    Action first{"file", "file:h/x", "delete"};
    Action second = first;
    first.detail.set("recursive", true);
    first.detail.set("force", false);
    second.detail.set("force", false);
    second.detail.set("recursive", true);
    EXPECT_EQ(first, second);
    // Setting an existing key replaces its value, so the details now differ in one flag.
    second.detail.set("recursive", false);
    EXPECT_NE(first, second);
    // A flag and an integer are different values.
    Action third{"exec", "file:h", "execute"};
    Action fourth = third;
    // In C++ 1 and true compare equal, so the detail has to compare the stored type as well as the
    // value.
    third.detail.set("unparsed_chars", 1);
    fourth.detail.set("unparsed_chars", true);
    EXPECT_NE(third, fourth);
}

TEST(Detail, TypedAccess) {
    Detail detail;
    detail.set("recursive", true);
    detail.set("unparsed_chars", 12);
    // A string literal converts to bool more readily than to std::string, so this checks that it
    // is stored as text and not as a flag.
    detail.set("tool", "gh");
    detail.set("remote", std::string("origin"));
    detail.set("places", std::vector<std::string>{"a", "b"});
    EXPECT_TRUE(detail.is_set("recursive"));
    EXPECT_EQ(detail.flag("recursive"), true);
    // Asking for the wrong type gives an empty result, not a conversion.
    EXPECT_EQ(detail.flag("tool"), std::nullopt);
    EXPECT_EQ(detail.integer("unparsed_chars"), 12);
    ASSERT_NE(detail.text("tool"), nullptr);
    EXPECT_EQ(*detail.text("tool"), "gh");
    EXPECT_EQ(*detail.text("remote"), "origin");
    EXPECT_EQ(*detail.texts("places"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(detail.contains("glob"));
    // Replacing a value adds no entry and keeps the key in its old place, so recursive still comes
    // first among the five.
    detail.set("recursive", false);
    EXPECT_EQ(detail.size(), 5U);
    EXPECT_EQ(detail.begin()->first, "recursive");
    // The return value tells whether something was removed, so the second call on the same key
    // gives false.
    EXPECT_TRUE(detail.erase("recursive"));
    EXPECT_FALSE(detail.erase("recursive"));
    EXPECT_EQ(to_string(detail), "{'unparsed_chars': 12, 'tool': 'gh', 'remote': 'origin', 'places': ['a', 'b']}");
}

TEST(Detail, BuiltFromEntries) {
    const Detail detail{{"recursive", true}, {"tool", "gh"}, {"unparsed_chars", std::int64_t{3}}};
    EXPECT_EQ(detail.flag("recursive"), true);
    ASSERT_NE(detail.text("tool"), nullptr);
    EXPECT_EQ(*detail.text("tool"), "gh");
    EXPECT_EQ(detail.integer("unparsed_chars"), 3);
    const Action action("file", "file:h/x", "delete", "rm", "/x", std::nullopt, detail);
    EXPECT_EQ(action.detail, detail);
}

TEST(Action, Printing) {
    Action action{"file", "file:h/x", "delete", "rm", "/x"};
    action.detail.set("recursive", false);
    // An absent optional field prints as None without quotes, so it cannot be confused with a host
    // named "None".
    EXPECT_EQ(to_string(action),
              "Action(kind='file', resource='file:h/x', verb='delete', native='rm', path='/x', host=None, "
              "detail={'recursive': False})");
}

TEST(UnresolvedAction, UsesTheWorkingFolderAsGiven) {
    const Action action = unresolved_action(Context("devbox", "C:\\proj", "C:\\Users\\me"), "unreadable", true);
    EXPECT_EQ(action.kind, "exec");
    EXPECT_EQ(action.verb, "execute");
    // The backslash is encoded as %5C and the colon is kept, so C:\proj becomes the single segment
    // C:%5Cproj. The path field keeps the original spelling.
    EXPECT_EQ(action.resource, "file:devbox/C:%5Cproj");
    EXPECT_EQ(action.native, "shell");
    EXPECT_EQ(action.path, "C:\\proj");
    EXPECT_EQ(*action.detail.text("unresolved"), "unreadable");
    EXPECT_EQ(action.detail.flag("egress_candidate"), true);

    const Action rooted = unresolved_action(Context("devbox", "", "/home/u"), "why", false);
    EXPECT_EQ(rooted.resource, "file:devbox");
    // An empty working folder leaves the path present but empty; it is not replaced by "/".
    EXPECT_EQ(rooted.path, "");
    EXPECT_EQ(rooted.detail.flag("egress_candidate"), false);
}

TEST(ActionKinds, TheNineKinds) {
    // Fails when a kind is added or removed, a prompt to look at the code that depends on the
    // list.
    EXPECT_EQ(std::size(ACTION_KINDS), 9U);
}

TEST(Detail, JsonForm) {
    Detail detail;
    detail.set("unresolved", "it's unreadable");
    detail.set("egress_candidate", false);
    detail.set("unparsed_chars", 70000);
    detail.set("places", std::vector<std::string>{"#general", "repo"});
    // The JSON form keeps each value's own type and the insertion order. The apostrophe needs no
    // escape there, unlike in the printed form.
    const support::Json json = detail_json(detail);
    EXPECT_EQ(support::dump_json(json),
              R"({"unresolved": "it's unreadable", "egress_candidate": false, "unparsed_chars": 70000, )"
              R"("places": ["#general", "repo"]})");
    // An empty detail becomes an empty object, not null.
    EXPECT_EQ(support::dump_json(detail_json(Detail{})), "{}");
}

}  // namespace
}  // namespace quelt_local::resources
