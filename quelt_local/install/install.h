#pragma once
// The hook installer's facts, builders and readers that the rest of the program
// shares: the supported agents and their hook files (the events hooked in each
// are in hook_entries.h), which agents are present, the install state, the hook
// command lines the installer writes (plain, POSIX-guarded, or PowerShell for
// Windows, built as text on every platform), the command text of a hook entry,
// and whether a command is one of the program's own hook commands in any form
// it writes or has written; and the installer itself: reading, backing up and
// replacing the agents' files, merging the program's entries in and taking
// them out, the install plan and its application, and uninstall with Codex's
// trust records.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace support {
class Regex;
}

namespace quelt_local::install {

// The supported agents, in this order.
inline constexpr std::string_view AGENTS[] = {"claude", "cursor", "codex"};

// The program's executable file names.
inline constexpr std::string_view EXES[] = {"quelt", "quelt.exe"};
// The two words after the interpreter by which an earlier install form ran the program's package.
inline constexpr std::string_view PACKAGE_RUN[] = {"-m", "quelt_local"};
// The option after `hook <agent>` that names the data folder the hook uses
// when it is not the default one: an agent started without QUELT_HOME (from a
// desktop launcher) still reaches the rules and log of the folder installed for.
inline constexpr std::string_view DATA_FOLDER_OPTION = "--data-folder";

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

// An agent's hook file: its content as a JSON object, whether the file was
// there, and its text as read (a missing or blank file is an empty object). A
// link to a missing file is refused, as is a file that is not a JSON object.
// Raises ConfigFileError.
struct ConfigFile {
    support::Json document;
    bool existed = false;
    std::string text;
};
ConfigFile read_config_file(const std::string& path);
// The content of read_config_file and whether the file was there.
std::pair<support::Json, bool> read_config(const std::string& path);

// The install state (state.json in the data folder); an empty object when
// there is nothing usable.
support::Json load_state();

// The command text the agent runs for one hook entry (an object): "command"
// and the texts of "args" joined with cmd.exe quoting, or the raw value of
// "command" (null when missing).
support::Json entry_command(const support::Json& entry);

// ---- Hook command lines ----------------------------------------------------------------

// The plain hook command for an agent, naming the program that runs now and,
// after DATA_FOLDER_OPTION, the data folder, the default one too: the folder
// the command names wins over a QUELT_HOME the agent's environment sets, so
// that no setting of the agent's can move the product's data elsewhere.
std::string quelt_command(std::string_view agent);

// The data folder a hook command names: the data folder made absolute.
std::string named_data_folder();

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
// Texts of every kind go to the text form (a JSON value could be made of them too).
inline bool is_ours(const std::string& command) { return is_ours(std::string_view(command)); }
inline bool is_ours(const char* command) { return is_ours(std::string_view(command)); }

// The plain hook command inside a guarded form; the text unchanged otherwise.
std::string unguard(std::string_view command);

// The words of a hook command (the inner command of a PowerShell form; POSIX
// splitting otherwise, an unsplittable text giving none).
std::vector<std::string> command_argv(std::string_view command);

// ---- Quoting and splitting ------------------------------------------------------------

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

// One of the program's plain hook commands read back: the agent it answers
// for and the data folder it names (none: the default one, or QUELT_HOME
// where the agent sets it).
struct PlainHook {
    std::string agent;
    std::optional<std::string> data_folder;
};
// The words read as a plain hook command of the program: the program, "hook",
// the agent and optionally DATA_FOLDER_OPTION and a folder; or an earlier
// install form's interpreter, its two words, "hook" and the agent. None for
// any other words.
std::optional<PlainHook> read_plain(const std::vector<std::string>& argv);
// Whether the words are a plain hook command of the program.
bool plain_ours(const std::vector<std::string>& argv);

// The words of the plain command inside a POSIX guarded command, or none.
std::optional<std::vector<std::string>> split_guarded(const std::vector<std::string>& argv);


// ---- Agents' files on disk (install_files.cpp) -------------------------------------------

// The installer's JSON text form of a document: two blanks of indentation,
// members in the document's order, plain ASCII with escapes, one line end at
// the end.
std::string json_text(const support::Json& document);

// The absolute form of the path with every symbolic link followed as far as
// the path exists; what does not exist stays as written.
std::string resolved(const std::string& path);

// The bytes an agent's file takes to hold `document`, given the text it holds
// now: that text with only the changed members and items written anew (the
// rest keeps its layout byte for byte, see support/json_edit.h), or the
// json_text form when the file is missing or blank.
std::string config_bytes(const std::string& text, const support::Json& document);

// Replaces the file at `path` (its folders created first) with `bytes` in one
// step: through a temporary file beside it, named <file>.<random>.quelt-tmp,
// that takes the permission bits of the file it replaces (a new file is
// owner-only). On failure the file is unchanged, no temporary file is left and
// the error passes through.
void replace_config(const std::string& path, std::string_view bytes);

// Copies the file at `path` into the backups folder (owner-only, as is the
// copy, whose times are the file's) as <agent>-<file name>.<YYYYmmdd-HHMMSS>,
// with ".1", ".2" ... added while that name is taken. The copy's full path, or
// none when no file is at `path`. Failures pass through.
std::optional<std::string> backup_config(std::string_view agent, const std::string& path);

// Writes the install state to state.json in one step (the data folder created
// first). Failures pass through.
void save_state(const support::Json& state);

// ---- Hook entries in an agent's document (install_merge.cpp) ----------------------------

// The program's hook entry for one agent and event, given the guarded and the
// plain hook command.
support::Json entry(std::string_view agent, std::string_view command, std::string_view plain);

// A copy of the document with the program's current entries, one per event of
// the agent's hook table, in place of any earlier ones. Raises ConfigFileError
// when "hooks" or an event's list has the wrong kind.
support::Json merged_config(std::string_view agent, const support::Json& document, std::string_view plain);

// A copy of the document without any of the program's entries; whatever it does
// not recognise stays.
support::Json remove_ours(std::string_view agent, const support::Json& document);

// Whether the agent's hook file holds at least one of the program's entries.
bool installed(std::string_view agent);

// ---- Install and uninstall (install_plan.cpp, install_uninstall.cpp) ---------------------

// One planned or made edit of an agent's hook file.
struct Change {
    std::string agent;
    std::string path;                   // as planned; the real path in an uninstall result
    support::Json before;               // the content read (an empty object after a read error)
    support::Json after;                // the content to write or left (an empty object after an error)
    std::string before_text;            // the file's text as read ("" when missing)
    std::string after_text;             // the bytes written, or to be written (config_bytes of `after`)
    bool existed = false;               // whether the file existed when it was read
    std::optional<std::string> backup;  // the copy taken just before the file was written
    std::optional<std::string> error;   // why the file is, or was, left untouched

