// `quelt update` through a copy of the built binary in an install folder of
// its own, against a release site on a loopback HTTPS server that offers a
// newer release.
#include <gtest/gtest.h>

#include <atomic>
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
            ++fetched_;
            res.set_content(manifest_, "application/json");
        });
        server_.routes().Get("/rel/99.0.0/" + file, [this](const httplib::Request&, httplib::Response& res) {
            ++fetched_;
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

    RunResult run(const std::vector<std::string>& arguments, const std::string& path = "/usr/bin:/bin") {
        std::vector<std::string> environment = server_.trust_environment();
        environment.push_back("PATH=" + path);
        environment.push_back("TOOL_LOG=" + (folder_.path() / "tools.log").string());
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
    std::atomic<int> fetched_{0};
};

// This build carries no release key: it cannot tell the maker's release from
// whatever the download site serves, so it fetches and installs nothing, and
// the background agent's update step stays off.
TEST_F(UpdateCommand, WithoutAReleaseKeyNothingIsFetchedOrInstalled) {
    // `--check` only checks: it says it could not check, not that nothing was updated.
    struct Case {
        std::vector<std::string> words;
        std::string said;
    };
    const Case cases[] = {
        {{"update"},
         "Not updated: this build cannot check releases: it carries no release key, so it would install whatever the "
         "download site serves. Nothing was fetched or changed; to update, reinstall from "
         "quelt-local.example/download.\n"},
        {{"update", "--check"},
         "Not checked: this build cannot check releases: it carries no release key. Nothing was fetched; to update, "
         "reinstall from quelt-local.example/download.\n"},
    };
    for (const Case& one : cases) {
        RunResult result = run(one.words);
        EXPECT_EQ(result.exit_code, 1) << one.words.size();
        EXPECT_EQ(result.out, one.said);
        EXPECT_EQ(result.err, "");
    }
    RunResult round = run({"agent", "--once"});
    EXPECT_EQ(round.exit_code, 0) << round.err;
    EXPECT_NE(round.out.find(R"("update": {"off": "this build cannot check releases: it carries no release key"})"),
              std::string::npos)
        << round.out;
    EXPECT_EQ(fetched_, 0);
    EXPECT_EQ(read_file(install_ / "VERSION"), "old\n");
    EXPECT_EQ(run({"--version"}).out.find("99.0.0"), std::string::npos);
}

}  // namespace
