#pragma once
// Shared pieces of the tests that read whole Windows command lines: a Windows
// context, the reading itself, and the actions the reader is expected to make.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/parse_budget.h"
#include "quelt_local/resources/stage_dispatcher.h"
#include "quelt_local/winshell/winshell.h"
#include "test_support/helpers.h"

namespace quelt_local::winshell::testing {

using resources::Action;
using resources::Context;
using resources::Detail;
using Actions = std::vector<Action>;
using test_support::repeated;

// The agent works in C:/work/repo as alice.
inline const Context CONTEXT("devbox", "C:/work/repo", "C:/Users/alice");
inline constexpr std::string_view FOLDER = "C:/work/repo";

// The actions of a command line read on its own, with a budget of its own.
inline Actions read(std::string_view command, const Context& context = CONTEXT, int depth = 0) {
    resources::ParseBudget budget;
    return shell_actions(command, context, depth, budget);
}

inline Action file_action(const std::string& path, const std::string& verb, const std::string& native,
                          Detail detail = {}) {
    return Action("file", resources::file_resource("devbox", path), verb, native, path, std::nullopt,
                  std::move(detail));
}

// A harmless command run in a folder.
inline Action run(const std::string& native, std::string_view folder = FOLDER) {
    return Action("exec", resources::file_resource("devbox", folder), "execute", native, std::string(folder));
}

inline Action unresolved(std::string_view why, bool egress = false, const Context& context = CONTEXT) {
    return resources::unresolved_action(context, why, egress);
}

// What the POSIX reader makes of a stage's words in the agent's folder.
inline Actions posix(const std::vector<std::string>& words) { return resources::stage_actions(words, CONTEXT, 0); }

// A command line and the actions it should yield.
struct LineCase {
    std::string command;
    Actions expected;
};

inline void check_lines(const std::vector<LineCase>& cases) {
    for (const LineCase& test : cases) EXPECT_EQ(read(test.command), test.expected) << test.command;
}

inline Actions joined(std::initializer_list<Actions> parts) {
    Actions out;
    for (const Actions& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace quelt_local::winshell::testing
