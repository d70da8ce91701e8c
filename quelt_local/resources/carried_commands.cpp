#include "quelt_local/resources/carried_commands.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>

#include "quelt_local/resources/git_commands.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// How a program runs the command an option names.
enum class Runs {
    Shell,        // as a shell script
    Words,        // as a program with arguments, split at blanks
    ProgramOnly,  // as a program without arguments
    Rest          // the option's value is the program, the words after it its arguments
};

// One option that names a command.
struct CommandOption {
    std::string_view program;
    std::string_view subcommand;    // the subcommand the option belongs to; empty for any
    std::string_view long_name;     // the long option, empty for none
    char short_name;                // the short option letter, '\0' for none
    std::string_view value_prefix;  // the part of the value before the command ("exec=")
    Runs runs;
    bool attached_only = false;     // the value is only ever written onto the option (-O<pager>)
};

constexpr std::array<CommandOption, 27> COMMAND_OPTIONS = {{
    {"git", "rebase", "--exec", 'x', "", Runs::Shell},
    {"git", "filter-branch", "--tree-filter", '\0', "", Runs::Shell},
    {"git", "filter-branch", "--index-filter", '\0', "", Runs::Shell},
    {"git", "filter-branch", "--msg-filter", '\0', "", Runs::Shell},
    {"git", "filter-branch", "--env-filter", '\0', "", Runs::Shell},
    {"git", "filter-branch", "--commit-filter", '\0', "", Runs::Shell},
    {"git", "filter-branch", "--parent-filter", '\0', "", Runs::Shell},
    {"git", "filter-branch", "--tag-name-filter", '\0', "", Runs::Shell},
    {"git", "difftool", "--extcmd", 'x', "", Runs::Shell},
    {"git", "ls-remote", "--upload-pack", '\0', "", Runs::Shell},
    {"git", "fetch", "--upload-pack", '\0', "", Runs::Shell},
    {"git", "pull", "--upload-pack", '\0', "", Runs::Shell},
    {"git", "clone", "--upload-pack", 'u', "", Runs::Shell},
    {"git", "push", "--receive-pack", '\0', "", Runs::Shell},
    {"git", "push", "--exec", '\0', "", Runs::Shell},
    {"tar", "", "--use-compress-program", 'I', "", Runs::Words},
    {"tar", "", "--to-command", '\0', "", Runs::Shell},
    {"tar", "", "--checkpoint-action", '\0', "exec=", Runs::Shell},
    {"tar", "", "--info-script", 'F', "", Runs::Shell},
    {"tar", "", "--new-volume-script", '\0', "", Runs::Shell},
    {"tar", "", "--rsh-command", '\0', "", Runs::Words},
    {"rsync", "", "--rsh", 'e', "", Runs::Words},
    {"sort", "", "--compress-program", '\0', "", Runs::ProgramOnly},
    {"gsort", "", "--compress-program", '\0', "", Runs::ProgramOnly},
    {"git", "grep", "--open-files-in-pager", 'O', "", Runs::Shell, true},
    {"nix", "develop", "--command", 'c', "", Runs::Rest},
    {"nix", "shell", "--command", 'c', "", Runs::Rest},
}};

constexpr WordSet<15> CARRYING_PROGRAMS{{"entr", "flock", "git", "gsort", "nix", "parallel", "rsync", "runuser",
                                         "screen", "script", "sort", "tar", "tmux", "watch", "watchexec"}};

// A setting given on git's command line (`git -c <key>=<value> …`) whose value
// is a command git runs through a shell: `section.name` or, with `any_subsection`,
// `section.<subsection>.name` (an alias only when its value starts with "!").
struct CommandSetting {
    std::string_view section;
    bool any_subsection;
    std::string_view name;  // empty: any name (pager.<command>, alias.<name>)
};

constexpr std::array<CommandSetting, 26> GIT_COMMAND_SETTINGS = {{
    {"alias", false, ""},
    {"core", false, "pager"},
    {"core", false, "editor"},
    {"core", false, "sshcommand"},
    {"core", false, "askpass"},
    {"core", false, "fsmonitor"},
    {"core", false, "gitproxy"},
    {"sequence", false, "editor"},
    {"diff", false, "external"},
    {"pager", false, ""},
    {"gpg", false, "program"},
    {"gpg", true, "program"},
    {"credential", false, "helper"},
    {"credential", true, "helper"},
    {"uploadpack", false, "packobjectshook"},
    {"interactive", false, "difffilter"},
    {"diff", true, "command"},
    {"diff", true, "textconv"},
    {"merge", true, "driver"},
    {"filter", true, "clean"},
    {"filter", true, "smudge"},
    {"filter", true, "process"},
    {"difftool", true, "cmd"},
    {"mergetool", true, "cmd"},
    {"remote", true, "receivepack"},
    {"remote", true, "uploadpack"},
}};

