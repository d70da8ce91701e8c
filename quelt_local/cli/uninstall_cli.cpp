// `quelt uninstall`: the hooks first, then the stand-down marker, the last
// heartbeat, the background agent, the logs question, the account, the
// server's copy and what stays behind.
#include "quelt_local/cli/uninstall_cli.h"

#include <unistd.h>

#include <cstdio>

#include "quelt_local/account/account.h"
#include "quelt_local/agent/agent.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/cli/command_words.h"
#include "quelt_local/cli/init_cli.h"
#include "quelt_local/doctor/checks.h"
#include "quelt_local/farewell/removal.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "quelt_local/onboard/onboard.h"
#include "quelt_local/service/service.h"
#include "quelt_local/service/update.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

namespace fs = std::filesystem;

// Writes each line, tidied, to the console's output at once, so that it
// stands before the next question.
account::Out uninstall_lines(const Console& console) {
    // The lambda copies the stream pointer, not the console, so the returned writer may outlive
    // the Console object but not the open stream.
    return [stream = console.out](const std::string& line) {
        const std::string text = terminal::tidy_line(line) + "\n";
        // Written by length rather than as a format string, so a percent sign in a path or an
        // error message prints as it stands.
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    };
}

bool uninstall_at_terminal(const Console& console) {
    return terminal::is_terminal(console.in);
}

std::string data_folder_text() { return paths::quelt_home().string(); }

// An empty list counts as not given: `--agents ""` therefore runs the full uninstall, and the
// option conflicts below don't apply to it.
bool agents_named(const UninstallOptions& options) { return options.agents && !options.agents->empty(); }

// The line of one agent's hook removal; counts a failed one in `bad`.
std::string change_line(const install::Change& change, int& bad) {
    // The agent's name heads each of the four outcomes below, which are tested in order: failed,
    // nothing to remove, file gone, file rewritten.
    const std::string head = "  " + change.agent + ": ";
    if (change.error) {
        ++bad;
        return head + *change.error;
    }
    // Equal settings before and after mean that no hook entry was found, so no backup is
    // mentioned.
    if (support::same_json(change.before, change.after)) return head + "nothing of Quelt's in " + change.path;
    std::error_code error;
    // Both conditions are needed: settings can end up empty in a file that still exists.
    // symlink_status looks at the link itself, so a dangling link still counts as a file that is
    // there.
    if (change.after.empty() && !std::filesystem::exists(std::filesystem::symlink_status(change.path, error)))
        return head + "removed " + change.path + " (Quelt had created it)";
    return head + "Quelt's hooks removed from " + change.path + " (backup: " + change.backup.value_or("") + ")";
}

// "Your 3 rules stay too …", or nothing without rules.
void rules_line(const account::Out& out) {
    const std::size_t kept = user_rules::live_count();
    if (kept == 0) return;
    // The flag keeps noun, verb and pronoun in step: 1 gives "Your 1 rule stays too" and "it is",
    // 2 gives "Your 2 rules stay too" and "they are".
    const bool one = kept == 1;
    out("Your " + std::to_string(kept) + " rule" + (one ? " stays" : "s stay") + " too (quelt rules); " +
        (one ? "it is" : "they are") +
        " enforced again the moment Quelt is hooked in again. `quelt uninstall --all` removes everything.");
}

// The advice on the files left in the data folder, when it holds files that
// aren't the program's: never to delete the folder, only the program's files.
std::string shared_folder_advice(const std::string& what, const Removal& removal) {
    const std::string home = data_folder_text();
    return "Your " + what + " stay in " + home + ", which holds files that aren't Quelt's too (" +
           support::join(removal.left, ", ") + "), so don't delete that folder: `quelt uninstall --all` deletes only "
           "Quelt's files there.";
}

