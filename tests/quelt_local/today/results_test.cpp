// Commit, pull-request, object-id and test-run labels.

#include "quelt_local/today/results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace quelt_local::today {
namespace {

// One table row: the JSON handed to the function and the exact text expected back. An empty label
// means that the function has nothing to show.
struct Case {
    Json value;
    std::string label;
};

TEST(TodayCommitLabel, Table) {
    // A label needs a non-empty sha: a branch and a push alone give nothing. A 40-character sha is
    // cut to 12, and force replaces "pushed" with "force-pushed". Plain text is put on one line
    // and shortened: 300 characters become 199 and an ellipsis, 200 in all.
    const std::vector<Case> cases = {
        {Json{{"sha", "abc1234"}, {"branch", "main"}, {"pushed", true}}, "commit abc1234 on main, pushed"},
        {Json{{"sha", "abc1234"}, {"branch", "main"}, {"pushed", true}, {"force", true}},
         "commit abc1234 on main, force-pushed"},
        {Json{{"sha", "abc1234"}, {"branch", "main"}}, "commit abc1234 on main, not pushed"},
        {Json{{"sha", std::string(40, 'a')}}, "commit aaaaaaaaaaaa, not pushed"},
        {Json{{"branch", "main"}, {"pushed", true}}, ""},
        {Json{{"sha", ""}, {"branch", "main"}}, ""},
        {"made a\ncommit", "commit made a commit"},
        {std::string(300, 'c'), "commit " + std::string(199, 'c') + "\u2026"},
        {nullptr, ""},
    };
    // The dumped value is added to a failure message because the line number is the same for every
    // row of the table.
    for (const auto& row : cases) EXPECT_EQ(commit_label(row.value), row.label) << row.value.dump();
}

TEST(TodayPrLabel, Table) {
    // The number decides whether there is a label. Zero counts as a number and gives "PR #0", but
    // a null or absent one gives nothing even when a state is known. Draft comes before the state
    // inside the brackets.
    const std::vector<Case> cases = {
        {Json{{"number", 12}}, "PR #12"},
        {Json{{"number", 12}, {"draft", true}, {"state", "open"}}, "PR #12 (draft, open)"},
        {Json{{"number", 12}, {"state", "merged"}}, "PR #12 (merged)"},
        {Json{{"number", 0}}, "PR #0"},
        {Json{{"number", nullptr}, {"state", "open"}}, ""},
        {Json{{"state", "open"}}, ""},
        {"opened one", "PR opened one"},
        {"", ""},
    };
    for (const auto& row : cases) EXPECT_EQ(pr_label(row.value), row.label) << row.value.dump();
}

TEST(TodayCommitSha, Table) {
    // The rows fix the length limits: 7 and 40 characters are accepted, 6 and 64 refused, so a
    // longer run is not cut down to a piece that fits. Upper case is refused too. Plain text is
    // searched for an id, but in an object only the sha field counts, not an id standing in the
    // message.
    const std::vector<Case> cases = {
        {Json{{"sha", "ABC1234"}}, ""},
        {Json{{"sha", "abc1234"}}, "abc1234"},
        {"pushed abc1234 to main", "abc1234"},
        {std::string(64, 'a'), ""},
        {std::string(40, 'b'), std::string(40, 'b')},
        {"abc123", ""},
        {Json{{"message", "abc1234"}}, ""},
        {nullptr, ""},
    };
    for (const auto& row : cases) EXPECT_EQ(commit_sha(row.value), row.label) << row.value.dump();
}

TEST(TodayTestsLabel, Table) {
    // Non-blank words win; otherwise the label is built from before and after, joined by ", then
    // ". Exit 0 reads as passed, and a failing exit uses the text after it if there is any: "exit
    // 1; 2 tests failed" gives "2 tests failed", while a bare "exit 2" gives "failed (exit 2)".
    // Weakened entries follow after a semicolon.
    const std::vector<Case> cases = {
        {Json{{"words", "3 failing"}}, "3 failing"},
        {Json{{"words", "  "}, {"before", "exit 0"}}, "passed"},
        {Json::object(), ""},
        {Json{{"before", "exit 0"}}, "passed"},
        {Json{{"before", " exit code 0 "}}, "passed"},
        {Json{{"before", "exit 1; 2 tests failed"}, {"after", "exit code 0"}}, "2 tests failed, then passed"},
        {Json{{"after", "exit 2"}}, "failed (exit 2)"},
        {Json{{"weakened", Json::array({"skip added", "assert removed"})}}, "weakened: skip added, assert removed"},
        {Json{{"before", "exit 1"}, {"after", "exit 0"}, {"weakened", Json::array({"a"})}},
         "failed (exit 1), then passed; weakened: a"},
        {Json{{"weakened", "not a list"}}, "weakened: "},
        {"3 passed", "3 passed"},
        {nullptr, ""},
    };
    for (const auto& row : cases) EXPECT_EQ(tests_label(row.value), row.label) << row.value.dump();
}

}  // namespace
}  // namespace quelt_local::today
