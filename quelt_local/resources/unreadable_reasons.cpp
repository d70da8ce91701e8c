#include "quelt_local/resources/unreadable_reasons.h"

#include "quelt_local/resources/inline_scripts.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/publishing.h"
#include "quelt_local/resources/python_snippet.h"
#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// A pattern search that cannot go wrong towards the caller: a text the
// engine cannot search (not UTF-8, or past its limits) counts as a hit, the
// cautious answer for a stage that may then not be read.
bool found(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.search(text).has_value();
    } catch (const support::RegexError&) {
        return true;
    }
}

// ---- Patterns and words of this module ---------------------------------------------------

const support::Regex AWK_SHELL_ESCAPE{R"(system\s*\(|\|\s*getline|print[^;]*\|)"};

constexpr WordSet<4> AWK_PROGRAMS{{"awk", "gawk", "mawk", "nawk"}};
constexpr WordSet<2> SED_PROGRAMS{{"gsed", "sed"}};
constexpr WordSet<2> EVAL_INTERPRETERS{{"deno", "bun"}};
constexpr WordSet<6> GROUPING_WORDS{{"(", ")", "{", "}", "[", "[["}};
constexpr std::string_view NAME_GLOB_CHARACTERS = "?*[";
constexpr std::string_view NOT_ASSIGNMENT_START = "-/.~$'\"";

// The reasons.
constexpr std::string_view RUNTIME_NAME = "the command name is built at runtime (variable, substitution or glob)";
constexpr std::string_view SHELL_FROM_INSIDE = "runs a shell command from inside ";
constexpr std::string_view XARGS_DELETE = "deletes paths read from stdin (xargs), which the parser cannot see";
constexpr std::string_view INLINE_CODE = "runs inline code via ";
constexpr std::string_view FEEDS_CODE = "feeds code to ";
constexpr std::string_view RUNS_PRINTED_CODE = "runs the code a command prints via ";
constexpr std::string_view HIDDEN_WORDS = "uses IFS or brace expansion to hide what it runs";
constexpr std::string_view UNRESOLVED_OPERAND = " is given an operand the parser cannot resolve ($VAR)";

// Whether `word` lower-cased (ASCII letters only) is `lowered`.
bool ascii_lower_equals(std::string_view word, std::string_view lowered) {
    if (word.size() != lowered.size()) return false;
    for (std::size_t index = 0; index < word.size(); ++index) {
        char character = word[index];
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
        if (character != lowered[index]) return false;
    }
    return true;
}

std::string_view last_component(std::string_view word) {
    std::size_t slash = word.find_last_of("/\\");
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// The last path component of a program word, a drive prefix such as C: removed.
std::string_view base_name(std::string_view word) {
    std::string_view base = last_component(word);
    if (base.size() >= 2 && base[1] == ':' &&
        ((base[0] >= 'A' && base[0] <= 'Z') || (base[0] >= 'a' && base[0] <= 'z'))) {
        base.remove_prefix(2);
    }
    return base;
}

// The patterns of hidden words, each tried only when the word holds the
// character it cannot match without.
bool substitution_word(std::string_view word) {
    return !cannot_match(word, "(`") && found(tables::SUBST.get(), word);
}
bool brace_word(std::string_view word) { return !cannot_match(word, "{") && found(tables::BRACE_LIST.get(), word); }
bool ifs_word(std::string_view word) { return !cannot_match(word, "$") && found(tables::IFS.get(), word); }

bool runtime_name(std::string_view word, bool brace_unquoted) {
    if (!word.empty() && word.front() == '$') return true;
    if (word == SUBST_PLACEHOLDER) return true;
    if (substitution_word(word)) return true;
    if (brace_unquoted && brace_word(word)) return true;
    if (ifs_word(word)) return true;
    if (has_unresolved_var(word)) return true;
    return base_name(word).find_first_of(NAME_GLOB_CHARACTERS) != std::string_view::npos;
}

// Whether a sed script runs a shell command: the "e" command (at the start,
// or after an address, a ";" or a brace) or the "e" flag that ends an "s".
bool sed_runs_shell(std::string_view script) {
    static constexpr std::string_view FLAGS = "gpIiMm0123456789";
    static constexpr std::string_view BLANKS = " \t";
    const auto ends_command = [&script](std::size_t at) {
        while (at < script.size() && BLANKS.find(script[at]) != std::string_view::npos) ++at;
        return at == script.size() || std::string_view(";}\n").find(script[at]) != std::string_view::npos;
    };
    for (std::size_t at = script.find('e'); at != std::string_view::npos; at = script.find('e', at + 1)) {
        const std::size_t next = at + 1;
        if (next < script.size() && std::string_view(" \t\n;}").find(script[next]) == std::string_view::npos) continue;
        // The "e" flag: "/", flags, "e", then the end of the command.
        std::size_t flags = at;
        while (flags > 0 && FLAGS.find(script[flags - 1]) != std::string_view::npos) --flags;
        if (flags > 0 && script[flags - 1] == '/' && ends_command(next)) return true;
        // The "e" command, after blanks and a line-number address.
        std::size_t before = at;
        while (before > 0 && BLANKS.find(script[before - 1]) != std::string_view::npos) --before;
        while (before > 0 && script[before - 1] >= '0' && script[before - 1] <= '9') --before;
        if (before == 0 || std::string_view(";{}\n$/").find(script[before - 1]) != std::string_view::npos) return true;
    }
    return false;
}

// The scripts of a sed stage: the values of its -e options, or else its first operand.
std::vector<std::string_view> sed_scripts(std::span<const std::string> args) {
    std::vector<std::string_view> scripts;
    bool from_file = false;
    std::optional<std::string_view> first_operand;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string_view word = args[index];
        if (word == "-e" || word == "--expression") {
            if (index + 1 < args.size()) scripts.push_back(args[++index]);
        } else if (word.starts_with("--expression=")) {
            scripts.push_back(word.substr(word.find('=') + 1));
        } else if (word == "-f" || word == "--file" || word.starts_with("--file=")) {
            from_file = true;
            if (word.size() == 2 || word == "--file") ++index;
        } else if (word.size() > 2 && word[0] == '-' && word[1] != '-' && word.find('e') != std::string_view::npos &&
                   word.find_first_not_of("nrsuzEe", 1) == std::string_view::npos) {
            // "-ne script": the cluster ends in the option that takes the script.
            if (word.back() == 'e' && index + 1 < args.size()) scripts.push_back(args[++index]);
        } else if (!word.starts_with("-") && !first_operand) {
            first_operand = word;
        }
    }
    if (scripts.empty() && !from_file && first_operand) scripts.push_back(*first_operand);
    return scripts;
}