// What happens to the logs here and the settings, and where the program is.
void closing_lines(const std::string& where, const std::optional<std::string>& program, const account::Out& out) {
    const std::string home = data_folder_text();
    const std::string method = update::install_method();
    // True when an installer-made program has no path outside the data folder. Deleting that
    // folder then takes the program too, which the advice below has to say.
    const bool inside = method == "installer" && !program;
    // Deleting the folder is advised only for a folder that holds nothing else.
    const bool logs_deleted = where == "both" || where == "laptop";
    // "server" and "keep" both leave the local logs alone, so they share the wording that says the
    // log stays.
    if (logs_deleted) {
        const std::size_t deleted = farewell::delete_local_logs(out).size();
        out("  Deleted this laptop's logs (" + std::to_string(deleted) + " file(s) in " + home + ").");
    }
    // Planned only after the logs are deleted, so the advice describes the folder as it is now.
    // Anything in `left` rules out advising the user to delete the folder.
    const Removal removal = plan_removal(paths::quelt_home());
    if (!removal.left.empty()) {
        out(shared_folder_advice(logs_deleted ? "settings" : "log and settings", removal));
    } else if (logs_deleted) {
        out("Your settings stay in " + home + "; delete that folder to remove them" +
            (inside ? " and the quelt program." : ".") + " `quelt uninstall --all` removes everything.");
    } else {
        // The added warning is about order: deleting the folder first would take away the program
        // that the hooks call, while the hooks would still be in the agents' settings.
        out("Your log and settings stay in " + home +
            "; delete that folder to remove them too (or run `quelt uninstall --all`)." +
            (inside ? " (Run `quelt uninstall` before deleting " + home +
                          ", as now: it holds the quelt program, and hooks left pointing at it stop guarding.)"
                    : std::string()));
    }
    // At most one program line is printed. A Homebrew install is removed through its package
    // manager, so no file path is named for it; other install methods get no line here.
    if (method == "brew") {
        out("Installed with Homebrew: `brew uninstall quelt` removes the program.");
    } else if (program && method == "installer") {
        out(program_line(*program));
    }
}

}  // namespace

std::string ask_logs(const UninstallOptions& options, bool connected, const Console& console) {
    // An explicit choice wins over everything else, including --yes and --all, and is returned
    // without a question or a line of output.
    if (options.logs) return *options.logs;
    const account::Out out = uninstall_lines(console);
    // Without a terminal, or with --yes, nobody is asked and the answer is "keep". Under --all
    // that key only means no deletion on the server: the local logs still go later with the data
    // folder.
    if (!uninstall_at_terminal(console) || options.yes) {
        // With --all the whole folder goes, this laptop's logs with it.
        out(options.all ? "The logs on this laptop go with the Quelt folder; the copy on Quelt's server (if any) stays."
                        : "This laptop's logs were kept. Run `quelt uninstall --logs both|laptop|server` to delete "
                          "them.");
        return "keep";
    }
    out("");
    out(std::string("Where should this laptop's Quelt logs be deleted?") +
        (connected ? "" : " (this laptop is not connected to a Quelt account: nothing of it is on a server)"));
    // The printed number is the index plus one, and the answer loop below maps it back the same
    // way, so the order of LOG_CHOICES sets what each number means.
    for (std::size_t index = 0; index < std::size(LOG_CHOICES); ++index)
        out("  " + std::to_string(index + 1) + ". " + std::string(LOG_CHOICES[index].words));
    // The range and the default are written out here, in the empty-answer case and in the retry
    // line. Changing the number or order of LOG_CHOICES means changing all three.
    constexpr std::string_view PROMPT = "Choose 1-4 [4]: ";
    while (true) {
        std::fwrite(PROMPT.data(), 1, PROMPT.size(), console.out);
        std::fflush(console.out);
        std::string line;
        // When no line can be read, such as at end of input, the loop must end or it would prompt
        // forever; the logs are then kept.
        if (!terminal::read_line(console.in, line)) return "keep";
        std::string answer = support::trim(line);
        if (answer.empty()) answer = "4";
        for (std::size_t index = 0; index < std::size(LOG_CHOICES); ++index) {
            // The match is on the whole trimmed text: " 2 " becomes "2" and picks index 1, while
            // "02" or "2." matches nothing and the question is put again.
            if (answer == std::to_string(index + 1)) return std::string(LOG_CHOICES[index].key);
        }
        out("Type 1, 2, 3 or 4.");
    }
}

// What `--all` deletes in the data folder: the program only where the installer put it there.
std::string data_folder_contents() {
    const bool inside = update::install_method() == "installer" && !program_outside_home();
    return std::string(" (settings, rules, logs and the backups of your agents' settings") +
           (inside ? ", and the quelt program installed there)" : ")");
}

