#include "quelt_local/cli/protect_cli.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/call/hook_call.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/config/config.h"
#include "quelt_local/protect/check.h"
#include "quelt_local/protect/scan.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/tool_inputs.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::protect_cli {

namespace {

using config::Config;
using protect::Hit;

constexpr std::string_view EMPTY_LIST_HINT =
    "No protected paths. Add one, for example:\n"
    "  quelt protect add 'matters/riverside-merger/**' --block --reason 'ethical wall: Riverside merger'";
constexpr std::string_view COUNT_TAIL =
    " protected. Relative globs are from each project's root. Change with `quelt protect add|rm|except`.";
constexpr std::string_view NOT_PROTECTED = "Not protected: nothing it touches is under a protected path.";
// The width of the mode column of the listing.
constexpr std::size_t MODE_WIDTH = 5;

void say(std::string_view line) { cli::write_stdout(std::string(line) + "\n"); }

std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t length = support::code_point_length(text);
    if (length < width) out.append(width - length, ' ');
    return out;
}

int list(const Config& cfg) {
    if (cfg.protected_paths.empty()) {
        say(EMPTY_LIST_HINT);
        return 0;
    }
    for (const config::ProtectedPath& entry : cfg.protected_paths) {
        std::string line = "  " + padded(entry.mode, MODE_WIDTH) + "  " + entry.path;
        if (!entry.reason.empty()) line += "  # " + entry.reason;
        say(line);
    }
    for (const std::string& exception : cfg.protected_exceptions) say("  allow  " + exception + "  (exception)");
    say("");
    say(std::to_string(cfg.protected_paths.size()) + std::string(COUNT_TAIL));
    return 0;
}

// What `check` reports of its hits: the worst real hit, or that nothing is
// protected with the distinct names-only notes.
int report_hits(const std::vector<Hit>& hits) {
    const Hit* worst = nullptr;
    for (const Hit& hit : hits) {
        if (hit.decision == protect::decision::ALLOW) continue;
        if (worst == nullptr || protect::worse(hit, *worst)) worst = &hit;
    }
    if (worst != nullptr) {
        say(std::string(worst->decision == protect::decision::DENY ? "BLOCKED" : "ASK") + ": " + worst->message());
        return 0;
    }
    say(NOT_PROTECTED);
    std::vector<std::string> noted;
    for (const Hit& hit : hits) {
        const std::string message = hit.message();
        if (std::find(noted.begin(), noted.end(), message) != noted.end()) continue;
        say("Note: " + message + " (names only; allowed).");
        noted.push_back(message);
    }
    return 0;
}

// The reading of a target that holds white space, said before the result:
// a name that could be a path or a command.
constexpr std::string_view READ_AS_PATH = "Checked as a path: a file or folder of that name exists.";
constexpr std::string_view READ_AS_COMMAND = "Checked as a command: no file or folder has that name.";

// A target that names an existing file or folder is a path; so is any other
// target with no blank inside that does not begin with "cat " or "ls ".
bool is_path_target(const std::string& target, const resources::Context& context) {
    std::error_code error;
    if (!support::trim(target).empty() && std::filesystem::exists(resources::abspath(target, context), error)) {
        return true;
    }
    return !support::has_white_space(support::trim(target)) && !target.starts_with("cat ") &&
           !target.starts_with("ls ");
}

int check(const cli::ParsedArgs& args, const Config& cfg) {
    const std::string target = args.text("target").value_or("");
    const std::string current = std::filesystem::current_path().string();
    const std::string home = paths::home_dir();
    const std::string given = args.text("cwd").value_or("");
    const std::string folder =
        given.empty() ? current : resources::abspath(given, resources::Context("local", current, home));
    const std::string root = resources::repo_root(folder).value_or(folder);
    const resources::Context context("local", folder, home);

    const bool path = is_path_target(target, context);
    if (support::has_white_space(support::trim(target))) say(path ? READ_AS_PATH : READ_AS_COMMAND);
    auto reading = std::make_shared<resources::ShellReading>();
    reading->command = target;
    const std::vector<resources::Action> actions =
        path ? resources::path_actions(target, "read", context, "check")
             : resources::shell_actions(target, context, 0, std::nullopt, reading.get());
    std::vector<Hit> hits;
    for (const resources::Action& action : actions) {
        if (std::optional<Hit> hit = protect::check_action(action, cfg, root, home)) hits.push_back(std::move(*hit));
    }
    hook::HookCall call("claude", "PreToolUse", std::string(hook::PRE), "check", folder);
    call.tool = "Bash";
    const bool blank = support::has_white_space(support::trim(target));
    call.command = path ? "cat " + (blank ? support::posix_quote(target) : target) : target;
    if (!path) call.reading = std::move(reading);  // the scan takes the stages read above
    protect::Scan scan = protect::scan_call(call, cfg, root, home);
    hits.insert(hits.end(), scan.hits.begin(), scan.hits.end());
    return report_hits(hits);
}

// What a change of the settings says and returns: `line` is printed after
// the settings are saved (or, when nothing is saved, at once).
struct Change {
    bool save = false;
    int code = 0;
    std::string line;
};

Change refused(std::string line, int code) { return Change{false, code, std::move(line)}; }

// The entry `quelt protect add` asks for: the trimmed glob, the mode and the trimmed reason.
config::ProtectedPath asked_entry(const cli::ParsedArgs& args) {
    return config::ProtectedPath(support::trim(args.text("glob").value_or("")), args.flag("block") ? "block" : "ask",
                                 support::trim(args.text("reason").value_or("")));
}

