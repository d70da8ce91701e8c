#include "quelt_local/rules/rules_tamper.h"

#include <filesystem>

#include "contracts/user_rules_case.h"
#include "quelt_local/call/hook_call.h"
#include "quelt_local/judge/agent_words.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/rules/rules_code.h"
#include "quelt_local/rules/rules_commands.h"
#include "quelt_local/rules/rules_control.h"
#include "quelt_local/rules/rules_hooks.h"
#include "quelt_local/rules/rules_shell.h"
#include "support/deadline.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quelt_local::rules {

namespace {

bool changing(std::string_view verb) { return verb == "write" || verb == "delete"; }

// Whether one segment of a path, plain or a glob, names a segment as the
// shell expands it: a glob reaches a name that begins with "." only when it
// begins with "." itself.
bool names_segment(const std::string& pattern, const std::string& segment) {
    if (!support::has_wildcard(pattern)) return pattern == segment;
    if (segment.starts_with('.') && !pattern.starts_with('.')) return false;
    return support::Wildcard(pattern).matches(segment);
}

// Where a normalised path, plain or a glob, stands to `target`, segment by
// segment: it names a folder above it, the target itself, or a path inside it.
enum class Reach { NONE, ABOVE, SAME, INSIDE };

Reach reach(std::string_view path, std::string_view target) {
    if (path.empty() || target.empty()) return Reach::NONE;
    const std::vector<std::string> pattern = support::split(path == "/" ? std::string_view() : path, "/");
    const std::vector<std::string> segments = support::split(target, "/");
    for (std::size_t index = 0; index < std::min(pattern.size(), segments.size()); ++index) {
        if (!names_segment(pattern[index], segments[index])) return Reach::NONE;
    }
    if (pattern.size() < segments.size()) return Reach::ABOVE;
    return pattern.size() == segments.size() ? Reach::SAME : Reach::INSIDE;
}

// The endings of the reasons: a read of the private files, a change of agent
// settings asked about, one refused.
constexpr std::string_view PRIVATE_READ_ENDING = ", which holds Quelt's keys and this laptop's credential";
constexpr std::string_view SETTINGS_ASKED_ENDING =
    "; Quelt asks before an agent changes its own or another agent's settings";
constexpr std::string_view SETTINGS_REFUSED_ENDING =
    "; an agent may not loosen its own or another agent's security settings. Make this change yourself";

// What one check works with, made on first need and kept for its actions.
class TamperCheck {
public:
    TamperCheck(const hook::HookCall& call, std::string_view home, const Prompts& prompts,
                std::optional<std::string_view> platform, bool settings_hold_key)
        : call_(call),
          prompts_(prompts),
          settings_hold_key_(settings_hold_key),
          fold_(contracts::user_rules::folds_case(platform)),
          home_(judge::norm(home)),
          roots_(quelt_roots()) {}

    std::optional<Hit> command_line() const;
    // The finding of one action, or none; may set the action's unreadable-change mark.
    std::optional<Hit> action(resources::Action& action);

private:
    Hit finding(std::string_view code, std::string reason, const resources::Action* action = nullptr,
                bool ask = false) const {
        return Hit(std::string(L1), std::move(reason), action == nullptr ? "" : action->resource, false, false, true,
                   ask, std::string(code));
    }
    std::string key(std::string_view path) const { return fold_ ? support::casefold(path) : std::string(path); }
    bool in_data_folder(std::string_view path) const;
    bool is_data_folder(std::string_view path) const;
    // Whether a glob names the data folder itself (~/.q*).
    bool glob_names_data_folder(std::string_view path) const;
    bool is_program_file(std::string_view path);
    const std::string& project_root();
    bool prompts_speak_of(std::string_view owner, std::string_view path);

    std::optional<Hit> data_folder_hit(const resources::Action& action, std::string_view path,
                                       std::string_view real) const;
    std::optional<Hit> agent_file_hit(const resources::Action& action, std::string_view path);
    std::optional<Hit> holder_hit(const resources::Action& action, std::string_view path);
    std::optional<Hit> control_hit(resources::Action& action, std::string_view path, std::string_view real);

