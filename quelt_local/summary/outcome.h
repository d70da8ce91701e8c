#pragma once
// The one-line outcome of a tool call once it has run: the exit code or
// failure, test counts, result facts, the work-tree change count, an
// interruption, and first of all a note when the tool brought back
// instructions aimed at an AI.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/call/hook_call.h"
#include "quelt_local/resources/model.h"
#include "support/json_fwd.h"

namespace quelt_local::summary {

// Bounds of the response text read.
inline constexpr std::size_t MAX_RESPONSE_ITEMS = 20;        // items read from any list
inline constexpr std::size_t MAX_RESPONSE_TEXT = 20000;      // last characters kept of each text
inline constexpr std::size_t MAX_RESPONSE_JOINED = 60000;    // first characters kept of the joined text

// Members of a response map read as text, in order, and the file member.
inline constexpr std::string_view RESPONSE_MEMBERS[] = {"stdout",  "stderr",  "output",  "result",
                                                         "content", "text",    "error",   "message",
                                                         "aggregated_output", "formatted_output"};
// Members of a response map that hold the exit code, in order.
inline constexpr std::string_view EXIT_CODE_MEMBERS[] = {"exit_code", "exitCode", "returncode", "status_code"};

inline constexpr std::string_view INJECTION_NOTE = "instructions to an AI found in ";

// The texts of a response, in reading order.
std::vector<std::string> response_texts(const support::Json* response);

// The exit code, as decimal text (a code too large for 64 bits keeps its
// digits): a response member, else "exit code N" in the text, else 1 for a
// failed shell call and 0 for a successful one; absent otherwise.
std::optional<std::string> exit_code(const hook::HookCall& call, const support::Json* response, std::string_view text);

// The outcome line, tidied; absent when there is nothing to say or when
// anything fails while it is made.
std::optional<std::string> outcome(const hook::HookCall& call, const resources::Context& context,
                                   const std::optional<std::string>& injection = std::nullopt,
                                   const std::optional<std::string>& summary = std::nullopt,
                                   std::optional<std::int64_t> changed = std::nullopt);

}  // namespace quelt_local::summary
