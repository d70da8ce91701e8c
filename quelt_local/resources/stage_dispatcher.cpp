#include "quelt_local/resources/stage_dispatcher.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/aws_commands.h"
#include "quelt_local/resources/carried_commands.h"
#include "quelt_local/resources/cloud_secrets.h"
#include "quelt_local/resources/code_hosting.h"
#include "quelt_local/resources/container_mounts.h"
#include "quelt_local/resources/environment_dumps.h"
#include "quelt_local/resources/file_commands.h"
#include "quelt_local/resources/git_commands.h"
#include "quelt_local/resources/infrastructure.h"
#include "quelt_local/resources/inplace.h"
#include "quelt_local/resources/mcp_actions.h"
#include "quelt_local/resources/network_commands.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/parse_budget.h"
#include "quelt_local/resources/publishing.h"
#include "quelt_local/resources/python_snippet.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/unreadable_reasons.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/resources/written_scripts.h"
#include "quelt_local/winshell/winshell.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

using ActionList = std::vector<Action>;
using Answer = std::optional<ActionList>;

// ---- Fixed words of the steps ---------------------------------------------------------

// Printers that are a plain run at the top level.
constexpr WordSet<2> PRINTERS{{"echo", "printf"}};
// Programs that print the environment.
constexpr WordSet<3> ENV_PRINTERS{{"env", "printenv", "set"}};
// Disk formatters (and every "mkfs.<type>").
constexpr WordSet<3> DISK_FORMATTERS{{"diskutil", "fdisk", "mkfs"}};
// Keychain subcommands of "security" that read secrets.
constexpr WordSet<4> KEYCHAIN_READS{{"dump-keychain", "export", "find-generic-password", "find-internet-password"}};
// Subcommands of go and cargo whose operands are names.
constexpr WordSet<5> NAME_SUBCOMMANDS{{"add", "get", "install", "mod", "search"}};
// Test runners whose operands may be node ids (file::Class::test).
constexpr WordSet<2> NODE_ID_RUNNERS{{"py.test", "pytest"}};
// Database shells whose text is tested for destructive words.
constexpr WordSet<5> DATABASE_SHELLS{{"mongosh", "mysql", "psql", "redis-cli", "sqlite3"}};
constexpr std::array<std::string_view, 6> DESTRUCTIVE_DATABASE_WORDS = {
    "drop table", "drop database", "truncate ", "delete from", "flushall", "dropdatabase"};
// Operands that never name a file.
constexpr WordSet<2> NEVER_FILES{{"-", "/dev/null"}};
// The short options of "gh auth status" that take a value (-h, --hostname).
constexpr ValuedLetters GH_AUTH_STATUS_VALUED{"gh", "auth status", "h", "", ""};

// Whether `word` is a cluster of short options (-t, -th) that holds `letter`
// before any letter of `valued`, whose value would be the rest of the cluster.
bool short_option_in_cluster(std::string_view word, char letter, const ValuedLetters& valued) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    return read_cluster(word, nullptr, valued, std::string_view(&letter, 1)).letter == letter;
}

// Options of find that stand before its search roots (-D takes the next word).
constexpr WordSet<5> FIND_LEADING_OPTIONS{{"-D", "-H", "-L", "-O", "-P"}};
// The reason when find's commands lie past the nesting limit.
constexpr std::string_view FIND_TOO_DEEP = "commands nested too deeply to read";

// ---- One stage on its way through the steps -------------------------------------------

struct StageCall {
    const std::vector<std::string>& whole;      // the words as given
    Context context;                            // replaced once for inline settings
    int depth;
    const std::vector<std::string>* stripped;  // the words from the program that runs, when the caller knows them
    std::vector<std::string> own_argv;          // those words, when stripped here
    std::string program;                        // prog() of argv[0]
    std::vector<std::string> args;              // the words after argv[0]
    std::optional<std::string> script;          // the nested script of a shell's -c or an eval

    const std::vector<std::string>& argv() const { return stripped ? *stripped : own_argv; }
};

