// The rules sync: the account's copy merged into the rules file, and the sync
// call made with the real signed client against an HTTPS server on 127.0.0.1
// that checks each request's signature and answers from a script.
#include "quelt_local/rules_sync/rules_sync.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "contracts/user_rules_validation.h"
#include "quelt_local/uplink/signing.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "test_support/helpers.h"
#include "test_support/json_assertions.h"
#include "test_support/servers.h"

namespace {

using namespace quelt_local;
using namespace quelt_local::rules_sync;
using support::Json;
using support::parse_json;

// The device record, the client and the test server share this secret; a request signed with
// another one would be turned away by the handler.
const std::string SYNC_SECRET = "rules-s3cret";

// A valid rule in its normal form, with a revision when given.
Json rule(const std::string& id, const std::string& name, std::optional<int> rev = std::nullopt) {
    // Validation brings the rule into the form the store uses, so that comparisons in the tests do
    // not fail over fields it fills in or reorders.
    Json out = contracts::user_rules::validate_rule(
        Json{{"id", id}, {"name", name}, {"effect", "block"}, {"kind", "git"}, {"targets", {"*"}}});
    if (rev) {
        out["rev"] = *rev;
    } else {
        // A rule without a revision must have no "rev" key at all, as opposed to one with the
        // value 0.
        out.erase("rev");
    }
    return out;
}
// A queued put carries the rule without its revision. The account's revision the change was based
// on travels beside it as base_rev, with 0 for a rule the account does not have yet.
Json put_of(const Json& r, int base) {
    Json copy = r;
    copy.erase("rev");
    return Json{{"op", "put"}, {"rule", copy}, {"base_rev", base}};
}
Json delete_of(const std::string& id, int base) { return Json{{"op", "delete"}, {"id", id}, {"base_rev", base}}; }
// The order is kept, because the tests check the position of the rules as well as their content. A
// rule without a name shows its id instead.
std::vector<std::string> names(const Json& rules) {
    std::vector<std::string> out;
    for (const Json& r : rules) out.push_back(r.value("name", r.value("id", "?")));
    return out;
}

// GoogleTest makes a new fixture for each test, so the script of replies and the log of requests
// start empty. The handler below checks a request, logs it, runs during_call and then answers with
// the next reply.
class RulesSyncTest : public ::testing::Test, protected test_support::HookHome {
protected:
    void SetUp() override {
        // The offset is shared by the whole process and signatures depend on the time, so it is
        // reset before and after each test.
        uplink::set_clock_offset(0);
        https.routes().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on a thread of the server, and the lock keeps two requests from
            // changing the log and the script at once.
            std::lock_guard<std::mutex> guard(lock);
            std::map<std::string, std::string> headers(req.headers.begin(), req.headers.end());
            headers.try_emplace("X-Quelt-Tenant", "");  // an empty header does not reach the server's map
            // The client signs the bytes it sends, but the server library has already unpacked a
            // gzip body here. Packing it again restores those bytes, which works only as long as
            // uplink::gzip gives the same output for the same input.
            const bool gz = req.get_header_value("Content-Encoding") == "gzip";
            // The result of verify is true when something is wrong. Such a request gets 400 and is
            // not logged, so whatever is in "sent" had a valid signature.
            if (signing::verify(SYNC_SECRET, headers, gz ? uplink::gzip(req.body) : req.body,
                                        uplink::wall_seconds())) {
                res.status = 400;
                return;
            }
            sent.push_back({req.path, parse_json(req.body), req.get_header_value("X-Quelt-Batch")});
            // This happens after the request is logged and before the answer leaves, so a test can
            // change the computer's state in the middle of a call. The lock is held here, so the
            // callback must not take it.
            if (during_call) during_call();
            // Without a scripted reply the answer is an empty object with the default status.
            if (replies.empty()) {
                res.set_content("{}", "application/json");
                return;
            }
            auto [code, body, reason] = replies.front();
            replies.pop_front();
            res.status = code;
            if (!reason.empty()) res.set_header("X-Quelt-Auth-Reason", reason);
            res.set_content(body, "application/json");
        });
        // The route has to be registered before the server starts to take requests.
        https.start();
    }
    void TearDown() override { uplink::set_clock_offset(0); }

    // Passing no tenant leaves the key out of the record instead of storing an empty one.
    Json device_record(std::optional<std::string> tenant = "t-17") const {
        Json record{{"collector_id", "c-0042"}, {"generation", 1}, {"ingest_url", https.base()},
                    {"secret_store", "file"}, {"secret", SYNC_SECRET}};
        if (tenant) record["tenant_id"] = *tenant;
        return record;
    }
    // Signing in writes the record to the disk, while client() builds its uplink from a record in
    // memory. The two can therefore name different accounts, which the test of a left account
    // uses.
    void sign_in(std::optional<std::string> tenant = "t-17") const { device::save(device_record(tenant)); }
    uplink::Uplink client(std::optional<std::string> tenant = "t-17") const {
        return uplink::Uplink(device_record(tenant), SYNC_SECRET);
    }
    // Replies are used up in the order they were added, one for each accepted request.
    void reply(const Json& body, int code = 200, std::string reason = "") {
        replies.push_back({code, body.dump(), std::move(reason)});
    }
    // The file is written directly, past the checks of the store, so tests can also start from
    // content the store would not produce.
    void write(const Json& document) const { test_support::write_file(folder.path() / "rules.json", document.dump()); }
    // The raw text lets a test show that the file was not touched, which a comparison of parsed
    // JSON could not.
    std::string text() const { return test_support::read_file(folder.path() / "rules.json"); }
    Json document() const { return parse_json(text()); }

    struct Sent {
        std::string path;
        Json body;
        std::string batch;
    };
    test_support::TrustedHttpsServer https;
    std::mutex lock;
    std::deque<std::tuple<int, std::string, std::string>> replies;
    // Accepted requests in order of arrival; its size tells how many calls were made.
    std::vector<Sent> sent;
    std::function<void()> during_call;
};