bool confirm_all(const UninstallOptions& options, const Console& console) {
    // Comes before the terminal check so that a script can confirm with --yes.
    if (options.yes) return true;
    const account::Out out = uninstall_lines(console);
    const std::string home = data_folder_text();
    if (!uninstall_at_terminal(console)) {
        out("`quelt uninstall --all` deletes Quelt's files in " + home + data_folder_contents() +
            ", and the folder when nothing else is in it. Add --yes to do it without a terminal.");
        return false;
    }
    out("This removes Quelt from this laptop completely: its hooks and background agent, and its files in " + home +
        data_folder_contents() + ", with the folder when nothing else is in it.");
    // The default is no, and a question that yields no answer also counts as no, so only a clear
    // yes lets the deletion go on.
    return onboard::ask_on(console.in, console.out, "Remove everything?", false).value_or(false);
}

// Runs in stages, each able to stop the rest: option conflicts, the data folder checks, the hooks,
// then the logs and the account. With named agents it ends after the hooks. The account and the
// logs are reached only when no hook removal failed.
int cmd_uninstall(const UninstallOptions& options, const Console& console) {
    const account::Out out = uninstall_lines(console);
    const bool named = agents_named(options);
    // Options that can't all be honoured together are refused before anything changes.
    if (options.all && named) {
        out("--all removes Quelt from every agent: leave out --agents.");
        return 2;
    }
    if (named && options.logs) {
        out("--logs deletes this laptop's logs only when Quelt is removed from every agent: leave out --agents to "
            "remove it everywhere, or leave out --logs to unhook only the agents named.");
        return 2;
    }
    // An absent --logs doesn't equal "keep", so plain --all passes, as does --all with both,
    // laptop or server.
    if (options.all && options.logs == "keep") {
        out("--all deletes this laptop's logs with Quelt's files: leave out --logs keep, or leave out --all to keep "
            "them.");
        return 2;
    }
    if (options.all) {
        // The data folder comes from QUELT_HOME: never delete in a folder that is not the program's own.
        std::error_code error;
        // Looks at the link itself, so a QUELT_HOME that is a dangling link counts as present and
        // must pass the folder check. A folder that isn't there skips that check, and --all can
        // still remove hooks and the account link.
        const bool present = fs::exists(fs::symlink_status(paths::quelt_home(), error));
        if (present && !quelt_data_folder(paths::quelt_home())) {
            out("`quelt uninstall --all` won't delete " + data_folder_text() +
                ": it is not a Quelt data folder (check QUELT_HOME).");
            out("Nothing was removed.");
            return 1;
        }
        // What goes is named before anything goes.
        const Removal removal = present ? plan_removal(paths::quelt_home()) : Removal{};
        if (!removal.listed.empty()) {
            out("Quelt's files in " + data_folder_text() + " that `--all` deletes:");
            for (const std::string& line : removal.listed) out("  " + line);
            if (!removal.left.empty())
                out("  (" + today::plural(static_cast<std::int64_t>(removal.left.size()), "other entry", "other entries") +
                    " stay: " + support::join(removal.left, ", ") + ")");
        }
        // The last point at which --all can be called off: up to here the command has only looked
        // and printed.
        if (!confirm_all(options, console)) {
            out("Nothing was removed.");
            return 1;
        }
    } else if (const std::vector<std::string> foreign = foreign_entries(paths::quelt_home()); !foreign.empty()) {
        // Uninstalling writes in the data folder (the install state, backups,
        // the stand-down marker) and may delete logs there: never in a folder
        // of someone else's files.
        out("Nothing was changed: the data folder " + data_folder_text() + " holds files that aren't Quelt's (" +
            support::join(foreign, ", ") + "), so Quelt won't write or delete anything there (check QUELT_HOME). "
            "Unset QUELT_HOME, or point it at Quelt's data folder, and run `quelt uninstall` again: it takes Quelt's "
            "hooks out of your agents whatever folder they name.");
        return 1;
    }
    // Read before the hooks are touched, because an unknown agent name ends the command here.
    const std::optional<std::vector<std::string>> agents = agents_option(options.agents);

    std::vector<install::Change> changes;
    try {
        // An empty list stands for every hooked agent. A failure for one agent comes back in its
        // Change, while an exception means the removal as a whole failed.
        changes = install::uninstall(agents.value_or(std::vector<std::string>{}));
    } catch (const std::exception& error) {
        // Hooks may still be in place, so a full uninstall that failed must not leave the program
        // stood down. A run for named agents leaves the marker as it was.
        if (!named) farewell::clear_stand_down();
        out("Quelt's hooks could not be removed (" + agent::kind_name(error) + ": " + error.what() +
            "). Nothing else was changed; fix that and run `quelt uninstall` again.");
        return 1;
    }
    // Holds the failed removals as pointers into `changes`, so that vector must not grow or be
    // reassigned from here on.
    std::vector<const install::Change*> hooked;
    for (const install::Change& change : changes) {
        if (change.error) hooked.push_back(&change);
    }
    if (!named) {
        if (hooked.empty()) {
            // Set only when no removal failed: a marker set while some agent still has its hooks
            // would switch off its guard.
            farewell::stand_down(farewell::UNINSTALL);
        } else {
            farewell::clear_stand_down();  // the hooks that remain keep guarding
        }
    }
    // True when at least one removal didn't fail: with 3 changes and 1 failure, 1 < 3 sends the
    // report; with no changes, 0 < 0 sends none. The report goes out before the background agent
    // is removed.
    if (hooked.size() < changes.size() && agent::report_now())
        out("  Quelt was told these hooks were removed on purpose (no alert).");
    // The background agent serves every agent, so it stays after a run for named agents or while
    // any hook remains.
    if (!named && hooked.empty()) {
        if (const std::optional<std::filesystem::path> removed = service::uninstall())
            out("  background agent: removed " + removed->string());
    }
    if (changes.empty()) out("Quelt's hooks are not installed in any agent.");
    int bad = 0;
    for (const install::Change& change : changes) out(change_line(change, bad));
    // A run for named agents ends here, with the logs, the account and the background agent
    // untouched.
    if (named) return bad > 0 ? 1 : 0;
    if (!hooked.empty()) {
        for (const install::Change* change : hooked) {
            out("Quelt is still guarding: " + checks::display_name(change->agent) + " still has its hooks (" +
                change->error.value_or("") + "); fix that and run `quelt uninstall` again.");
        }
        return 1;
    }

    // Read before the account steps, which can delete the device file: this copy still names the
    // account link when forget_link needs it.
    const std::optional<support::Json> linked = device::load();
    // The question comes before the account is told, but local logs are deleted only later, in
    // closing_lines or with the data folder.
    const std::string where = ask_logs(options, linked.has_value(), console);
    const std::optional<bool> told = account::leave_uninstalled(out);
    const bool asked = where == "both" || where == "server";
    // `told` may be empty, so comparing with true counts both an empty and a false result as not
    // told. When no server deletion was chosen, signed_out fills in and nothing is requested.
    const Forgetting forgetting = asked ? forget_on_server(told == true, out) : Forgetting::signed_out;
    // The key is kept only if a retry could work, the laptop was linked at the start, and a device
    // record is still there now.
    const bool keep_key = worth_another_try(forgetting) && linked && device::load();
    if (keep_key) {
        if (options.all) {
            out(std::string("Kept the Quelt folder (it holds ") +
                (forgetting == Forgetting::no_key ? "this laptop's account record" : "that key") +
                "); the rest of Quelt is removed. Run `quelt uninstall --all --logs server` again " +
                again_when(forgetting) + ".");
            // Stops before remove_everything, which would delete the record the retry needs.
            // Without --all the folder stays anyway, so the run carries on to its closing lines.
            return 1;
        }
    } else if (told == true && linked) {
        // Reached only with no retry pending and the account told, so dropping the link can't
        // strand a server deletion.
        account::forget_link(*linked);
    }
    // Worked out while the program and its folder are still in place, since remove_everything may
    // delete both.
    const std::optional<std::string> program = program_outside_home();
    if (options.all) {
        // No rules line or closing lines follow, because they describe what stays in the data
        // folder.
        remove_everything(program, out);
        return 0;
    }
    rules_line(out);
    closing_lines(where, program, out);
    return 0;
}

int cmd_uninstall(const ParsedArgs& args) {
    // The values fill UninstallOptions by position, so they must keep its field order; swapping
    // the two flags would still compile. The console is left at its default.
    return cmd_uninstall(UninstallOptions{args.text("agents"), args.text("logs"), args.flag("all"), args.flag("yes")});
}

}  // namespace quelt_local::cli