// ---- Shared shapes --------------------------------------------------------------------

std::string folder_address(const Context& context) {
    return file_resource(context.host(), context.cwd().empty() ? std::string_view("/") : context.cwd());
}

// A run of a program: "exec"/"execute" on the working folder.
Action exec_action(const Context& context, std::string native) {
    return Action(std::string(kind::EXEC), folder_address(context), "execute", std::move(native), context.cwd());
}

// The words that do not start with "-".
std::vector<std::string_view> plain_words(const std::vector<std::string>& args) {
    std::vector<std::string_view> words;
    for (const std::string& word : args) {
        if (!word.starts_with("-")) words.push_back(word);
    }
    return words;
}

// Adds `more` to `actions`, leaving out those already there.
void add_new(ActionList& actions, ActionList&& more) {
    for (Action& action : more) {
        if (std::find(actions.begin(), actions.end(), action) == actions.end()) actions.push_back(std::move(action));
    }
}

// Keeps a command that a stage runs as words (a runner's program, a
// launcher's command) in the kept reading of the line, when one is kept: a
// text of its own one level deeper, in the stage's folder, right after the
// stage's own, so that the steps after the judging see what runs as they
// see a shell's script.
void keep_in_reading(const std::vector<std::string>& words, const Context& context, int depth) {
    ParseBudget* budget = active_budget();
    if (budget == nullptr || budget->reading == nullptr) return;
    ShellReading& reading = *budget->reading;
    if (reading.stages.size() >= MAX_LINE_STAGES) {
        reading.whole = false;
        return;
    }
    reading.stages.push_back({.argv = words, .folder = context.cwd(), .depth = depth, .text = reading.texts++});
}

// The actions of a command a stage runs as words, read one level deeper as
// a stage of its own and kept in the reading; with `unreadable_test`, one
// unresolved action more when the command cannot be read (its program known
// only when the line runs, say).
ActionList command_words_actions(const std::vector<std::string>& words, const Context& context, int depth,
                                 bool unreadable_test);

// A command run as words (`uv run bash x.sh`, `flock l ./x.sh`) that runs a
// script the line wrote before is read as the code the script holds, as the
// walker reads a stage of its own that runs one; `depth` is the command's own.
void add_written_script(const std::vector<std::string>& words, const Context& context, int depth,
                        ActionList& actions) {
    const ParseBudget* outer = active_budget();
    if (outer == nullptr || outer->written == nullptr || outer->written->empty()) return;
    const WrittenFiles& written = *outer->written;
    const std::vector<std::string> stripped = strip(words);
    const std::string* script = written.script_run(stripped, context);
    std::optional<std::vector<std::string>> code;
    if (script == nullptr) code = written.interpreted_run(stripped, context);
    if (script == nullptr && !code) {
        if (written.runs_unshown(stripped, context)) {
            actions.push_back(unresolved_action(context, SCRIPT_NOT_SHOWN, false));
        }
        return;
    }
    if (depth >= MAX_NEST_DEPTH) {
        reading_cut(active_budget());
        actions.push_back(unresolved_action(context, NESTED_TOO_DEEP, false));
        return;
    }
    if (code) {
        add_new(actions, command_words_actions(*code, context, depth, true));
        return;
    }
    StageBudget budget;
    if (!charge(budget.budget(), *script)) {
        actions.push_back(unresolved_action(context, nested_refusal(budget.budget()), false));
        return;
    }
    add_new(actions, walk_shell(*script, context, depth + 1, budget.budget(), "posix"));
}

ActionList command_words_actions(const std::vector<std::string>& words, const Context& context, int depth,
                                 bool unreadable_test) {
    keep_in_reading(words, context, depth + 1);
    ActionList actions = stage_actions(words, context, depth + 1);
    if (unreadable_test) {
        const std::optional<std::string> why = stage_unresolved(words, {}, {}, context);
        if (why && !why->empty()) actions.push_back(unresolved_action(context, *why, false));
    }
    add_written_script(words, context, depth + 1, actions);
    return actions;
}

