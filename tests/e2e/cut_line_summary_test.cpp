// A command line that a reader bound cut short, through the built binary: the
// summary of the call's events (stored and queued) says what was read and
// that it was not read whole, within the summary's length.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
namespace store = quelt_local::store;
using support::Json;

constexpr std::string_view NOT_READ_WHOLE = " (not read whole)";
constexpr std::size_t MAX_SUMMARY = 240;

class CutLineSummary : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        // A budget no busy machine overruns: the summary, not the fail-safe, is under test.
        test_support::write_file(data.path() / "local.yaml", "budget_ms: 60000\n");
    }

    std::string project() const { return (work.path() / "project").string(); }

    // The summaries of the events of one Bash call running `command`, stored and queued.
    std::vector<std::string> summaries(const std::string& command) {
        const Json payload = {{"hook_event_name", "PreToolUse"}, {"session_id", "S1"},
                              {"cwd", project()},                {"tool_name", "Bash"},
                              {"tool_input", {{"command", command}}}, {"tool_use_id", "toolu_01"}};
        const test_support::RunResult run = test_support::run_quelt(
            {"hook", "claude"}, payload.dump(),
            {"QUELT_HOME=" + data.path().string(), "HOME=" + work.path().string(), "QUELT_NOTIFY=off"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        store::Store log((data.path() / "local.db").string());
        std::vector<std::string> found;
        for (const auto& row : log.read_all("SELECT event_json FROM actions WHERE event_json IS NOT NULL")) {
            found.push_back(support::parse_json(*row.text("event_json")).value("action_summary", std::string()));
        }
        for (const auto& row : log.pending("event")) {
            found.push_back(support::parse_json(*row.text("body")).value("action_summary", std::string()));
        }
        log.db.execute("DELETE FROM actions");
        log.db.execute("DELETE FROM outbox");
        return found;
    }

    test_support::TemporaryFolder data;
    test_support::TemporaryFolder work;
};

TEST_F(CutLineSummary, ALineCutShortIsSummarisedAsFarAsItWasReadAndSaysSo) {
    std::string many_stages;
    for (int index = 0; index < 5000; ++index) many_stages += "rm -rf build/out" + std::to_string(index) + ".o; ";
    std::string folders;
    for (int index = 0; index < 5000; ++index) folders += "cd a; ";
    const struct {
        std::string line;
        std::string start;  // what was read shows
    } cases[] = {{many_stages, "rm -rf"},
                 {"ls src/" + std::string(70000, 'a') + "; rm -rf /", "ls"},
                 // Thousands of folder changes show nothing, and hide what follows them.
                 {folders + "rm -rf /", "(not read whole)"}};
    for (const auto& item : cases) {
        const std::vector<std::string> found = summaries(item.line);
        ASSERT_FALSE(found.empty());
        for (const std::string& summary : found) {
            EXPECT_TRUE(summary.ends_with(NOT_READ_WHOLE.substr(1))) << summary;
            EXPECT_LE(support::code_point_length(summary), MAX_SUMMARY) << summary;
            EXPECT_TRUE(summary.starts_with(item.start)) << summary;
        }
    }
    // A line read whole says nothing of the kind.
    for (const std::string& summary : summaries("rm -rf build/out.o")) {
        EXPECT_EQ(summary, "rm -rf → build/out.o (deletes 1)");
    }
}

}  // namespace
