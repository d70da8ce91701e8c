// `quelt whoami`, `quelt team` and `quelt logout` through the built binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

// Gives each test a data folder and a tools folder of its own, which the binary learns about
// through its environment. Every quelt call is a separate run, so what one call leaves for the
// next has to be in files. That also lets a test write device.json or local.db beforehand and read
// them afterwards.
class AccountCommand : public ::testing::Test {
protected:
    RunResult quelt(const std::vector<std::string>& words, std::vector<std::string> environment = {}) const {
        const std::string data = data_.path().string();
        // HOME points at the data folder too, so a lookup through it does not reach the real home
        // of whoever runs the tests.
        environment.insert(environment.end(), {"QUELT_HOME=" + data, "HOME=" + data});
        // Unless the test supplies a PATH, the command gets one without programs, so looking up
        // xdg-open there cannot start a real browser.
        if (std::none_of(environment.begin(), environment.end(),
                         [](const std::string& entry) { return entry.starts_with("PATH="); }))
            environment.push_back("PATH=/nonexistent");
        return run_quelt(words, "", environment);
    }
    // A stand-in xdg-open first on PATH that records the address it is given.
    std::vector<std::string> with_opener() const {
        fs::create_directories(tools_);
        write_file(tools_ / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"$OPENED_LOG\"\n");
        fs::permissions(tools_ / "xdg-open", fs::perms::owner_all);
        return {"PATH=" + tools_.string() + ":/usr/bin:/bin", "OPENED_LOG=" + opened_.string()};
    }
    // Fakes a finished login by writing device.json directly, with no server involved. The extra
    // text goes in just before the closing brace, so it must be empty or start with a comma.
    void sign_in(const std::string& extra) const {
        write_file(data_.path() / "device.json",
                   "{\"collector_id\":\"c1\",\"tenant_id\":\"u-1\",\"generation\":2,\"host\":\"h\",\"account\":\"a@b\","
                   "\"ingest_url\":\"https://127.0.0.1:9\",\"secret_store\":\"file\",\"secret\":\"s\"" +
                       extra + "}");
    }
    // The folders must stay declared before tools_ and opened_, whose initializers read
    // tools_folder_; members are initialised in declaration order.
    TemporaryFolder data_;
    TemporaryFolder tools_folder_;
    fs::path tools_ = tools_folder_.path() / "bin";
    fs::path opened_ = tools_folder_.path() / "opened.log";
};

// With no device.json in the new data folder, all three commands exit with 1.
TEST_F(AccountCommand, SignedOut) {
    RunResult whoami = quelt({"whoami"});
    EXPECT_EQ(whoami.exit_code, 1);
    EXPECT_EQ(whoami.out,
              "Not logged in. Quelt works locally; `quelt login` connects this computer to your Quelt account.\n");
    EXPECT_EQ(quelt({"logout"}).out, "Not logged in.\n");
    EXPECT_EQ(quelt({"logout"}).exit_code, 1);
    EXPECT_EQ(quelt({"team"}).exit_code, 1);
}

// A computer marked revoked with the reason "repeated-401" is still signed in: whoami exits with 0
// and calls the uploads paused.
TEST_F(AccountCommand, SignedInWithTheFileStore) {
    sign_in(",\"revoked\":true,\"revoked_reason\":\"repeated-401\",\"teams_url\":\"https://t.invalid/x//\"");
    RunResult whoami = quelt({"whoami"});
    EXPECT_EQ(whoami.exit_code, 0);
    EXPECT_EQ(whoami.out, "Account:   a@b\nComputer:  h (device c1)\nTenant:    u-1\nUploads:   https://127.0.0.1:9\n"
                          "Secret:    " + (data_.path() / "device.json").string() +
                              "\nStatus:    uploads paused: Quelt refused this computer's credential without saying "
                              "it was revoked; re-checked every 15 minutes (reconnects on its own). If it stays, run "
                              "`quelt login` again.\n");
    RunResult team = quelt({"team"}, with_opener());
    EXPECT_EQ(team.out, "Set up Quelt for a team: https://t.invalid/x/signup  (if your Quelt server offers teams)\n");
    EXPECT_EQ(team.exit_code, 0);
    // The whole log is compared, so this also shows that the address was opened exactly once.
    EXPECT_EQ(read_file(opened_), "https://t.invalid/x/signup\n");
}

