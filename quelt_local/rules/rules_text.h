#pragma once
// The built-in self-protection check of a free text (a command line, a script,
// the string values of a tool call), and the reasons of the self-protection
// findings that name a run of the product or of its installer.

#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/rules/rules.h"

namespace quelt_local::rules {

// Codes of the free-text findings.
inline constexpr std::string_view CODE_FILES = "L1.files";        // a mention of the product's own files
inline constexpr std::string_view CODE_COMMAND = "L1.cmd";        // a product command that changes it
inline constexpr std::string_view CODE_INSTALLER = "L1.program";  // the product's installer

// The reason of a run of the product's own command with a subcommand that changes it.
std::string changes_quelt_reason(std::string_view subcommand);

// The reason of a run of the product's installer.
inline constexpr std::string_view INSTALLER_REASON =
    "runs Quelt's installer, which replaces the Quelt program; run it yourself in a terminal";

// The self-protection check of a free text, without parsing it: a mention of
// the product's files, a run of its command that changes it, or its installer
// address. `home` is the home folder to resolve "~" against (empty: none);
// `fold` whether letter case is ignored in paths (none: the platform's rule).
// (The check itself is not built yet: no hit.)
std::optional<Hit> text_hit(std::string_view text, std::string_view home, std::optional<bool> fold = std::nullopt);

// The reason of a free-text hit that counts where a command is judged: any
// hit but a mere mention of the product's files.
std::optional<std::string> reason_unless_files(const std::optional<Hit>& hit);

}  // namespace quelt_local::rules
