#pragma once
// The sentence of one stage written as a command line, for the tests of the
// per-program summarisers.

#include <optional>
#include <string>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/summary/dispatch.h"

namespace quelt_local::summary_testing {

// The sentence of `line` read as one stage, run in `cwd` with the call's
// environment `call_env`; "" when there is none.
inline std::string stage_text_in(const std::string& line, const std::string& cwd = "/srv/app",
                                 resources::Environment call_env = {}) {
    const resources::Context context("devbox", cwd, "/home/u", "", "", std::move(call_env));
    summary::Assignments env;
    const std::optional<summary::Sentence> sentence =
        summary::stage(resources::lex(line), summary::Where(context), env, 0);
    return sentence ? sentence->text() : "";
}

}  // namespace quelt_local::summary_testing