// ---- Taking the account's copy --------------------------------------------------------

TEST_F(RulesSyncTest, TakePackLeavesTheFileAloneWithoutANewerUsableCopy) {
    sign_in();
    const Json stored{{"format", 1}, {"rules", {rule("r-0000000a", "mine", 2)}}, {"server_rev", 5}};
    write(stored);
    const std::string before = text();
    // Revision 4 is below the stored server_rev of 5, so the copy is out of date.
    const Json other{{"rules", {rule("r-0000000b", "theirs", 1)}}, {"rev", 4}};
    EXPECT_FALSE(take_pack(other, "t-17"));                                        // older copy
    EXPECT_FALSE(take_pack(Json{{"rules", {rule("r-0000000b", "theirs", 1)}}}, "t-17"));  // no rev: 0
    EXPECT_FALSE(take_pack(Json::array(), "t-17"));
    EXPECT_FALSE(take_pack(Json{{"rules", "x"}, {"rev", 9}}, "t-17"));
    EXPECT_FALSE(take_pack(Json{{"rules", Json::array()}, {"rev", 9}}, "t-99"));  // signed in elsewhere
    EXPECT_EQ(text(), before);

    // Same revision and the same rules: nothing to write. A local rule that
    // differs without a queued change or refusal: the account's version wins.
    const Json same{{"rules", {rule("r-0000000a", "mine", 2)}}, {"rev", 5}};
    // The file names no account at this point. That alone is no reason to write it, so the result
    // is still false.
    EXPECT_FALSE(take_pack(same, "t-17"));
    // An empty "refused" object means the same as none and does not count as a change.
    write(Json{
        {"format", 1}, {"rules", {rule("r-0000000a", "mine", 2)}}, {"server_rev", 5}, {"refused", Json::object()}});
    EXPECT_FALSE(take_pack(same, "t-17"));
    // The revisions are equal, 5 and 5, and the copy is still merged: only a lower revision is
    // turned away before the rules are compared.
    write(
        Json{{"format", 1}, {"rules", {rule("r-0000000a", "edited here", 2)}}, {"server_rev", 5}, {"account", "t-1"}});
    EXPECT_TRUE(take_pack(same, "t-17"));
    Json saved = document();
    EXPECT_EQ(names(saved["rules"]), (std::vector<std::string>{"mine"}));
    EXPECT_EQ(saved["account"], "t-1");  // an account once recorded stays

    // A rules file that cannot be read is left for the user to repair.
    test_support::write_file(folder.path() / "rules.json", R"({"rules": {"broken": true}, "server_rev": 1})");
    EXPECT_FALSE(take_pack(same, "t-17"));
    EXPECT_EQ(text(), R"({"rules": {"broken": true}, "server_rev": 1})");
}

