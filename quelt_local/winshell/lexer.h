#pragma once
// The lexer of cmd.exe and PowerShell command lines. One left-to-right pass
// over the characters cuts a line into stages (words with their quoting marks,
// the separator that ended each stage, redirection targets, the call operator
// and the script-block depth) and cuts out the bodies of subexpressions,
// array subexpressions and parenthesised groups as nested texts. Both
// dialects are read at once: caret and backtick escapes, both kinds of
// quotes, here-strings, hash literals and method-call argument lists.
//
// The lexer resolves nothing and never fails: unclosed quotes, brackets and
// here-strings run to the end of the text; an unclosed single quote is an
// ordinary character. Its time is linear in the length of the text, and its
// main loop is a safe point of the hook's time budget.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/records.h"
#include "quelt_local/resources/tables.h"

namespace quelt_local::winshell {

// The word that stands where the lexer cut out a subexpression or group: the
// same word that the POSIX reader puts in place of a command substitution.
inline constexpr std::string_view PLACEHOLDER = resources::SUBST_PLACEHOLDER;

// One lexed stage. `argv`, `lit` and `quoted` run in parallel; a copy with
// leading words removed cuts all three alike.
struct WStage {
    QUELT_RECORD(WStage)

    std::vector<std::string> argv;  // words, quotes and escapes taken out
    std::vector<bool> lit;          // every piece of the word was verbatim (single-quoted) text
    std::vector<bool> quoted;       // some piece of the word was a quoted string or here-string
    std::string sep_after;          // ";", "|", "||", "&&", "&", or empty (a brace or the end)
    std::vector<std::string> writes;  // targets of ">" and ">>", as written
    std::vector<std::string> reads;   // targets of "<", as written
    bool call = false;                // opened by the call operator "&"
    int depth = 0;                    // script blocks open around the stage when it ended
    // The index, in the same stage list, of the stage whose output this stage
    // passes on down a pipe. The lexer leaves it empty; the driver fills it.
    std::optional<std::size_t> src;

    static constexpr auto fields() {
        return std::tuple{records::field("argv", &WStage::argv),       records::field("lit", &WStage::lit),
                          records::field("quoted", &WStage::quoted),   records::field("sep_after", &WStage::sep_after),
                          records::field("writes", &WStage::writes),   records::field("reads", &WStage::reads),
                          records::field("call", &WStage::call),       records::field("depth", &WStage::depth),
                          records::field("src", &WStage::src)};
    }
};

inline std::string to_string(const WStage& stage) { return stage.repr(); }

// The stages of a command line and the nested texts cut out of it, both in
// text order, with the index of the stage each nested text was cut from.
struct Lexed {
    std::vector<WStage> stages;
    std::vector<std::string> inners;
    std::vector<std::size_t> owners;  // parallel to `inners`
};

// Cuts one command line into stages. Never fails on any text; a text that is
// not valid UTF-8 is read with U+FFFD in place of each ill-formed part. Throws
// support::BudgetExceeded only when the hook's time budget runs out.
Lexed lex(std::string_view command);

}  // namespace quelt_local::winshell
