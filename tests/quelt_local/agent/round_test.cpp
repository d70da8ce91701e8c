// Rounds of the background agent with test jobs: back-off and error records
// of failed network jobs, refused credentials, revocation and its removal
// order, the re-check, and the update step.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "quelt_local/agent/agent.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/uplink/refused_credential.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local;
using support::Json;
using Job = std::function<std::optional<Json>(uplink::Uplink&, store::Store&)>;

// An agent whose network jobs, removal and update step are the test's.
class TestAgent : public agent::Agent {
public:
    using Agent::Agent;
    // Test jobs by name. A name without an entry succeeds with the text "ran" and its name, so a
    // test scripts only the jobs it cares about, and erasing an entry makes that job succeed
    // again.
    std::map<std::string, Job> jobs;
    std::vector<uplink::Farewell> farewells;
    bool store_open_at_farewell = false;
    int updates = 0;
    Json update_result = Json{{"latest", "1.0"}, {"up_to_date", true}};

    // Looks the job up with find, since operator[] would insert an empty function, and calling
    // that throws std::bad_function_call.
    std::optional<Json> run(const std::string& name, uplink::Uplink& up, store::Store& st) {
        auto found = jobs.find(name);
        return found == jobs.end() ? std::optional<Json>(Json("ran " + name)) : found->second(up, st);
    }
    std::optional<Json> upload(uplink::Uplink& up, store::Store& st) override { return run("upload", up, st); }
    std::optional<Json> rules(uplink::Uplink& up, store::Store& st) override { return run("rules", up, st); }
    std::optional<Json> alerts(uplink::Uplink& up, store::Store& st) override { return run("alerts", up, st); }
    std::optional<Json> pack(uplink::Uplink& up, store::Store& st) override { return run("pack", up, st); }
    std::optional<Json> heartbeat(uplink::Uplink& up, store::Store& st) override {
        return run("heartbeat", up, st);
    }
    // Records the order instead of carrying it out, so a test can inspect it and nothing is
    // removed.
    void farewell(const uplink::Farewell& order) override { farewells.push_back(order); }
    // Uses the agent's real hook watch unless a test sets hook_watch; adopt does the same with
    // adoption.
    std::optional<Json> hooks(store::Store& st, double now) override {
        return hook_watch ? hook_watch(st, now) : Agent::hooks(st, now);
    }
    std::int64_t adopt(store::Store& st) override { return adoption ? adoption(st) : Agent::adopt(st); }
    std::function<std::optional<Json>(store::Store&, double)> hook_watch;
    std::function<std::int64_t(store::Store&)> adoption;
    // Counts its calls, so a test can show that the step was not reached, or was reached just
    // once.
    Json update(store::Store&) override {
        ++updates;
        return update_result;
    }
};

// Turns a throwing function into a job. It is called anew on each run, so one entry can fail round
// after round.
Job fails_with(std::function<void()> raise) {
    return [raise](uplink::Uplink&, store::Store&) -> std::optional<Json> {
        raise();
        return std::nullopt;
    };
}

class RoundTest : public ::testing::Test, protected test_support::HookHome {
protected:
    void SetUp() override {
        // The tenant, collector and generation come back joined as u-1/c-1/1 in the owner field of
        // a refusal record.
        record_ = Json{{"tenant_id", "u-1"}, {"collector_id", "c-1"}, {"generation", 1},
                       {"ingest_url", "https://127.0.0.1:9"}};
        device::put_secret(record_, "s-1");
        device::save(record_);
    }
    // Opens a store of its own for each lookup, so it sees what the round has really written.
    std::optional<std::string> meta(const std::string& key) {
        store::Store log;
        return log.meta(key);
    }
    // A missing key becomes JSON null, so a wrong expectation fails as a comparison instead of
    // reading an empty optional.
    Json meta_json(const std::string& key) { return support::parse_json(meta(key).value_or("null")); }
    std::string agent_log() {
        std::error_code missing;
        return std::filesystem::exists(paths::agent_log_path(), missing) ? test_support::read_file(paths::agent_log_path())
                                                                         : std::string();
    }

    test_support::ScopedEnvironment default_store{"QUELT_SECRET_STORE", nullptr};
    test_support::ScopedEnvironment update_check{"QUELT_UPDATE_CHECK", nullptr};
    Json record_;
    TestAgent agent_{{}, [this](const std::string& title, const std::string&) {
                         notices.push_back(title);
                         return true;
                     }};
    std::vector<std::string> notices;
    // Rounds take the time as an argument. A fixed start in whole seconds lets due times and
    // stored records be compared exactly, with no waiting.
    const double t_ = 1'700'000'000.0;
};