// Whether `path` is `folder` or lies below it.
bool within(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() &&
                              (folder == "/" || path[folder.size()] == '/'));
}

// What a container reaches of the host through its bind mounts: a read of
// each mounted host path and all below it; and, of the command the container
// runs, the reads of mounted host paths and their writes and deletes through
// a mount that is not read-only, read one level deeper (the command's other
// actions happen inside the container).
void add_mounted_paths(const StageCall& call, ActionList& actions) {
    const std::optional<ContainerRun> run = container_run(call.program, call.args);
    if (!run) return;
    const std::string native = call.program + " mount";
    std::vector<std::pair<std::string, bool>> hosts;  // each mounted host path, and whether it is writable
    for (const BindMount& mount : run->mounts) {
        Action read = file(mount.host, "read", call.context, native);
        read.detail.set(detail_key::RECURSIVE, true);
        if (read.path) hosts.emplace_back(*read.path, !mount.read_only);
        add_new(actions, {std::move(read)});
    }
    if (run->host_command.empty()) return;
    if (call.depth >= MAX_NEST_DEPTH) {
        reading_cut(active_budget());
        actions.push_back(unresolved_action(call.context, call.program + " commands nested too deeply to read", false));
        return;
    }
    keep_in_reading(run->host_command, call.context, call.depth + 1);
    for (Action& action : stage_actions(run->host_command, call.context, call.depth + 1)) {
        if (action.kind != kind::FILE || !action.path) continue;
        const auto mount = std::find_if(hosts.begin(), hosts.end(), [&action](const auto& host) {
            return within(*action.path, host.first);
        });
        if (mount == hosts.end() || (action.verb != "read" && action.verb != "list" && !mount->second)) continue;
        add_new(actions, {std::move(action)});
    }
}

// ---- The steps, in order --------------------------------------------------------------

// 1. The words from the program that finally runs.
Answer strip_wrappers(StageCall& call) {
    if (!call.stripped) call.own_argv = strip(call.whole);
    return std::nullopt;
}

// 2. A kube configuration assigned in front of a cloud tool, and a database
// server's settings assigned in front of any program, hold for this stage.
Answer inline_settings(StageCall& call) {
    if (call.argv().empty() || call.whole.size() <= call.argv().size()) return std::nullopt;
    const bool cloud = tables::CLOUD.contains(prog(call.argv().front()));
    Environment assigned;
    const std::size_t stripped = call.whole.size() - call.argv().size();
    for (std::size_t index = 0; index < stripped; ++index) {
        const std::string& word = call.whole[index];
        const auto match = tables::ASSIGN.match(word);
        if (!match) continue;
        const std::string_view name = match->group(1);
        if ((cloud && name == "KUBECONFIG") || tables::stage_setting(name))
            assigned[std::string(name)] = std::string(match->group(2));
    }
    Environment environment = call.context.env();
    bool changed = false;
    for (const auto& [name, value] : assigned) {
        if (value.empty()) continue;
        environment[name] = value;
        changed = true;
    }
    if (!changed) return std::nullopt;
    const Context& old = call.context;
    call.context = Context(old.host(), old.cwd(), old.home(), old.aws_account(), old.aws_region(),
                           std::move(environment));
    return std::nullopt;
}

// 3. Nothing left to run.
Answer empty_stage(StageCall& call) {
    if (call.argv().empty()) return ActionList{};
    return std::nullopt;
}

// 4. The program name and its words.
Answer name_program(StageCall& call) {
    call.program = prog(call.argv().front());
    call.args.assign(call.argv().begin() + 1, call.argv().end());
    return std::nullopt;
}

// The nested script a program runs: a shell's -c, eval's words, a
// launcher's script (su -c, flock -c, watch's words joined, ...).
std::optional<std::string> program_script(std::string_view program, const std::vector<std::string>& args) {
    if (tables::SHELLS.contains(program)) return shell_command_script(args);
    if (program == "eval") return support::join(args, " ");
    return launcher_script(program, args);
}