// The merge follows the order of the account's copy and decides rule by rule whether the local
// version stays. Rules that exist only here come after it, the queued new one first and then the
// refused one.
TEST_F(RulesSyncTest, TakePackMergesQueuedChangesRefusalsAndUnreadableAccountRules) {
    sign_in();
    const Json queued_new = rule("r-0000000e", "queued new");
    write(Json{{"format", 1},
               {"rules",
                {rule("r-0000000a", "a local", 1), rule("r-0000000b", "b refused same rev", 2),
                 rule("r-0000000c", "c refused older", 1), rule("r-0000000d", "d refused, account lacks"), queued_new,
                 rule("r-0000000f", "f edited", 3)}},
               {"pending", {put_of(queued_new, 0), put_of(rule("r-0000000f", "f edited"), 3),
                            delete_of("r-00000010", 6)}},
               {"refused", {{"r-0000000b", "too broad"}, {"r-0000000c", "too broad"}, {"r-0000000d", "no"}}},
               {"server_rev", 3}});
    // This program has no kind of that name, so the rule fails validation and must still survive
    // the merge.
    Json unreadable{{"id", "r-00000011"}, {"name", "from a newer program"}, {"kind", "hologram"}, {"rev", 1}};
    const Json copy{{"rules",
                     {rule("r-00000010", "deleted here", 6), rule("r-0000000f", "f on the account", 3), unreadable,
                      rule("r-0000000c", "c changed on the account", 2), rule("r-0000000b", "b on the account", 2),
                      rule("r-0000000a", "a local", 1), Json{{"name", "no id"}, {"kind", "hologram"}}}},
                    {"rev", 7}};
    EXPECT_TRUE(take_pack(copy, "t-17"));
    Json saved = document();
    // Going through the copy: the first rule is queued for deletion and left out, and f keeps its
    // queued edit. The refused c was revision 1 here and is 2 on the account, so the account's
    // version replaces it, while the refused b is at 2 on both sides and stays local. The entry
    // without an id is dropped. Then e and d are added.
    EXPECT_EQ(names(saved["rules"]),
              (std::vector<std::string>{"f edited", "from a newer program", "c changed on the account",
                                        "b refused same rev", "a local", "queued new", "d refused, account lacks"}));
    EXPECT_EQ(saved["rules"][0]["rev"], 3);  // a queued put takes its base revision
    // The queued new rule was based on 0, so that is the revision it gets.
    EXPECT_EQ(saved["rules"][5]["rev"], 0);
    EXPECT_TRUE(test_support::same_json_value(saved["rules"][1], unreadable));  // written as the account has it
    // The refusal of c goes away together with the local version it was about.
    EXPECT_EQ(saved["refused"], Json({{"r-0000000b", "too broad"}, {"r-0000000d", "no"}}));
    EXPECT_EQ(saved["server_rev"], 7);
    EXPECT_EQ(saved["account"], "t-17");
    EXPECT_EQ(saved["pending"].size(), 3u);  // the queue is the sync's to settle

    // The same copy again changes nothing.
    const std::string after = text();
    // The merge must settle after one run even with changes still queued, or each sync would write
    // the file again.
    EXPECT_FALSE(take_pack(copy, "t-17"));
    EXPECT_EQ(text(), after);

    // Without a tenant the merge runs but records no account.
    write(Json{{"format", 1}, {"rules", Json::array()}});
    // The file has no server_rev yet, so a copy with revision 1 counts as newer.
    EXPECT_TRUE(take_pack(Json{{"rules", {rule("r-0000000a", "a", 1)}}, {"rev", 1}}));
    EXPECT_FALSE(document().contains("account"));
}

TEST_F(RulesSyncTest, TakePackRefusesAMergeTheStoreWouldNotSave) {
    sign_in();
    write(Json{{"format", 1}, {"rules", Json::array()}});
    const std::string before = text();
    Json too_many{{"rules", Json::array()}, {"rev", 2}};
    // The loop runs from 0 to 200 and makes 201 rules, one more than the limit.
    for (int index = 0; index <= 200; ++index) {
        // An id takes 10 characters and the closing zero, 11 in all, which fits the 16.
        char id[16];
        std::snprintf(id, sizeof id, "r-%08x", index + 1);
        too_many["rules"].push_back(rule(id, "rule " + std::to_string(index), 1));
    }
    EXPECT_EQ(test_support::value_error_message([&] { take_pack(too_many, "t-17"); }), "at most 200 rules");
    EXPECT_EQ(text(), before);
    // The lock on the rules file must be given back when the save throws, or later changes would
    // be held up.
    EXPECT_FALSE(user_rules::lock_held());
}

