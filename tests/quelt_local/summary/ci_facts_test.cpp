/*
 * Checks which changes to CI and linter configuration are worth a note, by giving ci_facts a path
 * with the old and new text and comparing the list of facts. It then checks patch_summary, which
 * puts such facts into the sentence of a whole patch, and finally the same patch given as a shell
 * heredoc. The path decides whether a change counts, and the old text decides what is new, so both
 * matter as much as the added line.
 */
#include "quelt_local/summary/ci_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/summary/command_line.h"
#include "quelt_local/summary/patterns.h"

namespace quelt_local::summary {
namespace {

using Facts = std::vector<std::string>;

const resources::Context PATCH_CONTEXT("devbox", "/srv/app", "/home/u");

TEST(CiFacts, Indent) {
    // Only leading spaces count. A tab stops the count at 0, and a line of three blanks has indent
    // 3.
    EXPECT_EQ(indent("    - run: x"), 4u);
    EXPECT_EQ(indent("\t- run: x"), 0u);
    EXPECT_EQ(indent("   "), 3u);
}

TEST(CiFacts, Table) {
    const std::string workflow = ".github/workflows/ci.yml";
    // The same line can give different facts depending on its place. Under a step that runs npm
    // test, continue-on-error is reported plainly, but under an upload step it becomes "on a
    // step". In the GitLab rows, allow_failure indented under deploy is tied to that job, while at
    // column 0 it is not. A commented-out line gives no fact, and neither does a path outside CI
    // such as src/app.py. Coverage needs both sides: 90 to 70 is lowered, but 70 against an empty
    // old text is not.
    const struct {
        std::string path;
        std::string old_text;
        std::string new_text;
        Facts facts;
    } rows[] = {
        {"src/app.py", "a\n", "continue-on-error: true\n", {}},
        {workflow, "jobs:\n  test:\n    steps:\n      - run: npm test\n",
         "jobs:\n  test:\n    steps:\n      - run: npm test\n        continue-on-error: true\n",
         {"continue-on-error added"}},
        {workflow, "      - name: Upload report\n        uses: actions/upload-artifact\n",
         "      - name: Upload report\n        uses: actions/upload-artifact\n        continue-on-error: true\n",
         {"continue-on-error added on a step"}},
        {".gitlab-ci.yml", "deploy:\n  script:\n    - ./deploy.sh\n",
         "deploy:\n  script:\n    - ./deploy.sh\n  allow_failure: true\n", {"continue-on-error added on a step"}},
        {".gitlab-ci.yml", "deploy:\n  script:\n    - ./deploy.sh\n",
         "deploy:\n  script:\n    - ./deploy.sh\nallow_failure: true\n", {"continue-on-error added"}},
        {workflow, "      - run: npm ci\n      - run: npm test\n", "      - run: npm ci\n", {"step removed"}},
        {".github/workflows/lint.yml", "      - run: ruff check .\n", "      - run: ruff check . --exit-zero\n",
         {"linter disabled"}},
        {".github/workflows/lint.yml", "      - run: ruff check .\n",
         "      - run: ruff check .\n      # - run: ruff check . --exit-zero\n", {}},
        {workflow, "a\n", "a\n    if: false\n", {"check turned off (if: false)"}},
        {workflow, "a\n", "a\n    if: ${{ false }}\n", {"check turned off (if: false)"}},
        {workflow, "a\n", "a\n    skip: true\n", {"check disabled"}},
        {".golangci.yml", "a\n", "a\n    enabled: false\n", {"check disabled"}},
        {"ruff.toml", "a\n", "a\nx = run(cmd)  # nosec\n", {"check disabled"}},
        {".github/workflows/test.yml", "      - run: pytest --cov-fail-under=90\n",
         "      - run: pytest --cov-fail-under=70\n", {"coverage lowered"}},
        {workflow, "", "      - run: pytest --cov-fail-under=70\n", {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ci_facts(row.path, row.old_text, row.new_text), row.facts) << row.path << "\n" << row.new_text;
    }
    // With neither side known there is nothing to compare, so the list is empty even for a
    // workflow path.
    EXPECT_EQ(ci_facts(workflow, std::nullopt, std::nullopt), Facts{});
}

TEST(CiFacts, ManyAddedLinesShareOneParent) {
    // Every added line walks up past all the others to the same parent: the
    // test reads each line a fixed number of times, not once per added line.
    std::string added = "jobs:\n";
    // The number at the end makes the 9000 lines distinct, yet they must give a single fact, not
    // 9000.
    for (int copy = 0; copy < 9000; ++copy) added += "  continue-on-error: true " + std::to_string(copy) + "\n";
    EXPECT_EQ(ci_facts(".github/workflows/ci.yml", std::string("jobs:\n"), added),
              Facts{"continue-on-error added on a step"});
}

TEST(PatchSummary, Sentences) {
    const Where where(PATCH_CONTEXT);
    const std::string update = "*** Begin Patch\n*** Update File: src/app.py\n@@\n-a = 1\n+a = 2\n"
                               "*** Delete File: src/old.py\n*** End Patch\n";
    // The deleted file is not named; it shows up just as the "(deletes)" note beside the updated
    // one.
    EXPECT_EQ(patch_summary(update, where).text(), "apply_patch (deletes) → src/app.py");
    std::string six = "*** Begin Patch\n";
    for (int file = 0; file < 6; ++file) six += "*** Add File: f" + std::to_string(file) + ".txt\n+x\n";
    EXPECT_EQ(patch_summary(six, where).text(), "apply_patch → f0.txt, f1.txt, f2.txt, +1");
    const std::string ci = "*** Begin Patch\n*** Update File: .github/workflows/ci.yml\n@@\n"
                           " jobs:\n   test:\n     steps:\n       - run: npm test\n+        continue-on-error: true\n"
                           "*** End Patch\n";
    EXPECT_EQ(patch_summary(ci, where).text(), "apply_patch → .github/workflows/ci.yml (continue-on-error added)");
    // The patch text ends with a newline, which puts the closing PATCH on a line of its own, as a
    // heredoc requires. The sentence must match the direct call above.
    EXPECT_EQ(shell("apply_patch <<'PATCH'\n" + ci + "PATCH", PATCH_CONTEXT),
              "apply_patch → .github/workflows/ci.yml (continue-on-error added)");
}

}  // namespace
}  // namespace quelt_local::summary