TEST_F(RoundTest, AFailedUploadIsRecordedAndBacksOffUntilASuccess) {
    agent_.jobs["upload"] = fails_with([] { throw net::NetError("no route to host"); });
    Json result = agent_.tick(t_);
    EXPECT_EQ(result["upload"], "error: no route to host");
    // An ordinary network failure stops its own job only; the later ones still run.
    EXPECT_EQ(result["rules"], "ran rules");
    EXPECT_EQ(result["heartbeat"], "ran heartbeat");
    EXPECT_EQ(meta("error:upload"), R"({"since": 1700000000.0, "at": 1700000000.0, "error": "no route to host"})");
    EXPECT_EQ(meta("last_error"), "upload: no route to host");
    EXPECT_EQ(meta("upload_error"), R"({"at": 1700000000.0, "detail": "no route to host"})");
    EXPECT_NE(agent_log().find(" upload: no route to host\n"), std::string::npos);

    // The next failures wait 240, 480, then 900 s; each keeps the first failure's time.
    double at = t_;
    // The wait doubles from 120 s; the fourth would be 960 s and is capped at 900. Since at moves
    // on to each new failure, a wait counts from the latest failure and not from the first.
    for (double wait : {120.0, 240.0, 480.0, 900.0, 900.0}) {
        EXPECT_EQ(agent_.next["upload"], at + wait);
        // One second early the job must stay out of the round.
        EXPECT_FALSE(agent_.round(at + wait - 1).contains("upload"));
        at += wait;
        EXPECT_EQ(agent_.round(at)["upload"], "error: no route to host");
        EXPECT_EQ(meta_json("error:upload")["since"], t_);
        EXPECT_EQ(meta_json("error:upload")["at"], at);
    }
    agent_.jobs.erase("upload");
    at += 900;
    EXPECT_EQ(agent_.round(at)["upload"], "ran upload");
    EXPECT_EQ(meta("error:upload"), std::nullopt);
    EXPECT_EQ(meta("last_error"), std::nullopt);
    EXPECT_FALSE(agent_.fails.contains("upload"));
    // The success cleared the failure count, so this new failure waits 120 s again instead of 900.
    agent_.jobs["upload"] = fails_with([] { throw uplink::UplinkError("500"); });
    agent_.round(at + 60);
    EXPECT_EQ(agent_.next["upload"], at + 60 + 120);
}

TEST_F(RoundTest, LastErrorStaysWhileAnotherJobsRecordDoes) {
    store::Store log;
    agent::job_failed(log, "alerts", "down", t_);
    agent::job_failed(log, "upload", "down", t_);
    // This deletes the upload record, but alerts still has one, so last_error stays, even though
    // its text names upload.
    agent::job_ok(log, "upload");
    EXPECT_EQ(log.meta("last_error"), "upload: down");
    agent::job_failed(log, "rules", "conflict", t_);
    // The rules record does not hold last_error: with the alerts record gone too it is cleared,
    // while error:rules remains.
    agent::job_ok(log, "alerts");
    EXPECT_EQ(log.meta("last_error"), std::nullopt);
    EXPECT_TRUE(log.meta("error:rules"));
    // A stored record that does not parse is treated as absent, so since starts at the new
    // failure's time, five seconds after t_.
    log.set_meta("error:pack", "not json");
    agent::job_failed(log, "pack", "again", t_ + 5);
    EXPECT_EQ(log.meta("error:pack"), R"({"since": 1700000005.0, "at": 1700000005.0, "error": "again"})");
}

TEST_F(RoundTest, ARefusedCredentialEndsTheNetworkJobs) {
    agent_.jobs["rules"] = fails_with([] { throw uplink::AuthFailing("401 stale", std::string("stale")); });
    // The network jobs run in the order upload, rules, alerts, pack, heartbeat. The refusal comes
    // in the second, so upload has already run and the last three are left out.
    Json result = agent_.round(t_);
    EXPECT_EQ(result["upload"], "ran upload");
    EXPECT_EQ(result["rules"], "error: 401 stale");
    for (const char* later : {"alerts", "pack", "heartbeat"}) EXPECT_FALSE(result.contains(later)) << later;
    // A refusal concerns the credential and not the job, so it adds nothing to the job's failure
    // count; the delay goes to all network jobs instead.
    EXPECT_FALSE(agent_.fails.contains("rules"));
    // At least 60 s rather than exactly, because a job that is already due later keeps its time.
    for (std::string_view job : agent::NET_JOBS) EXPECT_GE(agent_.next[std::string(job)], t_ + 60) << job;
    Json failing = meta_json("auth_failing");
    EXPECT_EQ(failing["count"], 1);
    EXPECT_EQ(failing["reason"], "stale");
    EXPECT_EQ(failing["owner"], "u-1/c-1/1");
    // Only refusals that give no reason are counted under auth_bare.
    EXPECT_EQ(meta("auth_bare"), std::nullopt);
}

