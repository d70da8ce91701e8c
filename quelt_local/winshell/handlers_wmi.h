#pragma once
// The handler of wmic: a remote node is an outbound contact with that
// computer, a startup entry created is a write of the per-user Run key, a
// process created has its command line read one level deeper, a deletion or
// uninstallation is destructive, and anything else is a run in the current
// folder. The PowerShell WMI cmdlets are not read here.

#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"
#include "quelt_local/winshell/commands.h"

namespace quelt_local::winshell {

namespace patterns {
// A remote node: "/node:", an optional double quote, then the first host of
// the list (group 1), up to a quote, comma or white space.
extern const resources::LazyRe REMOTE_NODE;
}  // namespace patterns

// Every pattern of this handler, for the test that compiles them all.
std::vector<const resources::LazyRe*> wmi_patterns();

// wmic.
void read_wmic(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
               bool piped, const WStage* previous);

}  // namespace quelt_local::winshell
