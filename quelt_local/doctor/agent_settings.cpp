/*
 * Looks for settings of Claude Code and Codex that keep installed hooks from running, and turns
 * each into a finding. For Claude Code, two JSON files in the user's settings folder and two in
 * the enclosing repository are put through the same yes-or-no test. For Codex, one TOML document
 * gives the feature switches and the inline hooks, and the program on the PATH is asked for its
 * version. Read failures that the loaders report with their own exception types count as nothing
 * set. Nothing is kept between calls, so each check reads its files anew.
 */
#include "quelt_local/doctor/agent_settings.h"

#include <system_error>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/runtime.h"
#include "quelt_local/install/install.h"
#include "quelt_local/inventory/config_files.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::checks {

namespace {

namespace fs = std::filesystem;
using support::Json;

// A version number in `codex --version`'s output.
constinit const support::Regex CODEX_VERSION{R"re(([0-9]+)\.([0-9]+))re"};

// The path with every link resolved as far as it exists, made absolute.
fs::path real_folder(const fs::path& path) {
    // Falls back in two steps: the input unchanged when it can't be made absolute, and the
    // absolute path, tidied by its text alone, when its links can't be resolved. The error_code
    // overloads keep file system errors from being thrown.
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

// Only the JSON literal false counts. A missing key, the string "false" or the number 0 is no off
// switch.
bool is_false(const Json& table, std::string_view key) {
    const Json* value = support::find_member(table, key);
    return value != nullptr && value->is_boolean() && !value->get<bool>();
}

// The (major, minor) pair of a matched version, or none when a number is too large to matter.
std::optional<std::pair<std::int64_t, std::int64_t>> version_pair(const support::Match& match) {
    const std::optional<std::int64_t> major = support::python_int(match.group(1));
    const std::optional<std::int64_t> minor = support::python_int(match.group(2));
    if (!major || !minor) return std::nullopt;
    return std::pair{*major, *minor};
}

}  // namespace

std::optional<fs::path> git_root(const fs::path& start) {
    // Home goes through the same resolving as the start folder, because the loop compares the two
    // as plain paths; a link left in one of them would let the search climb past home.
    const fs::path home = real_folder(paths::home());
    // The loop needs no end condition: the parent of a root is the root itself, which the first
    // test catches. From /work/app/lib with a .git in app, it tries lib and then returns
    // /work/app.
    for (fs::path folder = real_folder(start);; folder = folder.parent_path()) {
        // Tested before looking for .git, so a repository kept in the home folder itself is not
        // returned, and ~/.claude isn't read a second time as a project's settings.
        if (folder == home || folder.parent_path() == folder) return std::nullopt;
        std::error_code error;
        // The link itself is examined, not its target, so a .git that is a file or a dangling link
        // counts too. When the status can't be read, the folder counts as having none and the
        // search goes on upwards.
        if (fs::exists(fs::symlink_status(folder / ".git", error))) return folder;
    }
}

bool disables(const fs::path& path) {
    try {
        const Json document = install::read_config(path.string()).first;
        const Json* value = support::find_member(document, "disableAllHooks");
        return value != nullptr && value->is_boolean() && value->get<bool>();
    } catch (const install::ConfigFileError&) {
        // Only this type is turned into "not set"; any other exception goes on to the caller.
        return false;
    }
}

std::vector<Check> check_claude_scopes(const std::optional<fs::path>& cwd) {
    std::vector<Check> found;
    const fs::path user_settings = install::config_file("claude");
    // One condition for both files gives one finding even when both set the switch, and the second
    // file isn't read once the first has answered.
    if (disables(user_settings) || disables(user_settings.parent_path() / "settings.local.json")) {
        found.emplace_back(std::string(PROBLEM), "Claude Code: all hooks are switched off in your settings",
                           "`disableAllHooks: true` in ~/.claude/settings.json stops Quelt's hooks too.",
                           "Remove that line (or set it to false) in ~/.claude/settings.json.");
    }
    fs::path start;
    if (cwd) {
        start = *cwd;
    } else {
        std::error_code error;
        start = fs::current_path(error);
        if (error) return found;  // the working folder is gone: no project to look at
    }
    const std::optional<fs::path> root = git_root(start);
    // Outside a repository only the finding about the user's own settings can remain.
    if (!root) return found;
    // Each project file gets a finding of its own, with its path, since the switch has to be
    // removed in every file that sets it.
    for (const char* name : {"settings.json", "settings.local.json"}) {
        const std::string file = (*root / ".claude" / name).string();
        if (!disables(file)) continue;
        found.emplace_back(std::string(PROBLEM), "Claude Code: this project switches all hooks off (" + file + ")",
                           "In this repository Quelt's hooks don't run.",
                           "Remove `disableAllHooks` from " + file + " if you want Quelt here.");
    }
    return found;
}

Json codex_toml() {
    try {
        const inventory::ConfigDocument document =
            inventory::load_config(paths::home() / ".codex" / "config.toml", inventory::ConfigKind::toml);
        // The loader's result can be empty, so it is tested before it is dereferenced. A document
        // that isn't an object ends as the empty object below, which lets callers look up members
        // without a null test.
        if (document && document->is_object()) return *document;
    } catch (const inventory::BadFile&) {
        // An unreadable file sets nothing.
    }
    return Json::object();
}

std::vector<std::string> codex_inline_quelt_hooks() {
    std::vector<std::string> events;
    const Json document = codex_toml();
    // This points into the document above, which has to stay alive until the loop is done.
    const Json* hooks = support::find_member(document, "hooks");
    if (hooks == nullptr || !hooks->is_object()) return events;
    // Three levels are walked: event name, array of groups, and each group's own "hooks" array of
    // handlers. A level of the wrong shape is skipped without a finding.
    for (auto event = hooks->begin(); event != hooks->end(); ++event) {
        if (!event.value().is_array()) continue;
        // One flag for the whole event, so several matching handlers still name it once.
        bool ours = false;
        for (const Json& group : event.value()) {
            const Json* handlers = group.is_object() ? support::find_member(group, "hooks") : nullptr;
            if (handlers == nullptr || !handlers->is_array()) continue;
            for (const Json& handler : *handlers) {
                if (handler.is_object() && install::is_ours(install::entry_command(handler))) ours = true;
            }
            if (ours) break;
        }
        if (ours) events.push_back(event.key());
    }
    return events;
}

std::vector<Check> check_codex_config(const Runner& runner) {
    std::vector<Check> found;
    const Json document = codex_toml();
    const Json* features = support::find_member(document, "features");
    if (features != nullptr && features->is_object()) {
        // Either name is enough: `hooks = true` beside `codex_hooks = false` still counts as
        // switched off.
        if (is_false(*features, "hooks") || is_false(*features, "codex_hooks")) {
            found.emplace_back(std::string(PROBLEM), "Codex: hooks are switched off in ~/.codex/config.toml",
                               "`[features] hooks = false` stops every hook, Quelt's too.",
                               "Delete that line (or set it to true) in ~/.codex/config.toml.");
        }
        // The value doesn't matter here: `codex_hooks = false` gives the problem above and this
        // note, `codex_hooks = true` the note alone.
        if (features->contains("codex_hooks")) {
            found.emplace_back(std::string(NOTE), "Codex: `codex_hooks` in ~/.codex/config.toml is a deprecated name",
                               "Codex reads it as `hooks` for now.",
                               "Rename it to `hooks` under [features] in ~/.codex/config.toml.");
        }
    }
    const std::vector<std::string> inline_events = codex_inline_quelt_hooks();
    if (!inline_events.empty()) {
        found.emplace_back(std::string(PROBLEM), "Codex: Quelt's hook is also defined inline in ~/.codex/config.toml",
                           "Codex merges [hooks] in config.toml with ~/.codex/hooks.json, so Quelt runs twice for " +
                               support::join(inline_events, ", ") + ".",
                           "Delete Quelt's entries from the [hooks] tables in ~/.codex/config.toml; `quelt init` keeps "
                           "them in ~/.codex/hooks.json.");
    }
    const std::string codex = runtime::find_program("codex");
    if (codex.empty()) return found;
    support::ProcessOptions options;
    options.capture = true;
    options.timeout = CODEX_VERSION_TIMEOUT;
    // The reference keeps the chosen runner alive to the end of the function, also when it is the
    // temporary made from RUNNER.
    const Runner& run = runner ? runner : Runner(RUNNER);
    const support::ProcessResult result = run({codex, "--version"}, options);
    // A program that doesn't start or answer in time says nothing about its age, so no finding is
    // added. The exit status isn't looked at.
    if (result.timed_out || !result.start_error.empty()) return found;
    const std::string output = support::make_valid_utf8(result.output);
    // For the output "codex-cli 0.98.1" the groups are 0 and 98, and the title below shows 0.98.
    const std::optional<support::Match> match = CODEX_VERSION.search(output);
    if (!match) return found;
    const auto version = version_pair(*match);
    // Pairs compare by major, then minor, as numbers: 0.98 is below 0.114 because 98 < 114, while
    // 1.0 is not, because its major is larger.
    if (version && *version < std::pair<std::int64_t, std::int64_t>(CODEX_MIN)) {
        found.emplace_back(std::string(PROBLEM), "Codex " + std::string(match->group(0)) + " is too old for hooks",
                           "Codex runs hooks from version " + std::to_string(CODEX_MIN.first) + "." +
                               std::to_string(CODEX_MIN.second) + " on.",
                           "Update Codex, then open it and type /hooks to trust Quelt's hooks.");
    }
    return found;
}

}  // namespace quelt_local::checks