TEST_F(AccountCommand, TeamWhenTheServerOffersNone) {
    // A dashboard address is present, but the command does not fall back to it.
    sign_in(",\"teams_url\":\"\",\"dashboard_url\":\"https://d.invalid/\"");
    RunResult team = quelt({"team"}, with_opener());
    EXPECT_EQ(team.out, "Your Quelt server does not offer teams.\n");
    EXPECT_EQ(team.exit_code, 1);
    EXPECT_FALSE(fs::exists(opened_));
}

TEST_F(AccountCommand, LogoutWithTheServerUnreachable) {
    // The local log first: one made while signed in would mark that owner "legacy".
    {
        // The inner scope closes the store before the binary works on the same database.
        quelt_local::store::Store log((data_.path() / "local.db").string());
        // The owner "u-1/c1/2" is made of the tenant, collector and generation that sign_in
        // writes. That match lets logout count these two rows as belonging to the account.
        for (int row = 0; row < 2; ++row)
            log.enqueue("event", support::Json{{"event_id", "e" + std::to_string(row)}}, std::nullopt, std::nullopt,
                        "u-1/c1/2");
        log.set_meta("last_upload", "1700000000");
    }
    sign_in("");
    // Logging out must work without the server: it still exits with 0, removes device.json and
    // keeps the queued events.
    RunResult logout = quelt({"logout"});
    EXPECT_EQ(logout.exit_code, 0);
    std::vector<std::string> lines = support::split_lines(logout.out);
    // ASSERT stops the test here, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(lines.size(), 3u) << logout.out;
    // The reason in the parentheses depends on how the connection failed, so only the text around
    // it is compared.
    EXPECT_TRUE(lines[0].starts_with("Could not tell Quelt (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); revoke this device in the dashboard if it stays listed.")) << lines[0];
    EXPECT_EQ(lines[1], "2 event(s) stay on this laptop; they upload if you log in to this account again.");
    EXPECT_EQ(lines[2],
              "Logged out. Quelt keeps guarding this computer locally; nothing is uploaded until `quelt login`.");
    EXPECT_FALSE(fs::exists(data_.path() / "device.json"));
    quelt_local::store::Store log((data_.path() / "local.db").string());
    // Logout leaves a mark under this owner's name and clears last_upload, which was set above so
    // that its removal can be seen.
    EXPECT_EQ(log.meta(std::string(quelt_local::store::ACKED) + "u-1/c1/2"), "1");
    EXPECT_EQ(log.meta("last_upload"), std::nullopt);
}

TEST_F(AccountCommand, LoginAgainstTheServerApprovingAtOnce) {
    TrustedHttpsServer https;
    // https is captured by reference and asked for its address when the request arrives, by which
    // time start() has run.
    https.routes().Post("/v1/device/code", [&](const httplib::Request&, httplib::Response& response) {
        support::Json reply{{"device_code", "dc-1"},
                            {"user_code", "ABCD-EFGH"},
                            {"verification_uri", https.url("/device")},
                            {"interval", 0},
                            {"expires_in", 60}};
        response.set_content(reply.dump(), "application/json");
    });
    https.routes().Post("/v1/device/token", [](const httplib::Request&, httplib::Response& response) {
        // The first poll already gets the credentials, and the interval of 0 above asks for no
        // wait between polls.
        support::Json reply{{"collector_id", "c-new"}, {"secret", "issued-secret"}, {"tenant_id", "u-9"},
                            {"account", "dev@example.com"}};
        response.set_content(reply.dump(), "application/json");
    });
    https.start();
    std::vector<std::string> environment = https.trust_environment();
    environment.push_back("QUELT_SECRET_STORE=file");
    RunResult login =
        quelt({"login", "--ingest-url", https.base(), "--no-browser", "--upload-earlier", "off"}, environment);
    EXPECT_EQ(login.exit_code, 0) << login.out << login.err;
    std::vector<std::string> lines = support::split_lines(login.out);
    const std::string connected = "Connected " + quelt_local::paths::hostname() + " to dev@example.com.";
    // Looks for single lines instead of comparing the whole output, so other lines may change
    // without failing this test.
    EXPECT_NE(std::find(lines.begin(), lines.end(), connected), lines.end()) << login.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The background agent is not running yet; `quelt setup` (or `quelt init`) starts it."),
              lines.end())
        << login.out;
    support::Json device = support::parse_json(read_file(data_.path() / "device.json"));
    EXPECT_EQ(device["collector_id"], "c-new");
    EXPECT_EQ(device["tenant_id"], "u-9");
    EXPECT_EQ(device["ingest_url"], https.base());
    // Runs without the server's environment settings, so it rests on what login stored.
    EXPECT_EQ(quelt({"whoami"}).exit_code, 0);
}