// Options of git config that take a value of their own.
constexpr WordSet<6> CONFIG_VALUED_FLAGS{{"--blob", "--comment", "--default", "--file", "--type", "-f"}};

// Values of a setting that are switches, not commands.
constexpr WordSet<8> SWITCH_VALUES{{"0", "1", "false", "no", "off", "on", "true", "yes"}};

// The command a `-c <key>=<value>` setting makes git run, when it names one.
std::optional<std::string> setting_command(std::string_view setting) {
    const std::size_t equals = setting.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = setting.substr(0, equals);
    std::string_view value = setting.substr(equals + 1);
    const std::size_t first_dot = key.find('.');
    const std::size_t last_dot = key.rfind('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    const std::string section = support::ascii_lower(key.substr(0, first_dot));
    const std::string name = support::ascii_lower(key.substr(last_dot + 1));
    const bool subsection = last_dot != first_dot;
    const bool named = std::any_of(GIT_COMMAND_SETTINGS.begin(), GIT_COMMAND_SETTINGS.end(),
                                   [&](const CommandSetting& row) {
                                       return row.section == section && row.any_subsection == subsection &&
                                              (row.name.empty() || row.name == name);
                                   });
    if (!named || support::trim(value).empty() || SWITCH_VALUES.contains(support::ascii_lower(support::trim(value)))) {
        return std::nullopt;
    }
    // An alias or a credential helper is a shell command when it starts with "!";
    // another alias is a git subcommand, another helper a git credential program.
    if (section == "alias" || section == "credential") {
        if (!value.starts_with('!')) return std::nullopt;
        value.remove_prefix(1);
    }
    return std::string(value);
}

// The commands git's `-c` settings before its subcommand make it run; a
// `--config-env=<key>=<variable>` setting runs the variable's value, read as
// a reference to it.
void command_line_settings(const std::vector<std::string>& args, std::size_t subcommand_at,
                           std::vector<CarriedCommand>& out) {
    constexpr std::string_view FROM_VARIABLE = "--config-env=";
    for (std::size_t index = 0; index < subcommand_at; ++index) {
        if (args[index].starts_with(FROM_VARIABLE)) {
            const std::string_view setting = std::string_view(args[index]).substr(FROM_VARIABLE.size());
            const std::size_t equals = setting.rfind('=');
            if (equals == std::string_view::npos) continue;
            const std::string reference =
                std::string(setting.substr(0, equals)) + "=\"$" + std::string(setting.substr(equals + 1)) + "\"";
            if (std::optional<std::string> command = setting_command(reference)) {
                out.push_back({true, std::move(*command), {}, {}});
            }
            continue;
        }
        if (args[index] != "-c" || index + 1 >= subcommand_at) continue;
        if (std::optional<std::string> command = setting_command(args[index + 1])) {
            out.push_back({true, std::move(*command), {}, {}});
        }
        ++index;
    }
}

// The shortest abbreviation of a long option taken for it: "--" and three letters.
constexpr std::size_t SHORTEST_ABBREVIATION = 5;

// Whether `given` names the long option `name`, in full or abbreviated.
bool names_long(std::string_view given, std::string_view name) {
    return given == name || (given.size() >= SHORTEST_ABBREVIATION && name.starts_with(given));
}

// Adds the command an option's value names; for Runs::Rest, `rest` are the
// words after the value.
void add(std::vector<CarriedCommand>& out, const CommandOption& option, std::string_view value,
         std::span<const std::string> rest = {}) {
    if (!value.starts_with(option.value_prefix)) return;
    value.remove_prefix(option.value_prefix.size());
    if (support::trim(value).empty()) return;
    CarriedCommand command;
    switch (option.runs) {
        case Runs::Shell:
            command.through_shell = true;
            command.script = std::string(value);
            break;
        case Runs::Words:
            command.words = lex(value);
            break;
        case Runs::ProgramOnly:
            command.words = {std::string(value)};
            break;
        case Runs::Rest:
            command.words.emplace_back(value);
            command.words.insert(command.words.end(), rest.begin(), rest.end());
            break;
    }
    if (command.through_shell || !command.words.empty()) out.push_back(std::move(command));
}

// The words of `args` after `index`.
std::span<const std::string> words_after(const std::vector<std::string>& args, std::size_t index) {
    return std::span<const std::string>(args).subspan(std::min(index + 1, args.size()));
}

// The option of `program` (and `subcommand`) named by the short letter `letter`, if any names a command.
const CommandOption* short_command_option(std::string_view program, std::string_view subcommand, char letter) {
    for (const CommandOption& option : COMMAND_OPTIONS) {
        if (option.program != program || (!option.subcommand.empty() && option.subcommand != subcommand)) continue;
        if (option.short_name != '\0' && option.short_name == letter) return &option;
    }
    return nullptr;
}

// The short letters of `program`'s (and `subcommand`'s) options that name a command.
std::string command_letters(std::string_view program, std::string_view subcommand) {
    std::string letters;
    for (const CommandOption& option : COMMAND_OPTIONS) {
        if (option.program != program || (!option.subcommand.empty() && option.subcommand != subcommand)) continue;
        if (option.short_name != '\0') letters += option.short_name;
    }
    return letters;
}

// The command that a cluster of short options at `index` of `args` names
// (tar -cvI, rsync -avze, git rebase -ix), read as read_cluster reads it.
// Moves `index` past the word the cluster took. True when the option's
// command is the rest of the words (nix develop -c), which ends the options.
bool cluster_commands(std::string_view program, std::string_view subcommand, const std::vector<std::string>& args,
                      std::size_t& index, std::vector<CarriedCommand>& out) {
    const std::string* next = index + 1 < args.size() ? &args[index + 1] : nullptr;
    const ClusterRead read =
        read_cluster(args[index], next, valued_letters(program, subcommand), command_letters(program, subcommand));
    if (read.letter == '\0') {
        if (read.takes_next) ++index;
        return false;
    }
    const CommandOption& option = *short_command_option(program, subcommand, read.letter);
    // An option whose value is only ever written onto it (-O<pager>) takes
    // nothing from the next word: alone it names no command.
    if (read.takes_next && option.attached_only) return false;
    if (read.takes_next) ++index;
    add(out, option, read.value, words_after(args, index));
    return option.runs == Runs::Rest;
}

// The commands tar's old-style first word (tar cvIf prog archive) names:
// its letters are options without a dash, and those that take a value take
// the words after it in turn.
void old_style_tar_commands(const std::vector<std::string>& args, std::vector<CarriedCommand>& out) {
    if (args.empty() || args.front().empty() || args.front().starts_with('-')) return;
    const std::string_view letters = args.front();
    if (!std::all_of(letters.begin(), letters.end(), [](char letter) {
            return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
        })) {
        return;
    }
    const ValuedLetters valued = valued_letters("tar");
    std::size_t next = 1;
    for (const char letter : letters) {
        if (valued.next.find(letter) == std::string_view::npos) continue;
        if (next >= args.size()) return;
        if (const CommandOption* option = short_command_option("tar", "", letter)) add(out, *option, args[next]);
        ++next;
    }
}

// The commands the options among `args` (from `from` on) name.
void option_commands(std::string_view program, std::string_view subcommand, const std::vector<std::string>& args,
                     std::size_t from, std::vector<CarriedCommand>& out) {
    for (std::size_t index = from; index < args.size(); ++index) {
        const std::string_view word = args[index];
        if (word == "--") return;
        if (word.size() < 2 || word[0] != '-') continue;
        if (!word.starts_with("--")) {
            if (cluster_commands(program, subcommand, args, index, out)) return;
            continue;
        }
        for (const CommandOption& option : COMMAND_OPTIONS) {
            if (option.program != program || (!option.subcommand.empty() && option.subcommand != subcommand)) continue;
            const std::size_t equals = word.find('=');
            const std::string_view given = word.substr(0, equals);
            if (option.long_name.empty() || !names_long(given, option.long_name)) continue;
            if (equals != std::string_view::npos) {
                add(out, option, word.substr(equals + 1), words_after(args, index));
            } else if (index + 1 < args.size() && !option.attached_only) {
                ++index;
                add(out, option, args[index], words_after(args, index));
            }
            if (option.runs == Runs::Rest) return;
            break;
        }
    }
}

// The words after a subcommand's leading options (those in `flags`).
std::size_t past_flags(const std::vector<std::string>& args, std::size_t index,
                       std::initializer_list<std::string_view> flags) {
    while (index < args.size() && std::find(flags.begin(), flags.end(), args[index]) != flags.end()) ++index;
    return index;
}

// ---- Launchers --------------------------------------------------------------------------

// The option grammar of a launcher that stops at its first operand, as the
// programs read their own words: short options in clusters ("-dmS name"),
// a valued letter taking the rest of its cluster or else the next word,
// long options with "=" or, when listed, with the next word; "--" ends them.
struct OptionGrammar {
    std::string_view valued;  // short option letters taking a value
    Words long_valued;        // long options taking the next word
};

// What a launcher's options read: where its operands start, the letters and
// long options given (a long option by its name before any "="), and the
// values of the valued letters.
struct ReadOptions {
    std::size_t operand = 0;
    std::string letters;
    std::vector<std::string_view> long_names;
    std::vector<std::pair<char, std::string>> values;
    bool unknown_last = false;  // the last option before the operands is a long one the grammar does not list

    bool has(char letter) const { return letters.find(letter) != std::string::npos; }
    bool has(std::string_view name) const {
        return std::find(long_names.begin(), long_names.end(), name) != long_names.end();
    }
};

ReadOptions read_options(std::span<const std::string> args, std::size_t from, const OptionGrammar& grammar) {
    ReadOptions read;
    std::size_t index = from;
    for (; index < args.size(); ++index) {
        const std::string_view word = args[index];
        read.unknown_last = false;
        if (word == "--") {
            ++index;
            break;
        }
        if (word.size() < 2 || word[0] != '-') break;
        if (word.starts_with("--")) {
            const std::string_view name = word.substr(0, word.find('='));
            read.long_names.push_back(name);
            if (name.size() == word.size()) {
                if (contains(grammar.long_valued, name)) {
                    ++index;
                } else {
                    read.unknown_last = true;
                }
            }
            continue;
        }
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            const char given = word[letter];
            read.letters += given;
            if (grammar.valued.find(given) == std::string_view::npos) continue;
            if (letter + 1 < word.size()) {
                read.values.emplace_back(given, std::string(word.substr(letter + 1)));
            } else if (index + 1 < args.size()) {
                read.values.emplace_back(given, args[++index]);
            }
            break;
        }
    }
    read.operand = std::min(index, args.size());
    return read;
}

