#pragma once
// Talking to the person at the terminal: whether one is there, the yes/no
// question, and the gate of `quelt setup` (never inside a coding agent's
// shell, never waiting for answers that cannot come).

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quelt_local::onboard {

// Asks a yes/no question with a default answer; none means no answer (the
// input ended), which callers count as no.
using Ask = std::function<std::optional<bool>(const std::string& question, bool default_answer)>;

// Environment variables by name, standing in for the process environment.
using Environment = std::map<std::string, std::string, std::less<>>;

// The variables that mark a shell started by a coding agent, in the order
// that decides which one is named when several are set.
inline constexpr std::array<std::string_view, 4> AGENT_ENV = {"CLAUDECODE", "CODEX_SANDBOX",
                                                              "CODEX_SANDBOX_NETWORK_DISABLED", "CURSOR_AGENT"};

// Whether standard input and standard output are both terminals; false on
// any error of the test.
bool interactive();

// Writes "<question> [Y/n] " (or "[y/N] " for the default no), flushed, and
// reads one line: empty gives the default, "y" or "yes" (white space and
// case ignored) true, anything else false; none when the input ended before
// any character. Does not test for a terminal.
std::optional<bool> tty_ask(const std::string& question, bool default_answer = true);

// tty_ask() on the given streams.
std::optional<bool> ask_on(std::FILE* in, std::FILE* out, const std::string& question, bool default_answer);

// The first name of AGENT_ENV with a non-empty value in `env` (none: the
// process environment), or none.
std::optional<std::string> agent_env(const std::optional<Environment>& env = std::nullopt);

// `path` with the home folder written as "~" when it begins with the home
// folder's text followed by a folder separator ("\" or "/"); the comparison
// is exact. Anything else, the home folder itself included, comes back as it is.
std::string home_rel(std::string_view path);

// Why `quelt setup` may not run here, or none when it may: inside a coding
// agent's shell it never runs; without a terminal (`is_tty`, else
// interactive(), tested only then) it runs only with `yes`.
std::optional<std::string> refuse_reason(const std::optional<Environment>& env = std::nullopt,
                                         std::optional<bool> is_tty = std::nullopt, bool yes = false);

}  // namespace quelt_local::onboard
