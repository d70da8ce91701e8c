#pragma once
// Reads a shell command line the way a POSIX shell splits it, without running
// or expanding anything: a flat list of tokens, then pipeline stages with the
// separator that ended each and the files their redirections write and read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/records.h"

namespace quelt_local::resources {

// A part of a word's text that was quoted or escaped, by byte offsets into
// the word's text.
struct QuotedPart {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // Every "$" in it stands for itself (single quotes, an escape, $'...');
    // false inside double quotes, where the shell still expands.
    bool literal = false;

    bool operator==(const QuotedPart&) const = default;
};

// One token of a command line: a word, its text with quotes and escapes
// resolved, or a run of unquoted operator characters.
struct Token {
    std::string text;
    bool is_operator = false;
    // The quoted and escaped parts of a word, in order (an empty quoted part
    // for '' or ""); none for a word written bare and for an operator. A
    // quoted or escaped operator character is part of a word, never an operator.
    std::vector<QuotedPart> quoted;

    bool operator==(const Token&) const = default;
};

// The tokens of a command line: words (quotes and escapes resolved, their
// quoted parts marked) and runs of the unquoted operator characters
// "|;&<>()". An unquoted line feed ends a command like ";" (and gives a ";"
// token), except after an operator that continues the command ("|", "&&",
// "(" ...) or a compound keyword such as "do"; a backslash before a line feed
// joins the lines. An array assignment (NAME=( ... ) or NAME+=( ... )) is one
// word, its elements joined by single blanks. A text that cannot be lexed (an
// unclosed quote, a trailing escaping backslash) is cut at white space, lines
// still separated by ";", and a piece made only of operator characters is an
// operator. Never fails.
std::vector<Token> lex_tokens(std::string_view command);

// The texts of lex_tokens, words and operators alike: for callers that take
// the words of a text that no shell splits at operators (a program's own
// split of an option's value).
std::vector<std::string> lex(std::string_view command);

// One simple command of a command line.
struct Stage {
    QUELT_RECORD(Stage)

    std::vector<std::string> argv{};       // words, without redirections and their targets
    std::string sep_after{};               // the separator that ended the stage; empty at the end
    std::vector<std::string> writes{};     // targets of output redirections, in order
    std::vector<std::string> reads{};      // targets of "<" redirections, in order
    bool heredoc = false;                // the stage has a "<<" redirection
    bool here_string = false;            // the stage has a "<<<" redirection
    // The words of argv whose every "$" stands for itself (single-quoted,
    // escaped or in $'...'): no variable is read from them. Not compared.
    std::vector<std::string> literal_dollar_words{};
    std::string here_string_word{};        // the word of its last "<<<" redirection. Not compared.
    // A stage of a group whose input is a pipe ("a | (cd x && sh)"): it may
    // read what the pipe carries, wherever it stands in the group. Not compared.
    bool reads_pipe = false;

    static constexpr auto fields() {
        return std::tuple{records::field("argv", &Stage::argv), records::field("sep_after", &Stage::sep_after),
                          records::field("writes", &Stage::writes), records::field("reads", &Stage::reads),
                          records::field("heredoc", &Stage::heredoc),
                          records::field("here_string", &Stage::here_string)};
    }
};

// The stages of a command line, in order, split only at unquoted operators.
// A group in parentheses or braces whose output goes down a pipe (written
// with redirections after its end or not) pipes every stage of it: each of
// them ends with that pipe. Redirections written after a closing parenthesis
// belong to the group's last stage. Each stage of a group that a pipe feeds
// is marked as reading that pipe. An empty or blank text gives none.
std::vector<Stage> stages(std::string_view command);

inline std::string to_string(const Stage& stage) { return stage.repr(); }

}  // namespace quelt_local::resources
