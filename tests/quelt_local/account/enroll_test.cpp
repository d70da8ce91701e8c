// Enrolment of an approved identity: the generation, the secret, device.json,
// the same tenant's queue, the rules file, the rule pack and the notice to
// the previous account, against a real HTTPS server on 127.0.0.1.
#include <csignal>
#include <filesystem>

#include "account_server.h"
#include "quelt_local/account/account.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/paths.h"
#include "support/text.h"

namespace {

using namespace quelt_local;
using account_tests::AccountServerTest;
using support::Json;

// Shared by the server's table, the enrolment call and the expected proof, which only agree if all
// of them use the same value.
constexpr std::string_view NEW_SECRET = "new-secret-0123";

// Tests call approved for a new identity, then enroll, and read the outcome from the record, the
// device file, the queue and the requests the server received.
class EnrollTest : public AccountServerTest {
protected:
    // The record login hands to enrolment for an identity of this server.
    Json approved(const std::string& tenant, const std::string& collector) {
        {
            // The table is shared with the server, so it is changed under the lock. The new secret
            // has to be in it before enrolment, because a withdrawal after a failed save is signed
            // as the new collector.
            std::lock_guard<std::mutex> guard(lock);
            secrets[collector] = std::string(NEW_SECRET);
        }
        // There is no generation and no secret here. Enrolment adds the generation and the name of
        // the secret store to the caller's record.
        return Json{{"tenant_id", tenant},  {"collector_id", collector}, {"ingest_url", https.base()},
                    {"dashboard_url", ""}, {"fingerprint_key", ""},     {"account", "me@example.test"}};
    }
    // The record is passed by reference because enrolment writes its results and its notes into
    // it.
    void enroll(Json& record) { account::enroll(record, std::string(NEW_SECRET), https.base()); }
    // Only a LoginError counts as the expected failure, and any other exception ends the test. If
    // nothing is thrown, the returned text makes the comparison fail with a readable message.
    std::string save_failure(Json& record) {
        try {
            enroll(record);
        } catch (const account::LoginError& error) {
            return error.what();
        }
        return "(no failure)";
    }
    // Takes text instead of a number so that a test can store a counter that is not an integer.
    void set_counter(const std::string& value) {
        store::Store log;
        log.set_meta("enroll_gen", value);
    }
    void queue_under(const std::string& owner) {
        store::Store log;
        log.enqueue("event", Json{{"event_id", owner}}, std::nullopt, std::nullopt, owner);
    }
    // A multiset keeps repeated owners, so a row that was lost or doubled shows up as well as one
    // with the wrong owner.
    std::multiset<std::string> owners() {
        store::Store log;
        std::multiset<std::string> out;
        for (const auto& row : log.db.query("SELECT owner FROM outbox")) out.insert(row["owner"].as_text());
        return out;
    }
    // Works on a copy. The keys with a leading underscore are messages for the caller and are not
    // written to device.json, so they have to go before the two are compared.
    static Json without_notes(Json record) {
        for (const char* key : {"_warning", "_rules_removed", "_told_left"}) record.erase(key);
        return record;
    }
};

TEST_F(EnrollTest, FirstLoginStoresTheIdentityAndRemovesAStrayPack) {
    test_support::write_file(paths::pack_path(), "{}");
    Json record = approved("t-1", "c-1");
    enroll(record);
    // With no counter and no earlier device, the first generation is 1.
    EXPECT_EQ(record["generation"], 1);
    EXPECT_EQ(record["secret_store"], "wincred");
    EXPECT_FALSE(record.contains("secret"));
    EXPECT_EQ(device::load(), without_notes(record));
    EXPECT_EQ(device::get_secret(record), std::string(NEW_SECRET));
    EXPECT_FALSE(std::filesystem::exists(paths::pack_path()));
    EXPECT_EQ(without_notes(record), record);  // no warning, no note
    EXPECT_TRUE(requests().empty());           // nobody to tell
}

TEST_F(EnrollTest, NewCollectorOfTheSameTenantReplacesTheOldOne) {
    const Json old = signed_in("t-1", "c-old", "old-secret", 2);
    set_counter("7");
    queue_under("t-1/c-old/2");
    queue_under("t-2/c-x/1");
    queue_under("");
    test_support::write_file(paths::pack_path(), "{}");

    Json record = approved("t-1", "c-new");
    enroll(record);
    // The stored counter 7 is higher than the old device's generation 2, so the next one is 7 + 1
    // = 8.
    EXPECT_EQ(record["generation"], 8);
    // Only the row of the same tenant changes hands. The other tenant's row and the one recorded
    // while signed out keep their owners.
    EXPECT_EQ(owners(), (std::multiset<std::string>{"t-1/c-new/8", "t-2/c-x/1", ""}));
    EXPECT_FALSE(std::filesystem::exists(paths::pack_path()));
    EXPECT_EQ(device::get_secret(old), std::nullopt);  // the replaced identity's secret is gone

    const auto notices = requests_to("/v1/device/leaving");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].collector, "c-old");  // signed with the leaving identity's credential
    EXPECT_TRUE(notices[0].signature_ok);
    // The proof ties the new secret to the tenant and the collector being replaced. It is worked
    // out here with the same function, so the test pins its inputs and its length, not the
    // algorithm.
    const std::string proof = account::replacement_proof(NEW_SECRET, "t-1", "c-old");
    EXPECT_EQ(proof.size(), 64u);
    EXPECT_EQ(notices[0].body, (Json{{"reason", "replaced"}, {"successor", "c-new"}, {"proof", proof}}));
    // The tenant is the same, so the user has not left an account and there is none to name.
    EXPECT_FALSE(record.contains("_told_left"));
}

