// The leaving notice against a real HTTPS server on 127.0.0.1, the
// replacement proof and the questions about team computers.
#include <csignal>

#include "account_server.h"
#include "quelt_local/account/account.h"
#include "quelt_local/base/interrupt.h"

namespace {

using namespace quelt_local;
using account_tests::AccountServerTest;
using support::Json;

constexpr std::string_view LEAVING = "/v1/device/leaving";

// The fixture gathers what the account functions print: `out` appends each line to `lines`, so a
// test can compare the exact wording, or show that nothing was printed, without capturing the
// terminal. `lines` is not cleared between calls within a test, which is why some tests look at
// `back()` or compare counts.
class LeavingTest : public AccountServerTest {
protected:
    std::vector<std::string> lines;
    account::Out out = [this](const std::string& line) { lines.push_back(line); };
};

// An empty string passes too, since there is no character to object to; the caller therefore
// checks the length as well.
bool is_lower_hex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The 64 hex digits stand for 32 bytes. Each inequality below alters a single argument by one
// character, twice merely by its case, so a failure tells which input the proof ignores. The last
// one guards the joining: "t-1" with "c-old" and "t-1c" with "-old" would be the same text if
// simply run together.
TEST(ReplacementProof, BindsSecretTenantAndReplacedCollector) {
    const std::string proof = account::replacement_proof("new-secret", "t-1", "c-old");
    EXPECT_EQ(proof.size(), 64u);
    EXPECT_TRUE(is_lower_hex(proof));
    EXPECT_EQ(account::replacement_proof("new-secret", "t-1", "c-old"), proof);
    EXPECT_NE(account::replacement_proof("new-secreT", "t-1", "c-old"), proof);
    EXPECT_NE(account::replacement_proof("new-secret", "t-2", "c-old"), proof);
    EXPECT_NE(account::replacement_proof("new-secret", "t-1", "c-olD"), proof);
    // The parts are separated: moving a character across the separator changes the proof.
    EXPECT_NE(account::replacement_proof("new-secret", "t-1c", "-old"), proof);
}

// The result has three states: true when the notice was taken, nullopt when the server answers 404
// or 405, and false for other failures. The unscripted calls at the start get the test server's
// default answer, a success.
TEST_F(LeavingTest, NoticeIsSignedWithTheLeavingIdentityAndAnswersByStatus) {
    const Json old = identity("t-1", "c-old", "old-secret");
    EXPECT_EQ(account::tell_leaving(old, "old-secret", "replaced", std::string("c-new"), std::string("ab12")), true);
    ASSERT_EQ(requests().size(), 1u);
    account_tests::Received first = requests()[0];
    EXPECT_EQ(first.path, LEAVING);
    // The successor is named in the body only; the request itself goes out as the collector that
    // leaves, signed with its old secret.
    EXPECT_EQ(first.collector, "c-old");
    EXPECT_TRUE(first.signature_ok);
    EXPECT_EQ(first.body, (Json{{"reason", "replaced"}, {"successor", "c-new"}, {"proof", "ab12"}}));

    // Empty successor and proof are left out.
    EXPECT_EQ(account::tell_leaving(old, "old-secret", "moved", std::string(), std::string()), true);
    EXPECT_EQ(requests().back().body, (Json{{"reason", "moved"}}));

    struct Case {
        int status;
        std::optional<bool> told;
    };
    // A redirect counts as a failure, not as delivery. Once a scripted answer is used up the
    // server answers with success again, so false for the plain 401 and the 500 also shows that
    // neither was quietly repeated.
    for (const Case& c : {Case{405, std::nullopt}, Case{404, std::nullopt}, Case{401, false}, Case{500, false},
                          Case{302, false}}) {
        answer(std::string(LEAVING), c.status, Json::object());
        EXPECT_EQ(account::tell_leaving(old, "old-secret", "uninstalled"), c.told) << c.status;
    }
}

TEST_F(LeavingTest, RefusedOrMissingAddressSendsNothing) {
    Json old = identity("t-1", "c-old", "old-secret");
    // Each case starts from its own copy of the good record, so only the address can be the reason
    // for the refusal.
    Json without = old;
    without.erase("ingest_url");
    EXPECT_EQ(account::tell_leaving(without, "old-secret", "moved"), false);
    Json plain = old;
    plain["ingest_url"] = "http://public.invalid";
    EXPECT_EQ(account::tell_leaving(plain, "old-secret", "moved"), false);
    // Both results are false rather than nullopt, and the empty request list shows that the
    // address is judged before a connection is made.
    EXPECT_TRUE(requests().empty());
}

TEST_F(LeavingTest, NoRepeatStartsWhenTheTimeIsAlmostSpent) {
    const Json old = identity("t-1", "c-old", "old-secret");
    // A stale-clock refusal after 4.97 s: the client would repeat the request,
    // but the notice's 5 s are spent, so the repeat is never sent.
    account_tests::Scripted stale;
    stale.status = 401;
    stale.body = "{}";
    // Both headers matter: the reason marks the 401 as a clock problem, and the server time, one
    // hour ahead here, gives the client something to correct by. A 401 without them is simply a
    // failure.
    stale.headers = {{"X-Quelt-Auth-Reason", "stale"},
                     {"X-Quelt-Server-Time", std::to_string(static_cast<long long>(uplink::wall_seconds()) + 3600)}};
    // The limit covers the whole notice, not each attempt. Only 0.03 s are left when the refusal
    // arrives.
    stale.delay = account::LEAVING_TIMEOUT - 0.03;
    answer_scripted(std::string(LEAVING), stale);
    EXPECT_EQ(account::tell_leaving(old, "old-secret", "moved"), false);
    EXPECT_EQ(requests().size(), 1u);

    // With time left the same refusal is repeated and the notice goes through.
    uplink::set_clock_offset(0);
    stale.delay = 0;
    answer_scripted(std::string(LEAVING), stale);
    EXPECT_EQ(account::tell_leaving(old, "old-secret", "moved"), true);
    // One request from the first half plus two from this one: the refusal, then the repeat, which
    // finds the script empty and gets the default success.
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(LeavingTest, CtrlCDuringTheNoticePassesThrough) {
    const Json old = identity("t-1", "c-old", "old-secret");
    on_request = [](const std::string&) { std::raise(SIGINT); };
    // The scope has to be in place before the request starts, because the server raises SIGINT
    // while handling it and the signal's default action would end the whole test process.
    interrupt::Scope scope;
    // The interrupt must leave as an exception; reported as false it would look like an ordinary
    // failed notice and the caller would carry on.
    EXPECT_THROW(account::tell_leaving(old, "old-secret", "moved"), interrupt::Interrupted);
}

// The tenant's prefix decides, and it is case-sensitive: "t-9" is a team, "T-9" and "u-9" are not,
// even with a team name. The name only shapes the label: it is trimmed, and an absent or empty one
// gives "your team". A revoked record no longer counts as a team computer.
TEST(TeamOf, NamesTeamComputersOnly) {
    struct Case {
        Json record;
        std::optional<std::string> label;
    };
    const std::vector<Case> cases = {
        {Json{{"collector_id", "c"}, {"tenant_id", "t-9"}, {"team_name", "  Blue Team "}}, "the team Blue Team"},
        {Json{{"collector_id", "c"}, {"tenant_id", "t-9"}, {"team_name", ""}}, "your team"},
        {Json{{"collector_id", "c"}, {"tenant_id", "t-9"}}, "your team"},
        {Json{{"collector_id", "c"}, {"tenant_id", "T-9"}, {"team_name", "Blue"}}, std::nullopt},
        {Json{{"collector_id", "c"}, {"tenant_id", "u-9"}, {"team_name", "Blue"}}, std::nullopt},
        {Json{{"collector_id", "c"}, {"tenant_id", "t-9"}, {"revoked", true}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(account::team_of(c.record), c.label) << c.record.dump();
    EXPECT_EQ(account::team_of(std::nullopt), std::nullopt);
}

TEST_F(LeavingTest, LeavingATeamAsksFirst) {
    int asked = 0;
    // Captured by reference, so changing it later changes what the same callback answers.
    std::optional<bool> reply = true;
    account::Ask ask = [&](const std::string& question, bool default_answer) {
        ++asked;
        EXPECT_EQ(question, "Continue?");
        EXPECT_FALSE(default_answer);
        return reply;
    };
    // Signed out: nothing to ask.
    EXPECT_TRUE(account::leaving_team_ok(ask, out));
    EXPECT_TRUE(lines.empty());

    Json team = signed_in("t-9", "c-1", "s");
    team["team_name"] = "Blue";
    // The function takes no record and reads the stored one, so the added team name has to be
    // saved before it can appear in the text.
    device::save(team);
    // The third argument is consent given in advance: no explanation and no question.
    EXPECT_TRUE(account::leaving_team_ok(ask, out, true));
    EXPECT_TRUE(lines.empty());
    // The fourth argument says there is no terminal to ask on. The explanation is printed, the
    // answer is no, and the callback stays unused.
    EXPECT_FALSE(account::leaving_team_ok(ask, out, false, false));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "This laptop belongs to the team Blue. Connecting it elsewhere stops the team's rules here, "
                         "and the team's admins are told.",
                         "Nothing was changed. Add --yes to connect it elsewhere without a terminal."}));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(account::leaving_team_ok(ask, out));
    // No answer at all counts as a refusal.
    reply = std::nullopt;
    EXPECT_FALSE(account::leaving_team_ok(ask, out));
    EXPECT_EQ(asked, 2);
}

// The notice is tried in turn for a signed-out computer, a team, a single user, a failing server,
// a server without the endpoint and a revoked record. Only a definite true or false prints
// something; nullopt stays silent.
TEST_F(LeavingTest, UninstallNoticeSaysWhatHappened) {
    EXPECT_EQ(account::leave_uninstalled(out), std::nullopt);  // signed out
    Json team = signed_in("t-9", "c-1", "s");
    EXPECT_EQ(account::leave_uninstalled(out), true);
    EXPECT_EQ(requests_to(std::string(LEAVING)).back().body, (Json{{"reason", "uninstalled"}}));
    EXPECT_EQ(lines.back(),
              "  Told your Quelt account that Quelt was uninstalled from this laptop: its dashboard says so, and your "
              "team's admins are told. Quelt stops taking uploads from it; `quelt login` connects it again.");

    // A "u-" tenant has no team, so the sentence about admins is dropped.
    signed_in("u-1", "c-2", "s2");
    EXPECT_EQ(account::leave_uninstalled(out), true);
    EXPECT_EQ(lines.back(),
              "  Told your Quelt account that Quelt was uninstalled from this laptop: its dashboard says so. Quelt "
              "stops taking uploads from it; `quelt login` connects it again.");

    answer(std::string(LEAVING), 500, Json::object());
    EXPECT_EQ(account::leave_uninstalled(out), false);
    EXPECT_EQ(lines.back(),
              "  Could not tell your Quelt account that Quelt was uninstalled here, so its dashboard shows this laptop "
              "as not seen. Remove it there (Laptops) if you like.");

    // The earlier lines are still in the list, so silence is shown by an unchanged count.
    const std::size_t printed = lines.size();
    answer(std::string(LEAVING), 405, Json::object());
    EXPECT_EQ(account::leave_uninstalled(out), std::nullopt);
    EXPECT_EQ(lines.size(), printed);

    Json revoked = signed_in("u-1", "c-3", "s3");
    revoked["revoked"] = true;
    device::save(revoked);
    // A revoked record ends the matter before any request, as the unchanged number of requests
    // shows.
    const std::size_t sent = requests().size();
    EXPECT_EQ(account::leave_uninstalled(out), std::nullopt);
    EXPECT_EQ(requests().size(), sent);
}

}  // namespace
