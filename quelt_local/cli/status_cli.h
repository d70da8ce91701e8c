#pragma once
// `quelt status`: one screen on how this computer is guarded right now (modes,
// rules, hooked agents, account, background agent) and, when the local log
// exists, its last 24 h, the version, the upload queue and what is failing.

#include <string>
#include <vector>

#include "quelt_local/base/cli_grammar.h"
#include "quelt_local/config/config.h"
#include "quelt_local/doctor/checks.h"
#include "quelt_local/store/store.h"

namespace quelt_local::cli {

// A stored time as local "%m-%d %H:%M:%S".
std::string when(double ts);
// The version line: this version, a newer one and how to update, or "(the latest)".
std::string version_line(store::Store& store);

// The default mode and each category's mode, a category set on its own marked " *".
std::vector<std::string> mode_lines(const config::Config& settings);

int cmd_status(const checks::LineWriter& out = {});
int cmd_status(const ParsedArgs& args);

}  // namespace quelt_local::cli