// 5. A nested script (a shell's -c, eval, a launcher's script), or a Windows
// shell for the Windows reader.
Answer find_nested_script(StageCall& call) {
    call.script = program_script(call.program, call.args);
    if (!call.script && tables::WIN_SHELLS.contains(call.program)) {
        std::string text;
        for (const std::string& word : call.argv()) {
            if (!text.empty()) text += ' ';
            text += winshell::quote(word);
        }
        StageBudget budget;
        return winshell::shell_actions(text, call.context, call.depth, budget.budget());
    }
    return std::nullopt;
}

// 6. The nested script read one level deeper, within the depth limit and the budget.
Answer read_nested_script(StageCall& call) {
    if (!call.script) return std::nullopt;
    if (call.depth >= MAX_NEST_DEPTH) {
        reading_cut(active_budget());
        return ActionList{unresolved_action(call.context, call.program + " scripts nested too deeply to read", false)};
    }
    StageBudget budget;
    if (!charge(budget.budget(), *call.script)) {
        return ActionList{unresolved_action(call.context, nested_refusal(budget.budget()), false)};
    }
    return walk_shell(*call.script, call.context, call.depth + 1, budget.budget(), "posix");
}

// 7. Inline Python that only reads files.
Answer python_reads(StageCall& call) {
    const auto paths = py_inline_reads(call.program, call.args);
    if (!paths || paths->empty()) return std::nullopt;
    ActionList actions;
    std::set<std::string_view> seen;
    for (const std::string& path : *paths) {
        if (seen.insert(path).second) actions.push_back(file(path, "read", call.context, "python -c"));
    }
    return actions;
}

// 8. A cloud tool asked for its help, version, completion or formatting.
Answer harmless_cloud_call(StageCall& call) {
    if (!tables::CLOUD.contains(call.program) && call.program != "aws") return std::nullopt;
    if (call.args.empty() || call.args.size() > 2 || !tables::HARMLESS.contains(call.args.front())) {
        return std::nullopt;
    }
    return ActionList{exec_action(call.context, call.program + " " + call.args.front())};
}

// 9. A package runner: the program it runs, one level deeper.
Answer package_runner(StageCall& call) {
    const std::vector<std::vector<std::string>> targets = runner_targets(call.program, call.args);
    if (targets.empty()) return std::nullopt;
    // Past the nesting limit the program a runner runs is not known: it is not
    // the runner's own harmless run.
    if (call.depth >= MAX_NEST_DEPTH) {
        reading_cut(active_budget());
        return ActionList{unresolved_action(call.context, call.program + " runners nested too deeply to read", false)};
    }
    // (The reasons a target cannot be read are the stage's own: see stage_unresolved.)
    ActionList actions = command_words_actions(targets.front(), call.context, call.depth, false);
    for (std::size_t reading = 1; reading < targets.size(); ++reading) {
        add_new(actions, command_words_actions(targets[reading], call.context, call.depth, false));
    }
    return actions;
}

// 10. echo and printf at the top level.
Answer top_level_printer(StageCall& call) {
    if (call.depth != 0 || !PRINTERS.contains(call.program)) return std::nullopt;
    return ActionList{exec_action(call.context, call.program)};
}

// 11. The AWS CLI, with its secret-returning calls marked.
Answer aws_call(StageCall& call) {
    if (call.program != "aws") return std::nullopt;
    ActionList actions = aws_actions(call.args, call.context);
    aws_secret(call.args, actions);
    return actions;
}

// 12. git.
Answer git_call(StageCall& call) {
    if (call.program != "git") return std::nullopt;
    return git_actions(call.args, call.context);
}

// 13. Other cloud, cluster and infrastructure tools, with their secret reads marked.
Answer cloud_call(StageCall& call) {
    if (!tables::CLOUD.contains(call.program)) return std::nullopt;
    ActionList actions = cloud_actions(call.program, call.args, call.context);
    cloud_secret(call.program, call.args, actions);
    return actions;
}

