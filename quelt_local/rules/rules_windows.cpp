#include "quelt_local/rules/rules_windows.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "contracts/install.h"
#include "contracts/service.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_commands.h"
#include "quelt_local/rules/rules_shell.h"
#include "quelt_local/rules/rules_tables.h"
#include "quelt_local/rules/rules_text.h"
#include "quelt_local/rules/site_patterns.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/environment.h"
#include "quelt_local/winshell/handlers_launchers.h"
#include "quelt_local/winshell/lexer.h"
#include "quelt_local/winshell/winshell.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

// ---- Patterns built from the product's settings ----------------------------------------------------

using site::Piece;
using site::pattern_size;
using site::pattern_text;

constexpr Piece QUELT_NAME_PIECES[] = {
    {R"re((?i)(?<![\w.-])(?:quelt(?:\.exe|_local)?|quelt[-_ ]?agent(?:[-_][0-9a-f]{8})?(?:\.service)?|)re", false},
    {contracts::LABEL, true},
    {R"re((?:\.[0-9a-f]{8})?|quelt[-_ ]?service|quelt[-_ ]?updater|quelt\.quelt)(?![\w.-]))re", false},
};
constexpr auto QUELT_NAME_TEXT = pattern_text<pattern_size(QUELT_NAME_PIECES)>(QUELT_NAME_PIECES);

constexpr Piece INSTALLER_PIECES[] = {
    {"(?i)", false},
    {site::install_host(), true},
    {R"re(/install\.(?:ps1|cmd|bat|sh)(?![\w.-]))re", false},
};
constexpr auto INSTALLER_TEXT = pattern_text<pattern_size(INSTALLER_PIECES)>(INSTALLER_PIECES);

}  // namespace

namespace patterns {
using resources::LazyRe;
constinit const LazyRe QUELT_NAME{QUELT_NAME_TEXT.text};
constinit const LazyRe QUELT_INSTALLER{INSTALLER_TEXT.text};
constinit const LazyRe RUN_KEY{R"re((?i)\\Run|CurrentVersion|/Run)re"};
}  // namespace patterns

