#pragma once
// From one stage's words to its sentence: the stage reader (assignments,
// wrappers, sudo, quiet builtins) and the program dispatch, which looks
// through package runners, project runners and "python -m" and picks the
// summariser of the program that really runs.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/summary/sentence.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/where.h"

namespace quelt_local::summary {

// Nested dispatches of one stage at most (a runner form repeated many
// times); past it the summary fails with DispatchTooDeep. Each level holds a
// copy of the words after it, so a long stage of runner forms must stop early:
// the shell reader itself follows runners only three levels deep.
inline constexpr std::size_t MAX_DISPATCH_NESTING = 16;

class DispatchTooDeep : public std::runtime_error {
public:
    DispatchTooDeep() : std::runtime_error("too many nested runner forms to summarise") {}
};

// A package spec without its version: the text before its last "@" when it
// holds more "@" than its scope marker ("name@1", "@scope/name@2").
std::string without_version(const std::string& name);

// The sentence of one program and its words; absent when the summariser
// chosen says nothing.
std::optional<Sentence> summarize(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                  Assignments& env, int depth);

// The sentence of one stage. Assignments before the program are added to
// `env`; absent for an empty stage, a quiet builtin or a substitution.
std::optional<Sentence> stage(const std::vector<std::string>& argv, const Where& where, Assignments& env,
                              int depth = 0);

}  // namespace quelt_local::summary
