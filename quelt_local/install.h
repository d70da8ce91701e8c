#pragma once
// The hook installer's facts, builders and readers that the rest of the program
// shares: the supported agents and their hook files, which agents are present,
// the install state, the hook command lines the installer writes (plain,
// POSIX-guarded, or PowerShell for Windows, built as text on every platform),
// the command text of a hook entry, and whether a command is one of the
// program's own hook commands in any form it writes or has written.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_fwd.h"

namespace support {
class Regex;
}

namespace quelt_local::install {

// The supported agents, in this order.
inline constexpr std::string_view AGENTS[] = {"claude", "cursor", "codex"};

// The program's executable file names.
inline constexpr std::string_view EXES[] = {"quelt", "quelt.exe"};

// The answer an agent takes as no objection to one event, printed by a guarded
// hook command when the program file is missing.
struct FailOpen {
    std::string_view agent;
    std::string_view event;
    std::string_view answer;
};

inline constexpr FailOpen FAIL_OPEN[] = {
    {"cursor", "beforeReadFile", R"({"permission":"allow"})"},
    {"cursor", "beforeTabFileRead", R"({"permission":"allow"})"},
    {"cursor", "beforeShellExecution", R"({"permission":"allow"})"},
    {"cursor", "beforeMCPExecution", R"({"permission":"allow"})"},
    {"cursor", "subagentStart", R"({"permission":"allow"})"},
    {"cursor", "beforeSubmitPrompt", R"({"continue":true})"},
};

// The tails a POSIX guarded command may end with (after "||"), word by word.
struct FailOpenTail {
    std::string_view first;
    std::string_view second;
};
inline constexpr FailOpenTail FAIL_OPEN_TAILS[] = {
    {"exit", "0"},
    {"echo", R"({"continue":true})"},
    {"echo", R"({"permission":"allow"})"},
};

// An agent's hook file the program will not touch; the message says why and
// ends in "left untouched".
class ConfigFileError : public std::runtime_error {
public:
    explicit ConfigFileError(const std::string& message) : std::runtime_error(message) {}
};

// The neutral answer of one agent's event; "" when it has none.
std::string_view fail_open(std::string_view agent, std::string_view event);

// The path of the agent's hook file under the home folder (claude, cursor or codex).
std::string config_file(std::string_view agent);

// The agents that look present on this computer, in the order of AGENTS: their
// folder is under the home folder, or else their program is on the PATH.
std::vector<std::string> detect();

// An agent's hook events and matchers are its adapter's table, reached through
// hook::adapter_for at the time of use.

// An agent's hook file as a JSON object and whether the file was there (a
// missing or blank file is an empty object). Raises ConfigFileError.
std::pair<support::Json, bool> read_config(const std::string& path);

// The install state (state.json in the data folder); an empty object when
// there is nothing usable.
support::Json load_state();

// The command text the agent runs for one hook entry (an object): "command"
// and the texts of "args" joined with cmd.exe quoting, or the raw value of
// "command" (null when missing).
support::Json entry_command(const support::Json& entry);

// ---- Hook command lines ----------------------------------------------------------------

// The plain hook command for an agent, naming the program that runs now.
std::string quelt_command(std::string_view agent);

// The guarded hook command for one event of the agent: the Windows form on
// Windows, else "[ -x <program> ] && exec <plain> || <tail>". Raises
// support::ValueError when `plain` has no words by POSIX splitting.
std::string hook_command(std::string_view agent, std::string_view event, std::string_view plain);

// The Windows form of the guarded hook command (the PowerShell call form, or for
// Cursor the wrapper form), a function of its four arguments alone.
std::string hook_command_win(std::string_view agent, std::string_view event, std::string_view plain,
                             std::string_view log);

// True when the program writes the Windows forms of its texts. Always the
// platform's answer except under a ScopedWindows.
bool win();

// Test seam: the Windows flag for the life of the object, then the previous one.
// Tests only; not thread-safe.
class ScopedWindows {
public:
    explicit ScopedWindows(bool windows);
    ~ScopedWindows();
    ScopedWindows(const ScopedWindows&) = delete;
    ScopedWindows& operator=(const ScopedWindows&) = delete;

private:
    bool previous_;
};

// ---- Reading hook commands back ---------------------------------------------------------

// True when the value is a text and one of the program's hook commands.
bool is_ours(const support::Json& command);
bool is_ours(std::string_view command);

// The plain hook command inside a guarded form; the text unchanged otherwise.
std::string unguard(std::string_view command);

// The words of a hook command (the inner command of a PowerShell form; POSIX
// splitting otherwise, an unsplittable text giving none).
std::vector<std::string> command_argv(std::string_view command);

// ---- Quoting and splitting ------------------------------------------------------------

// One word for a POSIX shell.
std::string posix_quote(std::string_view word);
// POSIX word splitting (no variables, patterns or comments); none for an
// unterminated quote or a lone backslash at the end.
std::optional<std::vector<std::string>> posix_split(std::string_view text);
// One word for a Windows command line.
std::string win_quote(std::string_view word);
// A Windows command line into words (double quotes toggle quoting).
std::vector<std::string> win_split(std::string_view text);
// One word as a PowerShell single-quoted string.
std::string ps_quote(std::string_view word);
// A PowerShell command text into words (single quotes only).
std::vector<std::string> ps_split(std::string_view text);

// ---- PowerShell pieces -------------------------------------------------------------------

// A parenthesised PowerShell expression whose value is `answer`, spelling its
// double quotes as [char]34.
std::string ps_answer(std::string_view answer);

// The else-branch of a PowerShell guard that writes `answer` ("" for none).
std::string ps_else(std::string_view answer);

// The path of the wrapper log (hook-wrapper.log in the data folder).
std::string wrapper_log();

// The Cursor wrapper text around the inner command's words (already in
// PowerShell form) for one event, its neutral answer ("" for none) and the log.
std::string ps_cursor(const std::vector<std::string>& words, std::string_view event, std::string_view answer,
                      std::string_view log);

// The words inside a Cursor wrapper form exactly as hook_command_win builds it
// (any log path, any event); none for any other text.
std::optional<std::vector<std::string>> cursor_inner(std::string_view command);

// The words inside the program's PowerShell forms (the Cursor wrapper, the call
// form with an accepted else-branch, the older wrap form); none for any other text.
std::optional<std::vector<std::string>> ps_inner(std::string_view command);

// Every regular expression of the module, for a test that compiles them all.
std::vector<const support::Regex*> patterns();

// Whether the words are a plain hook command of the program.
bool plain_ours(const std::vector<std::string>& argv);

// The words of the plain command inside a POSIX guarded command, or none.
std::optional<std::vector<std::string>> split_guarded(const std::vector<std::string>& argv);

}  // namespace quelt_local::install
