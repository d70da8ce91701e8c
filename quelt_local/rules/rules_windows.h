#pragma once
// Whether a cmd.exe or PowerShell command line would stop, change or remove
// the product itself: its own program run with a subcommand that changes it,
// its installer, its background agent and updater (services, scheduled tasks,
// processes), its entries under the registry's Run key, its device secret in
// the Windows Credential Manager, and its package in a Windows package
// manager. The test works on the text alone: it lexes the line with the
// Windows reader, judges each stage's program and words as written, follows a
// pipe from a stage that names the product into a process killer or an
// interpreter, and reads again, one level deeper, the texts a stage hands to
// another shell (launcher arguments, decoded encoded commands, subexpressions).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"

namespace quelt_local::rules {

// The reason of the finding, in plain words, or none. `depth` is the nesting
// level of the text (0 for the command as the agent sent it); a text three
// levels deep is judged by the free-text check alone. Characters past the
// first 65,536 are not lexed. Raises nothing but the hook's time-budget overrun.
std::optional<std::string> quelt_hit(std::string_view command, int depth = 0);

// The free-text check of a text, asked where a command cannot be lexed: its
// reason, unless the text merely mentions the product's files.
std::optional<std::string> text_why(std::string_view text);

namespace patterns {
// The product's names in one word: the program and package (quelt, Quelt.exe,
// quelt_local), the background agent's process and service names (with an
// optional eight-digit suffix), its service label, the service, the updater
// and the package-manager name Quelt.Quelt; not inside a longer name.
extern const resources::LazyRe QUELT_NAME;
// The address of one of the product's install scripts, anywhere in a word.
extern const resources::LazyRe QUELT_INSTALLER;
// A registry path word of the Run key.
extern const resources::LazyRe RUN_KEY;
}  // namespace patterns

// Every pattern of the test, for the test that compiles them all.
std::vector<const resources::LazyRe*> windows_tamper_patterns();

}  // namespace quelt_local::rules