std::vector<std::string> words_from(std::span<const std::string> args, std::size_t from) {
    if (from >= args.size()) return {};
    return {args.begin() + static_cast<std::ptrdiff_t>(from), args.end()};
}

// A command of the words from `from` on, when there are any.
void add_words(std::vector<CarriedCommand>& out, std::span<const std::string> args, std::size_t from) {
    std::vector<std::string> words = words_from(args, from);
    if (!words.empty()) out.push_back({false, {}, std::move(words), {}});
}

// The command of one operand or more: a single one is a shell script (the
// launcher hands it to "sh -c"), several are a program and its arguments.
void add_script_or_words(std::vector<CarriedCommand>& out, std::span<const std::string> args, std::size_t from) {
    if (from + 1 == args.size()) {
        if (!support::trim(args[from]).empty()) out.push_back({true, args[from], {}, {}});
        return;
    }
    add_words(out, args, from);
}

constexpr std::string_view WATCH_VALUED[] = {"--interval", "--equexit", "--shotsdir"};
constexpr OptionGrammar WATCH{"nqs", WATCH_VALUED};

// Launchers that run a shell script given by option (su -c, flock -c,
// script -c, nix-shell --run), with their option grammar: the valued letters
// and long options include those naming the script.
struct ScriptLauncher {
    std::string_view program;
    OptionGrammar grammar;
    char script_letter;     // the short option naming the script, '\0' for none
    Words script_options;   // the long options naming the script
};
constexpr std::string_view SU_SCRIPT[] = {"--command", "--session-command"};
constexpr std::string_view SU_VALUED[] = {"--command", "--session-command", "--group", "--supp-group", "--shell",
                                          "--whitelist-environment"};