// What adding `entry` does to the glob's entry already in `cfg`: none when
// there is none; else how it was ("was: block, reason: keys"; empty when
// nothing changes) and, when the change lowers the protection (block becomes
// ask, or a reason is dropped), how ("ask instead of block").
struct Readding {
    std::string was;
    std::string lowers;
};
std::optional<Readding> readding(const Config& cfg, const config::ProtectedPath& entry) {
    for (const config::ProtectedPath& old : cfg.protected_paths) {
        if (old.path != entry.path) continue;
        Readding readd;
        if (old.mode != entry.mode || old.reason != entry.reason)
            readd.was = "was: " + old.mode + (old.reason.empty() ? ", no reason" : ", reason: " + old.reason);
        std::vector<std::string> lowered;
        if (old.mode == "block" && entry.mode != "block") lowered.push_back(entry.mode + " instead of block");
        if (!old.reason.empty() && entry.reason.empty()) lowered.push_back("drop its reason (" + old.reason + ")");
        readd.lowers = support::join(lowered, " and ");
        return readd;
    }
    return std::nullopt;
}

// Adds the entry, replacing the glob's entry (moved to the end). A change
// that lowers the protection needs `lowering`: the words of the entry the
// person agreed to lower, which must still be the stored one.
Change add(const config::ProtectedPath& entry, const std::optional<std::string>& lowering, Config& cfg) {
    if (entry.path.empty()) return refused("quelt protect add: give a path or glob", 2);
    const std::optional<Readding> readd = readding(cfg, entry);
    if (readd && !readd->lowers.empty() && lowering != readd->was)
        return refused("Not changed: the protection of " + entry.path + " changed meanwhile. Run the command again.", 1);
    std::erase_if(cfg.protected_paths, [&](const config::ProtectedPath& old) { return old.path == entry.path; });
    cfg.protected_paths.push_back(entry);
    std::string line = "Protected (" + entry.mode + "): " + entry.path;
    if (!entry.reason.empty()) line += "  [" + entry.reason + "]";
    if (readd) line += readd->was.empty() ? "  (unchanged)" : "  (" + readd->was + ")";
    return Change{true, 0, std::move(line)};
}

// Whether the person lets `quelt protect add` lower the protection of the
// glob: --yes, or a yes at a terminal. Says why not when not.
bool lowering_agreed(const config::ProtectedPath& entry, const Readding& readd, bool yes) {
    if (yes) return true;
    const std::string change = entry.path + " would " + readd.lowers;
    if (!terminal::is_terminal(stdin)) {
        say("Not changed: re-adding " + change + ". Add --yes to confirm when not running in a terminal.");
        return false;
    }
    if (cli::ask("Re-adding " + change + ". Change it?")) return true;
    say("Not changed.");
    return false;
}

Change remove(const cli::ParsedArgs& args, Config& cfg) {
    const std::string typed = args.text("glob").value_or("");
    const std::string glob = support::trim(typed);
    const auto removed =
        std::erase_if(cfg.protected_paths, [&](const config::ProtectedPath& entry) { return entry.path == glob; });
    if (removed == 0) return refused(support::quoted(typed) + " is not protected as written. See `quelt protect list`.", 1);
    return Change{true, 0, "No longer protected: " + typed};
}

// Prints its message before the settings are saved.
Change except(const cli::ParsedArgs& args, Config& cfg) {
    const std::string glob = support::trim(args.text("glob").value_or(""));
    if (glob.empty()) return refused("quelt protect except: give a path or glob", 2);
    std::vector<std::string>& exceptions = cfg.protected_exceptions;
    if (args.flag("rm")) {
        if (std::erase(exceptions, glob) == 0) {
            return refused(support::quoted(glob) + " is not an exception. See `quelt protect list`.", 1);
        }
        say("Exception removed: " + glob);
    } else {
        if (std::find(exceptions.begin(), exceptions.end(), glob) == exceptions.end()) exceptions.push_back(glob);
        say("Exception added (not protected even if a protected glob covers it): " + glob);
    }
    return Change{true, 0, ""};
}

}  // namespace

int cmd_protect(const cli::ParsedArgs& args) {
    std::string action = args.text("protect_cmd").value_or("");
    if (action.empty() || action == "ls") action = "list";
    if (action == "remove") action = "rm";
    try {
        if (action == "list" || action == "check") {
            const Config cfg = config::load();
            return action == "list" ? list(cfg) : check(args, cfg);
        }
        // A lowering re-add is agreed to before the settings are locked.
        std::optional<std::string> lowering;
        const config::ProtectedPath entry = asked_entry(args);
        if (action == "add" && !entry.path.empty()) {
            if (const std::optional<Readding> readd = readding(config::load(), entry); readd && !readd->lowers.empty()) {
                if (!lowering_agreed(entry, *readd, args.flag("yes"))) return 1;
                lowering = readd->was;
            }
        }
        Change change;
        config::update([&](Config& cfg) {
            change = action == "add" ? add(entry, lowering, cfg) : action == "rm" ? remove(args, cfg) : except(args, cfg);
            return change.save;
        });
        // A refusal is an error: it goes to standard error, apart from what the command shows.
        if (change.code != 0) {
            cli::write_stderr(change.line + "\n");
        } else if (!change.line.empty()) {
            say(change.line);
        }
        return change.code;
    } catch (const config::ConfigError& error) {
        say(std::string("config error: ") + error.what());
        return 1;
    } catch (const std::system_error& error) {
        // The settings or their lock file could not be written.
        const std::string line = "quelt protect: " + std::string(error.what()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
}

}  // namespace quelt_local::protect_cli
