#pragma once
// `quelt uninstall`: takes the program out of the user's agents and, step by
// step, off this computer. The hooks come first; when they cannot all be
// removed nothing else changes. Then the program stands down, sends a last
// heartbeat, removes its background agent, asks where this computer's logs
// are to be deleted (here, on the server, both or neither), tells the account
// and says what stays. --agents only unhooks the named agents; --all also
// disconnects the computer from the account and deletes the whole data
// folder, after asking (or with --yes) and only when that folder is one of
// the program's.
//
// Only this command asks questions, and only when standard input is a
// terminal; every line goes to the console's output.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quelt_local/account/account.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/base/cli_grammar.h"
#include "support/json_fwd.h"

namespace quelt_local::cli {

// The options of `quelt uninstall`.
struct UninstallOptions {
    std::optional<std::string> agents{};  // comma-separated agent names; none or empty: every hooked agent
    std::optional<std::string> logs{};    // both, laptop, server or keep; none: asked
    bool all = false;                   // remove everything, the data folder included
    bool yes = false;                   // ask nothing: with all, remove everything; without, keep the logs
};

// Runs `quelt uninstall`: 0 when it ran to its end, 1 when --all was not
// confirmed or refused, the data folder holds someone else's files, the hooks
// could not all be removed, or --all had to keep the data folder for the
// server's deletion; 2 for options that can't be honoured together (--all
// with --agents or --logs keep, --agents with --logs), before anything
// changes. An unknown agent name ends the command (ExitRequest) before
// anything changes.
int cmd_uninstall(const UninstallOptions& options, const Console& console = {});
int cmd_uninstall(const ParsedArgs& args);

// Where this computer's logs go: the --logs key, else the answer to the
// numbered question on a terminal, else "keep" (with a line that says so).
// `connected`: the computer has a device record.
std::string ask_logs(const UninstallOptions& options, bool connected, const Console& console = {});

// Whether the user agreed to remove everything: --yes, else "Remove
// everything? [y/N]" answered y or yes on a terminal.
bool confirm_all(const UninstallOptions& options, const Console& console = {});

// ---- Reaching past the hooks (uninstall_removal.cpp) ------------------------------------

// Stamps the rules file with the record's account before its credential goes;
// a failure is one line through `out`. Never fails.
void remember_account(const support::Json& record, const account::Out& out);

// How the server's deletion of this computer's uploads went.
enum class Forgetting {
    forgotten,    // the server accepted: the credential and the device file are gone
    signed_out,   // no device record: there is nothing of this computer's on a server
    no_key,       // the device record's secret is missing: nothing could be signed
    unreachable,  // no answer: the network or the server could not be reached
    answered,     // the server answered and did not accept (an error status or a refused key)
    revoked,      // the server says this computer was already removed from the account
    failed_here,  // the request could not be made on this computer (its address or record refused)
};

// Whether asking again later can succeed, so the credential is worth keeping.
bool worth_another_try(Forgetting outcome);

// When to run the deletion again, in words that follow "again": "when you are
// online" only where the network was not reached.
std::string again_when(Forgetting outcome);

// Asks the server to delete everything this computer uploaded; once it
// accepted, forgets the credential and the device file (when the device file
// still names the same sign-in). Any other outcome is told in a line that says
// what happened; `left` (the account was just told of the uninstall) chooses
// the advice for a failure.
Forgetting forget_on_server(bool left, const account::Out& out);

// Whether `--all` may clear the data folder: its resolved path is not the
// file-system root, the home folder or one of the home folder's ancestors,
// and it is a folder the program wrote to: it holds the marker `quelt init`
// leaves, word for word, or the program's local log (a SQLite database whose
// header carries a layout version of the program's).
bool quelt_data_folder(const std::filesystem::path& folder);

// What `quelt uninstall --all` deletes in the data folder, by exact names and
// name shapes: the program's files, its per-use entries, and in its own
// folders (the backups, the credentials, an install folder inside) only the
// entries it made there.
struct Removal {
    std::vector<std::filesystem::path> whole;    // deleted with everything in them
    std::vector<std::filesystem::path> emptied;  // the program's folders, removed once nothing is left in them
    std::vector<std::string> listed;             // what goes, one line each ("backups/ (2 files)")
    std::vector<std::string> left;               // what is not the program's and stays, from the data folder
};
Removal plan_removal(const std::filesystem::path& data);

// The entries of `folder` that are not the program's, when it is not yet the
// program's data folder (quelt_data_folder) but holds some: such a folder
// (QUELT_HOME set to a project, say) is neither set up nor written to. Empty
// for a folder that may be used, or one that is not there.
std::vector<std::string> foreign_entries(const std::filesystem::path& folder);

// Deletes `folder` with everything in it, removing links and never following
// them, going on past every entry that cannot be deleted. Returns one
// "<path>: <message>" per such entry, in the order met. A folder that is
// itself a link is removed as a link.
std::vector<std::string> delete_folder(const std::filesystem::path& folder);

// The running program's file (links resolved) when it lies outside the data
// folder; none when it lies inside or the program does not run as its own
// executable.
std::optional<std::string> program_outside_home();

// "The quelt program is <program>; delete that file to remove it, and ...":
// the program file, never its folder, which may hold other programs.
std::string program_line(const std::string& program);

// Tells the server that this computer leaves (when it has a credential), then,
// under the identity lock, stamps the rules file with the account and deletes
// the credential and the device file, and the credential of a sign-in that
// replaced the device file meanwhile. Signed out: nothing.
void leave_account(const account::Out& out);

// `quelt uninstall --all` past the hooks: tells the server the computer left,
// forgets the credential and the device file, removes the command link
// ~/.local/bin/quelt when it points into the data folder, deletes the
// program's own entries of the data folder (and of the program's install
// folder inside it) and then the folder when nothing else is in it, lists
// what it left, stands down a program that stays behind (`program`) while a
// hook of its remains, and reports.
void remove_everything(const std::optional<std::string>& program, const account::Out& out);

// The end of the advice on a program left outside the data folder.
std::string path_advice();

}  // namespace quelt_local::cli
