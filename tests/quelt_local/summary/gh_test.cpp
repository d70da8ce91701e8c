/*
 * Checks the sentences produced for GitHub CLI command lines: what is kept of the arguments, which
 * effect is noted in brackets and how raw API calls are described. The cases are tables of a
 * command line and its exact expected sentence, run through gh_text() with a fixed working folder
 * and home. Flag values such as titles, comment texts and secrets are expected to stay out of the
 * sentence.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"

namespace quelt_local::summary {
namespace {

// The sentence of one gh stage, "" for none.
std::string gh_text(const std::string& line) {
    // The working folder has a part in the results: the body file /srv/app/docs/body.md is shown
    // as docs/body.md.
    return summary_testing::stage_text(line, resources::Context("devbox", "/srv/app", "/home/u"));
}

TEST(GhSummary, Commands) {
    // Some rows differ in one detail to pin down a rule. The visibility value is matched without
    // regard to case, and in both the spaced and the "=" form. A body file is named, but "-",
    // which stands for standard input, is not. Of five numbers given to `pr view`, the first four
    // are kept.
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"gh pr merge --admin", "gh pr merge --admin (merges the PR as admin)"},
        {"gh pr merge 42 --squash --admin", "gh pr merge 42 --squash --admin (merges the PR as admin)"},
        {"gh pr merge 42", "gh pr merge 42 (merges the PR)"},
        {"gh repo create x --public", "gh repo create --public"},
        {"gh auth token", "gh auth token (prints the GitHub token)"},
        {"gh repo edit --visibility public", "gh repo edit (visible to everyone)"},
        {"gh repo edit --visibility=PUBLIC", "gh repo edit (visible to everyone)"},
        {"gh repo edit --visibility private", "gh repo edit"},
        {"gh pr review 7 --approve", "gh pr review 7 --approve (approves the PR)"},
        {"gh pr review -a 7", "gh pr review -a (approves the PR)"},
        {"gh pr review 7 -r -b why", "gh pr review 7 -r (requests changes)"},
        {"gh pr review 7 --comment -b ok", "gh pr review 7 --comment (posts a review comment)"},
        {"gh issue close 5", "gh issue close 5 (closes the issue)"},
        {"gh issue close '#5'", "gh issue close 5 (closes the issue)"},
        {"gh pr close 9", "gh pr close 9 (closes the PR)"},
        {"gh pr comment 7 --body hi", "gh pr comment 7 (posts a comment)"},
        {"gh -R owner/repo pr list", "gh pr list → owner/repo"},
        {"gh pr list --repo https://github.com/owner/repo", "gh pr list → owner/repo"},
        {"gh pr create --title t --body-file notes.md", "gh pr create (body from notes.md)"},
        {"gh pr create --title t --body-file -", "gh pr create"},
        {"gh issue create -F @/srv/app/docs/body.md", "gh issue create (body from docs/body.md)"},
        {"gh release create 2.0.1 --notes-file CHANGES.md", "gh release create → 2.0.1 (body from CHANGES.md)"},
        {"gh pr view 1 2 3 4 5", "gh pr view 1 2 3 4"},
        {"gh secret set TOKEN --body s3cr3t", "gh secret set"},
        {"gh workflow run deploy.yml -f env=prod", "gh workflow run"},
        {"gh", "gh"},
    };
    for (const auto& row : cases) EXPECT_EQ(gh_text(row.line), row.expected) << row.line;
}

// Branch protection is noted by what the request does. Without a method, the call counts as
// reading until a field is passed with -f, which makes it a change; an explicit GET stays a read
// even with a field, and DELETE removes.
TEST(GhSummary, ApiCalls) {
    // Methods are shown in capitals and an unknown one such as FROB is left out. The endpoint
    // loses its query string, and "protections" must not be taken for "protection".
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"gh api -X DELETE repos/o/r/branches/main/protection",
         "gh api -X DELETE → repos/o/r/branches/main/protection (removes branch protection)"},
        {"gh api repos/o/r/branches/main/protection",
         "gh api → repos/o/r/branches/main/protection (reads branch protection)"},
        {"gh api repos/o/r/branches/main/protection -f enforce_admins=false",
         "gh api → repos/o/r/branches/main/protection (changes branch protection)"},
        {"gh api --method put repos/o/r/branches/main/protection/required_status_checks",
         "gh api -X PUT → repos/o/r/branches/main/protection/required_status_checks (changes branch protection)"},
        {"gh api -X GET repos/o/r/branches/main/protection -f a=b",
         "gh api -X GET → repos/o/r/branches/main/protection (reads branch protection)"},
        {"gh api repos/o/r/branches/main/protections", "gh api → repos/o/r/branches/main/protections"},
        {"gh api -X delete repos/o/r", "gh api -X DELETE → repos/o/r"},
        {"gh api -X FROB repos/o/r", "gh api → repos/o/r"},
        {"gh api 'repos/o/r/pulls?state=open&per_page=100' --paginate", "gh api --paginate → repos/o/r/pulls"},
        {"gh api user", "gh api → user"},
        {"gh api", "gh api"},
        {"gh api graphql -F query=@q.graphql", "gh api → graphql (body from q.graphql)"},
        {"gh api repos/o/r/issues --input @@body.json", "gh api → repos/o/r/issues (body from body.json)"},
        {"gh api -X POST repos/o/r/dispatches --input payload.json", "gh api -X POST → repos/o/r/dispatches"},
    };
    for (const auto& row : cases) EXPECT_EQ(gh_text(row.line), row.expected) << row.line;
}

TEST(GhSummary, LongEndpointIsCut) {
    // The prefix has 19 characters, so the endpoint is 219 long. The expected text keeps 89 of
    // them, the prefix and 70 letters, and adds the ellipsis as the 90th character. The cut
    // applies to the endpoint and not to the whole sentence.
    const std::string endpoint = "repos/o/r/contents/" + std::string(200, 'a');
    const std::string text = gh_text("gh api " + endpoint);
    EXPECT_EQ(text, "gh api → " + endpoint.substr(0, 89) + "…");
}

}  // namespace
}  // namespace quelt_local::summary
