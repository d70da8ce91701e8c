#pragma once
// `quelt agents`: the helper agents (subagents) that the coding agents started
// in the most recently active sessions, one tree per session under a header
// with the session's agent, day number, folder and times; with --details, the
// same trees by agent id with depth, state, tool calls and how each parent is
// known. Reads the local log only (and, for the day numbers, the day view);
// never creates the log.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "quelt_local/base/cli_grammar.h"
#include "quelt_local/doctor/checks.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::cli {

struct AgentsOptions {
    std::optional<std::string> session;  // a session id or a whole agent id
    std::int64_t limit = 10;             // how many sessions
    bool details = false;
};

// The numbers `quelt today` gives the local root sessions of the current day,
// by session key; empty when the day view cannot be had (signed out, revoked,
// offline, any failure).
std::map<std::string, std::string> session_refs(store::Store& store);

int cmd_agents(const AgentsOptions& options, const checks::LineWriter& out = {});
int agents_details(const AgentsOptions& options, const checks::LineWriter& out = {});
int cmd_agents(const ParsedArgs& args);

}  // namespace quelt_local::cli
