#pragma once
// Whether an edit of a CI pipeline or linter configuration weakens a check
// (a step allowed to fail, a check or linter switched off, a step removed, a
// coverage threshold lowered), and the sentence of an apply_patch body.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/summary/sentence.h"
#include "support/regex.h"
#include "quelt_local/summary/where.h"

namespace quelt_local::summary {

// Characters of each text that are compared.
inline constexpr std::size_t MAX_CI_TEXT_CHARS = 262144;
// Files of a patch named as targets (the sentence shows three and a count).
inline constexpr std::size_t MAX_PATCH_TARGETS = 4;

inline constexpr std::string_view CONTINUE_ON_ERROR_ADDED = "continue-on-error added";
inline constexpr std::string_view CONTINUE_ON_ERROR_ON_A_STEP = "continue-on-error added on a step";
inline constexpr std::string_view CHECK_TURNED_OFF = "check turned off (if: false)";
inline constexpr std::string_view LINTER_DISABLED = "linter disabled";
inline constexpr std::string_view CHECK_DISABLED = "check disabled";
inline constexpr std::string_view STEP_REMOVED = "step removed";
inline constexpr std::string_view COVERAGE_LOWERED_FACT = "coverage lowered";

// The blanks (not tabs) at the start of a line.
std::size_t indent(std::string_view line);

// Whether one of `lines` that is among `added` and in which `pattern` finds a
// match sits on a check step (tests, linters, type checks, scans, coverage),
// or has no parent line.
bool on_check(const std::vector<std::string>& lines, const std::vector<std::string>& added,
              const support::Regex& pattern);

// The weakening facts of the change of the CI or linter file `path` from
// `old_text` to `new_text`; empty for any other path.
std::vector<std::string> ci_facts(std::string_view path, const std::optional<std::string>& old_text,
                                  const std::optional<std::string>& new_text);

// "apply_patch" (with " (deletes)" when it deletes a file), the files it adds
// or updates as targets, and their CI facts.
Sentence patch_summary(std::string_view patch, const Where& where);

}  // namespace quelt_local::summary
