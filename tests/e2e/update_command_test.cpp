// `quelt update` through a copy of the built binary in an install folder of
// its own, against a release site on a loopback HTTPS server.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/digest.h"
#include "test_support/helpers.h"
#include "test_support/releases.h"
#include "test_support/servers.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

class UpdateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install_);
        fs::copy_file(quelt_binary(), install_ / "quelt");
        write_file(install_ / "VERSION", "old\n");
        std::string file = platform_file();
        std::string top = file.substr(0, file.size() - 7);
        archive_ = release_archive(top, {{"quelt", version_script("quelt 99.0.0")}, {"VERSION", "99.0.0\n"}});
        manifest_ = R"({"version": "99.0.0", "files": {")" + file + R"(": {"sha256": ")" +
                    support::sha256_hex(archive_) + R"("}}})";
        server_.routes().Get("/rel/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest_, "application/json");
        });
        server_.routes().Get("/rel/99.0.0/" + file, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(archive_, "application/gzip");
        });
        server_.start();
    }

    static std::string platform_file() {
        RunResult machine = run_program({"/bin/uname", "-m"});
        std::string word = machine.out.substr(0, machine.out.find('\n'));
        if (word == "aarch64") word = "arm64";
        if (word == "amd64") word = "x86_64";
        return "quelt-linux-" + word + ".tar.gz";
    }

    RunResult run(const std::vector<std::string>& arguments) {
        std::vector<std::string> environment = server_.trust_environment();
        environment.push_back("QUELT_DL_BASE=" + server_.url("/rel"));
        environment.push_back("HOME=" + folder_.path().string());
        environment.push_back("QUELT_HOME=" + (folder_.path() / "data").string());
        std::vector<std::string> argv = {(install_ / "quelt").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_program(argv, "", environment);
    }

    TemporaryFolder folder_;
    fs::path install_ = folder_.path() / "inst";
    NoProxies no_proxies_;
    TrustedHttpsServer server_;
    std::string archive_;
    std::string manifest_;
};

TEST_F(UpdateCommand, ChecksThenInstallsInPlace) {
    RunResult checked = run({"update", "--check"});
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    std::string installed_line = "Quelt Local " + run({"--version"}).out.substr(6);
    installed_line.pop_back();
    EXPECT_EQ(checked.out, installed_line + " is installed; the latest is 99.0.0.\nRun `quelt update` to install it.\n");

    RunResult updated = run({"update"});
    EXPECT_EQ(updated.exit_code, 0) << updated.err;
    EXPECT_EQ(updated.out, installed_line + " is installed; the latest is 99.0.0.\nUpdated to Quelt Local 99.0.0 in " +
                               install_.string() + ".\n");
    EXPECT_EQ(read_file(install_ / "VERSION"), "99.0.0\n");
    EXPECT_EQ(run({"--version"}).out, "quelt 99.0.0\n");
}

TEST_F(UpdateCommand, AFailedCheckSaysSo) {
    manifest_ = "{}";
    RunResult result = run({"update"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "Could not check for a new version (the published release names no valid version). Try "
                          "again later, or reinstall from quelt-local.example/download.\n");
}

}  // namespace
