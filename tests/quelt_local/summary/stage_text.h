#pragma once
// The rendered sentence of one command stage, for the tests of the
// per-program summarisers (reached through the dispatch, as in a command line).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// The text of the stage `line` run in `cwd` on host devbox with home
// /home/u, "" when it has no sentence.
inline std::string stage_text(const std::string& line, const std::string& cwd = "/srv/app") {
    return stage_text(line, resources::Context("devbox", cwd, "/home/u"));
}

// The sentence of `line` read as one stage, run in `cwd` with the call's
// environment `call_env`; "" when there is none.
inline std::string stage_text_in(const std::string& line, const std::string& cwd = "/srv/app",
                                 resources::Environment call_env = {}) {
    return stage_text(line, resources::Context("devbox", cwd, "/home/u", "", "", std::move(call_env)));
}

// One line of a table of cases and the text its stage must give.
struct StageCase {
    std::string line;
    std::string expected;
};

inline void expect_stage_texts(const std::vector<StageCase>& cases) {
    for (const StageCase& row : cases) EXPECT_EQ(stage_text(row.line), row.expected) << row.line;
}

}  // namespace quelt_local::summary_testing