TEST(RulesSyncHelpers, ReplayAndStamped) {
    const std::vector<Json> rules = {Json{{"id", "r-1"}, {"n", 1}}, Json{{"id", "r-2"}, {"n", 2}}};
    const std::vector<Json> ops = {Json{{"op", "put"}, {"rule", {{"id", "r-3"}}}, {"base_rev", 4}},
                                   Json{{"op", "put"}, {"rule", {{"id", "r-1"}, {"n", 9}}}},
                                   Json{{"op", "delete"}, {"id", "r-2"}}, Json{{"op", "rename"}, {"id", "r-1"}},
                                   Json{{"op", "put"}, {"rule", "x"}}};
    // The put of r-3 is added at the end with its base revision 4. The put of r-1 replaces that
    // rule in place and gets revision 0, as it names no base. r-2 is deleted. The unknown "rename"
    // and the put whose rule is no object change nothing.
    EXPECT_EQ(Json(replay(rules, ops)).dump(), R"([{"id":"r-1","n":9,"rev":0},{"id":"r-3","rev":4}])");

    Json m = Json::object();
    // The object passed in is changed itself, so the next calls build on each other: no tenant
    // adds nothing, "t-1" is recorded, and "t-2" cannot replace it.
    EXPECT_EQ(stamped(m, std::nullopt), Json::object());
    EXPECT_EQ(stamped(m, "t-1"), Json({{"account", "t-1"}}));
    EXPECT_EQ(stamped(m, "t-2"), Json({{"account", "t-1"}}));
    // An empty account counts as none and may be filled in.
    m["account"] = "";
    EXPECT_EQ(stamped(m, "t-2"), Json({{"account", "t-2"}}));
}

// ---- The sync call ------------------------------------------------------------------

TEST_F(RulesSyncTest, PushSendsTheQueueOnceAndSettlesEveryAnswer) {
    sign_in();
    uplink::Uplink up = client();
    EXPECT_EQ(push(up).applied, 0);  // nothing queued: no call
    EXPECT_TRUE(sent.empty());

    const Json a = rule("r-0000000a", "a", 2), b = rule("r-0000000b", "b"), c = rule("r-0000000c", "c", 1);
    const Json d = rule("r-0000000d", "d", 1), e = rule("r-0000000e", "e");
    // The name contains something that looks like a password. The sent copy must not have it, as
    // the check on operation 6 shows.
    Json secret_rule = rule("r-0000000f", "password=hunter2hunter2 in the name");
    write(Json{{"format", 1},
               {"rules", {a, b, c, d, e, secret_rule}},
               {"pending", {put_of(a, 2), put_of(b, 0), put_of(c, 1), put_of(d, 1), put_of(e, 0),
                            delete_of("r-00000010", 4), put_of(secret_rule, 0)}},
               {"refused", {{"r-0000000a", "old reason"}, {"r-0000000c", "kept"}, {"r-00000012", "gone"}}},
               {"server_rev", 10}});
    // Answers belong to operations by position, seven of each. The last one is the number 5
    // instead of an object and is treated as no answer for the seventh operation.
    reply(Json{{"results",
                {Json{{"status", "applied"}, {"rev", 3}}, Json{{"status", "applied"}},
                 Json{{"status", "rejected"}, {"reason", "too broad"}}, Json{{"status", "rejected"}},
                 Json{{"status", "rejected"}, {"reason", ""}}, Json{{"status", "rejected"}, {"reason", "no"}}, 5}},
               {"rev", 7}});
    SyncResult result = push(up);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, SYNC_PATH);
    // The batch id starts with the collector id of the device record.
    EXPECT_TRUE(sent[0].batch.starts_with("rules-c-0042-")) << sent[0].batch;
    ASSERT_EQ(sent[0].body["ops"].size(), 7u);
    EXPECT_TRUE(test_support::same_json_value(sent[0].body["ops"][0], put_of(a, 2)));
    EXPECT_EQ(sent[0].body["ops"][6]["rule"]["name"].get<std::string>().find("hunter2"), std::string::npos);

    EXPECT_EQ(result.applied, 2);
    EXPECT_EQ(result.conflicts, 0);
    // The result keeps the reason just as the server gave it, so a missing one is null and an
    // empty one stays empty. Only the answer that could not be read gets a text of its own.
    const std::vector<Refused> invalid = {{"r-0000000c", "too broad"}, {"r-0000000d", nullptr},
                                          {"r-0000000e", ""},          {"r-00000010", "no"},
                                          {"r-0000000f", "no answer"}};
    EXPECT_EQ(result.invalid, invalid);
    Json saved = document();
    // A refused change leaves the queue as well, so it is not sent again on the next push.
    EXPECT_EQ(saved["pending"], Json::array());
    EXPECT_EQ(saved["rules"][0]["rev"], 3);
    // The answer for b had no revision, so the rule is stored with 0.
    EXPECT_EQ(saved["rules"][1]["rev"], 0);
    // In the file a missing or empty reason becomes "refused". The old refusal of a is gone
    // because its change was applied, and the one of r-00000012 because there is no such rule. The
    // refused deletion of r-00000010 leaves no entry either, as no local rule carries that id.
    EXPECT_EQ(saved["refused"], Json({{"r-0000000c", "too broad"},
                                      {"r-0000000d", "refused"},
                                      {"r-0000000e", "refused"},
                                      {"r-0000000f", "no answer"}}));
    EXPECT_EQ(saved["server_rev"], 10);  // never goes down
    EXPECT_EQ(saved["account"], "t-17");
}