constexpr std::string_view RUNUSER_VALUED[] = {"--command", "--session-command", "--group", "--supp-group",
                                               "--shell",   "--user",            "--whitelist-environment"};
constexpr std::string_view COMMAND_SCRIPT[] = {"--command"};
constexpr std::string_view FLOCK_VALUED[] = {"--command", "--wait", "--timeout", "--conflict-exit-code"};
constexpr std::string_view TYPESCRIPT_VALUED[] = {"--command", "--echo",       "--log-in",         "--log-out",
                                                  "--log-io",  "--log-timing", "--logging-format", "--output-limit"};
constexpr std::string_view NIX_SHELL_SCRIPT[] = {"--run", "--command"};
constexpr std::string_view NIX_SHELL_VALUED[] = {"--run",     "--command",  "--arg",    "--argstr", "--attr",
                                                 "--cores",   "--include",  "--keep",   "--max-jobs", "--option"};
constexpr std::array<ScriptLauncher, 5> SCRIPT_LAUNCHERS = {{
    {"su", {"cgGsw", SU_VALUED}, 'c', SU_SCRIPT},
    {"runuser", {"cgGsuw", RUNUSER_VALUED}, 'c', SU_SCRIPT},
    {"flock", {"cwE", FLOCK_VALUED}, 'c', COMMAND_SCRIPT},
    {"script", {"cEIOBTmo", TYPESCRIPT_VALUED}, 'c', COMMAND_SCRIPT},
    {"nix-shell", {"AIj", NIX_SHELL_VALUED}, '\0', NIX_SHELL_SCRIPT},
}};

const ScriptLauncher* script_launcher(std::string_view program) {
    for (const ScriptLauncher& entry : SCRIPT_LAUNCHERS) {
        if (entry.program == program) return &entry;
    }
    return nullptr;
}