TEST_F(RoundTest, BareRefusalsForHalfAnHourMarkTheDeviceRevoked) {
    agent_.jobs["upload"] = fails_with([] { throw uplink::AuthFailing("401 (this server gives no reason)", {}); });
    // Each refusal falls just when the wait before it ends: 0 + 60 = 60, 60 + 120 = 180, 180 + 240
    // = 420, 420 + 480 = 900, 900 + 900 = 1800. The sixth comes 1800 s after the first, which
    // completes the half hour, so that round alone reports the device as revoked.
    const double refusals[] = {0, 60, 180, 420, 900, 1800};
    const double waits[] = {60, 120, 240, 480, 900, 900};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        Json result = agent_.round(t_ + refusals[i]);
        EXPECT_EQ(result["upload"], "error: 401 (this server gives no reason)");
        // Checked on rules, which did not fail itself, to show that the refusal of upload delays
        // the other network jobs as well.
        EXPECT_EQ(agent_.next["rules"], t_ + refusals[i] + waits[i]);
        EXPECT_EQ(result.contains("revoked"), i == 5);
        if (i < 5) { EXPECT_EQ(meta_json("auth_bare")["count"], i + 1); }
    }
    std::optional<Json> marked = device::load();
    ASSERT_TRUE(marked);
    EXPECT_EQ((*marked)["revoked"], true);
    // This reason marks a conclusion drawn from repeated refusals, and a device marked so is
    // re-checked. The reason revoked is the server's own word and ends the re-checks.
    EXPECT_EQ((*marked)["revoked_reason"], "repeated-401");
    EXPECT_EQ(meta("auth_failing"), std::nullopt);
    EXPECT_EQ(meta("auth_bare"), std::nullopt);
    // The cached secret goes together with the refusal records, so nothing held for the refused
    // credential lives on in the agent.
    EXPECT_TRUE(agent_.secret_cache.empty());
    EXPECT_NE(agent_log().find("Quelt (a server that gives no reason) refused this device for 30 minutes and more; "
                               "treated as revoked, re-checked every 15 minutes\n"),
              std::string::npos);
    EXPECT_EQ(notices, std::vector<std::string>{"Quelt: this computer was disconnected"});
    // Revoked: no network job, only the re-check every 15 minutes.
    agent_.jobs["heartbeat"] = fails_with([] { throw uplink::AuthFailing("401", {}); });
    Json later = agent_.round(t_ + 5000);
    // The re-check tries the credential by running the heartbeat job, so the refusal scripted
    // there supplies the text after the colon.
    EXPECT_EQ(later["recheck"], "still revoked: 401");
    EXPECT_FALSE(later.contains("upload"));
    EXPECT_FALSE(agent_.round(t_ + 5005).contains("recheck"));
}

