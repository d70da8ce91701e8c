// `quelt whoami`, `quelt team` and `quelt logout` through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

class AccountCommand : public ::testing::Test {
protected:
    RunResult quelt(const std::vector<std::string>& words) const {
        const std::string data = data_.path().string();
        return run_quelt(words, "", {"QUELT_HOME=" + data, "HOME=" + data, "PATH=/nonexistent"});
    }
    void sign_in(const std::string& extra) const {
        write_file(data_.path() / "device.json",
                   "{\"collector_id\":\"c1\",\"tenant_id\":\"u-1\",\"generation\":2,\"host\":\"h\",\"account\":\"a@b\","
                   "\"ingest_url\":\"https://127.0.0.1:9\",\"secret_store\":\"file\",\"secret\":\"s\"" +
                       extra + "}");
    }
    TemporaryFolder data_;
};

TEST_F(AccountCommand, SignedOut) {
    RunResult whoami = quelt({"whoami"});
    EXPECT_EQ(whoami.exit_code, 1);
    EXPECT_EQ(whoami.out,
              "Not logged in. Quelt works locally; `quelt login` connects this computer to your Quelt account.\n");
    EXPECT_EQ(quelt({"logout"}).out, "Not logged in.\n");
    EXPECT_EQ(quelt({"logout"}).exit_code, 1);
    EXPECT_EQ(quelt({"team"}).exit_code, 1);
}

TEST_F(AccountCommand, SignedInWithTheFileStore) {
    sign_in(",\"revoked\":true,\"revoked_reason\":\"repeated-401\",\"teams_url\":\"https://t.invalid/x//\"");
    RunResult whoami = quelt({"whoami"});
    EXPECT_EQ(whoami.exit_code, 0);
    EXPECT_EQ(whoami.out, "Account:   a@b\nComputer:  h (device c1)\nTenant:    u-1\nUploads:   https://127.0.0.1:9\n"
                          "Secret:    " + (data_.path() / "device.json").string() +
                              "\nStatus:    uploads paused: Quelt refused this computer's credential without saying "
                              "it was revoked; re-checked every 15 minutes (reconnects on its own). If it stays, run "
                              "`quelt login` again.\n");
    RunResult team = quelt({"team"});
    EXPECT_EQ(team.out, "Set up Quelt for a team: https://t.invalid/x/signup  (if your Quelt server offers teams)\n");
    EXPECT_EQ(team.exit_code, 0);
}

TEST_F(AccountCommand, LogoutWithTheServerUnreachable) {
    sign_in("");
    RunResult logout = quelt({"logout"});
    EXPECT_EQ(logout.exit_code, 0);
    EXPECT_NE(logout.out.find("revoke this device in the dashboard if it stays listed.\n"), std::string::npos);
    EXPECT_NE(logout.out.find("Logged out. Quelt keeps guarding this computer locally"), std::string::npos);
    EXPECT_FALSE(fs::exists(data_.path() / "device.json"));
}

}  // namespace
