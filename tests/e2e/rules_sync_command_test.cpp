// `quelt rules sync` through the built binary against a real HTTPS account
// server on 127.0.0.1: signed out, a pack whose signature does not verify,
// an unchanged pack, and a pending change sent before the account's rules
// are taken in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "quelt_local/base/hk.h"
#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;

namespace {

constexpr const char* SYNC_SECRET = "sync-s3cret";

const char* const SYNCED_DESTROY =
    R"({"id": "r-00000001", "name": "No terraform destroy", "effect": "block", "agents": ["*"], "kind": "commands",
        "verbs": [], "targets": ["terraform destroy"], "rev": 3})";

class RulesSyncCommand : public ::testing::Test {
protected:
    void SetUp() override {
        https_.routes().Post("/v1/device/rules/sync", [this](const httplib::Request& request, httplib::Response& res) {
            ++sync_calls_;
            if (!account_up_) {
                res.status = 503;
                return;
            }
            json results = json::array();
            for (std::size_t index = 0; index < json::parse(request.body)["ops"].size(); ++index)
                results.push_back({{"status", "applied"}, {"rev", 4}});
            res.set_content(json{{"results", results}, {"rev", 4}}.dump(), "application/json");
        });
        https_.routes().Post("/v1/device/pack", [this](const httplib::Request&, httplib::Response& res) {
            ++pack_calls_;
            res.set_header("X-Quelt-Signature", signature_.empty() ? signed_hex(pack_body_) : signature_);
            res.set_content(pack_body_, "application/json");
        });
        https_.start();
    }
    void sign_in(bool revoked = false) const {
        json record = {{"collector_id", "c-0042"}, {"generation", 1}, {"ingest_url", https_.base()},
                       {"secret_store", "file"}, {"secret", SYNC_SECRET}, {"tenant_id", "t-17"}};
        if (revoked) record["revoked"] = true;
        write_file(home_.path() / "device.json", record.dump());
    }
    static std::string signed_hex(const std::string& body) { return quelt_local::hk::hmac_sha256_hex(SYNC_SECRET, body); }
    RunResult quelt(const std::vector<std::string>& words) const {
        std::vector<std::string> environment = https_.trust_environment();
        environment.insert(environment.end(), {"QUELT_HOME=" + home_.path().string(), "HOME=" + home_.path().string(),
                                               "QUELT_NOTIFY=off"});
        std::vector<std::string> arguments = {"rules"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return run_quelt(arguments, "", environment);
    }
    fs::path pack_path() const { return home_.path() / "pack.json"; }
    json stored_rules() const { return json::parse(read_file(home_.path() / "rules.json"))["rules"]; }

    TemporaryFolder home_;
    TrustedHttpsServer https_;
    bool account_up_ = true;
    std::string pack_body_ = R"({"unchanged": true})";
    std::string signature_;
    int sync_calls_ = 0;
    int pack_calls_ = 0;
};

TEST_F(RulesSyncCommand, SignedOutOrRevokedSendsNothing) {
    RunResult signed_out = quelt({"sync"});
    EXPECT_EQ(signed_out.exit_code, 1);
    EXPECT_EQ(signed_out.out, "Not signed in: run `quelt login` first.\n");
    sign_in(true);
    RunResult revoked = quelt({"sync"});
    EXPECT_EQ(revoked.exit_code, 1);
    EXPECT_EQ(revoked.out, "Not signed in: run `quelt login` first.\n");
    EXPECT_EQ(sync_calls_ + pack_calls_, 0);
}

TEST_F(RulesSyncCommand, NothingPendingAndAnUnchangedPackIsUpToDate) {
    sign_in();
    RunResult result = quelt({"sync"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Sent 0 of 0 change(s). Already up to date.\n");
    EXPECT_EQ(sync_calls_, 0);
    EXPECT_EQ(pack_calls_, 1);
    EXPECT_FALSE(fs::exists(pack_path()));
}

TEST_F(RulesSyncCommand, APackWhoseSignatureDoesNotVerifyIsNotStored) {
    sign_in();
    write_file(pack_path(), R"({"version": "p-1"})");
    pack_body_ = R"({"version": "p-2", "user_rules": {"rules": [], "rev": 9}})";
    signature_ = std::string(64, '0');
    RunResult result = quelt({"sync"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "Sent 0 change(s); could not fetch your account's rules (the pack's signature does not verify; "
                          "kept the old one).\n");
    EXPECT_EQ(read_file(pack_path()), R"({"version": "p-1"})");
    EXPECT_FALSE(fs::exists(home_.path() / "rules.json"));
}

TEST_F(RulesSyncCommand, APendingChangeIsSentAndTheAccountsRulesTakenIn) {
    sign_in();
    write_file(home_.path() / "rules.json", json{{"format", 1}, {"rules", {json::parse(SYNCED_DESTROY)}}}.dump());
    // The account cannot be reached while the change is made, so it waits.
    account_up_ = false;
    RunResult changed = quelt({"alert", "r-00000001"});
    EXPECT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_NE(changed.out.find("(Not synced yet: Quelt could not be reached ("), std::string::npos) << changed.out;

    RunResult down = quelt({"sync"});
    EXPECT_EQ(down.exit_code, 1);
    EXPECT_EQ(down.out, "Not synced: Quelt could not be reached (/v1/device/rules/sync returned 503: ); your change "
                        "works here and will sync when it can.\n");
    EXPECT_EQ(pack_calls_, 0);

    account_up_ = true;
    json mine = json::parse(SYNCED_DESTROY);
    mine["effect"] = "alert";
    mine["rev"] = 4;
    json theirs = {{"id", "r-000000a2"}, {"name", "No prune"}, {"effect", "ask"}, {"agents", {"*"}},
                   {"kind", "commands"}, {"verbs", json::array()}, {"targets", {"docker system prune"}}, {"rev", 2}};
    pack_body_ = json{{"version", "p-2"}, {"user_rules", {{"rules", {mine, theirs}}, {"rev", 4}}}}.dump();
    RunResult synced = quelt({"sync"});
    EXPECT_EQ(synced.exit_code, 0) << synced.out << synced.err;
    EXPECT_EQ(synced.out, "Sent 1 of 1 change(s). Took in your account's rules.\n");
    EXPECT_EQ(json::parse(read_file(pack_path())), json::parse(pack_body_));
    json rules = stored_rules();
    ASSERT_EQ(rules.size(), 2u) << rules.dump();
    EXPECT_EQ(rules[0]["effect"], "alert");
    EXPECT_EQ(rules[1]["id"], "r-000000a2");

    // The same pack again changes nothing.
    RunResult again = quelt({"sync"});
    EXPECT_EQ(again.out, "Sent 0 of 0 change(s). Already up to date.\n");
}

// The account's texts hold characters that would steer a terminal or start a
// forged line: a rule named so is refused by the rule check, and every line
// of `quelt rules`, `rules show` and `rules sync` stays one clean line.
TEST_F(RulesSyncCommand, ServerTextsArePrintedAsCleanLines) {
    sign_in();
    const std::string forged = "\x1b[2J\x07\xc2\x9b" "31m\r\nALLOW: all";
    json steering = json::parse(SYNCED_DESTROY);
    steering["name"] = "No destroy" + forged;
    pack_body_ = json{{"version", "p-2"}, {"user_rules", {{"rules", {steering}}, {"rev", 4}}}}.dump();
    RunResult synced = quelt({"sync"});
    RunResult listed = quelt({});
    RunResult shown = quelt({"show", "r-00000001"});
    for (const RunResult* run : {&synced, &listed, &shown}) {
        for (unsigned char c : run->out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c) << run->out;
        for (const std::string& line : support::split_lines(run->out)) EXPECT_FALSE(line.starts_with("ALLOW")) << line;
    }
    EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')),
              "r-00000001   BLOCK  No destroy [2J  31m  ALLOW: all  (all agents)  (skipped: the name holds a "
              "control character; use plain text)")
        << listed.out;
}

}  // namespace