TEST_F(RoundTest, AReasonedRefusalRestartsTheBareStreak) {
    store::Store log;
    // Calls auth_refused directly instead of running rounds, so the test can choose the time and
    // kind of each refusal freely.
    agent_.auth_refused(record_, log, uplink::AuthFailing("bare", {}), t_);
    agent_.auth_refused(record_, log, uplink::AuthFailing("bare", {}), t_ + 60);
    agent_.auth_refused(record_, log, uplink::AuthFailing("stale", std::string("stale")), t_ + 180);
    EXPECT_EQ(log.meta("auth_bare"), std::nullopt);
    // This is 2000 s after the first bare refusal, more than the 1800 s that mark a device
    // revoked. The reasoned refusal in between ended that streak, so this one opens a new streak
    // and the call returns false.
    EXPECT_FALSE(agent_.auth_refused(record_, log, uplink::AuthFailing("bare", {}), t_ + 2000));
    Json bare = support::parse_json(*log.meta("auth_bare"));
    EXPECT_EQ(bare["count"], 1);
    EXPECT_EQ(bare["since"], t_ + 2000);
    // Unlike auth_bare, this record counts both kinds: three bare refusals and one with a reason.
    EXPECT_EQ(support::parse_json(*log.meta("auth_failing"))["count"], 4);
    // A job already due later keeps its time.
    agent_.next["pack"] = t_ + 99999;
    agent_.auth_refused(record_, log, uplink::AuthFailing("bare", {}), t_ + 2100);
    EXPECT_EQ(agent_.next["pack"], t_ + 99999);
    // A refusal for an earlier login changes nothing.
    Json earlier = record_;
    earlier["generation"] = 0;
    EXPECT_FALSE(agent_.auth_refused(earlier, log, uplink::AuthFailing("bare", {}), t_ + 2200));
    // Four refusals before plus the one at t_ + 2100 make 5; the one for generation 0 is not
    // added, as the saved record has generation 1.
    EXPECT_EQ(support::parse_json(*log.meta("auth_failing"))["count"], 5);
    EXPECT_NE(agent_log().find("401 for an earlier login; ignored"), std::string::npos);
}

TEST_F(RoundTest, ARevocationWithARemovalOrderEndsTheRound) {
    {
        store::Store log;
        // A leftover from earlier refusals, there to show that a revocation clears it.
        log.set_meta("auth_failing", R"({"since": 1.0, "count": 2})");
    }
    // The first flag of the order is remove, the second delete_logs, as the result below spells
    // out.
    agent_.jobs["alerts"] = fails_with([] { throw uplink::Revoked("401 revoked", uplink::Farewell{true, false}); });
    Json result = agent_.tick(t_);
    EXPECT_EQ(result["upload"], "ran upload");
    EXPECT_EQ(result["rules"], "ran rules");
    // The alerts key is missing although that job did run and throw: a revocation is reported
    // under revoked and farewell, not as the job's error. The update step of tick is skipped as
    // well.
    for (const char* later : {"alerts", "pack", "heartbeat", "update"}) EXPECT_FALSE(result.contains(later)) << later;
    EXPECT_EQ(result["revoked"], true);
    EXPECT_EQ(result["farewell"], (Json{{"remove", true}, {"delete_logs", false}}));
    ASSERT_EQ(agent_.farewells.size(), 1u);
    EXPECT_EQ(agent_.farewells[0], (uplink::Farewell{true, false}));
    EXPECT_EQ(agent_.updates, 0);
    EXPECT_EQ((*device::load())["revoked_reason"], "revoked");
    EXPECT_EQ(meta("auth_failing"), std::nullopt);
    // A revocation leaves no failure record for the job that met it.
    EXPECT_EQ(meta("error:alerts"), std::nullopt);
    EXPECT_NE(agent_log().find("Quelt answered 401 revoked: this device is logged out or revoked; uploads stopped\n"),
              std::string::npos);
    // Proven: never re-checked.
    EXPECT_EQ(agent_.tick(t_ + 100000)["update"], agent_.update_result);
    // Even a tick far beyond the 15 minutes set no time for a re-check.
    EXPECT_FALSE(agent_.next.contains("recheck"));
}