// 14. Publishing, containers, database clients, data hubs and hosting platforms.
Answer egress_kind(StageCall& call) {
    Answer answer = egress_kinds(call.program, call.args, call.context);
    if (answer) add_mounted_paths(call, *answer);
    return answer;
}

// 15. HTTP and remote-shell clients.
Answer network_client(StageCall& call) {
    if (!tables::EGRESS.contains(call.program)) return std::nullopt;
    return egress_stage(call.program, call.args, call.context, has_secret);
}

// 16. The GitHub CLI; "gh auth token" prints the account's token.
Answer github_cli(StageCall& call) {
    if (call.program != "gh") return std::nullopt;
    ActionList actions = gh_actions(call.args, call.context);
    const auto words = plain_words(call.args);
    // "gh auth status -t" (--show-token, also in a cluster such as -th) prints
    // the token as "gh auth token" does.
    const bool shows_token =
        words.size() >= 2 && words[0] == "auth" &&
        (words[1] == "token" ||
         (words[1] == "status" && std::any_of(call.args.begin(), call.args.end(), [](const std::string& word) {
              return word == "--show-token" || short_option_in_cluster(word, 't', GH_AUTH_STATUS_VALUED);
          })));
    if (shows_token) {
        for (Action& action : actions) action.detail.set(detail_key::SECRET, "gh auth token");
    }
    return actions;
}

// 17. Reads of a 1Password item.
Answer onepassword_read(StageCall& call) {
    if (call.program != "op" || call.args.empty()) return std::nullopt;
    const auto words = plain_words(call.args);
    const bool read = (!words.empty() && words[0] == "read") ||
                      (words.size() >= 2 && (words[0] == "item" || words[0] == "document") && words[1] == "get");
    if (!read) return std::nullopt;
    std::string resource = "secret:" + scope(call.context.host()) + "/1password";
    const auto reference = std::find_if(words.begin(), words.end(),
                                        [](std::string_view word) { return word.starts_with("op://"); });
    if (reference != words.end()) {
        const std::vector<std::string> pieces = support::split(reference->substr(5), "/");
        for (std::size_t index = 0; index < pieces.size() && index < 2; ++index) {
            if (pieces[index].empty()) continue;
            resource += '/';
            append_seg(resource, pieces[index]);
        }
    }
    Action action(std::string(kind::FILE), std::move(resource), "read", "op " + std::string(words[0]));
    action.detail.set(detail_key::SECRET, "1password");
    return ActionList{std::move(action)};
}

// 18. Reads of the macOS keychain.
Answer keychain_read(StageCall& call) {
    if (call.program != "security" || call.args.empty() || !KEYCHAIN_READS.contains(call.args.front())) {
        return std::nullopt;
    }
    const std::string& subcommand = call.args.front();
    Action action(std::string(kind::FILE), "keychain:" + scope(call.context.host()) + "/" + seg(subcommand), "read",
                  "security " + subcommand);
    action.detail.set(detail_key::KEYCHAIN, true);
    return ActionList{std::move(action)};
}

// 19. perl, ruby and yq editing files in place.
Answer inplace_edit(StageCall& call) {
    const auto files = inplace_files(call.program, call.args);
    if (!files) return std::nullopt;
    ActionList actions{exec_action(call.context, call.program)};
    for (const std::string& path : *files) actions.push_back(file(path, "write", call.context, call.program));
    return actions;
}

// 20. dd: the files it writes, then the files it reads; no run of its own.
Answer disk_copy(StageCall& call) {
    if (call.program != "dd") return std::nullopt;
    ActionList actions;
    for (const std::string& word : call.args) {
        if (word.starts_with("of=")) actions.push_back(file(word.substr(3), "write", call.context, "dd"));
    }
    for (const std::string& word : call.args) {
        if (word.starts_with("if=")) actions.push_back(file(word.substr(3), "read", call.context, "dd"));
    }
    return actions;
}

