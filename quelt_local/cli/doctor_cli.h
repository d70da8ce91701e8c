#pragma once
// `quelt doctor`: every finding about the installation in a fixed order (the
// settings file, the local log, the agent and system checks, the version
// match, Codex's re-trust reminder, the user's rules, the secret-egress key
// and the model second opinion), as text with a summary or as JSON.

#include <string>
#include <string_view>

#include "quelt_local/base/cli_grammar.h"
#include "quelt_local/doctor/checks.h"

namespace quelt_local::cli {

// Refused records older than this (seconds) are not reported.
inline constexpr double REFUSED_WINDOW = 604800.0;

// Whether a local-log error means the database file itself is damaged.
bool corrupt(const std::exception& error);

// Runs the doctor; `json` prints the findings as JSON alone. Returns 1 when
// anything is broken, else 0.
int cmd_doctor(bool json, const checks::LineWriter& out = {});
int cmd_doctor(const ParsedArgs& args);

}  // namespace quelt_local::cli