TEST_F(RoundTest, TheRecheckReconnectsWhenTheServerAcceptsTheCredential) {
    // The mark has no revoked_reason, so it does not count as proven and the re-check may run.
    record_["revoked"] = true;
    device::save(record_);
    // Answers requests with status 200 and an empty JSON object, without a network.
    TestAgent accepting([](std::string_view, std::string_view, const net::Headers&) {
        return net::Reply{200, {}, "{}"};
    });
    accepting.show = [this](const std::string& title, const std::string&) {
        notices.push_back(title);
        return true;
    };
    // Sends a real call through the Uplink, because the accepted request is what shows that the
    // credential works again.
    accepting.jobs["heartbeat"] = [](uplink::Uplink& up, store::Store&) -> std::optional<Json> {
        return up.call("/v1/collectors/heartbeat", Json::object(), "hb");
    };
    {
        store::Store log;
        log.set_meta("auth_failing", R"({"since": 1.0, "count": 9})");
    }
    Json result = accepting.round(t_);
    EXPECT_EQ(result["recheck"], "recovered");
    std::optional<Json> now_record = device::load();
    // The keys are removed from the saved record, not set to false.
    EXPECT_FALSE(now_record->contains("revoked"));
    EXPECT_FALSE(now_record->contains("revoked_reason"));
    EXPECT_EQ(meta("auth_failing"), std::nullopt);
    EXPECT_EQ(notices, std::vector<std::string>{"Quelt: this computer is connected again"});
    EXPECT_NE(agent_log().find("Quelt accepts this device's credential again"), std::string::npos);

    // Answered with Revoked: the mark becomes proven.
    record_["revoked_reason"] = "repeated-401";
    // The copy in record_ still has revoked set, so this save puts back the mark that the recovery
    // removed. The round below uses agent_, whose due times are separate from those of accepting,
    // so its re-check is due at t_.
    device::save(record_);
    agent_.jobs["heartbeat"] = fails_with([] { throw uplink::Revoked("401 revoked", std::nullopt); });
    EXPECT_EQ(agent_.round(t_)["recheck"], "revoked");
    EXPECT_EQ((*device::load())["revoked_reason"], "revoked");
    // Nothing accepted: still revoked.
    record_["revoked_reason"] = "repeated-401";
    device::save(record_);
    agent_.jobs.erase("heartbeat");
    // 900 s is one re-check interval after the round before. The default heartbeat returns
    // normally but sends no request, so no acceptance was seen and the mark stays.
    EXPECT_EQ(agent_.round(t_ + 900)["recheck"], "still revoked");
}

TEST_F(RoundTest, AnUnreadableSecretRunsNoNetworkJob) {
    Json lost = record_;
    // Only the secret is deleted. The device record stays saved, so the agent still takes the
    // device for signed in.
    device::delete_secret(lost);
    for (double at : {t_, t_ + 5}) {
        Json result = agent_.round(at);
        EXPECT_EQ(result["error"], std::string(agent::NO_SECRET));
        for (std::string_view job : agent::NET_JOBS) EXPECT_FALSE(result.contains(std::string(job))) << job;
    }
    // No due time was set, so upload can run in the first round that finds the secret again.
    EXPECT_FALSE(agent_.next.contains("upload"));
}

TEST_F(RoundTest, SignedOutRunsOnlyTheLocalSteps) {
    device::remove();
    Json result = agent_.tick(t_, true);
    // Comparing the dumped text checks the order of the steps too, and that no network job adds a
    // key, even though the tick is forced.
    EXPECT_EQ(support::dump_json(result),
              R"({"pruned": 0, "retired": 0, "git": 0, "hooks": {"claude": "none", "codex": "none", "cursor": "none"}, )"
              R"("update": {"latest": "1.0", "up_to_date": true}})");
    // Five seconds later none of the local steps is due yet, so the round is empty.
    EXPECT_EQ(support::dump_json(agent_.round(t_ + 5)), "{}");
}

TEST_F(RoundTest, LocalStepFailuresAreLoggedAndTheRoundGoesOn) {
    // The unclosed list makes the settings unreadable, and retain_days then falls back to 90
    // instead of throwing.
    settings("retain_days: [\n");
    EXPECT_EQ(agent::retain_days(), 90);
    agent_.hook_watch = [](store::Store&, double) -> std::optional<Json> { throw std::runtime_error("unreadable"); };
    agent_.adoption = [](store::Store&) -> std::int64_t { throw std::runtime_error("locked out"); };
    Json result = agent_.round(t_);
    // The two failures show differently: the hook watch leaves no key at all, while retired is
    // still reported and the network jobs follow.
    EXPECT_FALSE(result.contains("hooks"));
    EXPECT_EQ(result["retired"], 0);
    EXPECT_EQ(result["upload"], "ran upload");
    EXPECT_NE(agent_log().find(" hooks: RuntimeError: unreadable\n"), std::string::npos);
    EXPECT_NE(agent_log().find(" adopting earlier events: locked out\n"), std::string::npos);
    agent_.adoption = [](store::Store&) -> std::int64_t { return 2; };
    agent_.hook_watch = [](store::Store&, double) -> std::optional<Json> { return Json{{"claude", "ok"}}; };
    // After 300 s the hook watch is due again, so both replaced steps get a second, successful
    // run.
    result = agent_.round(t_ + 300);
    EXPECT_EQ(result["adopted"], 2);
    EXPECT_EQ(result["hooks"], (Json{{"claude", "ok"}}));
    EXPECT_NE(agent_log().find(" adopted 2 event(s) recorded while signed out\n"), std::string::npos);
    // A file-system error in a network job leaves the round.
    agent_.jobs["upload"] = fails_with([] { throw std::system_error(std::make_error_code(std::errc::io_error)); });
    // A std::system_error is not a runtime failure in the sense of runtime_failure, so the round
    // does not turn it into an error text and the caller receives it.
    EXPECT_THROW(agent_.round(t_ + 600), std::system_error);
}

