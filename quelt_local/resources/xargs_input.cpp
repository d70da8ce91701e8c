/*
 * Reads what an echo or printf prints from its words alone, and builds the commands xargs would
 * run on such text. literal_items and printed_items give loose items, which a caller can hand to
 * xargs_commands with the words of the xargs stage; printed_text gives the whole output instead,
 * blanks and line feeds kept. Both paths refuse words that shown_literally rejects, so a missing
 * result means the text is not known, which is different from an empty one. No state is kept
 * between calls.
 */
#include "quelt_local/resources/xargs_input.h"

#include <algorithm>

#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// The place of the xargs word among a stage's leading words, or none.
std::optional<std::size_t> xargs_place(const std::vector<std::string>& words) {
    // An option or a word with "=" does not end the search, so where env counts as a wrapper, "env
    // A=1 xargs rm" gives place 2. The first other word is the stage's own program, and an "xargs"
    // after it is a mere argument.
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string name = prog(words[index]);
        if (name == "xargs") return index;
        // Only wrappers and their options stand before it.
        if (!PREFIXES.contains(name) && !words[index].starts_with("-") && words[index].find('=') == std::string::npos) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// "\n" and "\t" of a printf format, as printf prints them.
std::string unescaped_format(std::string_view format) {
    std::string text(format);
    // The format needs its real line feeds before literal_items cuts it: "a\nb" has to become two
    // items, not one word with a backslash in it.
    text = support::replace_all(text, "\\n", "\n");
    return support::replace_all(text, "\\t", "\t");
}

// Whether a text is what the line shows: no "$", backtick or stand-in of a
// substitution or a temporary file.
bool shown_literally(std::string_view text) {
    // Quoting plays no part in this test, so a plain "$5" is refused as well. One such mark
    // refuses the whole text, not just the word around it.
    return text.find_first_of("$`") == std::string_view::npos && text.find(SUBST_PLACEHOLDER) == std::string_view::npos &&
           text.find(tables::MKTEMP_PATH) == std::string_view::npos;
}

// `text` with its backslash escapes read; `stopped` is set at "\c", which
// ends all output.
std::string with_escapes(std::string_view text, bool& stopped) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A backslash at the very end has nothing to pair with and stays as it is.
        if (text[at] != '\\' || at + 1 == text.size()) {
            out += text[at];
            continue;
        }
        // Stepping over the second character here keeps it from being read again: two backslashes
        // and an "n" give one backslash and an "n", not a line feed.
        const char next = text[++at];
        switch (next) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            case 'c':
                stopped = true;
                return out;
            default:
                // An escape not listed above keeps its backslash, so "\d" stays "\d".
                out += '\\';
                out += next;
        }
    }
    return out;
}

// printf's format applied to its arguments: each conversion takes the next
// argument ("%b" with its escapes read, "%c" its first character), "%%" is
// one "%"; the format is used again while arguments are left.
std::optional<std::string> printf_output(const std::vector<std::string>& argv) {
    constexpr std::size_t MAX_ROUNDS = 64;
    // The caller has to make sure that argv[1] exists; printed_text checks this.
    const std::string_view format = argv[1];
    std::size_t next = 2;
    std::string out;
    bool stopped = false;
    for (std::size_t round = 0; round < MAX_ROUNDS && !stopped; ++round) {
        bool took = false;
        for (std::size_t at = 0; at < format.size() && !stopped; ++at) {
            if (format[at] != '%') {
                // Plain text up to the next "%" is read in one piece, so that an escape is not
                // split. The loop's own step then moves from end - 1 onto the "%".
                const std::size_t end = std::min(format.find('%', at), format.size());
                out += with_escapes(format.substr(at, end - at), stopped);
                at = end - 1;
                continue;
            }
            std::size_t conversion = at + 1;
            while (conversion < format.size() && std::string_view("-+ #0123456789.*").find(format[conversion]) !=
                                                        std::string_view::npos) {
                ++conversion;
            }
            // A format that ends inside a conversion, such as "50%", adds nothing for the
            // unfinished part.
            if (conversion >= format.size()) break;
            at = conversion;
            const char letter = format[conversion];
            if (letter == '%') {
                out += '%';
                continue;
            }
            // A conversion with no argument left takes an empty text: the format "%s:%s" with only
            // "a" gives "a:".
            const std::string argument = next < argv.size() ? argv[next] : std::string();
            if (next < argv.size()) {
                ++next;
                took = true;
            }
            if (letter == 'b') {
                out += with_escapes(argument, stopped);
            } else if (letter == 'c') {
                out += argument.substr(0, 1);
            } else {
                out += argument;
            }
        }
        if (out.size() > MAX_PRINTED_CHARS) return std::nullopt;
        // The format "%s-" with a and b takes a (next becomes 3 of 4), goes round again for b
        // (next is 4) and ends with "a-b-". A round that took nothing has to end the loop too, or
        // a format without conversions would repeat though its arguments can never run out.
        if (!took || next >= argv.size()) break;
    }
    return out;
}

}  // namespace

