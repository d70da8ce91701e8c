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

TEST_F(UpdateCommand, StartsARegisteredAgentAgainFromTheNewProgram) {
    // The data folder's unit, registered before; systemctl is a stand-in that
    // records what it is asked.
    fs::path data = fs::weakly_canonical(folder_.path() / "data");
    std::string unit = "quelt-agent-" + support::sha256_hex(data.string()).substr(0, 8) + ".service";
    fs::path units = folder_.path() / ".config" / "systemd" / "user";
    fs::create_directories(units);
    write_file(units / unit, "[Unit]\n");
    fs::path tools = folder_.path() / "tools";
    fs::create_directories(tools);
    write_file(tools / "systemctl", "#!/bin/sh\necho \"$@\" >> \"$TOOL_LOG\"\n");
    fs::permissions(tools / "systemctl", fs::perms::owner_all);

    // A file of the user's keeps the previous install (with the running
    // program's file) beside the new one; the agent must start from the new.
    write_file(install_ / "notes.txt", "mine");
    RunResult updated = run({"update"}, tools.string() + ":/usr/bin:/bin");
    EXPECT_EQ(updated.exit_code, 0) << updated.err;
    EXPECT_TRUE(updated.out.ends_with("\nThe background agent was started again from the new version.\n")) << updated.out;
    EXPECT_EQ(read_file(folder_.path() / "tools.log"),
              "--user daemon-reload\n--user enable --now " + unit + "\n--user restart " + unit + "\n");
    EXPECT_NE(read_file(units / unit).find("ExecStart=" + (install_ / "quelt").string() + " agent\n"),
              std::string::npos);
}

TEST_F(UpdateCommand, AFailedCheckSaysSo) {
    manifest_ = "{}";
    RunResult result = run({"update"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "Could not check for a new version (the published release names no valid version). Try "
                          "again later, or reinstall from quelt-local.example/download.\n");
}

}  // namespace
