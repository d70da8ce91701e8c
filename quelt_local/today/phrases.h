#pragma once
// The actions of a prompt in words, in two forms. The detailed form gives one
// short line per action (the shell command and its result, the file written,
// edited or read, the search, the web lookup, the MCP tool, the helper agent
// started, any other tool by name). The compact form gives a few phrases meant
// to be joined into one sentence after "it": commands that matter (commits,
// pushes, pull requests, deploys, destructive commands) each get a phrase, the
// rest is counted by kind, and a helper agent's work is summed up last in one
// phrase that begins "a helper agent ".
//
// Both read action entries leniently (a missing or empty value counts as
// absent), skip the agent's housekeeping tools (to-do list, plan mode,
// background shell control) and the calls that did not run (`stopped`: they
// are told as stops), and depend only on their arguments and the known home
// folders.

#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::today {

using support::Json;

// The start of a line or phrase about a helper agent's action.
inline constexpr std::string_view HELPER_PREFIX = "helper agent: ";
// The start of the compact phrase that sums up the helper agents' actions.
inline constexpr std::string_view HELPER_SUMMARY = "a helper agent ";

// One line for each action entry of `actions` (a list; anything else counts
// as none) that is not a housekeeping tool, in order; "helper agent: " before
// a helper's line. Paths and search patterns read relative to the working
// folder `cwd` (may be empty) or a home folder.
std::vector<std::string> phrases(const Json& actions, std::string_view cwd);

// The actions of `actions` as short phrases in the order of each phrase's
// first action: "committed \"Fix login\"", "changed src/app.py (+3 −1)",
// "read 2 files", "ran 3 commands (1 failed)", "searched the code", …, and
// last "a helper agent …" for the helper agents' actions. Empty when every
// action is a housekeeping tool.
std::vector<std::string> plain_phrases(const Json& actions, std::string_view cwd);

// What one call tried to do, in words that begin with a past-tense verb, as a
// stop record's "what" holds them: "ran rm -rf ~", "edited ~/.bashrc",
// "read ~/.ssh/id_rsa", "fetched example.com", "used github: create_issue",
// "created a helper agent (review)"; no helper-agent prefix.
std::string attempt(const Json& action, std::string_view cwd);

}  // namespace quelt_local::today
