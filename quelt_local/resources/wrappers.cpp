#include "quelt_local/resources/wrappers.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char character) {
        return static_cast<unsigned char>(character) < 0x80;
    });
}

bool is_assignment(std::string_view word) {
    if (word.find('=') == std::string_view::npos) return false;
    return !(word.starts_with("-") || word.starts_with("/") || word.starts_with("."));
}

// Options of the POSIX shells whose value is the next word.
constexpr WordSet<6> SHELL_VALUED{{"+O", "+o", "--init-file", "--rcfile", "-O", "-o"}};

// The options of find that run a command.
constexpr WordSet<4> FIND_EXEC{{"-exec", "-execdir", "-ok", "-okdir"}};

// A shell option that takes the next word as its value: -o, +o, -O, +O
// (also at the end of a short cluster such as -eo), --rcfile, --init-file.
bool valued_shell_option(std::string_view word) {
    if (SHELL_VALUED.contains(word)) return true;
    return word.size() > 2 && (word[0] == '-' || word[0] == '+') && word[1] != '-' &&
           (word.back() == 'o' || word.back() == 'O');
}

// What the words after a shell's name ask of it.
struct ShellWords {
    bool command = false;                // a "-c" option: the first operand is the script
    bool from_stdin = false;             // a "-s" option: commands come from standard input
    std::optional<std::size_t> operand;  // the place of the first word after the options
};

ShellWords shell_words(const std::vector<std::string>& args) {
    ShellWords read;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (word == "-" || word == "--") {
            if (index + 1 < args.size()) read.operand = index + 1;
            return read;
        }
        if (word.starts_with("--")) {
            if (SHELL_VALUED.contains(word)) ++index;
            continue;
        }
        if (word.size() < 2 || (word[0] != '-' && word[0] != '+')) {
            read.operand = index;
            return read;
        }
        if (word[0] == '-' && word.find('c', 1) != std::string::npos) {
            read.command = true;
            continue;
        }
        if (word[0] == '-' && word.find('s', 1) != std::string::npos) read.from_stdin = true;
        if (valued_shell_option(word)) ++index;
    }
    return read;
}

}  // namespace

std::string prog(std::string_view argv0) {
    // Most names are already bare: lower-case ASCII with no folder and no suffix.
    if (std::all_of(argv0.begin(), argv0.end(), [](char character) {
            return static_cast<unsigned char>(character) < 0x80 && (character < 'A' || character > 'Z') &&
                   character != '/' && character != '\\' && character != '.';
        })) {
        return std::string(argv0);
    }
    const std::size_t slash = argv0.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    std::string name = is_ascii(last) ? support::ascii_lower(last) : support::lower(last);
    const std::size_t backslash = name.rfind('\\');
    if (backslash != std::string::npos) name.erase(0, backslash + 1);
    for (const std::string_view suffix : {".exe", ".cmd", ".bat", ".com"}) {
        if (name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
            break;
        }
    }
    return name;
}

std::vector<std::string> strip(const std::vector<std::string>& argv) { return strip(argv, nullptr); }