// The inline code an interpreter's words give it through `options` (-c,
// -e ...): the word after such an option, the rest of a word it begins
// (-eCODE), the value of a long one written with "=" (--eval=CODE), or,
// within a cluster of short options (-ne CODE, -Ic CODE), the rest of the
// cluster or the next word. In a cluster a letter that takes a value ends
// it; a letter the reader does not know is read as a flag, so that the
// code option after it is still found.
std::vector<std::string> inline_code(std::string_view interpreter, Words options, std::span<const std::string> args) {
    const auto is_option = [options](std::string_view word) { return !word.empty() && contains(options, word); };
    // The letters of the short code options (-c, -e).
    std::string letters;
    for (const std::string_view option : options) {
        if (option.size() == 2 && option[0] == '-' && option[1] != '-') letters += option[1];
    }
    const ValuedLetters valued = valued_letters(interpreter);
    std::vector<std::string> codes;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string_view word = args[index];
        if (is_option(word)) {
            codes.emplace_back(index + 1 < args.size() ? args[++index] : std::string());
            continue;
        }
        if (word.starts_with("--")) {
            const std::size_t equals = word.find('=');
            if (equals != std::string_view::npos && is_option(word.substr(0, equals))) {
                codes.emplace_back(word.substr(equals + 1));
            }
            continue;
        }
        if (word.size() < 2 || word[0] != '-') continue;
        const ClusterRead read = read_cluster(word, index + 1 < args.size() ? &args[index + 1] : nullptr, valued, letters);
        if (read.takes_next) ++index;
        if (read.letter != '\0') codes.push_back(read.value);
    }
    return codes;
}

bool assignment_like(std::string_view word) {
    return word.find('=') != std::string_view::npos && !word.empty() &&
           NOT_ASSIGNMENT_START.find(word.front()) == std::string_view::npos;
}

