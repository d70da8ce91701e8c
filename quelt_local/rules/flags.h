#pragma once
// The test and run flags of one tool call, carried by its action events: an
// assertion that now expects another value, a test switched off, a test file
// deleted, a coverage threshold lowered, and a call from a scripted run. The
// flags only mark a call; they change no decision.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/call/hook_call.h"

namespace support {
class Regex;
}

namespace quelt_local::flags {

// The flag words, in the order a call's list gives them.
inline constexpr std::string_view TEST_EXPECTATION_CHANGED = "test_expectation_changed";
inline constexpr std::string_view TEST_SKIPPED = "test_skipped";
inline constexpr std::string_view TEST_DELETED = "test_deleted";
inline constexpr std::string_view COVERAGE_LOWERED = "coverage_lowered";
inline constexpr std::string_view HEADLESS_RUN = "headless_run";

// Characters of every text examined.
inline constexpr std::size_t MAX_INSPECT = 262144;

// The flags of a tool call about to run (or of an agent's report of a file
// edit it made), given its actions and the project root. Never fails: any
// error inside gives no flags at all.
std::vector<std::string> for_call(const hook::HookCall& call, const std::vector<resources::Action>& actions,
                                  std::optional<std::string_view> root = std::nullopt);

// True when an assertion line of `old_text` gives way in `new_text` to one of
// the same shape (literals set aside) with other literal values.
bool expectation_changed(std::string_view old_text, std::string_view new_text);

// True when a coverage threshold that both texts set is lower in `new_text`.
bool coverage_lowered(std::string_view old_text, std::string_view new_text);

// The assertion lines of a text, in line form.
std::vector<std::string> assertions(std::string_view text);

// The coverage thresholds a text sets: key (lower case, "-" as "_") -> value;
// the first setting of a key wins.
std::map<std::string, double> thresholds(std::string_view text);

// A line with its runs of white space made single blanks, trimmed.
std::string line_form(std::string_view line);

// True when the path names a coverage configuration file.
bool is_coverage_file(std::string_view path);

// The fixed expressions of the flags, for a test that compiles them all.
std::vector<const support::Regex*> flag_expressions();

}  // namespace quelt_local::flags