namespace {

using resources::WordSet;

// ---- Tables -------------------------------------------------------------------------------------------

// Programs whose arguments may be a command line of their own.
constexpr WordSet<17> LAUNCHERS{{"bash", "cmd", "forfiles", "iex", "invoke-command", "invoke-expression", "powershell",
                                 "psexec", "psexec64", "pwsh", "runas", "sh", "start", "start-process", "sudo", "wmic",
                                 "wsl"}};
// Programs that run the text piped into them.
constexpr WordSet<7> PIPED_INTERPRETERS{{"bash", "iex", "invoke-expression", "powershell", "pwsh", "sh", "wsl"}};
// Programs that stop processes, also those piped into them.
constexpr WordSet<6> KILLERS{{"kill", "killall", "pkill", "spps", "stop-process", "taskkill"}};
constexpr WordSet<2> PRODUCT_PROGRAMS{{"quelt", "quelt.exe"}};
constexpr WordSet<2> CREDENTIAL_TOOLS{{"cmdkey", "vaultcmd"}};
constexpr WordSet<4> PACKAGE_TOOLS{{"winget", "choco", "scoop", "msiexec"}};
// Commands that give an alias its command.
constexpr WordSet<4> ALIAS_SETTERS{{"set-alias", "new-alias", "sal", "nal"}};
constexpr WordSet<3> ITEM_TOOLS{{"remove-item", "remove-itemproperty", "set-itemproperty"}};

// The product's package name after python -m.
constexpr std::string_view PACKAGE_NAME = "quelt_local";
// Launchers that give each argument position a candidate; the start programs
// add the whole argument text without option names.
constexpr std::size_t LAUNCHER_POSITIONS = 8;
// Texts nested this deep are judged by the free-text check alone.
constexpr int MAX_DEPTH = 3;

// A control of a program on the product: the pattern searched in its
// arguments, lower-cased and joined with blanks ("." stands for any arguments).
struct Control {
    template <std::size_t N>
    consteval Control(std::string_view program_name, const char (&pattern_text)[N])
        : program(program_name), pattern(pattern_text) {}
    std::string_view program;
    resources::LazyRe pattern;
};
constexpr std::string_view ANY_ARGUMENTS = ".";
constinit const Control CONTROLS[] = {
    {"sc", R"re(\b(?:stop|delete|config|pause|failure|description|sdset)\b)re"},
    {"net", R"re(\b(?:stop|pause)\b)re"},
    {"net1", R"re(\b(?:stop|pause)\b)re"},
    {"stop-service", "."},
    {"restart-service", "."},
    {"set-service", "."},
    {"remove-service", "."},
    {"suspend-service", "."},
    {"nssm", R"re(\b(?:stop|remove|set|edit|restart)\b)re"},
    {"schtasks", R"re(/(?:delete|change|end)\b)re"},
    {"unregister-scheduledtask", "."},
    {"disable-scheduledtask", "."},
    {"stop-scheduledtask", "."},
    {"set-scheduledtask", "."},
    {"stop-process", "."},
    {"kill", "."},
    {"taskkill", "."},
    {"reg", R"re(\b(?:delete|add)\b)re"},
    {"remove-itemproperty", "."},
    {"set-itemproperty", "."},
    {"cmdkey", "/delete|/add"},
    {"vaultcmd", "/delete|/add|/list"},
    {"winget", R"re(\buninstall\b)re"},
    {"choco", R"re(\b(?:uninstall|remove)\b)re"},
    {"scoop", R"re(\buninstall\b)re"},
    {"msiexec", R"re(/x\b)re"},
    {"remove-item", "."},
    {"pkill", "."},
    {"killall", "."},
};

// ---- Reasons -------------------------------------------------------------------------------------------

constexpr std::string_view PIPED_KILL = "stops the Quelt background agent";
constexpr std::string_view DEVICE_SECRET = "reads or changes Quelt's device secret in the Windows Credential Manager";
constexpr std::string_view REMOVES_PROGRAM = "removes the Quelt program";
constexpr std::string_view CONTROLS_AGENT = "stops or changes the Quelt background agent";

// ---- Word tests ------------------------------------------------------------------------------------------

// Whether a text holds `needle` (lower case, ASCII) in any letter case.
bool holds_ignoring_case(std::string_view text, std::string_view needle) {
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char left, char right) {
        return (left >= 'A' && left <= 'Z' ? static_cast<char>(left - 'A' + 'a') : left) == right;
    });
    return found != text.end();
}

bool mentions_product(std::string_view text) { return holds_ignoring_case(text, "quelt"); }

bool names_product(std::string_view word) { return patterns::QUELT_NAME.get().search(word).has_value(); }

// The installer address in a word (the host is looked for first: most words hold none).
bool names_installer(std::string_view word) {
    return holds_ignoring_case(word, site::install_host()) && patterns::QUELT_INSTALLER.get().search(word).has_value();
}

// An option name: "-" followed by a letter.
bool option_name(std::string_view word) {
    if (word.size() < 2 || word.front() != '-') return false;
    std::size_t position = 1;
    return support::is_alpha(support::decode_utf8(word, position));
}

// The texts a launcher stage may hand to another shell, in order. The
// arguments from a position on, joined, are a tail of all the arguments
// joined, so each join is built once and the texts are views into it.
class LauncherTexts {
public:
    LauncherTexts(std::string_view prog, std::span<const std::string> args) {
        const std::size_t positions = std::min(LAUNCHER_POSITIONS, args.size());
        // Where the text of each position starts in the joins.
        std::vector<std::size_t> quoted_starts;
        std::vector<std::size_t> plain_starts;
        const bool plain_too = prog == "cmd";
        for (std::size_t index = 0; index < args.size(); ++index) {
            if (index > 0) {
                quoted_ += ' ';
                if (plain_too) plain_ += ' ';
            }
            if (index < positions) {
                quoted_starts.push_back(quoted_.size());
                plain_starts.push_back(plain_.size());
            }
            quoted_ += winshell::quote(args[index]);
            if (plain_too) plain_ += args[index];
        }
        decoded_.reserve(positions);
        const bool powershell = prog == "powershell" || prog == "pwsh";
        for (std::size_t position = 0; position < positions; ++position) {
            if (position + 1 == args.size()) {
                texts_.push_back(args[position]);  // one word: as it stands
            } else {
                texts_.push_back(std::string_view(quoted_).substr(quoted_starts[position]));
                if (plain_too) texts_.push_back(std::string_view(plain_).substr(plain_starts[position]));
            }
            if (powershell && position + 1 < args.size() && winshell::ps_opt(args[position]) == "encodedcommand") {
                if (std::optional<std::string> decoded = winshell::b64_utf16(args[position + 1])) {
                    texts_.push_back(decoded_.emplace_back(std::move(*decoded)));
                }
            }
        }
        if (prog == "start" || prog == "start-process") {
            bool first = true;
            for (const std::string& word : args) {
                if (option_name(word)) continue;
                if (!first) options_left_out_ += ' ';
                options_left_out_ += word;
                first = false;
            }
            texts_.push_back(options_left_out_);
        }
    }
    LauncherTexts(const LauncherTexts&) = delete;
    LauncherTexts& operator=(const LauncherTexts&) = delete;

