#include "quelt_local/summary/patterns.h"

namespace quelt_local::summary {

std::vector<const support::Regex*> patterns() {
    return {&PATHISH,        &EXTENSION,   &SPACED,     &HOST_AND_PORT, &HOST_WORD,       &SUBCOMMAND_WORD,
            &NEGATIVE_NUMBER, &DASH_DIGIT, &SINGLE_DASH_LONG, &DATABASE_URL_LINE, &CARGO_NAME, &CARGO_VERSION,
            &SQL,            &RC,          &BROWSER_SECRETS, &JAVA_CLASS, &ASSIGNMENT, &DOWNLOAD_COMMAND,
            &SHELL_PIECE, &CI_CONFIG, &CI_CONTINUE_ON_ERROR, &CI_IF_FALSE, &CI_LINTER_OFF, &CI_CHECK_OFF,
            &CI_STEP, &COMMENT, &CHECK_STEP};
}

}  // namespace quelt_local::summary