    bool operator==(const Change& other) const = default;
};

// The plain hook command of an agent.
using CommandFor = std::function<std::string(std::string_view agent)>;

// Whether the change leaves an existing file's content as it is (its hooks
// are in place already): applying it writes nothing and takes no backup.
bool unchanged(const Change& change);

// One change per agent, in the order given: the file's content and what it
// holds once the program's entries are merged in (quelt_command when
// `command_for` is empty). Writes nothing; an unusable file gives a change
// with its error, and so does a read-only file (no write bit for its owner)
// that would change, unless `force`.
std::vector<Change> plan_install(const std::vector<std::string>& agents, const CommandFor& command_for = {},
                                 bool force = false);

// Writes each planned file that still reads as planned and would change,
// after a backup, and records it in the install state (saved after every file
// and at the end); an unchanged file keeps its earlier record (one is added
// when there is none). Clears the stand-down marker when any change went
// through. A change whose file was not written gets its error: the file
// changed since planning, or it could not be backed up or written (its folder
// not writable, say); the other files go on. Failing to save the state passes
// through.
void apply_install(std::vector<Change>& changes);

// Takes the program's entries out of the agents' files (all agents recorded or
// hooked when `agents` is empty), restoring a file byte for byte from its
// install-time backup or deleting a file the program created where that fits,
// records the removals, and drops Codex's trust records of a removed hooks
// file. One change per target agent whose file exists.
std::vector<Change> uninstall(const std::vector<std::string>& agents = {});

// Whether `backup` names a file whose JSON content equals `data`.
bool same_as(const std::optional<std::string>& backup, const support::Json& data);

// Removes from the config.toml beside Codex's hooks file every trust record of
// that hooks file, after a backup; true when it rewrote the file. Never fails.
bool drop_codex_trust(const std::string& hooks_json);

}  // namespace quelt_local::install
