#pragma once
// Splitting a text into words by the quoting rules of a POSIX shell, as
// Python's shlex.split reads them (no comments, no expansion of any kind).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace support {

// The words of `text`: runs of space, tab, carriage return and line feed
// outside quotes separate words; outside quotes a backslash makes the next
// character literal; single quotes keep everything up to the next single
// quote; inside double quotes a backslash before a double quote or a
// backslash stands for that character and stays before any other; touching
// pieces form one word, and a quoted empty text alone is an empty word.
// None for a quote never closed or a backslash that ends the text. Only ASCII
// characters are special, so other characters pass through unchanged.
std::optional<std::vector<std::string>> posix_split(std::string_view text);

// The words a shell's brace expansion makes of one unquoted word: a list of
// alternatives in braces with at least one comma at its own level stands for
// each alternative in turn, with the text around it ("a{b,c}d" gives "abd"
// and "acd"; lists may nest, and several lists multiply, the first varying
// slowest). Braces with no comma of their own stay as written, and "${"
// opens no list. The word alone when it holds no list, or when more than
// `limit` words would come out or more than sixteen lists be expanded. Quoting is the caller's affair: the word is
// taken as the shell sees it unquoted.
std::vector<std::string> brace_expansions(std::string_view word, std::size_t limit);

// Where a POSIX shell stands between two pieces of one command text: the
// quotes and command substitutions open there, innermost last.
struct ShellQuoting {
    enum class Frame : char {
        SINGLE,        // '...'
        DOUBLE,        // "..."
        ANSI_C,        // $'...', where a backslash escapes the next character
        SUBSTITUTION,  // $(...), unquoted again even inside double quotes
        BACKQUOTE,     // `...`, the same
    };
    std::vector<Frame> frames;
    std::vector<int> parentheses;  // of each open substitution, the parentheses open within it

    bool unquoted() const { return frames.empty(); }
};

// For each byte of `text`, whether a POSIX shell reads it quoted or escaped
// (quote marks and escaping backslashes included), reading from `state`,
// which ends as the state after the text: a text given in pieces (lines) is
// read as one. What a command substitution holds is read afresh, unquoted,
// even inside double quotes.
std::vector<bool> quoted_characters(std::string_view text, ShellQuoting& state);

// `word` as one word of a POSIX shell, as Python's shlex.quote writes it: as it
// stands when it is not empty and holds only letters, digits and @%+=:,./-_;
// in single quotes otherwise, each single quote written as '"'"'.
std::string posix_quote(std::string_view word);

// A command given as a list of words or as a text, as one command line: each
// word in its printed form (Python's str) quoted with posix_quote, joined by
// blanks; a text as it stands; any other value, or none, as the empty text.
std::string command_text(const Json* value);

}  // namespace support