TEST_F(EnrollTest, MovingToAnotherAccountTellsTheOldOneAndNamesIt) {
    struct Case {
        Json extra;
        int status;
        // No value means the key must not be there at all, while an empty string means the notice
        // arrived but the old record had no name to show.
        std::optional<std::string> told_left;
    };
    // The team name is preferred, then the account, then an empty text. An answer of 500 or 405
    // means nobody was told, so nothing is claimed.
    const std::vector<Case> cases = {
        {Json{{"team_name", "Blue"}, {"account", "old@example.test"}}, 200, "Blue"},
        {Json{{"team_name", ""}, {"account", "old@example.test"}}, 200, "old@example.test"},
        {Json::object(), 200, ""},
        {Json{{"team_name", "Blue"}}, 500, std::nullopt},
        {Json{{"team_name", "Blue"}}, 405, std::nullopt},
    };
    int round = 0;
    for (const Case& c : cases) {
        // Each round has its own pair of collector names, such as c-old-0 and c-new-0, so the last
        // request cannot be mistaken for one from an earlier round.
        Json old = identity("t-2", "c-old-" + std::to_string(round), "old-secret");
        old.update(c.extra);
        // The round before left device.json with a t-1 identity. Saving the t-2 record again makes
        // every round a move between tenants.
        device::save(old);
        answer("/v1/device/leaving", c.status, Json::object());
        Json record = approved("t-1", "c-new-" + std::to_string(round++));
        enroll(record);
        // Unlike a replacement within one tenant, a move gives the old account neither the
        // successor nor a proof.
        EXPECT_EQ(requests().back().body, (Json{{"reason", "moved"}}));
        EXPECT_EQ(requests().back().collector, old["collector_id"]);
        if (c.told_left) {
            EXPECT_EQ(record["_told_left"], *c.told_left) << c.extra.dump();
        } else {
            EXPECT_FALSE(record.contains("_told_left")) << c.extra.dump();
        }
        // A refused notice does not concern the user's new login, so it is not even a warning.
        EXPECT_FALSE(record.contains("_warning"));
    }
}

TEST_F(EnrollTest, SameCollectorOrRevokedPreviousSendsNoNotice) {
    // The old and new identity share one collector, so deleting the previous secret after the save
    // would take the new one with it.
    signed_in("t-1", "c-1", "old-secret");
    Json record = approved("t-1", "c-1");
    enroll(record);
    EXPECT_EQ(device::get_secret(record), std::string(NEW_SECRET));  // the put replaced it
    EXPECT_TRUE(requests().empty());

    Json revoked = signed_in("t-1", "c-2", "revoked-secret");
    // The flag has to be saved as well, since enrolment learns about the previous identity from
    // the device file and not from this variable.
    revoked["revoked"] = true;
    device::save(revoked);
    Json next = approved("t-1", "c-3");
    enroll(next);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(device::get_secret(revoked), std::nullopt);  // still deleted
}

TEST_F(EnrollTest, FailedSaveSaysWhereTheComputerStandsAndWithdrawsOnlyANewDevice) {
    // The counter "seven" makes enrolment fail while it takes a generation, so the old record and
    // the old secret must both be as they were. Each case adds its own ending to this text.
    const std::string failure =
        "couldn't save this computer's Quelt credential (the stored enrolment generation is not an integer: 'seven'). ";
    struct Case {
        std::optional<std::string> previous;  // collector signed in before
        std::string fresh;                    // collector the server issued
        int withdrawal_status;
        std::string message;
        // Tells whether a withdrawal is sent, not whether it works: the second case expects the
        // request and answers it with 500.
        bool withdrawn;
    };
    const std::vector<Case> cases = {
        {"c-old", "c-new", 200,
         "This computer is still connected as before. The half-finished device was revoked. Then run `quelt login` "
         "again.",
         true},
        {std::nullopt, "c-new", 500,
         "This computer stays logged out. Remove the new device in the dashboard (Devices) if it is listed. Then run "
         "`quelt login` again.",
         true},
        // The collector device.json still names: withdrawing it would revoke this computer's own identity.
        {"c-1", "c-1", 200, "This computer is still connected as before. Then run `quelt login` again.", false},
    };
    for (const Case& c : cases) {
        // Clears the identity of the round before, so that the case without a previous collector
        // really starts logged out.
        device::remove();
        std::optional<Json> old;
        if (c.previous) old = signed_in("t-1", *c.previous, "old-secret", 2);
        set_counter("seven");
        answer("/v1/device/logout", c.withdrawal_status, Json::object());
        // The server's list keeps growing over the rounds, so the check compares with the count
        // from before: one more request, or none.
        const std::size_t sent = requests().size();
        Json record = approved("t-1", c.fresh);
        EXPECT_EQ(save_failure(record), failure + c.message);
        EXPECT_EQ(device::load(), old);
        if (old) { EXPECT_EQ(device::get_secret(*old), "old-secret"); }
        const std::vector<account_tests::Received> all = requests();
        ASSERT_EQ(all.size(), sent + (c.withdrawn ? 1 : 0)) << c.fresh;
        if (c.withdrawn) {
            EXPECT_EQ(all.back().path, "/v1/device/logout");
            EXPECT_EQ(all.back().collector, c.fresh);
            EXPECT_TRUE(all.back().signature_ok);
        }
        script.clear();
    }
}