std::vector<std::string> strip(const std::vector<std::string>& argv, bool* first_may_be_value) {
    if (first_may_be_value) *first_may_be_value = false;
    // The words are read from `argv` until a split-string option puts new
    // words in front; from then on from `split`, whose consumed front is
    // dropped, so that each split costs only the words it makes.
    // Made only when a split-string option is met (a deque allocates as it is made).
    std::optional<std::deque<std::string>> split_words;
    bool was_split = false;
    const auto count = [&] { return was_split ? split_words->size() : argv.size(); };
    const auto at = [&](std::size_t index) -> const std::string& {
        return was_split ? (*split_words)[index] : argv[index];
    };
    const auto rest_from = [&](std::size_t index) {
        std::vector<std::string> words;
        words.reserve(count() - std::min(index, count()));
        for (; index < count(); ++index) words.push_back(at(index));
        return words;
    };
    std::size_t start = 0;
    while (true) {
        if (start >= count()) return {};
        const std::string& first = at(start);
        if (COMPOUND_KEYWORDS.contains(first) && start + 1 < count()) {
            ++start;
            continue;
        }
        const std::string name = prog(first);
        if (!PREFIXES.contains(name)) {
            if (is_assignment(first)) {
                ++start;
                continue;
            }
            break;
        }
        if (name == "command" && start + 1 < count() && (at(start + 1) == "-v" || at(start + 1) == "-V")) break;
        std::size_t cursor = start + 1;
        bool restart = false;
        // Whether the last option of a launcher is one the tables do not know.
        bool unknown_last = false;
        while (cursor < count() && at(cursor).starts_with("-") && at(cursor) != "-") {
            const std::string option = at(cursor);
            ++cursor;
            unknown_last = false;
            if (option == "--") break;
            if (name == "env" && (option == "-S" || option == "--split-string" || option.starts_with("-S") ||
                                  option.starts_with("--split-string="))) {
                std::string value;
                if (option == "-S" || option == "--split-string") {
                    if (cursor < count()) value = at(cursor++);
                } else if (option.starts_with("--")) {
                    value = option.substr(option.find('=') + 1);
                } else {
                    value = option.substr(2);
                }
                std::vector<std::string> words = lex(value);
                // The consumed words give way to the split command line.
                if (words.empty() && cursor >= count()) return rest_from(start);
                if (!was_split) {
                    split_words.emplace(argv.begin() + static_cast<std::ptrdiff_t>(cursor), argv.end());
                    was_split = true;
                } else {
                    split_words->erase(split_words->begin(),
                                       split_words->begin() + static_cast<std::ptrdiff_t>(cursor));
                }
                std::deque<std::string>& split = *split_words;
                split.insert(split.begin(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
                start = 0;
                restart = true;
                break;
            }
            const int values = prefix_option_words(name, option);
            cursor = std::min(count(), cursor + static_cast<std::size_t>(values));
            unknown_last = values == 0 && LAUNCHERS.contains(name) && option.find('=') == std::string::npos &&
                           !LAUNCHER_FLAGS.contains(option);
        }
        if (restart) continue;
        const std::size_t operands = static_cast<std::size_t>(prefix_operands(name));
        cursor = std::min(count(), cursor + operands);
        if (cursor >= count()) break;  // nothing to run: the wrapper is the program
        start = cursor;
        if (first_may_be_value) *first_may_be_value = unknown_last;
    }
    return rest_from(start);
}

std::vector<std::vector<std::string>> strip_readings(const std::vector<std::string>& argv) {
    std::vector<std::vector<std::string>> readings;
    bool may_be_value = false;
    std::vector<std::string> words = strip(argv, &may_be_value);
    while (may_be_value && words.size() > 1 && readings.size() < MAX_WRAPPER_READINGS) {
        words = strip(std::vector<std::string>(words.begin() + 1, words.end()), &may_be_value);
        // No program's name begins with "-".
        if (words.empty() || words.front().starts_with("-")) break;
        readings.push_back(words);
    }
    return readings;
}

std::optional<std::string> shell_command_script(const std::vector<std::string>& args) {
    const ShellWords read = shell_words(args);
    if (!read.command || !read.operand) return std::nullopt;
    return args[*read.operand];
}

std::optional<std::size_t> shell_script_file(const std::vector<std::string>& args) {
    const ShellWords read = shell_words(args);
    if (read.command || read.from_stdin || !read.operand || args[*read.operand] == "-") return std::nullopt;
    return read.operand;
}

bool shell_reads_stdin(const std::vector<std::string>& args) {
    const ShellWords read = shell_words(args);
    return !read.command && (read.from_stdin || !read.operand);
}

bool find_exec_option(std::string_view word) { return FIND_EXEC.contains(word); }

std::vector<std::vector<std::string>> find_commands(const std::vector<std::string>& args,
                                                    std::vector<std::string>* rest) {
    std::vector<std::vector<std::string>> commands;
    for (std::size_t index = 0; index < args.size(); ++index) {
        if (!FIND_EXEC.contains(args[index])) {
            if (rest) rest->push_back(args[index]);
            continue;
        }
        std::vector<std::string> command;
        for (++index; index < args.size() && args[index] != ";" && args[index] != "+"; ++index) {
            command.push_back(args[index]);
        }
        if (!command.empty()) commands.push_back(std::move(command));
    }
    return commands;
}

}  // namespace quelt_local::resources