TEST_F(RulesSyncTest, PushSettlesConflictsForTheAccountOrSendsMineAgain) {
    sign_in();
    uplink::Uplink up = client();
    const Json a = rule("r-0000000a", "a mine", 1), b = rule("r-0000000b", "b mine", 1);
    const Json c = rule("r-0000000c", "c same", 1), f = rule("r-0000000f", "f mine", 1);
    // The rule f is queued but missing from the rules, and only five of the six operations get an
    // answer. Both are on purpose, for the last checks.
    write(Json{{"format", 1},
               {"rules", {a, b, c}},
               {"pending", {put_of(a, 1), put_of(b, 1), put_of(c, 1), delete_of("r-0000000d", 2), put_of(f, 1),
                            put_of(rule("r-0000000e", "unanswered"), 0)}}});
    // Without a callback every real conflict goes to the account: a changed
    // rule replaces ours (a new one joins after the local rules), a deleted
    // one leaves. The same core counts as applied, a deletion meeting a
    // deletion too. The unanswered operation stays queued.
    reply(Json{{"results",
                {Json{{"status", "conflict"}, {"rev", 4}, {"current", rule("r-0000000a", "a theirs", 4)}},
                 Json{{"status", "conflict"}, {"rev", 5}},
                 Json{{"status", "conflict"}, {"rev", 6}, {"current", rule("r-0000000c", "c same", 6)}},
                 Json{{"status", "conflict"}, {"rev", 2}, {"current", nullptr}},
                 Json{{"status", "conflict"}, {"rev", 3}, {"current", rule("r-0000000f", "f theirs", 3)}}}},
               {"rev", "twelve"}});
    SyncResult result = push(up);
    EXPECT_EQ(sent.size(), 1u);
    // The two are c, whose content is the same on both sides, and the deletion of a rule the
    // account no longer has. The conflicts counted next are a, b and f.
    EXPECT_EQ(result.applied, 2);
    EXPECT_EQ(result.conflicts, 3);
    EXPECT_EQ(result.took_theirs, (std::vector<Json>{"r-0000000a", "r-0000000b", "r-0000000f"}));
    Json saved = document();
    EXPECT_EQ(names(saved["rules"]), (std::vector<std::string>{"a theirs", "c same", "f theirs"}));
    // The text of c did not change, but it takes the account's revision 6, so that a later edit
    // starts from the right base.
    EXPECT_EQ(saved["rules"][1]["rev"], 6);
    // An operation past the end of the answers stays queued. In the test above, an answer that was
    // there but unreadable ended as a refusal instead.
    EXPECT_TRUE(
        test_support::same_json_value(saved["pending"], Json::array({put_of(rule("r-0000000e", "unanswered"), 0)})));
    EXPECT_FALSE(saved.contains("server_rev"));  // a reply revision that is no integer is ignored
}