TEST_F(EnrollTest, RefusedSecretStoreLeavesTheDeviceFileAsItWas) {
    signed_in("t-1", "c-old", "old-secret");
    const std::string before = test_support::read_file(paths::device_path());
    // The stand-in credential store cannot write where its folder should be.
    std::filesystem::rename(folder.path() / "credentials", folder.path() / "credentials-aside");
    // Here it is the secret that cannot be stored, not the generation. The device file must then
    // not name c-new, or the computer would have an identity without a credential.
    test_support::write_file(folder.path() / "credentials", "not a folder");
    Json record = approved("t-1", "c-new");
    const std::string message = save_failure(record);
    EXPECT_TRUE(support::starts_with(message, "couldn't save this computer's Quelt credential (")) << message;
    EXPECT_NE(message.find("This computer is still connected as before."), std::string::npos) << message;
    // Compares the whole text of the file, so even a rewrite with the same values in another
    // layout would be noticed.
    EXPECT_EQ(test_support::read_file(paths::device_path()), before);
}

TEST(EnrollScrub, HidesTheSecretAndCutsLongTexts) {
    EXPECT_EQ(account::scrub("token s3cr3t refused, s3cr3t", "s3cr3t"), "token <secret> refused, <secret>");
    // An empty secret must replace nothing, although an empty text could be found at every
    // position.
    EXPECT_EQ(account::scrub("nothing to hide", ""), "nothing to hide");
    const std::string long_text = test_support::repeated("é", 1000);
    // The limit is 300 characters and not bytes. Each "é" takes two bytes in UTF-8, so 600 bytes
    // are left and no character is cut in half.
    EXPECT_EQ(account::scrub(long_text, "x"), test_support::repeated("é", 300));
}

TEST_F(EnrollTest, StepsAfterTheSaveEachFailOnTheirOwnAsWarnings) {
    signed_in("t-1", "c-old", "old-secret");
    queue_under("t-1/c-old/1");
    {
        store::Store log;
        // The trigger lets rows be added but aborts any change of owner, and its text comes back
        // inside the first warning.
        log.db.execute("CREATE TRIGGER refuse_owner BEFORE UPDATE OF owner ON outbox BEGIN "
                       "SELECT RAISE(ABORT, 'owner changes refused'); END");
    }
    // A folder stands where the lock file belongs, so opening it fails with "Is a directory".
    std::filesystem::create_directories(folder.path() / "rules.json.lock" / "inside");
    // The inner folder matters: an empty one could simply be removed, while this one fails with
    // "Directory not empty".
    std::filesystem::create_directories(paths::pack_path() / "inside");

    Json record = approved("t-1", "c-new");
    enroll(record);
    EXPECT_EQ(device::load(), without_notes(record));  // the login itself went through
    // All three steps fail and all three are reported, joined by "; " in one text. A step that
    // fails must not keep the next from running.
    EXPECT_EQ(record["_warning"],
              "the events queued before this login could not be handed to this account (owner changes refused); they "
              "stay queued on this computer and are not uploaded. Run `quelt login` again to retry; the rules of the "
              "account this computer was logged in to before could not be cleared (cannot open lock file " +
                  (folder.path() / "rules.json.lock").string() +
                  ": Is a directory); run `quelt login` again; the old rule pack could not be removed (filesystem "
                  "error: cannot remove: Directory not empty [" +
                  paths::pack_path().string() + "]); the background agent replaces it");
}

TEST_F(EnrollTest, CtrlCWhileTellingThePreviousAccountOnlyCutsTheNoticeShort) {
    signed_in("t-2", "c-old", "old-secret");
    // The signal is raised when the notice reaches the server, so it comes while enrolment is
    // still busy with that request.
    on_request = [](const std::string& path) {
        if (path == "/v1/device/leaving") std::raise(SIGINT);
    };
    // Has to exist before the signal is raised, because the default action of SIGINT would end the
    // whole test process.
    interrupt::Scope scope;
    Json record = approved("t-1", "c-new");
    enroll(record);
    EXPECT_EQ(record["_warning"], "stopped before the account this computer was connected to before was told it left");
    EXPECT_FALSE(record.contains("_told_left"));
    // The new identity was saved before the notice went out, so the interruption cannot undo the
    // login.
    EXPECT_EQ(device::load(), without_notes(record));
}

}  // namespace
