// The report after a sign-in.
#include <gtest/gtest.h>

#include "quelt_local/cli/account_cli.h"

namespace {

using quelt_local::cli::login_report;
using support::Json;

// Gathers the lines handed to the callback, in order, so that a whole report can be compared at
// once.
std::vector<std::string> reported(const Json& record, bool running) {
    std::vector<std::string> lines;
    login_report(record, [&](const std::string& line) { lines.push_back(line); }, running);
    return lines;
}

TEST(LoginReport, LinesInOrder) {
    // The record fills each optional line. The teams address ends in a slash, and the report must
    // join it to signup without doubling that slash; the dashboard address keeps its query as
    // given.
    Json record{{"host", "box"},
                {"account", "a@b"},
                {"_told_left", "the team Blue"},
                {"_warning", "the rules file could not be bound"},
                {"_rules_removed", 3},
                {"dashboard_url", "https://d.example/app?x=1"},
                {"teams_url", "https://t.example/"}};
    // Passing false for running is what adds the closing line about the background agent.
    EXPECT_EQ(reported(record, false),
              (std::vector<std::string>{
                  "Connected box to a@b.",
                  "Told the account it was connected to before (the team Blue) that it left.",
                  "One step did not finish: the rules file could not be bound.",
                  "3 rules made on this computer under the previous account were removed (never uploaded, so not in "
                  "this account).",
                  "Dashboard: https://d.example/app?x=1  (events show there after the first upload, within a minute)",
                  "Set up Quelt for a team: https://t.example/signup  (`quelt team`)",
                  "The background agent is not running yet; `quelt setup` (or `quelt init`) starts it.",
              }));
}

TEST(LoginReport, OptionalLinesAndTheirWording) {
    // Without a host and an account the first line uses general wording. A teams address alone
    // adds no line in this case, where there is no dashboard address and the agent is running.
    EXPECT_EQ(reported(Json{{"teams_url", "https://t.example"}}, true),
              std::vector<std::string>{"Connected this computer to your Quelt account."});
    // A count of 1 changes both noun and verb: "1 rule ... was", against "3 rules ... were" above.
    EXPECT_EQ(reported(Json{{"_told_left", ""}, {"_rules_removed", 1}, {"_warning", ""}}, true),
              (std::vector<std::string>{
                  "Connected this computer to your Quelt account.",
                  "Told the account it was connected to before that it left.",
                  "1 rule made on this computer under the previous account was removed (never uploaded, so not in "
                  "this account).",
              }));
    // A null under _told_left still produces its line, so the key's presence counts, while zero
    // removed rules produce none. With the connection line that makes two.
    EXPECT_EQ(reported(Json{{"_told_left", nullptr}, {"_rules_removed", 0}}, true).size(), 2u);
}

}  // namespace
