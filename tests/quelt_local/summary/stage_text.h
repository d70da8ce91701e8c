#pragma once
// The rendered sentence of one command stage, for the tests of the
// per-program summarisers (reached through the dispatch, as in a command line).

#include <optional>
#include <string>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/summary/dispatch.h"

namespace quelt_local::summary_testing {

// The sentence of `line` read as one stage run in `context`; "" for none.
inline std::string stage_text(const std::string& line, const resources::Context& context) {
    summary::Assignments env;
    const std::optional<summary::Sentence> sentence =
        summary::stage(resources::lex(line), summary::Where(context), env, 0);
    return sentence ? sentence->text() : "";
}

}  // namespace quelt_local::summary_testing
