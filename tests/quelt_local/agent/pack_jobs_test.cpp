// The rules sync job and the rule pack job against the stand-in server, the
// busy rules file that skips them, and save_pack, the one writer of pack.json.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "agent_server.h"
#include "contracts/user_rules_validation.h"
#include "quelt_local/store/store.h"

namespace agent_tests {
namespace {

// Drives the rules and pack jobs one at a time against a scripted server and compares what they
// leave behind: the returned JSON, the requests sent, rules.json, pack.json, the log, the notices
// and the next-run times. A test writes rules.json or sets the server's reply, then calls run,
// which opens a fresh store and client for the job. A second holder of the rules lock stands for
// another process at work. The last test saves packs from two threads while a third keeps reading
// the file.
Json synced_rule(const std::string& id, const std::string& name, std::optional<int> rev = std::nullopt) {
    Json out = contracts::user_rules::validate_rule(
        Json{{"id", id}, {"name", name}, {"effect", "block"}, {"kind", "git"}, {"targets", {"*"}}});
    // Erasing rev first makes its presence depend on the argument alone: a call with 2 as third
    // argument gives rev 2, and a call without one gives a rule with no rev key.
    out.erase("rev");
    if (rev) out["rev"] = *rev;
    return out;
}

// Builds an entry for the pending list. The revision that the change was made on travels as
// base_rev, so the rule inside carries no rev of its own. The argument is copied, because the
// tests also put the same rule, with its rev, in the rules list.
Json put_operation(const Json& rule, int base) {
    Json copy = rule;
    copy.erase("rev");
    return Json{{"op", "put"}, {"rule", copy}, {"base_rev", base}};
}

// Holds the rules file's lock through a descriptor of its own, as another
// process (a `quelt rules` question left open) would.
class HeldRulesLock {
public:
    explicit HeldRulesLock(const std::filesystem::path& folder) {
        // A flock lock belongs to the open file description, so this separate open conflicts with
        // the job's own lock although both live in one process. O_CLOEXEC keeps a program started
        // by exec from inheriting the lock.
        fd_ = ::open((folder / "rules.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd_, 0);
        // Without LOCK_NB this call waits, so building the object while something else holds the
        // lock hangs the test instead of failing it.
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~HeldRulesLock() { release(); }
    void release() {
        // Closing the descriptor drops the lock. Setting fd_ to -1 afterwards keeps the
        // destructor, after an explicit release, from closing a number that may by then belong to
        // another file.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

class PackJobsTest : public AgentServerTest {
protected:
    // The lambda reaches notices through this, and notices is declared further down, so the
    // callback may run only once the fixture is fully built.
    ql::agent::Agent agent{{}, [this](const std::string& title, const std::string& body) {
                               notices.push_back({title, body});
                               return true;
                           }};
    // Takes a pointer to a member function, so a test calls the job itself, without the due times,
    // back-off and error records that a round adds. An exception from the job reaches the test
    // unchanged.
    template <class Job>
    std::optional<Json> run(Job job) {
        ql::store::Store st;
        ql::uplink::Uplink up = client();
        std::optional<Json> result = (agent.*job)(up, st);
        st.close();
        return result;
    }
    void write_rules(const Json& document) const {
        test_support::write_file(folder.path() / "rules.json", document.dump());
    }
    Json rules_file() const { return support::parse_json(test_support::read_file(folder.path() / "rules.json")); }
    // Returns the raw text, because the tests compare the stored pack byte for byte, including key
    // order, spacing and escapes.
    std::string pack_file() const { return test_support::read_file(ql::paths::pack_path()); }

    std::vector<std::pair<std::string, std::string>> notices;
};

// ---- The rules sync job ---------------------------------------------------------------

TEST_F(PackJobsTest, NoWaitingChangeMakesNoConnection) {
    // A marker that must survive both runs; a push would set it to 0.
    agent.next["pack"] = 5000;
    EXPECT_EQ(run(&ql::agent::Agent::rules), Json::object());
    write_rules(Json{{"format", 1}, {"rules", {synced_rule("r-0000000a", "mine", 2)}}, {"pending", Json::array()}});
    EXPECT_EQ(run(&ql::agent::Agent::rules), Json::object());
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(agent.next["pack"], 5000);
    EXPECT_EQ(agent_log(), "");
}

TEST_F(PackJobsTest, APushReportsLostAndRefusedChangesAndMakesThePackDue) {
    const Json mine = synced_rule("r-0000000a", "mine", 2);
    const Json other = synced_rule("r-0000000b", "other", 1);
    // Both rules have a change waiting. The reply scripted below answers by position: its first
    // result belongs to r-0000000a, its second to r-0000000b.
    write_rules(Json{{"format", 1},
                     {"rules", {mine, other}},
                     {"server_rev", 3},
                     {"account", "t-17"},
                     {"pending", {put_operation(mine, 2), put_operation(other, 1)}}});
    // The account is at revision 4 while the waiting change was based on 2, so the account's
    // version wins and its name must end up in rules.json.
    Json theirs = synced_rule("r-0000000a", "from the dashboard", 4);
    script("/v1/device/rules/sync",
           answer_with(200, Json{{"results",
                                  {Json{{"status", "conflict"}, {"current", theirs}, {"rev", 4}},
                                   Json{{"status", "invalid"}, {"reason", "targets: too broad"}}}}}
                                .dump()));
    agent.next["pack"] = 5000;
    const std::optional<Json> result = run(&ql::agent::Agent::rules);
    // The invalid result in the reply carries no id, so the id reported here can only come from
    // the operation at the same position.
    EXPECT_EQ(result, (Json{{"applied", 0},
                            {"conflicts", 1},
                            {"kept_mine", Json::array()},
                            {"took_theirs", {"r-0000000a"}},
                            {"invalid", {Json{{"id", "r-0000000b"}, {"reason", "targets: too broad"}}}}}));
    EXPECT_EQ(sent_to("/v1/device/rules/sync").at(0).refused, "");
    EXPECT_TRUE(logged("rules: your change to r-0000000a here was older than one on your account; kept the account's"))
        << agent_log();
    EXPECT_TRUE(logged("rules: Quelt refused r-0000000b: targets: too broad")) << agent_log();
    // Only the lost change raises a notice; the refused one is just logged.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Quelt: a rule changed elsewhere");
    EXPECT_EQ(notices[0].second,
              "Your change to r-0000000a on this computer was older than one made elsewhere; kept the newer one. See "
              "`quelt rules`.");
    // The pack becomes due at once although nothing was applied.
    EXPECT_EQ(agent.next["pack"], 0);
    EXPECT_EQ(rules_file()["rules"][0]["name"], "from the dashboard");

    // A push with everything applied still makes the pack due.
    write_rules(Json{{"format", 1}, {"rules", {other}}, {"account", "t-17"}, {"pending", {put_operation(other, 1)}}});
    // Set back to 5000, or the 0 left by the first push would satisfy the check below.
    agent.next["pack"] = 5000;
    EXPECT_EQ((*run(&ql::agent::Agent::rules))["applied"], 1);
    EXPECT_EQ(agent.next["pack"], 0);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(PackJobsTest, ABusyRulesFileSkipsTheRulesJobWithoutAnErrorOrBackOff) {
    const Json mine = synced_rule("r-0000000a", "mine", 2);
    // With a change waiting the job has something to send, so the missing request below is due to
    // the lock and not to an empty queue.
    write_rules(Json{{"format", 1}, {"rules", {mine}}, {"account", "t-17"}, {"pending", {put_operation(mine, 2)}}});
    HeldRulesLock held(folder.path());
    // The map below has no entry for rules, and a job without an entry is due at once.
    const double now = 1'700'000'000.0;
    // Only the rules job is due: a due hook watch would make the heartbeat due.
    agent.next = {{"upload", now + 60}, {"alerts", now + 60}, {"pack", now + 900}, {"heartbeat", now + 300},
                  {"git", now + 60}, {"hooks", now + 300}};
    const Json result = agent.round(now);
    // A skipped job leaves no key in the result, which sets it apart from a failed one with its
    // error text.
    EXPECT_FALSE(result.contains("rules")) << result.dump();
    EXPECT_TRUE(logged("rules: the rules file is busy; skipped")) << agent_log();
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(agent.next["rules"], now + 60) << "its next regular time stands";
    EXPECT_EQ(agent.next["pack"], now + 900);
    EXPECT_FALSE(agent.fails.contains("rules"));
    ql::store::Store st;
    EXPECT_EQ(st.meta("error:rules"), std::nullopt);
    EXPECT_EQ(st.meta("last_error"), std::nullopt);

    held.release();
    st.close();
    // This is the time the skipped round left in next, so the job is due without being forced, and
    // the change that waited is sent now.
    EXPECT_TRUE(agent.round(now + 60).contains("rules"));
    EXPECT_EQ(sent_to("/v1/device/rules/sync").size(), 1u);
}

// ---- The rule pack job ----------------------------------------------------------------

TEST_F(PackJobsTest, ANewPackIsStoredWholeAndTheAccountsRulesTaken) {
    pack_reply = Json{{"version", "v7"},
                      {"bait_hashes", {"h1", "h2", "h3"}},
                      {"label", "Zürich"},
                      {"user_rules", {{"rules", {synced_rule("r-0000000a", "mine", 9)}}, {"rev", 9}}}};
    EXPECT_EQ(run(&ql::agent::Agent::pack), Json("v7"));
    // No pack is stored yet, so the request carries an empty version.
    EXPECT_EQ(sent_to("/v1/device/pack").at(0).body, (Json{{"have", ""}}));
    // Pins the stored format: the reply's key order, a space after each colon and comma, and
    // characters outside ASCII written as escapes.
    EXPECT_EQ(pack_file(),
              R"({"version": "v7", "bait_hashes": ["h1", "h2", "h3"], "label": "Z\u00fcrich", "user_rules": )"
              R"({"rules": [)" + support::dump_json(synced_rule("r-0000000a", "mine", 9)) + R"(], "rev": 9}})");
    struct stat status {};
    ASSERT_EQ(::stat(ql::paths::pack_path().c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(rules_file()["server_rev"], 9);
    EXPECT_TRUE(logged("pack v7: 3 bait hashes; your rules now at revision 9")) << agent_log();

    // The same copy again changes nothing; a pack without bait hashes says 0.
    pack_reply = Json{{"version", "v8"}, {"user_rules", {{"rules", {synced_rule("r-0000000a", "mine", 9)}}, {"rev", 9}}}};
    EXPECT_EQ(run(&ql::agent::Agent::pack), Json("v8"));
    // The request names the version stored by the run before, which lets the server answer with
    // unchanged.
    EXPECT_EQ(sent_to("/v1/device/pack").at(1).body, (Json{{"have", "v7"}}));
    EXPECT_TRUE(logged("pack v8: 0 bait hashes")) << agent_log();

    // Unchanged: nothing written, nothing logged.
    pack_reply = Json{{"unchanged", true}};
    const std::string log_before = agent_log();
    EXPECT_EQ(run(&ql::agent::Agent::pack), Json("unchanged"));
    EXPECT_EQ(agent_log(), log_before);
    EXPECT_EQ(support::parse_json(pack_file())["version"], "v8");
}

TEST_F(PackJobsTest, APackWhoseSignatureFailsOrThatCameForAnotherSignInIsNotStored) {
    // Stores a known pack without the server, so that keeping the old one can be checked as
    // identical bytes.
    ql::agent::Agent::save_pack(Json{{"version", "v1"}});
    const std::string before = pack_file();
    script("/v1/device/pack", [](const Json&, httplib::Response& res) {
        // The body is well formed and only signed with the wrong secret, so the signature check
        // alone can reject it.
        signed_body(res, Json{{"version", "evil"}}.dump(), "not-the-device-secret");
    });
    try {
        run(&ql::agent::Agent::pack);
        // Reached only when the job returned normally; without this line a missing error would
        // pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const ql::uplink::UplinkError& error) {
        EXPECT_STREQ(error.what(), "the pack's signature does not verify; kept the old one");
    }
    EXPECT_EQ(pack_file(), before);

    // The user signed in again while the pack was on its way.
    script("/v1/device/pack", [this](const Json&, httplib::Response& res) {
        // Changing the saved record inside the handler puts the new sign-in between the request
        // and its reply. The reply is signed normally, so the changed collector_id is what makes
        // it stale.
        Json other = record();
        other["collector_id"] = "c-0099";
        ql::device::save(other);
        signed_body(res, Json{{"version", "v2"}}.dump());
    });
    EXPECT_EQ(run(&ql::agent::Agent::pack), Json("stale"));
    EXPECT_EQ(pack_file(), before);
    EXPECT_EQ(agent_log(), "");
}

TEST_F(PackJobsTest, ABusyRulesFileSkipsTheAccountsCopyUntilTheNextPackRun) {
    const Json copy = {{"rules", {synced_rule("r-0000000a", "mine", 4)}}, {"rev", 4}};
    pack_reply = Json{{"version", "v3"}, {"user_rules", copy}};
    {
        // The braces around this object matter: its destructor must free the lock before the
        // second run below.
        HeldRulesLock held(folder.path());
        EXPECT_EQ(run(&ql::agent::Agent::pack), std::nullopt);
    }
    EXPECT_TRUE(logged("pack: the rules file is busy; skipped")) << agent_log();
    EXPECT_EQ(support::parse_json(pack_file())["version"], "v3") << "the pack itself is kept";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "rules.json"));

    // The next run asks for the whole pack again, so the copy is taken.
    EXPECT_EQ(run(&ql::agent::Agent::pack), Json("v3"));
    // The request has an empty version although v3 is on disk. Naming v3 could bring the answer
    // unchanged, which carries no rules, and the skipped copy would not arrive.
    EXPECT_EQ(sent_to("/v1/device/pack").at(1).body, (Json{{"have", ""}}));
    EXPECT_EQ(rules_file()["server_rev"], 4);
    EXPECT_TRUE(logged("pack v3: 0 bait hashes; your rules now at revision 4")) << agent_log();
    pack_reply = Json{{"unchanged", true}};
    run(&ql::agent::Agent::pack);
    // With the copy taken, the stored version is named again.
    EXPECT_EQ(sent_to("/v1/device/pack").at(2).body, (Json{{"have", "v3"}}));
}

// ---- save_pack ------------------------------------------------------------------------

TEST_F(PackJobsTest, ConcurrentSavesNeverLeaveAPartialFile) {
    // Two writers (the pack job and `quelt rules sync`) saving at once, and a
    // reader that must always find one whole pack.
    Json first = {{"version", "a"}, {"bait_hashes", Json::array()}};
    Json second = {{"version", "b"}, {"bait_hashes", Json::array()}};
    // With 2000 hashes each pack takes tens of kilobytes, which gives a writer that filled the
    // file in place time to be caught halfway.
    for (int i = 0; i < 2000; ++i) {
        first["bait_hashes"].push_back("hash-a-" + std::to_string(i));
        second["bait_hashes"].push_back("hash-b-" + std::to_string(i * 7));
    }
    // Saved once before the threads start, so the reader finds a whole pack at its first read.
    ql::agent::Agent::save_pack(first);
    // A link planted at the old shared temporary name is never written through.
    const std::filesystem::path victim = folder.path() / "victim";
    test_support::write_file(victim, "keep");
    std::filesystem::create_symlink(victim, folder.path() / "pack.json.tmp");

    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = test_support::read_file(ql::paths::pack_path());
            try {
                const Json read = support::parse_json(text);
                // A bad read shows in two ways: text that parses but equals neither pack is
                // counted here, and empty or cut-off text is counted in the handler below.
                if (read != first && read != second) ++partial;
            } catch (const support::JsonError&) {
                ++partial;
            }
        }
    });
    auto writer = [](const Json& pack) {
        for (int i = 0; i < 60; ++i) ql::agent::Agent::save_pack(pack);
    };
    // std::thread copies its arguments, so each writer saves its own copy while the reader
    // compares with first and second.
    std::thread one(writer, first);
    std::thread two(writer, second);
    one.join();
    two.join();
    // Set only after both writers have ended, so the reader watches throughout all 120 saves; the
    // join below would not return without it.
    done = true;
    reader.join();
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(test_support::read_file(victim), "keep");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The pack.json.tmp in this list is the link planted above, still in place.
    EXPECT_EQ(names, (std::vector<std::string>{"device.json", "pack.json", "pack.json.tmp", "victim"}))
        << "no temporary file left behind";
}

}  // namespace
}  // namespace agent_tests
