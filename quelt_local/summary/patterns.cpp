#include "quelt_local/summary/patterns.h"

namespace quelt_local::summary {

std::vector<const support::Regex*> patterns() {
    return {&PATHISH,        &EXTENSION,   &SPACED,     &HOST_AND_PORT, &HOST_WORD,       &SUBCOMMAND_WORD,
            &NEGATIVE_NUMBER, &DASH_DIGIT, &SINGLE_DASH_LONG, &DATABASE_URL_LINE, &CARGO_NAME, &CARGO_VERSION,
            &SQL,            &RC,          &BROWSER_SECRETS};
}

}  // namespace quelt_local::summary
