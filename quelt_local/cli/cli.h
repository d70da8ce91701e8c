#pragma once
// The program's front door: the hook fast path, the bare hook call, the
// command tree for people and its dispatch, the Explorer launch and the two
// console prompts.
//
// `quelt hook <agent>` goes straight to the hook runner: no grammar is built
// and the process ends at once after the answer (hook_exit); so does
// `quelt --version` after the version. Every other command line goes through
// the grammar (base/quelt_grammar.h) to one handler per subcommand.
//
// Exit codes: 0 success (also every hook reply, and an unknown agent name),
// 1 a problem or a failed action, 2 only from the argument grammar, 130 an
// interrupted setup under --keep-open or a stopped login.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quelt_local/base/browser.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/cli_grammar.h"
#include "quelt_local/base/quelt_grammar.h"

#ifndef QUELT_DOWNLOAD_PAGE
#define QUELT_DOWNLOAD_PAGE "https://quelt-local.example/download"
#endif

namespace quelt_local::cli {

// The product's download page, offering the Windows installer (a build setting:
// define QUELT_DOWNLOAD_PAGE to change it).
inline constexpr std::string_view DOWNLOAD_PAGE = QUELT_DOWNLOAD_PAGE;

// Most bytes of standard input that the bare-call check reads (4 MiB).
inline constexpr std::size_t BARE_CALL_READ_LIMIT = 4194304;

inline constexpr std::string_view BARE_CALL_NOTE =
    "quelt: run as a hook without arguments (an agent dropped `args`); no opinion. Cursor's own hooks in "
    "~/.cursor/hooks.json judge this call.";

// ---- Control flow that handlers may raise --------------------------------------

// The reading side of standard output has gone away. The entry ends with 0.
class BrokenPipe : public std::exception {
public:
    const char* what() const noexcept override { return "broken pipe"; }
};

// A request to end the command with a status: none (0), a number, or a text
// (written as a line on standard error, then 1).
class ExitRequest : public std::exception {
public:
    using Status = std::variant<std::monostate, int, std::string>;
    explicit ExitRequest(Status status = {}) : status_(std::move(status)) {}
    const Status& status() const { return status_; }
    const char* what() const noexcept override { return "exit requested"; }

private:
    Status status_;
};

// The user pressed Ctrl-C while a guarded step (see keep_open) was running.
using Interrupted = interrupt::Interrupted;

// Writes to standard output; throws BrokenPipe when its reader has gone away.
void write_stdout(std::string_view text);

// Writes an error or a refusal to standard error, where it stays apart from a command's output.
void write_stderr(std::string_view text);

// ---- Entry --------------------------------------------------------------------------

// Remembers the process arguments (with the program name) for main().
void set_process_arguments(int argc, char** argv);

// The command-line entry. Without `argv` it takes the process arguments after
// the program name, and only then may it treat the call as a bare hook call.
// A broken output pipe turns standard output to the null device and gives 0.
int main(const std::optional<std::vector<std::string>>& argv = std::nullopt);

// Runs main() for a hook call (or `--version`), flushes standard output and
// standard error and ends the process at once with its code: no exit
// handlers, no destructors.
[[noreturn]] void hook_exit();

// The hook runner: one whole hook call for the agent named `agent`. A name
// other than claude, codex or cursor is refused on standard error before any
// input is read, with the result 0.
int run_hook(std::string_view agent);

// True when the standard input `fd` held a hook payload (a JSON object whose
// "hook_event_name" is a text, at most BARE_CALL_READ_LIMIT bytes read, one
// byte-order mark allowed) and the note was written on `err`. A terminal, a
// read failure or anything else gives false. -1 means there is no input.
bool bare_hook_call(int fd, std::FILE* err = stderr);

// Points standard output at the null device. Never fails.
void stdout_to_devnull();

// ---- Grammar and dispatch -----------------------------------------------------------

// Builds the grammar, parses `args`, dispatches and returns the exit code.
// Help, version and usage errors are printed here and end with 0 or 2.
int run_cli(const std::vector<std::string>& args);

// The handler of one subcommand: takes the parsed arguments, returns the exit code.
using Handler = int (*)(const ParsedArgs& args);

// Dispatches parsed arguments (with a subcommand) to its handler.
int dispatch(const ParsedArgs& args);

// Runs `step`; a failure of the local log database becomes one line on `err`
// naming the database file, and the result 1.
int guard_local_log(const std::function<int()>& step, std::FILE* err = stderr);

// The answer of a subcommand whose part of the program is not in this build:
// "quelt: <command> is not available in this build yet." on standard error, 1.
int not_available(std::string_view command);

// ---- Explorer launch and console prompts ----------------------------------------

// Where prompts read and write.
struct Console {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

using AskFunction = std::function<bool(std::string_view question)>;
// Opens an address in the browser; throws (with a readable what()) on failure.
using UrlOpener = std::function<void(std::string_view url)>;
using browser::ProcessRunner;

// True when this process is the only one attached to its console window (a
// double-click in Explorer). Always false where there is no Windows console.
bool double_clicked();

// The text shown after a double-click: how the program is meant to be used,
// and for an unpacked download how to install it (offering the download page).
// Waits for Enter and returns 0. Missing arguments take their defaults:
// ask(), the default browser, and whether this is a proper installation.
int double_click(const AskFunction& ask = nullptr, const UrlOpener& open_url = nullptr,
                 std::optional<bool> installed = std::nullopt, const Console& console = {});

// Whether the running program is a proper installation: its folder is
// LOCALAPPDATA/Programs/Quelt.
bool is_installed();

// Runs `operation` and reports how it ended (Ctrl-C: "Setup was cancelled.",
// 130; an ExitRequest: its status; another failure: the error and a hint, 1),
// then calls `wait` (wait_enter when empty) exactly once and returns the code.
int keep_open(const std::function<int()>& operation, const std::function<void()>& wait = nullptr,
              const Console& console = {});

// Throws Interrupted when Ctrl-C was pressed inside keep_open.
void check_interrupt();

// "\nPress Enter to close this window." and one line read; end of input and
// read errors are ignored.
void wait_enter(const Console& console = {});

// Writes `text` to `stream` and flushes it.
void write_console(std::FILE* stream, std::string_view text);

// One line from `in` without its line break; false at end of input (with
// nothing read) or on a read error. Ctrl-C inside keep_open becomes Interrupted.
bool read_line(std::FILE* in, std::string& line);

// A yes/no question with yes as the default: "", "y" and "yes" (trimmed, any
// case) are yes; anything else and end of input are no.
bool ask(std::string_view question, const Console& console = {});

// Running a program and opening an address in the browser (base/browser.h).
using browser::open_url;
using browser::run_process;

}  // namespace quelt_local::cli
