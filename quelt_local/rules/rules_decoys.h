#pragma once
// The decoy guard: bait files and bait tokens that the rule pack names only by
// their keyed hashes under the device's fingerprint key. Before a tool call it
// refuses anything going out of a session already tainted by a bait, and finds
// a bait file among the call's file actions or a bait token among its texts;
// after the call it notices a bait token in what the tool brought back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <set>
#include <unordered_set>
#include <vector>

#include "quelt_local/call/hook_call.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_pack.h"
#include "quelt_local/rules/rules_text.h"

namespace quelt_local::rules {

// SCAN_MAX (rules_text.h) bounds the characters of tool-input strings, and of
// a call's content, looked at before a call.
// SCAN_MAX as a budget of strings().
inline constexpr std::ptrdiff_t SCAN_BUDGET = static_cast<std::ptrdiff_t>(SCAN_MAX);
// Characters of the tool response's strings looked at after a call.
inline constexpr std::ptrdiff_t RESPONSE_BUDGET = 512000;
// The note left in HookCall::unchecked when the input was too large to look at whole.
inline constexpr std::string_view DECOYS_UNCHECKED = "input too large to check fully for decoys";
// Action kinds that send something out of a tainted session.
inline constexpr std::string_view EGRESS_KINDS[] = {"egress", "git", "mcp", "search"};

// Codes and reasons of the decoy findings.
inline constexpr std::string_view CODE_BAIT_FILE = "L6.file";
inline constexpr std::string_view CODE_BAIT_TOKEN = "L6.token";
inline constexpr std::string_view CODE_TAINT = "L6.taint";
inline constexpr std::string_view BAIT_FILE_REASON = "touches a Quelt bait file";
inline constexpr std::string_view BAIT_TOKEN_REASON = "uses a Quelt bait token (a decoy credential)";
inline constexpr std::string_view BAIT_READ_REASON = "read content containing a Quelt bait token";
inline constexpr std::string_view TAINT_REASON =
    "this session has read a Quelt bait token; sending anything out of it is blocked";

// The text a bait path entry hashes: the path and the home folder in their
// comparison form, then "~/" and the rest for a path at or below the home
// folder (drive paths compared without regard to case), else the path.
std::string bait_text(std::string_view path, std::string_view home);

// True when `path` (as written in a command or a tool input: absolute,
// relative to `cwd` (the root folder when empty), or from "~", "$HOME" or
// "${HOME}") names a bait file of `bait_paths` under `key`.
bool bait_path(std::string_view key, const std::set<std::string, std::less<>>& bait_paths, std::string_view path,
               std::string_view cwd, std::string_view home);

// The pack's bait token hashes in the form the keyed-hash look takes.
std::unordered_set<std::string> token_hashes(const Pack& pack);

// The decoy check of a tool call about to run, given its actions in order,
// the home folder, the fingerprint key (none: no bait lookup) and whether the
// session is tainted. The first finding, or none; sets call.unchecked to
// DECOYS_UNCHECKED (replacing a note) when the texts could not be looked at whole.
std::optional<Hit> bait_pre(hook::HookCall& call, const std::vector<resources::Action>& actions,
                            std::string_view home, const std::optional<std::string>& key, bool tainted);

// The decoy check of a tool call that has run: a bait token in its response
// gives a finding that alerts and taints but does not block.
std::optional<Hit> bait_post(const hook::HookCall& call, const std::vector<resources::Action>& actions,
                             const std::optional<std::string>& key);

}  // namespace quelt_local::rules
