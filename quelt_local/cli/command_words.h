#pragma once
// Words that several commands print.

#include <string_view>

namespace quelt_local::cli {

// The advice once Quelt's Codex hooks were written or changed: Codex skips a
// hook until the user trusts it again. `quelt init` prints it with a reason
// after it; `quelt doctor` makes it the title of its note.
inline constexpr std::string_view CODEX_RETRUST = "Codex: re-trust Quelt's hooks via /hooks after `quelt init`";

}  // namespace quelt_local::cli
