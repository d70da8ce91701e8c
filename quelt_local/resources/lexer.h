#pragma once
// Reads a shell command line the way a POSIX shell splits it, without running
// or expanding anything: a flat list of tokens, then pipeline stages with the
// separator that ended each and the files their redirections write and read.

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/records.h"

namespace quelt_local::resources {

// The tokens of a command line: words (quotes and escapes resolved) and runs
// of the operator characters "|;&<>()". An unquoted line feed ends a command
// like ";" (and gives a ";" token), except after an operator that continues
// the command ("|", "&&", "(" ...) or a compound keyword such as "do"; a
// backslash before a line feed joins the lines. A text that cannot be lexed
// (an unclosed quote, a trailing escaping backslash) is cut at white space,
// lines still separated by ";". Never fails.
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

    static constexpr auto fields() {
        return std::tuple{records::field("argv", &Stage::argv), records::field("sep_after", &Stage::sep_after),
                          records::field("writes", &Stage::writes), records::field("reads", &Stage::reads),
                          records::field("heredoc", &Stage::heredoc),
                          records::field("here_string", &Stage::here_string)};
    }
};

// The stages of a command line, in order. An empty or blank text gives none.
std::vector<Stage> stages(std::string_view command);

inline std::string to_string(const Stage& stage) { return stage.repr(); }

}  // namespace quelt_local::resources