TEST_F(RulesSyncTest, PushSendsAKeptRuleAgainWithTheAccountsRevision) {
    sign_in();
    uplink::Uplink up = client();
    const Json a = rule("r-0000000a", "a mine", 1);
    write(Json{{"format", 1}, {"rules", {a}}, {"pending", {put_of(a, 1), delete_of("r-0000000b", 1)}},
               {"server_rev", 8}});
    std::vector<std::string> asked;
    // The callback gets our version and a pointer to the account's, which is null if the account
    // has deleted the rule. For a queued deletion, "ours" is a small object with the id and a
    // deleted mark.
    const Decide mine = [&](const Json& ours, const Json* theirs) {
        asked.push_back(ours.dump() + " / " + (theirs ? theirs->value("name", "?") : "deleted"));
        return std::string("mine");
    };
    reply(Json{{"results",
                {Json{{"status", "conflict"}, {"rev", 4}, {"current", rule("r-0000000a", "a theirs", 4)}},
                 Json{{"status", "conflict"}, {"rev", 3}, {"current", rule("r-0000000b", "b theirs", 3)}}}},
               {"rev", 9}});
    reply(Json{{"results", {Json{{"status", "conflict"}, {"rev", 5}, {"current", rule("r-0000000a", "a theirs", 5)}}}},
               {"rev", 11}});
    SyncResult result = push(up, mine);
    // A kept change is sent again once within the same push. A second conflict is put back in the
    // queue, so a callback that keeps saying "mine" cannot make the push run forever.
    ASSERT_EQ(sent.size(), 2u);
    // The content is the same as before, but each base_rev is now the revision from the conflict:
    // 4 in place of 1 for the put, 3 in place of 1 for the deletion.
    EXPECT_TRUE(
        test_support::same_json_value(sent[1].body["ops"], Json::array({put_of(a, 4), delete_of("r-0000000b", 3)})));
    // Two conflicts in the first round and one in the second. The rule a was asked about twice and
    // so appears twice in kept_mine.
    EXPECT_EQ(result.conflicts, 3);
    EXPECT_EQ(result.kept_mine, (std::vector<Json>{"r-0000000a", "r-0000000b", "r-0000000a"}));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1], R"({"id":"r-0000000b","deleted":true} / b theirs)");
    Json saved = document();
    // Answered "mine" again: queued with the newer base; the delete got no answer.
    EXPECT_TRUE(
        test_support::same_json_value(saved["pending"], Json::array({put_of(a, 5), delete_of("r-0000000b", 3)})));
    // The replies named 9 and 11, yet the stored revision stays at 8 while changes are still
    // waiting.
    EXPECT_EQ(saved["server_rev"], 8);
    EXPECT_EQ(names(saved["rules"]), (std::vector<std::string>{"a mine"}));
}