TEST_F(RoundTest, TheUpdateStep) {
    test_support::ScopedEnvironment off{"QUELT_UPDATE_CHECK", "off"};
    EXPECT_FALSE(agent_.tick(t_).contains("update"));
    // A step that is switched off takes no due time, so the next tick at the same t_ can run it as
    // soon as the setting changes.
    EXPECT_FALSE(agent_.next.contains("update"));
    // Only the lower-case word switches the step off; with OFF it runs.
    test_support::ScopedEnvironment upper{"QUELT_UPDATE_CHECK", "OFF"};
    agent_.update_result = Json{{"updated", "2.0"}, {"restart", true}};
    EXPECT_EQ(agent_.tick(t_)["update"]["restart"], true);
    // The restart field of the update result is carried over into the agent's own flag.
    EXPECT_TRUE(agent_.restart);
    EXPECT_FALSE(agent_.tick(t_ + 60).contains("update"));
    EXPECT_EQ(agent_.updates, 1);
}

TEST_F(RoundTest, ADueJobIsCountedFromTheRoundItStartedIn) {
    // A job with no entry in next is due at once, and asking also books its next run.
    EXPECT_TRUE(agent_.due("retain", t_, false));
    EXPECT_EQ(agent_.next["retain"], t_ + 3600);
    EXPECT_FALSE(agent_.due("retain", t_ + 3599, false));
    // A forced call answers true before the time has come and still books the next run from its
    // own start: 10 + 3600 = 3610.
    EXPECT_TRUE(agent_.due("retain", t_ + 10, true));
    EXPECT_EQ(agent_.next["retain"], t_ + 3610);
    // For pack the first failure already gives the 900 s limit, where upload starts at 120 s. The
    // heartbeat below stands at the same limit after two failures.
    agent_.back_off("pack", t_);
    EXPECT_EQ(agent_.next["pack"], t_ + 900);
    agent_.back_off("heartbeat", t_);
    agent_.back_off("heartbeat", t_);
    EXPECT_EQ(agent_.next["heartbeat"], t_ + 900);
}

TEST(AgentIso, StoredTimesAsUtc) {
    // A stored time is text holding seconds since 1970; missing, empty or unreadable text and nan
    // give no result. The fraction is rounded to microseconds and left out when it is zero, so 1.5
    // ends in .500000 while 0 has no fraction.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"nan", std::nullopt},
        {"0", "1970-01-01T00:00:00+00:00"},
        {"1.5", "1970-01-01T00:00:01.500000+00:00"},
        {"1700000000.25", "2023-11-14T22:13:20.250000+00:00"},
        {"0.0000005", "1970-01-01T00:00:00+00:00"},    // half to even: down
        {"0.0000015", "1970-01-01T00:00:00.000002+00:00"},
        {"59.9999996", "1970-01-01T00:01:00+00:00"},    // carries into the second
        {" 86400 ", "1970-01-02T00:00:00+00:00"},
    };
    for (const auto& [stored, expected] : cases) EXPECT_EQ(agent::iso(stored), expected) << stored.value_or("(none)");
}

TEST(AgentErrorKinds, ShortNamesFromOneTable) {
    EXPECT_EQ(agent::kind_name(uplink::AuthFailing("x", {})), "AuthFailing");
    EXPECT_EQ(agent::kind_name(uplink::UplinkError("x")), "UplinkError");
    EXPECT_EQ(agent::kind_name(uplink::Revoked("x", {})), "Revoked");
    EXPECT_EQ(agent::kind_name(net::NetError("x")), "NetError");
    EXPECT_EQ(agent::kind_name(std::system_error(std::make_error_code(std::errc::permission_denied))), "OSError");
    // An exception type without a name of its own in the table falls back to Exception.
    EXPECT_EQ(agent::kind_name(std::logic_error("x")), "Exception");
    // This answer decides what a round does with a job's exception: false lets it leave the round,
    // and true, as for NetError, makes it the job's recorded error.
    EXPECT_FALSE(agent::runtime_failure(std::system_error(std::make_error_code(std::errc::io_error))));
    EXPECT_TRUE(agent::runtime_failure(net::NetError("x")));
}

}  // namespace
