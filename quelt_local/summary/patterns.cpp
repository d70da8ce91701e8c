/*
 * Gathers the addresses of the regular expressions declared in the two pattern headers into two
 * separate lists, one for commands and files and one for tool output. The pointers refer to
 * objects that live as long as the program, so callers must not free them.
 */
#include "quelt_local/summary/patterns.h"

#include "quelt_local/summary/outcome_patterns.h"

namespace quelt_local::summary {

// The list is kept by hand: a pattern added to patterns.h is missing here until its address is
// added too. GENERATOR_PIECES is plain text, not a regex, and so has no entry.
std::vector<const support::Regex*> patterns() {
    return {&ISSUE_NUMBER, &RELEASE_TAG, &BRANCH_PROTECTION, &AWS_UNBLOCK, &PROD_WORD, &STAGE_WORD, &STACK_NAME,
            &KUBE_NAME, &CHART_WORD, &CLOUD_RESOURCE, &PUBLIC_ACL, &IMAGE_REFERENCE,
            &PATHISH,        &EXTENSION,   &SPACED,     &HOST_AND_PORT, &HOST_WORD,       &SUBCOMMAND_WORD,
            &NEGATIVE_NUMBER, &DASH_DIGIT, &SINGLE_DASH_LONG, &DATABASE_URL_LINE, &CARGO_NAME, &CARGO_VERSION,
            &SQL,            &RC,          &BROWSER_SECRETS, &JAVA_CLASS, &ASSIGNMENT, &DOWNLOAD_COMMAND,
            &PACKAGE_NAME, &CRATE_NAME, &GO_PACKAGE, &PIP_REQUIREMENT, &AUTH_HEADER, &REMOTE_OPERAND,
            &SHELL_PIECE, &CI_CONFIG, &CI_CONTINUE_ON_ERROR, &CI_IF_FALSE, &CI_LINTER_OFF, &CI_CHECK_OFF,
            &CI_STEP, &COMMENT, &CHECK_STEP, &WINDOWS_SPLIT, &PROGRAM_WORD, &GENERATORS, &PLAIN_WORD, &NAME_WORD};
}

// Follows the order of declaration in outcome_patterns.h, which makes a forgotten entry easier to
// spot.
std::vector<const support::Regex*> outcome_patterns() {
    return {&PYTEST_LINE,   &JEST_LINE,        &VITEST_LINE,   &CARGO_LINE,     &MAVEN_LINE,      &GRADLE_LINE,
            &RSPEC_LINE,    &PLAYWRIGHT_LINE,  &TESTS_COUNT_LINE, &COUNT,       &GO_OK,           &GO_FAILED_PACKAGE,
            &GO_FAIL,       &FORGE_LINK,       &REVIEW_MESSAGE, &FORCED_UPDATE, &COMMIT_LINE,    &NEW_BRANCH,
            &PUSHED,        &APPLY_COMPLETE,   &PLAN_LINE,     &NPM_PUBLISHED,  &CRATE_PUBLISHED, &DEPLOY_LINE,
            &REMOVED_FILE,  &DIFF_STAT,        &PACKAGE_COUNT, &INSTALLED,      &BUILD_RESULT,    &SUBMITTED,
            &REVOKED,       &EXIT_CODE,        &GH_VIEW};
}

}  // namespace quelt_local::summary
