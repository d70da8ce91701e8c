#pragma once
// Words that several commands print.

#include <string_view>

namespace quelt_local::cli {

// The advice once Quelt's Codex hooks were written or changed: Codex skips a
// hook until the user trusts it. `quelt doctor` makes it the title of its
// note; `quelt init`, which has just written them, says it in its own words.
inline constexpr std::string_view CODEX_RETRUST = "Codex: re-trust Quelt's hooks via /hooks after `quelt init`";
inline constexpr std::string_view CODEX_TRUST =
    "Codex: trust Quelt's hooks via /hooks in Codex (Codex keeps a trust hash per hook: a new or changed hook runs "
    "only once you trust it).";

// What the default observe mode lets through and what changes that: `quelt
// init` and `quelt status` say it while every category is in observe mode.
inline constexpr std::string_view OBSERVE_NOTE =
    "Observe mode only watches: every call is recorded and runs, so `cat ~/.ssh/id_rsa`, `curl \u2026 | sh` and force "
    "pushes go through; `quelt mode ask` or `quelt mode block` asks or refuses when a call strays from your task, and "
    "the presets `quelt rules add --preset disk-wipes` (blocks) and `--preset secrets` (tells you) hold in every mode.";

// Where `quelt uninstall` deletes this computer's logs: each choice's key and
// its words, in the order shown; a choice's number is its place from 1.
struct LogChoice {
    std::string_view key;
    std::string_view words;
};
inline constexpr LogChoice LOG_CHOICES[] = {
    {"both", "Delete them from this laptop and from Quelt's server"},
    {"laptop", "Delete them from this laptop only (keep the copy on Quelt's server)"},
    {"server", "Delete them from Quelt's server only (keep the copy on this laptop)"},
    {"keep", "Keep both (delete nothing)"},
};

}  // namespace quelt_local::cli
