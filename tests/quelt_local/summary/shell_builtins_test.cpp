#include <gtest/gtest.h>

#include <string>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/summary/dispatch.h"

namespace quelt_local::summary {
namespace {

struct BuiltinResult {
    std::string text;
    Assignments env;
};

// The sentence of one builtin stage and the line's assignments after it,
// starting from `env`.
BuiltinResult builtin_stage(const std::string& line, Assignments env = {}) {
    const resources::Context context("devbox", "/srv/app", "/home/u");
    const std::optional<Sentence> sentence = stage(resources::lex(line), Where(context), env, 0);
    return {sentence ? sentence->text() : "", std::move(env)};
}

TEST(ShellBuiltinSummary, NamesFilesAndVariablesNeverValues) {
    const struct {
        const char* line;
        const char* expected;
        Assignments env_after;
    } cases[] = {
        {"export OPENAI_API_KEY=sk-secret-value", "export → OPENAI_API_KEY", {{"OPENAI_API_KEY", "sk-secret-value"}}},
        {"source .env", "source → .env", {}},
        {"source", "source", {}},
        {"source '' x", "source", {}},
        {". ./venv/bin/activate", ". → venv/bin/activate", {}},
        {"source ~/.bashrc extra args", "source → ~/.bashrc", {}},
        {"export PATH", "export → PATH", {}},
        {"export -p", "export", {}},
        {"export A=1 B=2 C=3 D=4 E=5",
         "export → A, B, C, +1",
         {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}}},
        {"export EMPTY= 'NOT-A-NAME=1' A=x=y", "export → EMPTY, A", {{"A", "x=y"}, {"EMPTY", ""}}},
        {"declare -x NAME=value", "declare → NAME", {{"NAME", "value"}}},
        {"typeset -r LEVEL", "typeset → LEVEL", {}},
        // Without -x the variable stays in the shell: the programs after it do not see it.
        {"declare NAME=value", "declare → NAME", {}},
        {"typeset -rx LEVEL=2", "typeset → LEVEL", {{"LEVEL", "2"}}},
    };
    for (const auto& row : cases) {
        const BuiltinResult result = builtin_stage(row.line);
        EXPECT_EQ(result.text, row.expected) << row.line;
        EXPECT_EQ(result.env, row.env_after) << row.line;
    }
}

TEST(ShellBuiltinSummary, AssignmentsStayForLaterStages) {
    Assignments env{{"AWS_PROFILE", "prod"}, {"A", "old"}};
    BuiltinResult result = builtin_stage("unset AWS_PROFILE", env);
    EXPECT_EQ(result.text, "unset → AWS_PROFILE");
    EXPECT_EQ(result.env, env);
    result = builtin_stage("export A=new DATABASE_URL=postgres://prod-db/app", result.env);
    EXPECT_EQ(result.text, "export → A, DATABASE_URL");
    EXPECT_EQ(result.env, (Assignments{{"AWS_PROFILE", "prod"}, {"A", "new"}, {"DATABASE_URL", "postgres://prod-db/app"}}));
}

}  // namespace
}  // namespace quelt_local::summary