// The script a launcher of the table runs through a shell ("-c script",
// "--command=script", "--session-command script"), read over the whole
// words: they take their options anywhere among their operands.
std::optional<std::string> option_script(const ScriptLauncher& entry, const std::vector<std::string>& args) {
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string_view word = args[index];
        if (word == "--") return std::nullopt;
        if (word.starts_with("--")) {
            const std::string_view name = word.substr(0, word.find('='));
            const bool names_script = contains(entry.script_options, name);
            if (name.size() < word.size()) {
                if (names_script) return std::string(word.substr(name.size() + 1));
                continue;
            }
            if (names_script) return index + 1 < args.size() ? std::optional(args[index + 1]) : std::nullopt;
            if (contains(entry.grammar.long_valued, name)) ++index;
            continue;
        }
        if (word.size() < 2 || word[0] != '-') continue;
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            const bool script = entry.script_letter != '\0' && word[letter] == entry.script_letter;
            if (!script && entry.grammar.valued.find(word[letter]) == std::string_view::npos) continue;
            const std::string_view rest = word.substr(letter + 1);
            if (!rest.empty()) {
                if (script) return std::string(rest);
            } else if (index + 1 < args.size()) {
                if (script) return args[index + 1];
                ++index;
            } else if (script) {
                return std::nullopt;
            }
            break;
        }
    }
    return std::nullopt;
}

constexpr OptionGrammar SCREEN{"cehpsStTX", {}};
// screen's letters that attach to, detach or list a session: with them (and
// without -m) its operand names a session, not a command.
constexpr std::string_view SCREEN_SESSION_LETTERS = "dDrRxl";
// screen's long-looking options, written with one dash.
constexpr std::string_view SCREEN_WORDS[] = {"-ls", "-list", "-wipe", "-version", "-Logfile", "-ln", "-fn", "-fa",
                                             "-help"};

// tmux's own options before its command, and the options of its commands
// that run a shell command, per command name (with their aliases).
constexpr OptionGrammar TMUX{"cLSfT", {}};
struct TmuxCommand {
    std::string_view name;
    std::string_view alias;
    std::string_view valued;
};
constexpr std::array<TmuxCommand, 10> TMUX_COMMANDS = {{
    {"new-session", "new", "cefFnstxy"},
    {"new-window", "neww", "ceFnt"},
    {"split-window", "splitw", "celtFp"},
    {"respawn-pane", "respawnp", "cet"},
    {"respawn-window", "respawnw", "cet"},
    {"display-popup", "popup", "bcdehsStTwxy"},
    {"run-shell", "run", "cdt"},
    {"pipe-pane", "pipep", "t"},
    {"if-shell", "if", "t"},
    {"send-keys", "send", "cNt"},
}};
// Key names of tmux send-keys that end a typed line, and that type a blank.
constexpr std::string_view TMUX_LINE_ENDS[] = {"Enter", "C-m", "C-j", "KPEnter"};
constexpr std::string_view TMUX_OTHER_KEYS[] = {"Escape", "Tab",  "BSpace", "Up",     "Down",  "Left",  "Right",
                                                "Home",   "End",  "PageUp", "PageDown", "NPage", "PPage", "IC",
                                                "DC",     "BTab", "Any"};

// GNU parallel's options that take the next word (or the rest of a cluster).
constexpr std::string_view PARALLEL_LONG_VALUED[] = {
    "--arg-file", "--arg-file-sep", "--arg-sep",  "--basefile",  "--bf",        "--block",     "--blocksize",
    "--colsep",   "--delay",        "--delimiter", "--env",      "--eof",       "--halt",      "--header",
    "--jobs",     "--joblog",       "--limit",    "--load",      "--max-args",  "--max-chars", "--max-lines",
    "--max-replace-args", "--memfree", "--nice",  "--recend",    "--recstart",  "--results",   "--retries",
    "--return",   "--rpl",          "--shebang-wrap", "--slf",   "--ssh",       "--sshlogin",  "--sshloginfile",
    "--tag-string", "--tagstring",  "--termseq",  "--tf",        "--timeout",   "--tmpdir",    "--transferfile",
    "--wd",       "--workdir"};
constexpr OptionGrammar PARALLEL{"aCdEIjLNnPSs", PARALLEL_LONG_VALUED};
// The words that start parallel's argument lists: from the line, from files.
constexpr std::string_view PARALLEL_LINE_ARGUMENTS[] = {":::", ":::+"};
constexpr std::string_view PARALLEL_FILE_ARGUMENTS[] = {"::::", "::::+"};
// The replacement strings of parallel that stand for an argument.
constexpr std::string_view PARALLEL_REPLACEMENTS[] = {"{}", "{.}", "{/}", "{//}", "{/.}", "{#}", "{%}"};
// The arguments of one parallel stage that are read.
constexpr std::size_t MAX_PARALLEL_ARGUMENTS = 32;

constexpr std::string_view PARALLEL_TOO_LONG = "GNU parallel makes more commands than are read";
constexpr std::string_view PARALLEL_FROM_INPUT =
    "runs the commands GNU parallel reads from standard input or a file, which the line does not show";

