// The bookkeeping of the rules file: queueing changes, saving a change under
// the lock, refusals, and tying the file to an account at sign-in and sign-out.
#include "quelt_local/user_rules/pending.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "contracts/user_rules_validation.h"
#include "quelt_local/user_rules/rules_file.h"
#include "support/json.h"
#include "test_support/helpers.h"
#include "test_support/json_assertions.h"

namespace {

using namespace quelt_local::user_rules;
using support::Json;
using support::parse_json;

// A rule the model accepts (not normalised: the queue keeps what it is given).
Json git_rule(const std::string& id, const std::string& name, std::optional<int> rev = std::nullopt) {
    // An absent rev stands for a rule that was never synced; the tests below expect such a rule to
    // be queued with base_rev 0, and one with rev 3 to be queued with base_rev 3.
    Json rule{{"id", id}, {"name", name}, {"effect", "block"}, {"kind", "git"}, {"targets", {"*"}}};
    if (rev) rule["rev"] = *rev;
    return rule;
}
// Builds the expected queue entry for an added or edited rule. The rev is taken out of the rule
// body because the revision the change started from travels in base_rev instead.
Json put(const Json& rule, int base) {
    Json copy = rule;
    copy.erase("rev");
    return Json{{"op", "put"}, {"rule", copy}, {"base_rev", base}};
}
Json deletion(const std::string& id, int base) { return Json{{"op", "delete"}, {"id", id}, {"base_rev", base}}; }
// Comparing dumped text pins the order of the operations as well as their content, and a mismatch
// prints both queues.
std::string text_of(const std::vector<Json>& values) { return Json(values).dump(); }

TEST(Queue, FoldsEveryChangeIntoOneOperationPerRuleWithItsFirstBase) {
    const Json a3 = git_rule("r-0000000a", "a", 3);
    const Json a3_edited = git_rule("r-0000000a", "a2", 3);
    const Json a3_again = git_rule("r-0000000a", "a3", 3);
    const Json b = git_rule("r-0000000b", "b");
    const Json c5 = git_rule("r-0000000c", "c", 5);
    // This copy differs from a3 only in its bookkeeping fields, so it must not count as an edit of
    // the rule.
    Json a3_touched = a3;
    a3_touched["updated_at"] = "2026-12-17T09:00:00Z";
    a3_touched["updated_via"] = "cli";
    Json a3_tombstone = a3;
    a3_tombstone["deleted"] = true;

    struct Case {
        const char* what;
        std::vector<Json> old, changed, waiting, expected;
    };
    // The columns are the old list, the new list, the queue already waiting and the queue
    // expected. A later change takes the newest body but keeps the base already waiting: a3_edited
    // waits with base 3, a3_again replaces it, and the base stays 3. A put with base 0 followed by
    // a deletion leaves nothing, as no synced copy exists to delete. In the last case two puts for
    // r-0000000b fold into one, with the body of the later and the place of the earlier.
    const std::vector<Case> cases = {
        {"a synced rule edited twice", {a3_edited}, {a3_again}, {put(a3_edited, 3)}, {put(a3_again, 3)}},
        {"added, then deleted", {b}, {}, {put(b, 0)}, {}},
        {"deleted over a queued put with base 3", {a3_edited, b}, {b}, {put(b, 0), put(a3_edited, 3)},
         {put(b, 0), deletion("r-0000000a", 3)}},
        {"a deleted id restored", {}, {a3_edited}, {deletion("r-0000000a", 3)}, {put(a3_edited, 3)}},
        {"only updated_at changed", {a3}, {a3_touched}, {put(a3_edited, 3)}, {put(a3_edited, 3)}},
        {"a rule becomes a tombstone", {a3}, {a3_tombstone}, {}, {deletion("r-0000000a", 3)}},
        {"new operations: puts in new order, then deletes in old order", {c5, a3}, {b, git_rule("r-0000000d", "d")},
         {}, {put(b, 0), put(git_rule("r-0000000d", "d"), 0), deletion("r-0000000c", 5), deletion("r-0000000a", 3)}},
        {"nothing changed: waiting once per id", {}, {}, {put(b, 0), put(c5, 5), put(git_rule("r-0000000b", "b2"), 0)},
         {put(git_rule("r-0000000b", "b2"), 0), put(c5, 5)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(queue(c.old, c.changed, c.waiting)), text_of(c.expected)) << c.what;
    }
    // Operations are folded by id, so a rule without one is refused with an error instead of being
    // skipped.
    EXPECT_EQ(test_support::value_error_message([] { queue({}, {Json{{"name", "no id"}}}, {}); }),
              "a rule without an id cannot be queued");
}

// The functions under test take no path: they work on rules.json in the folder that HookHome
// supplies, and the helpers here reach the same file directly.
class PendingTest : public ::testing::Test, protected test_support::HookHome {
protected:
    std::filesystem::path file() const { return folder.path() / "rules.json"; }
    // Writes straight to the file, past validation and queueing, so a test can start from contents
    // that save_change would not produce.
    void write(const Json& document) const { test_support::write_file(file(), document.dump()); }
    std::string text() const { return test_support::read_file(file()); }
    Json document() const { return parse_json(text()); }
};

TEST_F(PendingTest, SaveChangeQueuesTheDifferenceAndKeepsEveryOtherEntry) {
    const Json a = git_rule("r-0000000a", "a", 3);
    // The pending value is deliberately not a list. It has to be treated as an empty queue, while
    // the unknown key "later" has to survive the save.
    write(Json{{"format", 1}, {"rules", {a}}, {"refused", {{"r-0000000a", "no"}}}, {"server_rev", 4},
               {"account", "t-1"}, {"later", "kept"}, {"pending", "not a list"}});
    const Json a_edited = git_rule("r-0000000a", "a2", 3);
    save_change({a_edited});
    Json saved = document();
    // The stored rule has rev 3, so the edit is queued as a put with base_rev 3.
    EXPECT_TRUE(test_support::same_json_value(saved["pending"], Json::array({put(a_edited, 3)})));
    EXPECT_EQ(saved["refused"], Json({{"r-0000000a", "no"}}));
    EXPECT_EQ(saved["server_rev"], 4);
    EXPECT_EQ(saved["account"], "t-1");
    EXPECT_EQ(saved["later"], "kept");
    EXPECT_EQ(saved["rules"][0]["name"], "a2");

    // The same list again still rewrites the file, with the queue as it was.
    save_change(read().rules);
    EXPECT_EQ(document()["pending"], saved["pending"]);

    // Nothing is written when validation refuses: not the rules, not the queue.
    const std::string before = text();
    EXPECT_EQ(test_support::value_error_message([&] { save_change({git_rule("r-0000000b", "")}); }),
              "rule 1 (r-0000000b): give the rule a name");
    EXPECT_EQ(text(), before);
}

TEST_F(PendingTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // The second text is valid JSON whose rules are not a list; the third would be a usable file
    // but for the byte order mark in front.
    for (const std::string broken : {"", "{\"rules\": 5, \"pending\": []}", "\xEF\xBB\xBF{\"rules\": []}"}) {
        test_support::write_file(file(), broken);
        try {
            save_change({git_rule("r-0000000a", "a")});
            ADD_FAILURE() << "saved over " << broken;
        } catch (const UnreadableRules& error) {
            // The exception carries the same text that read() reports, so both ways of meeting the
            // broken file explain it alike.
            EXPECT_EQ(std::string(error.what()), *read().error);
        }
        bool called = false;
        // The callback must not run: it would be handed a list that does not reflect the file, and
        // its answer would then replace the contents.
        EXPECT_THROW(update([&](const std::vector<Json>&) {
                         called = true;
                         return std::vector<Json>{};
                     }),
                     UnreadableRules);
        EXPECT_FALSE(called);
        // Unlike save_change and update, the two account functions do not throw on an unreadable
        // file. They leave its bytes alone, and bind_account reports 0.
        EXPECT_EQ(bind_account("t-1"), 0u);
        remember_account("t-1");
        EXPECT_EQ(text(), broken);
    }
}

TEST_F(PendingTest, UpdateChangesTheListItReadUnderTheLock) {
    save_change({git_rule("r-0000000a", "a")});
    // Reading, changing and saving happen within one hold of the lock, so another process that
    // also takes it cannot save in between and have its change overwritten.
    update([](const std::vector<Json>& rules) {
        EXPECT_TRUE(lock_held());
        std::vector<Json> changed = rules;
        changed.push_back(git_rule("r-0000000b", "b"));
        return changed;
    });
    EXPECT_FALSE(lock_held());
    Json saved = document();
    EXPECT_EQ(saved["rules"].size(), 2u);
    // The first entry comes from save_change and the second from update, which queues its
    // difference in the same way.
    EXPECT_EQ(saved["pending"].size(), 2u);
    EXPECT_EQ(saved["pending"][1]["rule"]["id"], "r-0000000b");

    // A change that throws writes nothing.
    const std::string before = text();
    EXPECT_THROW(update([](const std::vector<Json>&) -> std::vector<Json> { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(text(), before);
    // The lock is given up when the callback throws as well; otherwise the next change in this
    // process would find it still held.
    EXPECT_FALSE(lock_held());
}

TEST_F(PendingTest, MetaPendingAndRefusedNeverFail) {
    EXPECT_EQ(meta(), Json::object());
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(refused(), Json::object());
    test_support::write_file(file(), "[]");
    EXPECT_EQ(meta(), Json::object());

    Json tombstone = git_rule("r-0000000c", "c", 2);
    tombstone["deleted"] = true;
    write(Json{
        {"format", 1},
        {"rules", {git_rule("r-0000000a", "a"), git_rule("r-0000000b", "b"), tombstone}},
        {"pending", {put(git_rule("r-0000000a", "a"), 0), 7, "x"}},
        {"refused", {{"r-0000000b", 42}, {"r-0000000c", "gone"}, {"r-0000000d", "removed"}, {"r-0000000a", "bad"}}}});
    // Four top-level keys were written and two come back; the dump shows which ones if the count
    // is wrong.
    EXPECT_EQ(meta().size(), 2u) << meta().dump();
    // The entries 7 and "x" are dropped without spoiling the valid put beside them.
    EXPECT_TRUE(test_support::same_json_value(Json(pending()), Json::array({put(git_rule("r-0000000a", "a"), 0)})));
    // Reasons are kept for live rules in the file: r-0000000c is a tombstone and r-0000000d is not
    // listed, so both go. The number 42 comes back as text, and the order is that of the refused
    // object.
    EXPECT_EQ(refused().dump(), R"({"r-0000000b":"42","r-0000000a":"bad"})");
    // A list passed in replaces the file's rules as the filter, so r-0000000d now counts. An empty
    // list lets nothing through, which differs from passing no list.
    EXPECT_EQ(refused(std::vector<Json>{git_rule("r-0000000d", "d")}).dump(), R"({"r-0000000d":"removed"})");
    EXPECT_EQ(refused(std::vector<Json>{}), Json::object());
    write(Json{{"rules", Json::array()}, {"refused", "no object"}});
    EXPECT_EQ(refused(), Json::object());
}

TEST_F(PendingTest, BindAccountKeepsOnlyWhatBelongsToTheNewAccount) {
    Json tombstone = git_rule("r-0000000c", "c", 2);
    tombstone["deleted"] = true;

    // No file: a file with no rules, naming the account.
    std::vector<Json> lost;
    EXPECT_EQ(bind_account("t-1", std::nullopt, &lost), 0u);
    EXPECT_EQ(document(), parse_json(R"({"account": "t-1", "format": 1, "rules": []})"));

    // First sign-in, rules never tied to an account: the unsynced rules go to it.
    write(Json{{"format", 1},
               {"rules", {git_rule("r-0000000a", "a"), git_rule("r-0000000b", "b"), tombstone}},
               {"refused", {{"r-0000000a", "no"}}},
               {"server_rev", 2}});
    // The result counts the stored rules that were removed, tombstones included: three were
    // stored, two unsynced ones stay, and the synced tombstone makes the 1.
    EXPECT_EQ(bind_account("t-1", std::nullopt, &lost), 1u);
    EXPECT_TRUE(lost.empty());
    Json saved = document();
    EXPECT_EQ(saved.size(), 4u);  // account, format, pending, rules
    EXPECT_EQ(saved["account"], "t-1");
    EXPECT_EQ(saved["rules"].size(), 2u);
    // The queue is rebuilt from the rules that stay, with base 0, since the new account has no
    // revision of them yet.
    EXPECT_TRUE(test_support::same_json_value(saved["pending"],
                           Json::array({put(git_rule("r-0000000a", "a"), 0), put(git_rule("r-0000000b", "b"), 0)})));

    // The same account again: nothing written.
    const std::string before = text();
    // The account recorded in the file decides. It is already t-1, so the differing previous
    // account t-0 has no effect.
    EXPECT_EQ(bind_account("t-1", std::string("t-0"), &lost), 0u);
    EXPECT_EQ(text(), before);

    // Another account, three live rules, one never synced.
    write(Json{{"format", 1},
               {"account", "t-1"},
               {"rules", {git_rule("r-0000000a", "a", 1), git_rule("r-0000000b", "b"), git_rule("r-0000000d", "d", 4)}},
               {"refused", {{"r-0000000a", "no"}}},
               {"server_rev", 9},
               {"pending", {put(git_rule("r-0000000b", "b"), 0)}}});
    // All three rules go, but lost receives just r-0000000b: it has no rev, so it was never
    // synced, unlike the other two.
    EXPECT_EQ(bind_account("t-2", std::string("t-1"), &lost), 3u);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0]["id"], "r-0000000b");
    EXPECT_EQ(document(), parse_json(R"({"account": "t-2", "format": 1, "pending": [], "rules": []})"));

    // No account recorded, but the computer was signed in to this one: kept whole.
    write(Json{{"format", 1}, {"rules", {git_rule("r-0000000a", "a", 1)}}, {"refused", {{"r-0000000a", "no"}}}});
    // With no account in the file, the previous account passed in decides. It equals the new one,
    // so even the synced rule and its refusal stay.
    EXPECT_EQ(bind_account("t-3", std::string("t-3")), 0u);
    saved = document();
    EXPECT_EQ(saved["account"], "t-3");
    EXPECT_EQ(saved["refused"], Json({{"r-0000000a", "no"}}));
    EXPECT_EQ(saved["rules"].size(), 1u);
}

TEST_F(PendingTest, RememberAccountRecordsAnAccountOnlyWhereNoneIs) {
    remember_account("t-1");
    // Remembering an account must not create a rules file where there is none; bind_account does
    // create one.
    EXPECT_FALSE(std::filesystem::exists(file()));
    test_support::write_file(file(), "{}");
    remember_account("t-1");
    EXPECT_EQ(text(), "{}");  // nothing to tie (and no rules list)

    write(Json{{"format", 1}, {"rules", {git_rule("r-0000000a", "a")}}, {"account", ""}});
    remember_account("");
    EXPECT_EQ(document()["account"], "");
    remember_account("t-1");
    EXPECT_EQ(document()["account"], "t-1");
    remember_account("t-2");
    // A recorded account is not replaced here: t-1 stays when t-2 arrives, because changing
    // accounts also means dropping rules, which is the work of bind_account.
    EXPECT_EQ(document()["account"], "t-1");
}

}  // namespace
