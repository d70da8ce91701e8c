#pragma once
// The per-agent driver of the doctor and its closing finding: `check_agent`
// runs every check about one agent in a fixed order (its hook file can be
// read and holds the program's hooks, they cover every event, each hook
// command points at a program that is there and answers sample calls, the
// agent's own settings don't switch hooks off) and, when all is healthy, says
// whether the agent has been heard from since its hooks were written. Also the
// one state that lets every call through unchecked: stood down while the
// hooks are still in an agent's file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/doctor/checks.h"
#include "quelt_local/doctor/preflight.h"

namespace quelt_local::checks {

// Seconds after Codex's hooks were written during which a Codex that has sent
// no call is still waiting to be trusted (a note) rather than a problem.
inline constexpr double GRACE = 600.0;

// The time (seconds since the epoch) of the agent's latest hook call at or
// after `since`, or none.
using LastSeen = std::function<std::optional<double>(std::string_view agent, double since)>;

// The latest hook call of the agent at or after `since` recorded in the local
// log (the doctor's own "quelt-preflight" sessions aside); none when there is
// no local log (none is created) or it can't be read.
std::optional<double> last_seen(std::string_view agent, double since = 0.0);
bool heard_from(std::string_view agent, double since);
// The first problem with what the agent's hook commands run (a program that
// is gone, another data folder); none when each of them can run.
std::optional<Check> broken_hook(std::string_view agent);

// Whether the agent's hooks are written and no call of it has arrived since:
// for Codex, hooks that still wait for the user to trust them.
bool silent_since_installed(std::string_view agent);

// How long before `now` the time `ts` was: "<s> s ago" under two minutes,
// "<m> min ago" under two hours, else "<h> h ago" (whole units, rounded down;
// a time after `now` is "0 s ago").
std::string ago(double ts, double now);

// Whether the agent has called since its hooks were written (install state's
// installed_at): an OK with when, or a note (a problem for Codex once GRACE
// has passed). `seen` defaults to last_seen, `now` (none or 0) to the clock.
Check agent_state(std::string_view agent, const LastSeen& seen = {}, std::optional<double> now = std::nullopt);

// The problem of an agent whose hook file can't be read (not JSON, not an
// object, hooks of the wrong shape): whether the program's hooks are in it
// can't be told. None when the file reads (or is not there).
std::optional<Check> unreadable_hook_file(std::string_view agent);

struct AgentCheckOptions {
    Runner runner;                     // starts the hook commands and probes; none: RUNNER
    LastSeen seen;                     // for agent_state; none: last_seen
    std::optional<double> now;         // for agent_state
    bool state = true;                 // whether agent_state may close the list
};

// Every finding about one agent, in order: coverage; per hook command its
// target finding, then its preflight failure, or its older-copy note and its
// OK; the agent's own settings; the agent state when everything before is
// healthy. Empty for an agent without the program's hooks that is not found
// on this computer.
std::vector<Check> check_agent(std::string_view agent, const AgentCheckOptions& options = {});

// Whether the program is stood down on this computer.
bool stood_down();

// A problem when the program is stood down while an agent's file holds its hooks.
std::optional<Check> check_stood_down();

}  // namespace quelt_local::checks
