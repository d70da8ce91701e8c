/*
 * Recognises, in the text a tool prints, its test totals, finished results such as pushes and
 * publishes, exit codes, and the gh commands that view an issue or pull request. The capture
 * groups carry the parts worth quoting, so renumbering a group changes what its readers get. Many
 * patterns use (?m) with ^ so that a phrase in the middle of a line is not taken for a result.
 * Each object is constant-initialised and shared by all files that include it, which keeps its
 * address the same in outcome_patterns().
 */
#pragma once
// The patterns that read a tool's output for the outcome line, kept as text
// and compiled on first use. `outcome_patterns()` lists every one.

#include <vector>

#include "support/regex.h"

namespace quelt_local::summary {

// ---- Test runners, in the order they are tried ------------------------------------------------

inline constinit const support::Regex PYTEST_LINE{
    R"((?m)^[= ]*((?:\d+ (?:passed|failed|errors?|skipped|xfailed|xpassed|warnings?|deselected)(?:, )?)+)(?: in [\d.]+s)?[ =]*$)"};
inline constinit const support::Regex JEST_LINE{R"((?m)^\s*Tests:\s+(.+?)\s*$)"};
// Differs from JEST_LINE by having no colon and needing a bracketed total: "Tests  2 passed (2)"
// captures "2 passed".
inline constinit const support::Regex VITEST_LINE{R"((?m)^\s*Tests\s+(.+?)\s*\(\d+\)\s*$)"};
inline constinit const support::Regex CARGO_LINE{R"(test result: (\w+)\. (\d+) passed; (\d+) failed)"};
// Group 4 is absent when the line has no "Skipped" part.
inline constinit const support::Regex MAVEN_LINE{R"(Tests run: (\d+), Failures: (\d+), Errors: (\d+)(?:, Skipped: (\d+))?)"};
inline constinit const support::Regex GRADLE_LINE{R"((\d+ tests? completed(?:, \d+ failed)?(?:, \d+ skipped)?))"};
inline constinit const support::Regex RSPEC_LINE{R"((\d+ examples?, \d+ failures?(?:, \d+ pending)?))"};
inline constinit const support::Regex PLAYWRIGHT_LINE{R"((?m)^\s*(\d+ (?:passed|failed|flaky|skipped))\s*\([\d.]+m?s\)\s*$)"};
inline constinit const support::Regex TESTS_COUNT_LINE{R"((?m)^\s*Tests:\s+(\d+ \w+(?:, \d+ \w+)*))"};
// One count and its word.
inline constinit const support::Regex COUNT{R"((\d+) ([A-Za-z]+))"};
// go test: a package that passed, one that failed, any failure mark.
inline constinit const support::Regex GO_OK{R"((?m)^ok\s+\S+)"};
inline constinit const support::Regex GO_FAILED_PACKAGE{R"((?m)^FAIL\s+\S+)"};
// Also matches a bare "FAIL" line, but not an indented "--- FAIL" mark, since ^ needs the line
// start.
inline constinit const support::Regex GO_FAIL{R"((?m)^(?:FAIL|--- FAIL)\b)"};

// ---- Result facts, in rule order -----------------------------------------------------------------

inline constinit const support::Regex FORGE_LINK{
    R"(github\.com/[\w.-]+/[\w.-]+/(pull|issues|discussions|releases/tag)/([\w.-]+))"};
inline constinit const support::Regex REVIEW_MESSAGE{
    R"((Merged|Approved|Closed|Reopened|Commented on|Requested changes on) (?:pull request|issue) [\w.-/]*#(\d+))"};
// A forced range has three dots; the two dots of an ordinary update do not match here.
inline constinit const support::Regex FORCED_UPDATE{R"(\(forced update\)|\+\s*[0-9a-f]{7,}\.\.\.[0-9a-f]{7,})"};
// "[main 1a2b3c4] Fix typo" gives "main" and "1a2b3c4"; the root-commit note is skipped without a
// group.
inline constinit const support::Regex COMMIT_LINE{R"((?m)^\[([\w./-]+)(?: \(root-commit\))? ([0-9a-f]{7,})\])"};
inline constinit const support::Regex NEW_BRANCH{R"((?m)^\s*\*?\s*\[new branch\]\s+\S+\s+->\s+(\S+))"};
inline constinit const support::Regex PUSHED{R"((?m)^\s+[0-9a-f]{7,}\.\.[0-9a-f]{7,}\s+\S+\s+->\s+(\S+))"};
inline constinit const support::Regex APPLY_COMPLETE{
    R"((Apply complete!|Destroy complete!) Resources: (\d+) added, (\d+) changed, (\d+) destroyed)"};
inline constinit const support::Regex PLAN_LINE{R"(Plan: (\d+) to add, (\d+) to change, (\d+) to destroy)"};
inline constinit const support::Regex NPM_PUBLISHED{R"((?m)^\+ (@?[\w./-]+@\d[\w.-]*)\s*$)"};
inline constinit const support::Regex CRATE_PUBLISHED{R"((?m)^\s*(?:Uploading|Published) ([\w-]+) v(\d[\w.-]*))"};
inline constinit const support::Regex DEPLOY_LINE{R"((?m)^(?:\S+\s+)?(Production|Preview): (https://\S+))"};
inline constinit const support::Regex REMOVED_FILE{R"((?m)^rm '[^']+'$)"};
// Either tail may be missing: "1 file changed, 2 deletions(-)" leaves group 2 absent and sets
// group 3 to 2.
inline constinit const support::Regex DIFF_STAT{
    R"((\d+) files? changed(?:, (\d+) insertions?\(\+\))?(?:, (\d+) deletions?\(-\))?)"};
// Tied to the line start, so "added 5 packages, removed 2 packages" yields only the first pair.
inline constinit const support::Regex PACKAGE_COUNT{R"((?m)^(added|removed|changed) (\d+) packages?\b)"};
inline constinit const support::Regex INSTALLED{R"((?m)^Successfully installed ((?:\S+ ?)+)$)"};
inline constinit const support::Regex BUILD_RESULT{R"(BUILD (SUCCESS(?:FUL)?|FAILURE|FAILED))"};
inline constinit const support::Regex SUBMITTED{R"(Successfully submitted to ([^\n]{1,60}))"};
// Group 2 keeps its trailing blank ("2 ") and is absent in "revoked certificate".
inline constinit const support::Regex REVOKED{R"((?i)\b(revoked|deleted) (\d+ )?(certificates?|profiles?))"};

// ---- The outcome line and the origin of injected instructions -------------------------------------

inline constinit const support::Regex EXIT_CODE{
    R"((?:Exit code|exit code|exit status|exit_code|Process exited with code)[:= ]\s*(-?\d+))"};
inline constinit const support::Regex GH_VIEW{R"(\bgh\s+(issue|pr)\s+view\s+#?(\d+))"};

std::vector<const support::Regex*> outcome_patterns();

}  // namespace quelt_local::summary