// Every text the server sends holds characters that would steer a terminal or
// start a forged line: each printed line stays one clean line.
TEST_F(AccountCommand, ServerTextsArePrintedAsCleanLines) {
    // Holds an escape sequence, a bell, the control character U+009B in UTF-8, a line break and an
    // imitation status line. The literal is split before "31m" because a hex escape takes in all
    // hex digits that follow, and would otherwise swallow the 3 and the 1.
    const std::string forged = "\x1b[2J\x07\xc2\x9b" "31m\r\nStatus:    OK";
    TrustedHttpsServer https;
    https.routes().Post("/v1/device/code", [&](const httplib::Request&, httplib::Response& response) {
        support::Json reply{{"device_code", "dc-1"},
                            {"user_code", "ABCD" + forged},
                            {"verification_uri", https.url("/device") + forged},
                            {"interval", 0},
                            {"expires_in", 60}};
        response.set_content(reply.dump(), "application/json");
    });
    https.routes().Post("/v1/device/token", [&](const httplib::Request&, httplib::Response& response) {
        support::Json reply{{"collector_id", "c-new" + forged}, {"secret", "issued-secret"},
                            {"tenant_id", "u-9" + forged}, {"account", "dev@example.com" + forged},
                            {"dashboard_url", "https://d.invalid/" + forged},
                            {"teams_url", "https://t.invalid/" + forged},
                            {"team_name", "Team" + forged}};
        response.set_content(reply.dump(), "application/json");
    });
    https.start();
    RunResult login = quelt({"login", "--ingest-url", https.base(), "--no-browser", "--upload-earlier", "off"},
                            https.trust_environment());
    EXPECT_EQ(login.exit_code, 0) << login.out << login.err;
    RunResult whoami = quelt({"whoami"});
    EXPECT_EQ(whoami.exit_code, 0) << whoami.err;
    RunResult team = quelt({"team"});
    // The text is searched for only up to "OK", as the command adds its own path after the
    // server's address.
    EXPECT_NE(team.out.find("Set up Quelt for a team: https://t.invalid/" + std::string(" [2J  31m  Status:    OK")),
              std::string::npos)
        << team.out;
    RunResult status = quelt({"status"});
    EXPECT_NE(status.out.find("dev@example.com [2J  31m  Status:    OK"), std::string::npos) << status.out;
    for (const RunResult* run : {&login, &whoami, &team, &status}) {
        // The bytes are read as unsigned char: where char is signed, bytes of 0x80 and above would
        // be negative and fail the comparison with 0x20.
        for (unsigned char c : run->out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c) << run->out;
        for (const std::string& line : support::split_lines(run->out))
            EXPECT_FALSE(line.starts_with("Status:    OK")) << run->out;
    }
    // Each control character became one blank, U+009B included although it takes two bytes. Bell
    // and U+009B give the two blanks before "31m", and carriage return and line feed the two
    // before "Status:".
    const std::string clean = " [2J  31m  Status:    OK";
    EXPECT_NE(login.out.find("Your code is ABCD" + clean + "\n"), std::string::npos) << login.out;
    EXPECT_NE(login.out.find("Connected " + quelt_local::paths::hostname() + " to dev@example.com" + clean + ".\n"),
              std::string::npos)
        << login.out;
    EXPECT_NE(whoami.out.find("Account:   dev@example.com" + clean + "\n"), std::string::npos) << whoami.out;
    // The device secret went to the default store: on Linux an owner-only file of the data folder.
    EXPECT_NE(whoami.out.find("\nSecret:    an owner-only file in " + (data_.path() / "credentials").string() + "\n"),
              std::string::npos)
        << whoami.out;
}

}  // namespace