TEST_F(RulesSyncTest, ACallThatFailsOrALeftAccountWritesNothing) {
    sign_in();
    const Json a = rule("r-0000000a", "a", 1);
    write(Json{{"format", 1}, {"rules", {a}}, {"pending", {put_of(a, 1)}}});
    const std::string before = text();
    uplink::Uplink up = client();

    // A server error is thrown to the caller. The change stays queued because the file is left as
    // it was, and the lock must be free again.
    replies.push_back({500, "oops", ""});
    EXPECT_THROW(push(up), uplink::UplinkError);
    EXPECT_EQ(text(), before);
    EXPECT_FALSE(user_rules::lock_held());

    const Decide raise = [](const Json&, const Json*) -> std::string { throw std::runtime_error("asked to stop"); };
    reply(Json{{"results", {Json{{"status", "conflict"}, {"rev", 4}, {"current", rule("r-0000000a", "b", 4)}}}}});
    // An error from the callback passes through push unchanged, before any answer has been written
    // down.
    EXPECT_THROW(push(up, raise), std::runtime_error);
    EXPECT_EQ(text(), before);

    // The computer signs in to another account while the call is on its way.
    during_call = [this] { sign_in("t-99"); };
    reply(Json{{"results", {Json{{"status", "applied"}, {"rev", 2}}}}, {"rev", 2}});
    // The account did apply the change, so it is counted, but the rules file now belongs to the
    // other sign-in and must not take the answer.
    EXPECT_EQ(push(up).applied, 1);
    EXPECT_EQ(text(), before);
    during_call = nullptr;
    EXPECT_EQ(push(up).applied, 0);  // and a later push for the old account sends nothing
    // The three are the failed call, the conflict and the applied change; the push after the
    // switch made none.
    EXPECT_EQ(sent.size(), 3u);

    // A rules file the user can still repair is not answered over.
    sign_in();
    test_support::write_file(folder.path() / "rules.json",
                             R"({"rules": null, "pending": [{"op": "delete", "id": "r-1"}]})");
    // The file is read before anything is sent, so the queued deletion in it does not go out and
    // the count of calls stays at three.
    EXPECT_THROW(push(up), user_rules::UnreadableRules);
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(RulesSyncTest, PushWithoutATenantStampsNoAccount) {
    sign_in(std::nullopt);
    uplink::Uplink up = client(std::nullopt);
    // An uplink without a tenant gives an empty value. The sign-in has none either, so the two
    // still count as the same account and the push goes ahead.
    EXPECT_EQ(tenant_of(up), std::nullopt);
    EXPECT_EQ(tenant_of(client()), "t-17");
    const Json a = rule("r-0000000a", "a");
    write(Json{{"format", 1}, {"rules", {a}}, {"pending", {put_of(a, 0)}}});
    reply(Json{{"results", {Json{{"status", "applied"}, {"rev", 1}}}}, {"rev", 1}});
    EXPECT_EQ(push(up).applied, 1);
    Json saved = document();
    EXPECT_FALSE(saved.contains("account"));
    // The revision is stored even though no account is.
    EXPECT_EQ(saved["server_rev"], 1);
}

TEST_F(RulesSyncTest, PushNowSaysWhyNothingWasSynced) {
    // Nothing queued: the zero result, without looking for a device.
    auto [nothing, no_reason] = push_now();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->applied, 0);
    EXPECT_FALSE(no_reason);

    const Json a = rule("r-0000000a", "a");
    write(Json{{"format", 1}, {"rules", {a}}, {"pending", {put_of(a, 0)}}});
    const std::string before = text();
    // The helper also checks that no result comes along, since push_now gives either a result or a
    // reason.
    auto reason = [] {
        auto [result, why] = push_now();
        EXPECT_FALSE(result);
        return why.value_or("");
    };
    // With a change queued the device does matter. No record and a revoked one give the same
    // reason.
    EXPECT_EQ(reason(), NOT_LOGGED_IN);
    Json revoked = device_record();
    revoked["revoked"] = true;
    device::save(revoked);
    EXPECT_EQ(reason(), NOT_LOGGED_IN);
    // The record is there but its secret is not, which gets a message of its own, different from
    // not being logged in.
    Json secretless = device_record();
    secretless.erase("secret");
    device::save(secretless);
    EXPECT_EQ(reason(), SECRET_MISSING);

    sign_in();
    // The reason in the header ends up in the message. In the next case the body says "revoked",
    // and the same status 401 then means that the computer was disconnected.
    replies.push_back({401, "", "bad_signature"});
    EXPECT_EQ(reason(), "Quelt refused this laptop's credentials (authentication failing: bad_signature); your "
                        "change works here and will sync once it is accepted");
    replies.push_back({401, R"({"reason": "revoked"})", ""});
    EXPECT_EQ(reason(), DISCONNECTED);
    replies.push_back({503, "down", ""});
    EXPECT_EQ(reason(), "Quelt could not be reached (/v1/device/rules/sync returned 503: down); your change works "
                        "here and will sync when it can");
    Json unreachable = device_record();
    // Nothing is expected to listen on this port, so the connection itself fails. The wording in
    // the middle depends on the system, so only the start and the end are checked.
    unreachable["ingest_url"] = "https://127.0.0.1:1";
    device::save(unreachable);
    const std::string why = reason();
    EXPECT_TRUE(why.starts_with("Quelt could not be reached (")) << why;
    EXPECT_TRUE(why.ends_with("); your change works here and will sync when it can")) << why;
    // None of the failures above touched the file, so the change is still queued for the push that
    // follows.
    EXPECT_EQ(text(), before);

    // Signing in again replaces the record with the unreachable address, and the change queued at
    // the start now gets through.
    sign_in();
    reply(Json{{"results", {Json{{"status", "applied"}, {"rev", 1}}}}, {"rev", 1}});
    auto [done, none] = push_now();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->applied, 1);
    EXPECT_FALSE(none);
    EXPECT_EQ(document()["pending"], Json::array());
}

}  // namespace
