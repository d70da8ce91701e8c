// The POSIX guarded hook commands run by /bin/sh as an agent runs them: with the
// program present they answer as the program does, with it gone they give the
// event's neutral answer (or nothing) and exit 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quelt_local/install/install.h"
#include "test_support/helpers.h"
#include "support/shell_words.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::install;
using test_support::RunResult;

// A golden case of the binary's end-to-end tests.
fs::path golden_case(const std::string& name) { return test_support::source_path("tests/e2e/golden") / name; }

class GuardedCommand : public ::testing::Test {
protected:
    test_support::TemporaryFolder home;
    ScopedWindows posix{false};

    void SetUp() override {
        ASSERT_TRUE(fs::exists(test_support::quelt_binary())) << "build the quelt binary first";
    }

    // Runs the guarded command of one event around `program` with a golden case's
    // payload and data folder.
    RunResult run(const std::string& agent, const std::string& event, const std::string& program,
                  const std::string& golden) {
        const fs::path folder = golden_case(golden);
        if (fs::is_directory(folder / "home")) {
            fs::copy(folder / "home", home.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        const std::string command = hook_command(agent, event, support::posix_quote(program) + " hook " + agent);
        return test_support::run_program({"/bin/sh", "-c", command}, test_support::read_file(folder / "stdin"),
                                         {"QUELT_HOME=" + home.path().string(), "HOME=" + home.path().string()});
    }
};

TEST_F(GuardedCommand, RunsTheProgramWhenItIsThere) {
    const RunResult result = run("claude", "PreToolUse", test_support::quelt_binary(), "claude-pre-deny");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, test_support::read_file(golden_case("claude-pre-deny") / "stdout"));
}

TEST_F(GuardedCommand, PathsWithABlankAndAQuoteRunToo) {
    const fs::path folder = home.path() / "My Tools" / "it's";
    fs::create_directories(folder);
    fs::create_symlink(test_support::quelt_binary(), folder / "quelt");
    const RunResult result = run("cursor", "beforeReadFile", (folder / "quelt").string(), "cursor-before-read");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, test_support::read_file(golden_case("cursor-before-read") / "stdout"));
}

TEST_F(GuardedCommand, AMissingProgramGivesTheNeutralAnswer) {
    const std::string missing = (home.path() / "gone" / "quelt").string();
    const RunResult claude = run("claude", "PreToolUse", missing, "claude-pre-deny");
    EXPECT_EQ(claude.exit_code, 0);
    EXPECT_EQ(claude.out, "");
    EXPECT_EQ(claude.err, "");
    const RunResult cursor = run("cursor", "beforeReadFile", missing, "cursor-before-read");
    EXPECT_EQ(cursor.exit_code, 0);
    EXPECT_EQ(cursor.out, "{\"permission\":\"allow\"}\n");
    EXPECT_EQ(cursor.err, "");
}

}  // namespace