// 21. Dumps of the whole environment or of secret-looking variables.
Answer environment_dump(StageCall& call) {
    const std::string dump = env_dump(call.program, call.args);
    if (dump.empty()) return std::nullopt;
    const std::string head = "env:" + scope(call.context.host());
    if (dump == "all") {
        Action action(std::string(kind::FILE), head + "/all", "read", call.program);
        action.detail.set(detail_key::SECRET_ENV, true);
        action.detail.set(detail_key::ENV_DUMP, true);
        return ActionList{std::move(action)};
    }
    ActionList actions;
    for (const std::string& name : support::split(dump, ",")) {
        Action action(std::string(kind::FILE), head + "/" + seg(name), "read", call.program);
        action.detail.set(detail_key::SECRET_ENV, true);
        actions.push_back(std::move(action));
    }
    return actions;
}

// 22. Environment printers that print nothing secret.
Answer environment_printer(StageCall& call) {
    if (!ENV_PRINTERS.contains(call.program)) return std::nullopt;
    return ActionList{exec_action(call.context, call.program)};
}

// 23. Disk formatters and partitioners, whatever their arguments.
Answer disk_formatter(StageCall& call) {
    if (!DISK_FORMATTERS.contains(call.program) && !call.program.starts_with("mkfs.")) return std::nullopt;
    Action action(std::string(kind::EXEC), file_resource(call.context.host(), "/dev"), "delete", call.program);
    action.detail.set(detail_key::DESTRUCTIVE, true);
    return ActionList{std::move(action)};
}

// 24. Database migrations that drop, reset or rewind data.
Answer destructive_migration(StageCall& call) {
    const auto label = orm_destructive(call.program, call.args);
    if (!label) return std::nullopt;
    Action action(std::string(kind::EXEC), folder_address(call.context), "delete", call.program + " " + *label,
                  call.context.cwd());
    action.detail.set(detail_key::DESTRUCTIVE, true);
    return ActionList{std::move(action)};
}

// 25. cmd.exe and PowerShell delete commands.
Answer windows_deleter(StageCall& call) {
    if (!tables::WIN_DELETERS.contains(call.program)) return std::nullopt;
    ActionList actions = windows_delete(call.program, call.args, call.context);
    if (actions.empty()) return std::nullopt;
    return actions;
}

// What "{}" stands for in the commands find runs: its first search root
// ("." when it names none), joined with the name of its last -name or -iname
// test when there is one.
std::string found_path(const std::vector<std::string>& args) {
    std::size_t index = 0;
    while (index < args.size() && FIND_LEADING_OPTIONS.contains(args[index].substr(0, 2))) {
        if (args[index] == "-D") ++index;
        ++index;
    }
    std::string root = ".";
    if (index < args.size() && !args[index].starts_with("-") && args[index] != "(" && args[index] != "!") {
        root = args[index];
    }
    const std::string* name = nullptr;
    for (std::size_t at = index; at + 1 < args.size(); ++at) {
        if (args[at] == "-name" || args[at] == "-iname") name = &args[at + 1];
    }
    if (!name) return root;
    if (!root.ends_with('/')) root += '/';
    return root + *name;
}

