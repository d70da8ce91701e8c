#pragma once
// The shell command walker: one agent command line to the actions of all its
// stages, with their redirections, nested scripts, substitutions, heredocs,
// secret variables and installs, within the parse budget. The entry point
// never fails: a command that cannot be read yields one unresolved action
// that says why. A budget overrun of the hook (support::BudgetExceeded)
// passes through uncaught.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/parse_budget.h"
#include "support/errors.h"

namespace quelt_local::installs {
struct Install;
}

namespace quelt_local::resources {

struct ShellReading;

// The actions of a command line. `shell` is the shell word the tool names
// ("bash", "posix", "powershell", "cmd", "windows" or absent); `depth` is the
// nesting depth, 0 for the agent's own command. A blank command gives none.
// The outermost call owns the parse budget of the whole reading; a failure of
// the reading gives one unresolved action "the command could not be parsed
// (<kind>)" with the kind named by failure_kind. When `reading` is given,
// the stages read are kept in it (see shell_reading.h).
std::vector<Action> shell_actions(std::string_view command, const Context& context, int depth = 0,
                                  std::optional<std::string_view> shell = std::nullopt,
                                  ShellReading* reading = nullptr);

// The walker behind shell_actions, drawing on `budget`; readers of nested
// POSIX scripts call it with their depth plus one and the shell word "posix".
// It catches nothing.
std::vector<Action> walk_shell(std::string_view command, const Context& context, int depth, ParseBudget& budget,
                               std::optional<std::string_view> shell = std::nullopt);

// The stages of a command line as the walker splits it: heredoc bodies that
// are data set aside, `for` loops unrolled. Absent when the stages cannot show
// everything the line runs: a heredoc body read as a script, more heredocs
// than are read, or a line longer than PARSE_MAX. Command substitutions stay
// as written inside their stage's words.
std::optional<std::vector<Stage>> line_stages(std::string_view command);

// The action of one package install that a command names: "install" on its
// "pkg:" address, native "<manager> install", host the install's source, with
// "git_install" for a git-capable manager installing from a public code forge.
Action install_action(const installs::Install& install);

// Whether a command line shows cmd.exe or PowerShell syntax (only its first
// WINDOWS_SYNTAX_SCAN characters are looked at).
bool windows_syntax(std::string_view command);

// Whether a command line goes to the Windows shell parser: always for the
// shell words "powershell", "cmd" and "windows", never for "posix"; for an
// absent word always on Windows. Off Windows the shells "bash", "sh" and
// "zsh" run the command as POSIX shell text, so they never do either. Any
// other case asks windows_syntax.
bool use_windows(std::string_view command, std::optional<std::string_view> shell);

// Characters of a command that the Windows-syntax test looks at.
inline constexpr std::size_t WINDOWS_SYNTAX_SCAN = 8192;

// The kind of a failure, named as the text layer does (support/errors.h).
using support::failure_kind;

// Test seam: calls `probe` with each text the walker is about to read (after
// the Windows detour) and its depth, for the life of the object; a probe that
// throws stands for a reader that fails. Tests only.
class ScopedWalkProbe {
public:
    using Probe = std::function<void(std::string_view command, int depth)>;
    explicit ScopedWalkProbe(Probe probe);
    ~ScopedWalkProbe();
    ScopedWalkProbe(const ScopedWalkProbe&) = delete;
    ScopedWalkProbe& operator=(const ScopedWalkProbe&) = delete;

private:
    Probe probe_;
    const Probe* previous_;
};

}  // namespace quelt_local::resources
