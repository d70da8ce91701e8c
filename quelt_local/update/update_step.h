#pragma once
// Whether automatic updates are on, the update state kept in the local log
// (meta key "update"), and the background agent's update step: check for a
// release, record what was found, install it automatically when allowed, and
// otherwise announce it once per version.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/service/update.h"
#include "quelt_local/store/store.h"
#include "support/json.h"

namespace quelt_local::update {

// "on" or "off": the auto_update setting when it says so (a settings file that
// does not load counts as unset), else the account's choice in the rule pack
// ("updates": {"auto": true}).
std::string mode();
// The mode, or AUTO_WAITING when it is on while the build has no release key.
std::string auto_words();

// Most characters of an error kept in the update state and the step result.
inline constexpr std::size_t ERROR_KEEP = 200;

// The update state: a fresh empty object when nothing usable is stored.
support::Json state(store::Store& st);
// Fields given as text, or nothing for null.
using StateFields = std::vector<std::pair<std::string, std::optional<std::string>>>;
// Merges `fields` and "at" (UTC, %Y-%m-%dT%H:%M:%SZ) into the stored state,
// writes it with its keys sorted and returns it.
support::Json save_state(store::Store& st, const StateFields& fields);

using Show = std::function<void(const std::string& title, const std::string& body)>;
using Log = std::function<void(const std::string& line)>;

// What the step calls of the rest of the update: the defaults are this
// module's own check, apply, update_method and mode.
struct StepOperations {
    std::function<ReleaseInfo()> check;
    std::function<InstallResult(const ReleaseInfo&)> apply;
    std::function<std::string()> update_method;
    std::function<std::string()> mode;
};
StepOperations default_operations();

// One update step; returns one of the six result shapes ("error"; "latest"
// with "up_to_date"; "updated" with "restart"; "latest" with "available",
// and "told" when announced in this step).
support::Json scheduled(store::Store& st, const Show& show, const Log& log,
                        const StepOperations& operations = default_operations());

}  // namespace quelt_local::update