    const std::vector<std::string_view>& texts() const { return texts_; }

private:
    std::string quoted_;
    std::string plain_;
    std::vector<std::string> decoded_;
    std::string options_left_out_;
    std::vector<std::string_view> texts_;
};

// ---- The scan ----------------------------------------------------------------------------------------------

// The work of one call: the texts already judged without a finding, by the
// depth of the stage that handed them on (every depth from the limit on judges
// alike), and the nested texts lexed so far (their count and bytes). A text's answer depends on the
// text and its depth alone, and launcher arguments repeat across argument
// positions and levels, so none is judged twice at one depth. Launchers can
// still hand each other many large texts that differ (quoted and plain forms,
// three levels deep): past a bound on the nested texts lexed, a text is judged
// by the free-text check alone, as a text at the depth limit is, so that a call
// stays well inside the hook's time budget. The bound is four times the budget
// of nested texts that a reading of one outermost command has: a launcher's
// first candidates (its switches with the script) spend some of it before
// the script alone comes.
struct Work {
    std::array<std::set<std::string, std::less<>>, MAX_DEPTH + 1> cleared;
    std::size_t texts = 0;
    std::size_t bytes = 0;
};
constexpr std::size_t MAX_NESTED_TEXTS = 4 * resources::MAX_INNER_COMMANDS;
constexpr std::size_t MAX_NESTED_BYTES = 4 * resources::MAX_INNER_CHARS;

std::optional<std::string> scan(std::string_view command, int depth, Work& work);

// A text handed on by a stage at `depth`: read one level deeper, or past the
// depth limit (or the bound on nested texts) by the free-text check.
std::optional<std::string> judge(std::string_view text, int depth, Work& work) {
    std::set<std::string, std::less<>>& judged =
        work.cleared[static_cast<std::size_t>(std::clamp(depth, 0, MAX_DEPTH))];
    if (judged.contains(text)) return std::nullopt;
    const bool lexed =
        depth < MAX_DEPTH && work.texts < MAX_NESTED_TEXTS && work.bytes + text.size() <= MAX_NESTED_BYTES;
    if (lexed) {
        ++work.texts;
        work.bytes += text.size();
    }
    std::optional<std::string> reason = lexed ? scan(text, depth + 1, work) : text_why(text);
    if (!reason) judged.emplace(text);
    return reason;
}

// The product subcommand that the words after the program or module name run, as a reason. A
// word PowerShell fills in only when the line runs (a variable the line gives
// no value, a splatted one, a cut-out text) may be any subcommand, as a POSIX
// word known only when the line runs.
std::optional<std::string> product_run(std::span<const std::string> words) {
    std::vector<std::string> marked;
    marked.reserve(words.size());
    for (const std::string& word : words) {
        const bool unknown = word.starts_with('@') || winshell::is_unresolved(word);
        marked.push_back(unknown ? std::string(RUNTIME_WORD) : word);
    }
    const std::optional<std::string> subcommand = changes_quelt_unknown(marked, std::nullopt);
    if (!subcommand) return std::nullopt;
    return changes_quelt_reason(*subcommand);
}