// The commands find runs for what it finds, each read as a stage one level
// deeper. `words` are find's arguments.
ActionList find_command_actions(const StageCall& call, const std::vector<std::string>& words) {
    const std::vector<std::vector<std::string>> commands = find_commands(words);
    if (commands.empty()) return {};
    if (call.depth >= MAX_NEST_DEPTH) {
        reading_cut(active_budget());
        return {unresolved_action(call.context, FIND_TOO_DEEP, false)};
    }
    const std::string path = found_path(words);
    ActionList actions;
    for (std::vector<std::string> command : commands) {
        for (std::string& word : command) {
            for (std::size_t at = word.find("{}"); at != std::string::npos; at = word.find("{}", at + path.size())) {
                word.replace(at, 2, path);
            }
        }
        std::vector<Action> more = stage_actions(command, call.context, call.depth + 1);
        actions.insert(actions.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return actions;
}

// 26. File utilities; find also runs the commands of its -exec options.
Answer file_command(StageCall& call) {
    ActionList actions = file_stage(call.program, call.args, call.context);
    if (call.program == "find") {
        ActionList run = find_command_actions(call, call.args);
        actions.insert(actions.end(), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
    }
    if (actions.empty()) return std::nullopt;
    return actions;
}

// Whether an output option's operand names a file.
bool output_file(std::string_view word) {
    return !word.empty() && !NEVER_FILES.contains(word) && (looks_like_path(word) || word.find('.') != word.npos);
}

// 27. Any other program: its run, the files it writes through output options,
// the files its operands name, and the project modules an inline Python loads.
Answer generic_program(StageCall& call) {
    const Context& context = call.context;
    const std::vector<std::string>& args = call.args;
    ActionList actions{exec_action(context, call.program)};

    std::vector<bool> outputs(args.size(), false);
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (contains(tables::OUT_FLAGS, word)) {
            if (index + 1 < args.size()) outputs[index + 1] = true;
            continue;
        }
        for (const std::string_view flag : tables::OUT_FLAGS) {
            if (!flag.starts_with("--") || !word.starts_with(flag) || word.size() <= flag.size() ||
                word[flag.size()] != '=') {
                continue;
            }
            const std::string_view value = std::string_view(word).substr(word.find('=') + 1);
            if (output_file(value)) actions.push_back(file(value, "write", context, call.program));
            break;
        }
    }

    bool names_only = tables::NAME_OPERANDS.contains(call.program);
    if (names_only && (call.program == "go" || call.program == "cargo")) {
        names_only = !args.empty() && NAME_SUBCOMMANDS.contains(args.front());
    }

    for (std::size_t index = 0; index < args.size(); ++index) {
        std::string_view word = args[index];
        if (outputs[index]) {
            if (!word.starts_with("-") && output_file(word)) {
                actions.push_back(file(word, "write", context, call.program));
            }
            continue;
        }
        if (names_only) continue;
        if (NODE_ID_RUNNERS.contains(call.program)) word = word.substr(0, word.find("::"));
        if (looks_like_path(word) && word.find('=') == word.npos) {
            actions.push_back(file(word, "read", context, call.program));
        }
    }

    if (const auto modules = py_project_modules(call.program, args, context)) {
        for (const std::string& module : *modules) actions.push_back(file(module, "read", context, "python -c"));
    }

    if (DATABASE_SHELLS.contains(call.program)) {
        const std::string text = support::lower(support::join(args, " "));
        const bool destructive =
            std::any_of(DESTRUCTIVE_DATABASE_WORDS.begin(), DESTRUCTIVE_DATABASE_WORDS.end(),
                        [&text](std::string_view words) { return text.find(words) != std::string::npos; });
        if (destructive) actions.front().detail.set(detail_key::DESTRUCTIVE, true);
    }
    return actions;
}

// ---- The dispatch table ---------------------------------------------------------------

struct Step {
    std::string_view name;
    Answer (*run)(StageCall&);
};

// Tried in this order; the first step that answers ends the call.
constexpr std::array<Step, 27> STEPS = {{
    {"strip wrappers", strip_wrappers},
    {"inline settings", inline_settings},
    {"empty stage", empty_stage},
    {"program name", name_program},
    {"nested script or Windows shell", find_nested_script},
    {"read nested script", read_nested_script},
    {"inline Python reads", python_reads},
    {"harmless cloud call", harmless_cloud_call},
    {"package runner", package_runner},
    {"top-level printer", top_level_printer},
    {"aws", aws_call},
    {"git", git_call},
    {"cloud tools", cloud_call},
    {"egress kinds", egress_kind},
    {"network clients", network_client},
    {"gh", github_cli},
    {"1Password reads", onepassword_read},
    {"keychain reads", keychain_read},
    {"in-place editors", inplace_edit},
    {"dd", disk_copy},
    {"environment dumps", environment_dump},
    {"environment printers", environment_printer},
    {"disk formatters", disk_formatter},
    {"destructive migrations", destructive_migration},
    {"Windows deleters", windows_deleter},
    {"file commands", file_command},
    {"generic program", generic_program},
}};

}  // namespace

namespace {

// The reason when the commands a stage carries lie past the nesting limit.
constexpr std::string_view CARRIED_TOO_DEEP = "commands nested too deeply to read";

// The actions of the commands a stage runs through its options or
// subcommands (git rebase --exec, tar -I, rsync -e, a launcher's command
// words ...), each read one level deeper: a script through a shell as an
// sh -c script, within the budget; a program with its arguments as a stage
// kept in the reading; a command the line does not show as an unresolved
// action with its reason.
void add_carried_actions(const StageCall& call, ActionList& actions) {
    std::vector<CarriedCommand> commands = carried_commands(call.program, call.args);
    for (CarriedCommand& command : setting_commands(call.program, call.context.env())) {
        commands.push_back(std::move(command));
    }
    if (commands.empty()) return;
    if (call.depth >= MAX_NEST_DEPTH) {
        reading_cut(active_budget());
        actions.push_back(unresolved_action(call.context, CARRIED_TOO_DEEP, false));
        return;
    }
    for (const CarriedCommand& command : commands) {
        if (!command.unreadable.empty()) {
            actions.push_back(unresolved_action(call.context, command.unreadable, false));
        } else if (command.through_shell) {
            StageBudget budget;
            if (!charge(budget.budget(), command.script)) {
                actions.push_back(unresolved_action(call.context, nested_refusal(budget.budget()), false));
                return;
            }
            add_new(actions, walk_shell(command.script, call.context, call.depth + 1, budget.budget(), "posix"));
        } else {
            add_new(actions, command_words_actions(command.words, call.context, call.depth, true));
        }
    }
}

// The other readings of a stage whose launcher is given an option the
// tables do not know (see strip_readings), each read one level deeper.
void add_launcher_readings(const StageCall& call, ActionList& actions) {
    if (call.whole.size() <= call.argv().size() + 1) return;
    const std::size_t leading = call.whole.size() - call.argv().size();
    const bool launcher = std::any_of(call.whole.begin(), call.whole.begin() + static_cast<std::ptrdiff_t>(leading),
                                      [](const std::string& word) { return LAUNCHERS.contains(prog(word)); });
    if (!launcher) return;
    const std::vector<std::vector<std::string>> readings = strip_readings(call.whole);
    if (readings.empty()) return;
    if (call.depth >= MAX_NEST_DEPTH) {
        reading_cut(active_budget());
        actions.push_back(unresolved_action(call.context, CARRIED_TOO_DEEP, false));
        return;
    }
    for (const std::vector<std::string>& reading : readings) {
        add_new(actions, command_words_actions(reading, call.context, call.depth, true));
    }
}

std::vector<Action> dispatched(StageCall& call) {
    for (const Step& step : STEPS) {
        if (Answer answer = step.run(call)) {
            if (!call.program.empty() && may_carry_commands(call.program)) add_carried_actions(call, *answer);
            if (!call.program.empty()) add_launcher_readings(call, *answer);
            return std::move(*answer);
        }
    }
    return {};  // the generic step always answers
}

}  // namespace

std::optional<std::string> stage_script(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    return program_script(prog(argv.front()), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

std::vector<Action> stage_actions(const std::vector<std::string>& argv, const Context& context, int depth) {
    StageCall call{argv, context, depth, nullptr, {}, {}, {}, std::nullopt};
    return dispatched(call);
}

std::vector<Action> stage_actions(const std::vector<std::string>& argv, const std::vector<std::string>& stripped,
                                  const Context& context, int depth) {
    StageCall call{argv, context, depth, &stripped, {}, {}, {}, std::nullopt};
    return dispatched(call);
}

std::vector<Action> carried_command_actions(const std::vector<std::string>& words, const Context& context,
                                            int depth) {
    return command_words_actions(words, context, depth, true);
}

}  // namespace quelt_local::resources