// entr runs the words after its options each time a file changes; with -s
// its operand is a shell script.
constexpr OptionGrammar ENTR{"", {}};
void entr_commands(const std::vector<std::string>& args, std::vector<CarriedCommand>& out) {
    const ReadOptions read = read_options(args, 0, ENTR);
    if (read.operand >= args.size()) return;
    if (read.has('s')) {
        out.push_back({true, args[read.operand], {}, {}});
    } else {
        add_words(out, args, read.operand);
    }
}

// watchexec runs the words after its options, joined, through a shell.
constexpr std::string_view WATCHEXEC_VALUED[] = {
    "--color",  "--debounce", "--delay-run", "--emit-events-to", "--env",         "--exts",   "--filter",
    "--ignore", "--on-busy-update", "--poll", "--project-origin", "--shell",      "--signal", "--stop-signal",
    "--stop-timeout", "--watch", "--workdir"};
constexpr OptionGrammar WATCHEXEC{"eEfiw", WATCHEXEC_VALUED};
void watchexec_commands(const std::vector<std::string>& args, std::vector<CarriedCommand>& out) {
    const ReadOptions read = read_options(args, 0, WATCHEXEC);
    if (read.operand < args.size()) out.push_back({true, support::join(words_from(args, read.operand), " "), {}, {}});
}

// watch -x runs the words after its options as they are.
void watch_commands(const std::vector<std::string>& args, std::vector<CarriedCommand>& out) {
    const ReadOptions read = read_options(args, 0, WATCH);
    if (read.has('x') || read.has("--exec")) add_words(out, args, read.operand);
}

// The command words of a script launcher without its script option:
// flock's after its lock file, script's after its typescript file (the BSD
// form), runuser -u's.
void launcher_words(const ScriptLauncher& entry, const std::vector<std::string>& args,
                    std::vector<CarriedCommand>& out) {
    if (option_script(entry, args)) return;
    const ReadOptions read = read_options(args, 0, entry.grammar);
    if (entry.program == "flock" || entry.program == "script") {
        add_words(out, args, read.operand + 1);
    } else if (entry.program == "runuser" && (read.has('u') || read.has("--user"))) {
        add_words(out, args, read.operand);
    }
}

// screen's command, or what -X sends to a session: typed text ("stuff"),
// a program it starts ("exec", "screen"). Listing, wiping or attaching to
// sessions runs no command.
void screen_commands(const std::vector<std::string>& args, std::vector<CarriedCommand>& out) {
    std::size_t from = 0;
    for (; from < args.size() && contains(Words(SCREEN_WORDS), args[from]); ++from) {
        if (args[from] != "-Logfile") return;
        ++from;  // its file
    }
    const ReadOptions read = read_options(args, from, SCREEN);
    const auto sent = std::find_if(read.values.begin(), read.values.end(),
                                   [](const auto& value) { return value.first == 'X'; });
    if (sent != read.values.end()) {
        std::vector<std::string> command{sent->second};
        for (std::size_t index = read.operand; index < args.size(); ++index) command.push_back(args[index]);
        if (command.front() == "stuff" && command.size() > 1) {
            std::string text = support::replace_all(support::replace_all(command[1], "^M", "\n"), "\\n", "\n");
            out.push_back({true, std::move(text), {}, {}});
        } else if ((command.front() == "exec" || command.front() == "screen") && command.size() > 1) {
            std::size_t start = 1;
            while (start < command.size() && command[start].starts_with("-")) ++start;
            add_words(out, command, start);
        }
        return;
    }
    const bool session = read.letters.find_first_of(SCREEN_SESSION_LETTERS) != std::string::npos && !read.has('m');
    if (!session) add_words(out, args, read.operand);
}

// The text tmux send-keys types: its key words, line ends as line feeds.
std::string typed_text(std::span<const std::string> keys) {
    std::string text;
    for (const std::string& key : keys) {
        if (contains(Words(TMUX_LINE_ENDS), key)) {
            text += '\n';
        } else if (key == "Space") {
            text += ' ';
        } else if (!contains(Words(TMUX_OTHER_KEYS), key) && !key.starts_with("C-") && !key.starts_with("M-") &&
                   !key.starts_with("S-")) {
            text += key;
        }
    }
    return text;
}

// One tmux command (its name and words): the shell command it runs or the keys it types.
void tmux_command(std::span<const std::string> command, std::vector<CarriedCommand>& out) {
    const auto entry = std::find_if(TMUX_COMMANDS.begin(), TMUX_COMMANDS.end(), [&](const TmuxCommand& row) {
        return row.name == command.front() || row.alias == command.front();
    });
    if (entry == TMUX_COMMANDS.end()) return;
    const std::span<const std::string> words = command.subspan(1);
    const ReadOptions read = read_options(words, 0, OptionGrammar{entry->valued, {}});
    if (read.operand >= words.size()) return;
    if (entry->name == "send-keys") {
        if (!read.has('X') && !read.has('H')) {
            std::string text = typed_text(words.subspan(read.operand));
            if (!support::trim(text).empty()) out.push_back({true, std::move(text), {}, {}});
        }
    } else if (entry->name == "run-shell" || entry->name == "pipe-pane" || entry->name == "if-shell") {
        if (!support::trim(words[read.operand]).empty()) out.push_back({true, words[read.operand], {}, {}});
    } else {
        add_script_or_words(out, words, read.operand);
    }
}