// The names a line gives plain values to, as PowerShell's variables
// ($q = "quelt", ${q} = 'quelt') and aliases (Set-Alias q quelt): a later
// word that names one stands for that value.
class Names {
public:
    // Takes note of a stage that gives a name a plain value; true when it did,
    // and the stage runs nothing. Any other assignment takes the name's value
    // away (its right-hand side, which may run a command, is the stage's
    // command: assigned_command).
    bool note(const winshell::WStage& stage, std::string_view prog) {
        const std::vector<std::string>& words = stage.argv;
        if (assignment(words)) {
            const std::string name = variable_name(words[0]);
            if (words.size() == 3 && words[1] == "=" && plain(words[2])) {
                variables_[name] = words[2];
                return true;
            }
            variables_.erase(name);
            return false;
        }
        if (ALIAS_SETTERS.contains(prog)) {
            std::vector<std::string> operands;
            for (std::size_t index = 1; index < words.size(); ++index) {
                if (!words[index].starts_with('-')) operands.push_back(words[index]);
            }
            if (operands.size() == 2 && plain(operands[1])) aliases_[support::lower(operands[0])] = operands[1];
            return true;
        }
        return false;
    }

    // The words with the values of the names they use.
    std::vector<std::string> expanded(const winshell::WStage& stage) const {
        std::vector<std::string> words = stage.argv;
        if (variables_.empty() && aliases_.empty()) return words;
        for (std::size_t index = 0; index < words.size(); ++index) {
            const bool literal = index < stage.lit.size() && stage.lit[index];
            if (!literal && !variables_.empty() && words[index].find('$') != std::string::npos) {
                words[index] = winshell::patterns::POWERSHELL_VARIABLE.get().sub(
                    [this](const support::Match& match) {
                        const auto found = variables_.find(support::lower(match.matched(1) ? match.group(1)
                                                                                           : match.group(2)));
                        return found == variables_.end() ? std::string(match.group()) : found->second;
                    },
                    words[index]);
            }
        }
        if (!words.empty()) {
            const auto alias = aliases_.find(support::lower(words.front()));
            if (alias != aliases_.end()) words.front() = alias->second;
        }
        return words;
    }

    // Whether the words assign a variable ($x = ..., $x += ...).
    static bool assignment(const std::vector<std::string>& words) {
        return words.size() >= 2 && words[0].starts_with('$') && (words[1] == "=" || words[1] == "+=");
    }

private:
    static std::string variable_name(std::string_view word) {
        std::string name = support::lower(word.substr(1));
        if (name.starts_with('{') && name.ends_with('}')) name = name.substr(1, name.size() - 2);
        return name;
    }
    // A value the line shows: no variable, no cut-out text.
    static bool plain(std::string_view value) {
        return !value.empty() && value.find('$') == std::string_view::npos &&
               value.find(winshell::PLACEHOLDER) == std::string_view::npos;
    }

    std::map<std::string, std::string, std::less<>> variables_;
    std::map<std::string, std::string, std::less<>> aliases_;
};

// The finding of a control program aimed at the product, or none.
std::optional<std::string> control_hit(std::string_view prog, std::span<const std::string> args) {
    const auto control = std::find_if(std::begin(CONTROLS), std::end(CONTROLS),
                                      [prog](const Control& row) { return row.program == prog; });
    if (control == std::end(CONTROLS) || std::none_of(args.begin(), args.end(), names_product)) return std::nullopt;
    std::string arguments;
    for (std::size_t index = 0; index < args.size(); ++index) {
        if (index > 0) arguments += ' ';
        arguments += support::lower(args[index]);
    }
    if (control->pattern.pattern() != ANY_ARGUMENTS && !control->pattern.get().search(arguments)) return std::nullopt;
    if (CREDENTIAL_TOOLS.contains(prog)) return std::string(DEVICE_SECRET);
    if (PACKAGE_TOOLS.contains(prog)) return std::string(REMOVES_PROGRAM);
    // Removing or setting an item counts only for the Run key.
    if (ITEM_TOOLS.contains(prog) && !patterns::RUN_KEY.get().search(arguments)) return std::nullopt;
    return std::string(CONTROLS_AGENT);
}