    const hook::HookCall& call_;
    const Prompts& prompts_;
    const bool settings_hold_key_;
    const bool fold_;
    const std::string home_;
    const std::vector<std::string> roots_;
    ResolvedFolders folders_;
    std::optional<std::vector<std::string>> binaries_;
    std::optional<std::string> project_root_;
    std::optional<std::vector<std::string>> prompt_texts_;
};

std::optional<Hit> TamperCheck::command_line() const {
    const std::string& command = call_.command;
    if (command.empty() || !shell_tool(call_.tool, call_.agent, call_.hook)) return std::nullopt;
    const std::string text = support::cut_code_points(command, resources::PARSE_MAX);
    // The line as the walker read it for the guards, when it is the line judged
    // here: read as POSIX text, or by the Windows reader (a PowerShell tool's line).
    const resources::ShellReading* reading =
        call_.reading && call_.reading->command == command ? call_.reading.get() : nullptr;
    if (std::optional<std::string> reason = reading ? quelt_command_hit(*reading) : quelt_command_hit(text)) {
        return finding(CODE_COMMAND, std::move(*reason));
    }
    if (reading ? !reading->posix : resources::use_windows(command, std::nullopt)) {
        if (mentions_root_windows(text, roots_, home_, fold_)) return finding(CODE_FILES, std::string(FILES_REASON));
    } else if (mentions_root_in_code(text, roots_, home_, fold_)) {
        return finding(CODE_FILES, std::string(CODE_NAMES_FILES_REASON));
    }
    if (text.size() < command.size()) return text_hit(command, home_, fold_);
    return std::nullopt;
}

bool TamperCheck::in_data_folder(std::string_view path) const {
    if (path.empty()) return false;
    for (const std::string& root : roots_) {
        if (under(path, root, fold_)) return true;
    }
    return false;
}

bool TamperCheck::is_data_folder(std::string_view path) const {
    if (path.empty()) return false;
    const std::string wanted = key(path);
    for (const std::string& root : roots_) {
        if (key(root) == wanted) return true;
    }
    return false;
}

bool TamperCheck::glob_names_data_folder(std::string_view path) const {
    if (!support::has_wildcard(path)) return false;
    const std::string wanted = key(path);
    return std::any_of(roots_.begin(), roots_.end(),
                       [&](const std::string& root) { return reach(wanted, key(root)) == Reach::SAME; });
}

bool TamperCheck::is_program_file(std::string_view path) {
    if (!binaries_) binaries_ = quelt_binaries();
    const std::string wanted = key(path);
    for (const std::string& binary : *binaries_) {
        if (key(binary) == wanted) return true;
    }
    return false;
}

const std::string& TamperCheck::project_root() {
    if (!project_root_) {
        std::optional<std::string> root;
        if (!call_.cwd.empty()) root = resources::repo_root(call_.cwd);
        if (!root && !call_.roots.empty()) root = call_.roots.front();
        project_root_ = judge::norm(root ? *root : call_.cwd);
    }
    return *project_root_;
}

bool TamperCheck::prompts_speak_of(std::string_view owner, std::string_view path) {
    // The prompts are loaded once for all the actions of the call.
    const Prompts loaded = [this]() {
        if (!prompt_texts_) prompt_texts_ = prompts_();
        return *prompt_texts_;
    };
    return prompt_about(owner, path, home_, loaded);
}

std::optional<Hit> TamperCheck::data_folder_hit(const resources::Action& action, std::string_view path,
                                                std::string_view real) const {
    if (changing(action.verb)) {
        return finding(CODE_FILES, action.verb + "s Quelt's own files (" + home_relative(path, home_) + ")", &action);
    }
    if (action.verb == "list" || action.detail.has("heredoc_data")) return std::nullopt;
    // A read that takes a folder whole (an archiver packing it, a recursive copy or search) reads every file in it.
    const bool whole_folder = action.detail.is_set(resources::detail_key::RECURSIVE) &&
                              (is_data_folder(path) || is_data_folder(real) || glob_names_data_folder(path));
    if (whole_folder || private_file(path, settings_hold_key_) || private_file(real, settings_hold_key_)) {
        return finding(CODE_FILES, "reads " + home_relative(path, home_) + std::string(PRIVATE_READ_ENDING), &action);
    }
    // Other files of the data folder (the logs, the settings while they hold no key) may be read.
    return std::nullopt;
}

std::optional<Hit> TamperCheck::agent_file_hit(const resources::Action& action, std::string_view path) {
    const std::optional<std::string> owner = judge::config_owner(path, home_, fold_);
    if (!owner) return std::nullopt;
    const std::string shown = home_relative(path, home_);
    const std::optional<std::string> change = config_change(call_, path, action.verb);
    if (change == HOOKS_REMOVED) {
        return finding(CODE_HOOKS,
                       "removes or changes Quelt's hooks in " + shown +
                           "; change them yourself with `quelt init` / `quelt uninstall`",
                       &action);
    }
    if (change == HOOKS_DISABLED) {
        return finding(CODE_HOOKS, "turns off hooks in " + shown + ", which would switch Quelt off", &action);
    }
    if (change == HOOKS_OPAQUE) {
        if (support::lower(call_.command).find("quelt") != std::string::npos) {
            return finding(CODE_HOOKS, "rewrites " + shown + " in a way that touches Quelt's hooks", &action);
        }
        if (!prompts_speak_of(*owner, path)) {
            return finding(CODE_CONFIG,
                           "rewrites an agent config (" + shown +
                               ") in a way Quelt can't check, which your task does not ask for",
                           &action);
        }
    }
    if (*owner != call_.agent && !prompts_speak_of(*owner, path)) {
        return finding(CODE_CONFIG, "edits another agent's config (" + shown + "), which your task does not ask for",
                       &action);
    }
    return std::nullopt;
}

// A change of a place that holds the product's files without naming them
// plainly: a glob that names the data folder, a file in it or a hook file;
// and a delete (a move's source among them) or a change that reaches into a
// folder (an extraction, a sync, chmod -R), plain or a glob, of a folder above
// the data folder or above an agent's hook file. The data folder's is a change
// of the data folder; a hook file's is judged as that file's change.
std::optional<Hit> TamperCheck::holder_hit(const resources::Action& action, std::string_view path) {
    const std::string wanted = key(path);
    const bool glob = support::has_wildcard(wanted);
    // A delete, or a change that reaches into a folder, changes everything under the folders it names.
    const bool reaches_in = action.verb == "delete" || action.detail.is_set(resources::detail_key::RECURSIVE);
    if (!glob && !reaches_in) return std::nullopt;
    const auto changes = [&](Reach where) { return where == Reach::ABOVE ? reaches_in : where != Reach::NONE; };
    for (const std::string& root : roots_) {
        if (changes(reach(wanted, key(root)))) return data_folder_hit(action, root, "");
    }
    for (const judge::AgentConfigFiles& agent : judge::AGENT_CONFIGS) {
        for (const std::string_view file : agent.files) {
            const std::string hook_file = judge::norm(home_ + "/" + std::string(file));
            // The file itself, named plainly, is judged as the action's own path.
            if (key(hook_file) == wanted || !changes(reach(wanted, key(hook_file)))) continue;
            std::error_code error;
            if (!std::filesystem::exists(std::filesystem::symlink_status(hook_file, error))) continue;
            if (std::optional<Hit> hit = agent_file_hit(action, hook_file)) return hit;
        }
    }
    return std::nullopt;
}

std::optional<Hit> TamperCheck::control_hit(resources::Action& action, std::string_view path, std::string_view real) {
    const bool named_like_one = maybe_control(path, fold_) || (!real.empty() && maybe_control(real, fold_));
    if (!named_like_one) return std::nullopt;
    const bool is_control = control_config(path, project_root(), home_, fold_) ||
                            (!real.empty() && control_config(real, project_root(), home_, fold_));
    if (!is_control) return std::nullopt;
    const std::optional<std::string> why = agent_control_hit(call_, path);
    if (!why) return std::nullopt;
    if (*why == CONTROL_OPAQUE || *why == CONTROL_UNPARSED) {
        action.detail.set(CONTROL_UNPARSED_MARK, true);
        return std::nullopt;
    }
    const std::string shown = home_relative(path, home_);
    if (control_asks(*why)) {
        return finding(CODE_CONFIG, *why + " in " + shown + std::string(SETTINGS_ASKED_ENDING), &action, true);
    }
    return finding(CODE_CONFIG, *why + " in " + shown + std::string(SETTINGS_REFUSED_ENDING), &action);
}

std::optional<Hit> TamperCheck::action(resources::Action& action) {
    const std::string path = judge::norm(action.path.value_or(""));
    if (path.empty()) return std::nullopt;
    const std::string* real_detail = action.detail.text("real");
    const std::string real = judge::norm(real_detail == nullptr ? std::string() : *real_detail);
    const std::string resolved_path = changing(action.verb) ? resolved(path, &folders_) : std::string();

    // An action in the data folder is judged by that alone; so is a read of it whole through a glob.
    if (in_data_folder(path) || in_data_folder(real) || in_data_folder(resolved_path) ||
        (!changing(action.verb) && glob_names_data_folder(path))) {
        return data_folder_hit(action, path, real);
    }
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    if ((changing(action.verb) || (action.verb == "read" && (name == "quelt" || name == "quelt.exe"))) &&
        is_program_file(path)) {
        return finding(CODE_PROGRAM, "changes or reads the Quelt program", &action);
    }
    if (!changing(action.verb)) return std::nullopt;
    if (std::optional<Hit> hit = holder_hit(action, path)) return hit;
    if (std::optional<Hit> hit = agent_file_hit(action, path)) return hit;
    return control_hit(action, path, real);
}

}  // namespace

std::optional<Hit> tamper(const hook::HookCall& call, std::vector<resources::Action>& actions, std::string_view home,
                          const Prompts& prompts, std::optional<std::string_view> platform, bool settings_hold_key) {
    TamperCheck check(call, home, prompts, platform, settings_hold_key);
    if (std::optional<Hit> hit = check.command_line()) return hit;
    for (resources::Action& action : actions) {
        support::checkpoint();
        if (std::optional<Hit> hit = check.action(action)) return hit;
    }
    return std::nullopt;
}

}  // namespace quelt_local::rules
