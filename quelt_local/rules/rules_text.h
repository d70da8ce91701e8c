#pragma once
// The built-in self-protection check of a free text (a command line, a script,
// the string values of a tool call), and the reasons of the self-protection
// findings that name the product's files, a run of the product or of its
// installer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/input_limits.h"
#include "quelt_local/rules/rules.h"
#include "support/regex.h"

namespace quelt_local::rules {

// Codes of the free-text findings.
inline constexpr std::string_view CODE_FILES = "L1.files";        // a mention of the product's own files
inline constexpr std::string_view CODE_COMMAND = "L1.cmd";        // a product command that changes it
inline constexpr std::string_view CODE_INSTALLER = "L1.program";  // the product's installer

// The characters of a text that the decoy check of a raw payload looks at (the
// free-text check reads every text whole).
inline constexpr std::size_t SCAN_MAX = 8 * 1024 * 1024;

// The characters of one tool-input text that the checks of a call read.
using quelt_local::INPUT_SCAN_MAX;

// The reason of a mention of the product's data folder.
inline constexpr std::string_view FILES_REASON = "touches Quelt's own files (~/.quelt)";

// The reason of a run of the product's own command with a subcommand that changes it.
std::string changes_quelt_reason(std::string_view subcommand);

// The reason of a run of the product's installer.
inline constexpr std::string_view INSTALLER_REASON =
    "runs Quelt's installer, which replaces the Quelt program; run it yourself in a terminal";

namespace patterns {
// The address of the product's POSIX or PowerShell install script on its web
// host, wherever it stands, the script's name not followed by a word
// character, "." or "-". Letter case counts.
extern const support::Regex INSTALLER;
}  // namespace patterns

// The self-protection check of a free text, without parsing it: a mention of
// the product's data folder (L1.files), then a run of its command that changes
// it (L1.cmd, the first such run), then its installer address (L1.program).
// The whole text is looked at, whatever its length: each search is one pass
// over it, or none when the text lacks the literal pieces every match holds.
// `home` is the home folder
// to resolve "~" against (empty: none); `fold` whether letter case is ignored
// in paths (none: the platform's rule). The product's name and subcommands
// match in any letter case whatever `fold` says.
std::optional<Hit> text_hit(std::string_view text, std::string_view home, std::optional<bool> fold = std::nullopt);

// The reason of a free-text hit that counts where a command is judged: any
// hit but a mere mention of the product's files.
std::optional<std::string> reason_unless_files(const std::optional<Hit>& hit);

// Every fixed pattern of the check, for the test that compiles them all.
std::vector<const support::Regex*> text_patterns();

}  // namespace quelt_local::rules