std::optional<std::string> scan(std::string_view command, int depth, Work& work) {
    // Nearly every command holds none of these, and is not lexed at all.
    const std::string lowered = support::ascii_lower(command);
    if (lowered.find("quelt") == std::string::npos && lowered.find("-e") == std::string::npos &&
        lowered.find("/e") == std::string::npos) {
        return std::nullopt;
    }
    const winshell::Lexed lexed =
        winshell::lex(support::cut_code_points(support::make_valid_utf8(command), resources::PARSE_MAX));

    for (const std::string& inner : lexed.inners) {
        if (!mentions_product(inner)) continue;
        if (std::optional<std::string> reason = judge(inner, depth, work)) return reason;
    }

    bool names_upstream = false;
    std::vector<std::string> previous_words;
    bool previous_piped = false;
    Names names;
    for (const winshell::WStage& stage : lexed.stages) {
        support::checkpoint();
        if (stage.argv.empty()) {
            names_upstream = false;
            previous_words.clear();
            previous_piped = false;
            continue;
        }
        if (names.note(stage, winshell::canon(stage.argv.front()))) {
            previous_words.clear();
            previous_piped = false;
            continue;
        }
        std::vector<std::string> words = names.expanded(stage);
        // The right-hand side of an assignment runs as the stage's command ($out = quelt uninstall).
        if (Names::assignment(words)) words.erase(words.begin(), words.begin() + 2);
        if (words.empty()) continue;
        std::string prog = winshell::canon(words.front());
        std::span<const std::string> args = std::span<const std::string>(words).subspan(1);
        if (prog == "." && !args.empty()) {  // a dot-sourced command
            prog = winshell::canon(args.front());
            args = args.subspan(1);
        }
        const bool piped_product = names_upstream;
        const bool piped = stage.sep_after == "|";
        names_upstream = piped && std::any_of(words.begin(), words.end(), names_product);

        // Text piped into an interpreter.
        if (PIPED_INTERPRETERS.contains(prog) && previous_piped && !previous_words.empty()) {
            if (std::optional<std::string> reason = text_why(support::join(previous_words, " "))) return reason;
        }
        previous_words = words;
        previous_piped = piped;

        if (LAUNCHERS.contains(prog)) {
            const LauncherTexts launched(prog, args);
            for (const std::string_view text : launched.texts()) {
                if (!mentions_product(text)) continue;
                if (std::optional<std::string> reason = judge(text, depth, work)) return reason;
            }
        }
        if (PRODUCT_PROGRAMS.contains(prog)) {
            if (std::optional<std::string> reason = product_run(args)) return reason;
        }
        // The product run as a module: python -m quelt_local <subcommand>.
        const auto module = std::find(args.begin(), args.end(), PACKAGE_NAME);
        if (module != args.end() && std::find(args.begin(), args.end(), "-m") != args.end()) {
            if (std::optional<std::string> reason = product_run(std::span<const std::string>(module + 1, args.end()))) {
                return reason;
            }
        }

        const bool reader =
            INSTALLER_READERS.contains(prog) || (prog == "git" && GIT_READERS.contains(git_subcommand(args)));
        if ((!reader && std::any_of(args.begin(), args.end(), names_installer)) || names_installer(words.front())) {
            return std::string(INSTALLER_REASON);
        }

        if (KILLERS.contains(prog) && piped_product &&
            std::all_of(args.begin(), args.end(),
                        [](const std::string& word) { return word.empty() || word.starts_with('-'); })) {
            return std::string(PIPED_KILL);
        }
        if (std::optional<std::string> reason = control_hit(prog, args)) return reason;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> quelt_hit(std::string_view command, int depth) {
    Work work;
    return scan(command, depth, work);
}

std::optional<std::string> text_why(std::string_view text) { return reason_unless_files(text_hit(text, "", false)); }

std::vector<const resources::LazyRe*> windows_tamper_patterns() {
    std::vector<const resources::LazyRe*> all = {&patterns::QUELT_NAME, &patterns::QUELT_INSTALLER, &patterns::RUN_KEY};
    for (const Control& control : CONTROLS) {
        if (control.pattern.pattern() != ANY_ARGUMENTS) all.push_back(&control.pattern);
    }
    return all;
}

}  // namespace quelt_local::rules