std::optional<std::string> printed_text(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    const std::string program = prog(argv.front());
    if (program != "echo" && program != "printf") return std::nullopt;
    // One unknown word makes the whole output unknown, so no partial text is given.
    if (!std::all_of(argv.begin() + 1, argv.end(), [](const std::string& word) { return shown_literally(word); })) {
        return std::nullopt;
    }
    if (program == "printf") {
        if (argv.size() < 2) return std::nullopt;
        return printf_output(argv);
    }
    std::size_t first = 1;
    bool line_feed = true;
    for (; first < argv.size() && (argv[first] == "-n" || argv[first] == "-e" || argv[first] == "-E"); ++first) {
        if (argv[first] == "-n") line_feed = false;
    }
    std::string out;
    bool stopped = false;
    // After "\c" neither the remaining words nor the closing line feed are printed: the words
    // "a\cb" and "d" give just "a".
    for (std::size_t index = first; index < argv.size() && !stopped; ++index) {
        if (index > first) out += ' ';
        out += with_escapes(argv[index], stopped);
        if (out.size() > MAX_PRINTED_CHARS) return std::nullopt;
    }
    if (line_feed && !stopped) out += '\n';
    return out;
}

std::optional<std::vector<std::string>> literal_items(std::string_view text) {
    if (!shown_literally(text)) return std::nullopt;
    std::vector<std::string> items;
    for (std::string& item : support::split_white_space(text)) {
        // Items past the limit are dropped without refusing the text, so a full list may be only
        // the start of the input.
        if (items.size() == MAX_XARGS_ITEMS) break;
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::vector<std::string>> printed_items(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    const std::string program = prog(argv.front());
    std::size_t first = 1;
    std::string text;
    if (program == "echo") {
        while (first < argv.size() && (argv[first] == "-n" || argv[first] == "-e" || argv[first] == "-E")) ++first;
    } else if (program == "printf") {
        if (argv.size() < 2) return std::nullopt;
        // With no arguments the format is itself the printed text, so the items come from it.
        if (argv.size() == 2) return literal_items(unescaped_format(argv[1]));
        first = 2;  // the format repeats over its arguments
    } else {
        return std::nullopt;
    }
    // The words are joined and cut again because xargs sees the printed line, not the words: "a b"
    // and "c" give three items.
    for (std::size_t index = first; index < argv.size(); ++index) {
        if (!text.empty()) text += ' ';
        text += argv[index];
    }
    return literal_items(text);
}

bool runs_xargs(const std::vector<std::string>& words) { return xargs_place(words).has_value(); }

std::vector<std::vector<std::string>> xargs_commands(const std::vector<std::string>& words,
                                                     const std::vector<std::string>& items) {
    const std::optional<std::size_t> place = xargs_place(words);
    if (!place || items.empty()) return {};
    const Words valued = prefix_valued("xargs");
    std::optional<std::string> replace;
    std::size_t index = *place + 1;
    while (index < words.size() && words[index].starts_with("-") && words[index] != "-") {
        const std::string& option = words[index];
        ++index;
        // The "--" has been stepped over already, so the command starts at the word after it, even
        // if that begins with "-".
        if (option == "--") break;
        if (option == "-I" || option == "--replace") {
            if (index < words.size()) replace = words[index++];
        } else if (option.starts_with("--replace=")) {
            replace = option.substr(option.find('=') + 1);
        } else if (option == "-i") {
            replace = "{}";
        } else if (option.starts_with("-I") || option.starts_with("-i")) {
            // The replacement text is attached to the option: "-I%" gives "%". The bare forms have
            // to be tested first, or they would give an empty text here.
            replace = option.substr(2);
        } else if (contains(valued, option) && index < words.size()) {
            // The option's separate value is skipped, as it would otherwise be taken for the
            // program xargs runs.
            ++index;
        }
    }
    if (index >= words.size()) return {};  // xargs alone runs echo
    const std::vector<std::string> command(words.begin() + static_cast<std::ptrdiff_t>(index), words.end());
    std::vector<std::vector<std::string>> commands;
    // An empty replacement text counts as none, so replace_all is not asked to look for nothing.
    // All items then follow the command's words in a single command.
    if (!replace || replace->empty()) {
        std::vector<std::string> whole = command;
        whole.insert(whole.end(), items.begin(), items.end());
        commands.push_back(std::move(whole));
        return commands;
    }
    for (const std::string& item : items) {
        if (commands.size() == MAX_XARGS_ITEMS) break;
        std::vector<std::string> one = command;
        // The text is replaced in each word, the program's included: "cp {} {}.bak" with the items
        // a and b gives "cp a a.bak" and "cp b b.bak".
        for (std::string& word : one) word = support::replace_all(word, *replace, item);
        commands.push_back(std::move(one));
    }
    return commands;
}

}  // namespace quelt_local::resources