// tmux's own -c script, and the commands of each tmux command of the line
// (commands chained with ";").
void tmux_commands(const std::vector<std::string>& args, std::vector<CarriedCommand>& out) {
    const ReadOptions read = read_options(args, 0, TMUX);
    for (const auto& [letter, value] : read.values) {
        if (letter == 'c' && !support::trim(value).empty()) out.push_back({true, value, {}, {}});
    }
    std::size_t start = read.operand;
    for (std::size_t index = start; index <= args.size(); ++index) {
        if (index < args.size() && args[index] != ";") continue;
        if (index > start) tmux_command(std::span<const std::string>(args).subspan(start, index - start), out);
        start = index + 1;
    }
}

// parallel's command with one argument placed as parallel places it: in
// place of each replacement string, else after the command. A command that
// would grow past MAX_INNER_CHARS keeps its replacement strings.
std::string parallel_command(const std::string& command, const std::string& argument) {
    std::string placed = command;
    bool replaced = false;
    for (const std::string_view replacement : PARALLEL_REPLACEMENTS) {
        std::size_t count = 0;
        for (std::size_t at = placed.find(replacement); at != std::string::npos; at = placed.find(replacement, at + 1)) {
            ++count;
        }
        if (count == 0 || placed.size() + count * argument.size() > MAX_INNER_CHARS) continue;
        placed = support::replace_all(placed, replacement, argument);
        replaced = true;
    }
    return replaced ? placed : command + " " + argument;
}

// One reading of a parallel stage, its command from `command_at` on: the
// command joined by blanks (parallel runs it through a shell) with each
// argument the line gives after ":::"; each such argument is a command of its
// own when there is no command; a command fed from standard input or a file
// is read as it stands, and without a command those are unreadable.
void parallel_reading(const std::vector<std::string>& args, std::size_t command_at,
                      std::vector<CarriedCommand>& out) {
    std::vector<std::string> command;
    std::vector<std::string> arguments;
    bool line_arguments = false;
    std::size_t index = command_at;
    for (; index < args.size(); ++index) {
        if (contains(Words(PARALLEL_LINE_ARGUMENTS), args[index]) ||
            contains(Words(PARALLEL_FILE_ARGUMENTS), args[index])) {
            break;
        }
        command.push_back(args[index]);
    }
    bool file_arguments = false;
    for (; index < args.size(); ++index) {
        if (contains(Words(PARALLEL_LINE_ARGUMENTS), args[index])) {
            line_arguments = true;
            file_arguments = false;
        } else if (contains(Words(PARALLEL_FILE_ARGUMENTS), args[index])) {
            file_arguments = true;
        } else if (!file_arguments && arguments.size() < MAX_PARALLEL_ARGUMENTS) {
            arguments.push_back(args[index]);
        }
    }
    if (command.empty()) {
        if (!line_arguments) {
            out.push_back({false, {}, {}, std::string(PARALLEL_FROM_INPUT)});
            return;
        }
        for (const std::string& argument : arguments) {
            if (!support::trim(argument).empty()) out.push_back({true, argument, {}, {}});
        }
        return;
    }
    const std::string joined = support::join(command, " ");
    if (arguments.empty()) {
        out.push_back({true, joined, {}, {}});
        return;
    }
    // The commands made are read within the nested texts' budget, never more than it holds.
    std::size_t made = 0;
    for (const std::string& argument : arguments) {
        std::string placed = parallel_command(joined, argument);
        made += placed.size();
        if (made > MAX_INNER_CHARS) {
            out.push_back({false, {}, {}, std::string(PARALLEL_TOO_LONG)});
            break;
        }
        out.push_back({true, std::move(placed), {}, {}});
    }
}

// The commands of a parallel stage, in each reading of its options: an
// option the grammar does not list may take the next word as its value.
void parallel_commands(const std::vector<std::string>& args, std::vector<CarriedCommand>& out) {
    ReadOptions read = read_options(args, 0, PARALLEL);
    parallel_reading(args, read.operand, out);
    if (read.unknown_last && read.operand < args.size() &&
        !contains(Words(PARALLEL_LINE_ARGUMENTS), args[read.operand])) {
        read = read_options(args, read.operand + 1, PARALLEL);
        parallel_reading(args, read.operand, out);
    }
}