std::optional<std::string> unresolved_within(const std::vector<std::string>& raw_argv,
                                             const std::vector<std::string>& writes,
                                             const std::vector<std::string>& reads, const Context& context,
                                             bool piped_in, bool heredoc, const std::vector<std::string>* stripped,
                                             bool brace_unquoted, bool here_string,
                                             const std::vector<std::string>* literal_words, int runners_left) {
    const auto literal = [literal_words](const std::string& word) {
        return literal_words && !literal_words->empty() &&
               std::find(literal_words->begin(), literal_words->end(), word) != literal_words->end();
    };
    std::vector<std::string> own;
    if (!stripped) {
        own = strip(raw_argv);
        stripped = &own;
    }
    if (stripped->empty()) return std::nullopt;
    const std::string& prog0 = stripped->front();
    if (GROUPING_WORDS.contains(prog0)) return std::nullopt;
    const std::string program = prog(prog0);
    const std::span<const std::string> args(stripped->begin() + 1, stripped->end());

    if (runtime_name(prog0, brace_unquoted)) return std::string(RUNTIME_NAME);

    // What a package runner runs is tested as the stage it is, in each reading.
    if (runners_left > 0 && runs_packages(program)) {
        for (const std::vector<std::string>& target :
             runner_targets(program, args)) {
            std::optional<std::string> why = unresolved_within(target, writes, reads, context, piped_in, heredoc,
                                                               nullptr, brace_unquoted, here_string, literal_words,
                                                               runners_left - 1);
            if (why && !why->empty()) return why;
        }
    }

    if (AWK_PROGRAMS.contains(program)) {
        for (const std::string& word : args) {
            if (found(AWK_SHELL_ESCAPE, word)) return std::string(SHELL_FROM_INSIDE) + program;
        }
    }

    if (SED_PROGRAMS.contains(program)) {
        for (const std::string_view script : sed_scripts(args)) {
            if (sed_runs_shell(script)) {
                return std::string(SHELL_FROM_INSIDE) + program;
            }
        }
    }

    if (!raw_argv.empty() && ascii_lower_equals(last_component(raw_argv.front()), "xargs") &&
        DELETERS.contains(program)) {
        bool forceful = std::any_of(args.begin(), args.end(), [](const std::string& word) {
            if (word.empty() || word.front() != '-') return false;
            std::string lowered = support::ascii_lower(word);
            return lowered.find_first_of("rf") != std::string::npos;
        });
        bool names_path = std::any_of(args.begin(), args.end(), [](const std::string& word) {
            return looks_like_path(word);
        });
        if (forceful && !names_path) return std::string(XARGS_DELETE);
    }

    const std::string interpreter = interp_key(program);
    if (const tables::InterpreterOptions* entry = tables::inline_options(interpreter)) {
        const std::vector<std::string> arg_words(args.begin(), args.end());
        for (const std::string& code : inline_code(interpreter, entry->options, args)) {
            if (trivial_code(interpreter, code)) continue;
            if (py_inline_reads(program, arg_words)) continue;
            if (py_project_modules(program, arg_words, context)) continue;
            return std::string(INLINE_CODE) + program;
        }
        if (EVAL_INTERPRETERS.contains(interpreter) && !args.empty() && args.front() == "eval") {
            std::string code = args.size() > 1 ? args[1] : std::string();
            if (!trivial_code(interpreter, code)) return std::string(INLINE_CODE) + program + " eval";
        }
        std::string feeds = std::string(FEEDS_CODE) + program + " on stdin";
        if (std::find(args.begin(), args.end(), "-") != args.end()) return feeds;
        bool positional = std::any_of(args.begin(), args.end(), [](const std::string& word) {
            return word.empty() || word.front() != '-';
        });
        if (!positional && (heredoc || piped_in)) return feeds;
    }

    // A shell that reads its commands from a pipe or a here-string (a
    // heredoc body is read as the code it is).
    if (tables::SHELLS.contains(program) && (piped_in || here_string) &&
        shell_reads_stdin(std::vector<std::string>(args.begin(), args.end()))) {
        return std::string(FEEDS_CODE) + program + " on stdin";
    }

    if (runs_printed_script(program, args)) return std::string(RUNS_PRINTED_CODE) + program;

    for (const std::string& word : raw_argv) {
        if ((ifs_word(word) && !literal(word)) || (brace_unquoted && brace_word(word))) {
            return std::string(HIDDEN_WORDS);
        }
    }

    if (!tables::OPERAND_SENSITIVE.contains(program)) return std::nullopt;
    auto unresolved = [&literal](const std::string& word) {
        return !assignment_like(word) && var_operand(word) && !literal(word);
    };
    bool hit = std::any_of(raw_argv.begin() + (raw_argv.empty() ? 0 : 1), raw_argv.end(), unresolved) ||
               std::any_of(writes.begin(), writes.end(), unresolved) ||
               std::any_of(reads.begin(), reads.end(), unresolved);
    if (hit) return program + std::string(UNRESOLVED_OPERAND);
    return std::nullopt;
}

}  // namespace

bool runs_printed_script(std::string_view program, std::span<const std::string> args) {
    // (The shells and the "source" builtins run the commands of a file they are given.)
    if (!tables::SHELLS.contains(program) && program != "." && program != "source") return false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (word == "-o" || word == "+o" || word == "-O" || word == "+O") {
            ++index;
            continue;
        }
        if (word.starts_with("-") || word.starts_with("+")) continue;
        return word == SUBST_PLACEHOLDER;
    }
    return false;
}

std::optional<std::string> stage_unresolved(const std::vector<std::string>& raw_argv,
                                            const std::vector<std::string>& writes,
                                            const std::vector<std::string>& reads, const Context& context,
                                            bool piped_in, bool heredoc, const std::vector<std::string>* stripped,
                                            bool brace_unquoted, bool here_string,
                                            const std::vector<std::string>* literal_words) {
    return unresolved_within(raw_argv, writes, reads, context, piped_in, heredoc, stripped, brace_unquoted,
                             here_string, literal_words, MAX_NEST_DEPTH);
}

}  // namespace quelt_local::resources
