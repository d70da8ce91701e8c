#include "quelt_local/resources/carried_commands.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>

#include "quelt_local/resources/git_commands.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// How a program runs the command an option names.
enum class Runs {
    Shell,       // as a shell script
    Words,       // as a program with arguments, split at blanks
    ProgramOnly  // as a program without arguments
};

// One option that names a command.
struct CommandOption {
    std::string_view program;
    std::string_view subcommand;    // git's subcommand the option belongs to; empty for any
    std::string_view long_name;     // the long option, empty for none
    char short_name;                // the short option letter, '\0' for none
    std::string_view value_prefix;  // the part of the value before the command ("exec=")
    Runs runs;
};

constexpr std::array<CommandOption, 24> COMMAND_OPTIONS = {{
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
}};

constexpr WordSet<5> CARRYING_PROGRAMS{{"git", "gsort", "rsync", "sort", "tar"}};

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
                out.push_back({true, std::move(*command), {}});
            }
            continue;
        }
        if (args[index] != "-c" || index + 1 >= subcommand_at) continue;
        if (std::optional<std::string> command = setting_command(args[index + 1])) {
            out.push_back({true, std::move(*command), {}});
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

void add(std::vector<CarriedCommand>& out, const CommandOption& option, std::string_view value) {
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
    }
    if (command.through_shell || !command.words.empty()) out.push_back(std::move(command));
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
// Moves `index` past the word the cluster took.
void cluster_commands(std::string_view program, std::string_view subcommand, const std::vector<std::string>& args,
                      std::size_t& index, std::vector<CarriedCommand>& out) {
    const std::string* next = index + 1 < args.size() ? &args[index + 1] : nullptr;
    const ClusterRead read =
        read_cluster(args[index], next, valued_letters(program, subcommand), command_letters(program, subcommand));
    if (read.takes_next) ++index;
    if (read.letter != '\0') add(out, *short_command_option(program, subcommand, read.letter), read.value);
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
            cluster_commands(program, subcommand, args, index, out);
            continue;
        }
        for (const CommandOption& option : COMMAND_OPTIONS) {
            if (option.program != program || (!option.subcommand.empty() && option.subcommand != subcommand)) continue;
            const std::size_t equals = word.find('=');
            const std::string_view given = word.substr(0, equals);
            if (option.long_name.empty() || !names_long(given, option.long_name)) continue;
            if (equals != std::string_view::npos) {
                add(out, option, word.substr(equals + 1));
            } else if (index + 1 < args.size()) {
                add(out, option, args[++index]);
            }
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

}  // namespace

bool may_carry_commands(std::string_view program) { return CARRYING_PROGRAMS.contains(program); }

std::vector<CarriedCommand> setting_commands(std::string_view program, const Environment& environment) {
    std::vector<CarriedCommand> out;
    if (program != "git") return out;
    for (const auto& [name, value] : environment) {
        if (tables::GIT_PROGRAM_SETTINGS.contains(name)) {
            if (support::trim(value).empty()) continue;
            if (name == "GIT_SSH") {
                out.push_back({false, {}, {value}});
            } else {
                out.push_back({true, value, {}});
            }
        } else if (name.starts_with(tables::GIT_CONFIG_KEY_PREFIX)) {
            const std::string number = name.substr(tables::GIT_CONFIG_KEY_PREFIX.size());
            const auto paired = environment.find(std::string(tables::GIT_CONFIG_VALUE_PREFIX) + number);
            if (paired == environment.end()) continue;
            if (std::optional<std::string> command = setting_command(value + "=" + paired->second)) {
                out.push_back({true, std::move(*command), {}});
            }
        }
    }
    return out;
}

std::vector<CarriedCommand> carried_commands(std::string_view program, const std::vector<std::string>& args) {
    std::vector<CarriedCommand> out;
    if (!may_carry_commands(program)) return out;
    if (program != "git") {
        if (program == "tar") old_style_tar_commands(args, out);
        option_commands(program, "", args, 0, out);
        return out;
    }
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
                out.push_back({true, support::join(rest, " "), {}});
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
                out.push_back({true, std::move(*command), {}});
            }
        }
        return out;
    }
    if (subcommand == "bisect") {
        // git bisect run <program> <arguments>: run as a program.
        if (at + 2 < args.size() && args[at + 1] == "run") {
            out.push_back({false, {}, {args.begin() + static_cast<std::ptrdiff_t>(at) + 2, args.end()}});
        }
        return out;
    }
    option_commands(program, subcommand, args, at + 1, out);
    return out;
}

}  // namespace quelt_local::resources