// The readers of the launchers with a grammar of their own.
struct LauncherReader {
    std::string_view program;
    void (*read)(const std::vector<std::string>& args, std::vector<CarriedCommand>& out);
};
constexpr std::array<LauncherReader, 6> LAUNCHER_READERS = {{
    {"watch", watch_commands},
    {"entr", entr_commands},
    {"watchexec", watchexec_commands},
    {"screen", screen_commands},
    {"tmux", tmux_commands},
    {"parallel", parallel_commands},
}};

// nix's subcommand: its first word that is not an option or an option's value.
std::string_view nix_subcommand(const std::vector<std::string>& args) {
    for (std::size_t index = 0; index < args.size(); ++index) {
        if (args[index] == "--option") {
            index += 2;
            continue;
        }
        if (!args[index].starts_with("-")) return args[index];
    }
    return {};
}

}  // namespace

bool may_carry_commands(std::string_view program) { return CARRYING_PROGRAMS.contains(program); }

std::vector<CarriedCommand> setting_commands(std::string_view program, const Environment& environment) {
    std::vector<CarriedCommand> out;
    if (program != "git") return out;
    for (const auto& [name, value] : environment) {
        if (tables::GIT_PROGRAM_SETTINGS.contains(name)) {
            if (support::trim(value).empty()) continue;
            if (name == "GIT_SSH") {
                out.push_back({false, {}, {value}, {}});
            } else {
                out.push_back({true, value, {}, {}});
            }
        } else if (name.starts_with(tables::GIT_CONFIG_KEY_PREFIX)) {
            const std::string number = name.substr(tables::GIT_CONFIG_KEY_PREFIX.size());
            const auto paired = environment.find(std::string(tables::GIT_CONFIG_VALUE_PREFIX) + number);
            if (paired == environment.end()) continue;
            if (std::optional<std::string> command = setting_command(value + "=" + paired->second)) {
                out.push_back({true, std::move(*command), {}, {}});
            }
        }
    }
    return out;
}

std::optional<std::string> launcher_script(std::string_view program, const std::vector<std::string>& args) {
    if (const ScriptLauncher* entry = script_launcher(program)) return option_script(*entry, args);
    if (program != "watch") return std::nullopt;
    const ReadOptions read = read_options(args, 0, WATCH);
    if (read.has('x') || read.has("--exec") || read.operand >= args.size()) return std::nullopt;
    return support::join(words_from(args, read.operand), " ");
}

std::vector<CarriedCommand> carried_commands(std::string_view program, const std::vector<std::string>& args) {
    std::vector<CarriedCommand> out;
    if (!may_carry_commands(program)) return out;
    const auto reader = std::find_if(LAUNCHER_READERS.begin(), LAUNCHER_READERS.end(),
                                     [program](const LauncherReader& row) { return row.program == program; });
    if (const ScriptLauncher* entry = script_launcher(program)) {
        launcher_words(*entry, args, out);
    } else if (reader != LAUNCHER_READERS.end()) {
        reader->read(args, out);
    } else if (program == "nix") {
        option_commands(program, nix_subcommand(args), args, 0, out);
    } else if (program != "git") {
        if (program == "tar") old_style_tar_commands(args, out);
        option_commands(program, "", args, 0, out);
    }
    if (program != "git") return out;
    const std::size_t at = git_subcommand_index(args);
    command_line_settings(args, at, out);
    if (at >= args.size()) return out;
    const std::string& subcommand = args[at];
    if (subcommand == "submodule") {
        // git submodule [--quiet] foreach [--recursive] <command>: run through a shell.
        std::size_t index = past_flags(args, at + 1, {"--quiet", "-q"});
        if (index < args.size() && args[index] == "foreach") {
            index = past_flags(args, index + 1, {"--recursive", "--quiet", "-q"});
            if (index < args.size()) {
                const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(index), args.end());
                out.push_back({true, support::join(rest, " "), {}, {}});
            }
        }
        return out;
    }
    if (subcommand == "config") {
        // git config [set] <key> <value>: a command stored for later git runs to start.
        std::vector<std::string_view> positional;
        for (std::size_t index = at + 1; index < args.size(); ++index) {
            if (args[index].starts_with('-')) {
                if (CONFIG_VALUED_FLAGS.contains(args[index])) ++index;
                continue;
            }
            positional.push_back(args[index]);
        }
        if (!positional.empty() && positional.front() == "set") positional.erase(positional.begin());
        if (positional.size() >= 2) {
            if (std::optional<std::string> command =
                    setting_command(std::string(positional[0]) + "=" + std::string(positional[1]))) {
                out.push_back({true, std::move(*command), {}, {}});
            }
        }
        return out;
    }
    if (subcommand == "bisect") {
        // git bisect run <program> <arguments>: run as a program.
        if (at + 2 < args.size() && args[at + 1] == "run") {
            out.push_back({false, {}, {args.begin() + static_cast<std::ptrdiff_t>(at) + 2, args.end()}, {}});
        }
        return out;
    }
    option_commands(program, subcommand, args, at + 1, out);
    return out;
}

}  // namespace quelt_local::resources
