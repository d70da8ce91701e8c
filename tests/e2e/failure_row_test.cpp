// A tool call whose checking overruns its budget, through the built binary:
// the fail-safe answer, and a failure row in the local log whose summary says
// what the call does without any of its data.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quelt_local/store/store.h"
#include "test_support/helpers.h"

namespace {

// Budgets so short that the checks of any call overrun them.
class OverrunCall : public ::testing::Test {
protected:
    // The failure row of the first run whose call was read before its budget
    // ran out. A run stalled before the payload was read has no call to
    // summarise: on a loaded machine that can happen several times in a row,
    // and in a slow (sanitizer) build a millisecond may never be enough, so
    // the runs go on, the budget doubling every few runs, until one was read.
    std::optional<quelt_local::sqlite::Row> failure_row_of(const std::string& command) {
        const std::string payload =
            R"({"session_id": "s1", "cwd": ")" + home.folder.path().string() +
            R"(", "hook_event_name": "PreToolUse", "tool_name": "Bash", "tool_input": {"command": ")" + command +
            R"("}, "tool_use_id": "toolu_01Ov"})";
        int budget_ms = 1;
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (attempt > 0 && attempt % 5 == 0) budget_ms *= 2;
            home.settings("budget_ms: " + std::to_string(budget_ms) + "\n");
            const test_support::RunResult run = test_support::run_quelt({"hook", "claude"}, payload);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, "");  // the fail-open allow, or the allow of the call's checks
            quelt_local::store::Store log((home.folder.path() / "local.db").string());
            const auto rows = log.read_all("SELECT * FROM actions WHERE tool = 'Bash' ORDER BY id");
            if (!rows.empty()) return rows.front();
        }
        return std::nullopt;
    }

    test_support::HookHome home;
};

TEST_F(OverrunCall, TheFailureRowCarriesTheScrubbedSummary) {
    const std::optional<quelt_local::sqlite::Row> row = failure_row_of("mysql -u root -pS3cretPw9 shop");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->text("judged_by"), "failsafe");
    EXPECT_EQ(row->text("detail_json"), R"({"error": "budget"})");
    const std::string summary = row->text("summary").value_or("");
    EXPECT_TRUE(summary.starts_with("mysql")) << summary;
    EXPECT_EQ(summary.find("S3cretPw9"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("shop"), std::string::npos) << summary;
}

}  // namespace
