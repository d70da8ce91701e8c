/*
 * Cuts shell command text into stages, splits a stage into words and finds the program it runs. A
 * text goes through split_stages first; a stage can then go to stage_words, which takes the quotes
 * off, or straight to program_of, which keeps them. program_of and program_index share
 * first_program_word, so both skip the same kinds of word on the way to the program. Broken
 * quoting is no error: split_stages and stage_words each fall back to a simpler cut. No state is
 * kept between calls.
 */
#include "quelt_local/protect/shell_words.h"

#include <cctype>

#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::protect {

namespace {

bool is_separator(char c) { return c == ';' || c == '|' || c == '&' || c == '\n'; }

// The cut used when a quote is left open: "||" and "&&" are one separator
// each, any other separator character one on its own.
std::vector<std::string> split_ignoring_quotes(std::string_view text) {
    // For `it's a && b|c` the quote stays open, and this cut gives "it's a ", " b" and "c".
    // Backslashes protect nothing here either.
    std::vector<std::string> out;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const std::string_view rest = text.substr(index);
        std::size_t width = 0;
        if (rest.starts_with("||") || rest.starts_with("&&")) {
            width = 2;
        } else if (is_separator(text[index])) {
            width = 1;
        }
        if (width == 0) {
            ++index;
            continue;
        }
        out.emplace_back(text.substr(start, index - start));
        index += width;
        start = index;
    }
    // The tail is added even when empty, so an empty text still gives one stage.
    out.emplace_back(text.substr(start));
    return out;
}

// "NAME=" at the start of a word: a letter or "_", then letters, digits and "_".
bool is_assignment(std::string_view word) {
    if (word.empty() || !(std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_')) return false;
    for (std::size_t index = 1; index < word.size(); ++index) {
        const unsigned char c = static_cast<unsigned char>(word[index]);
        if (c == '=') return true;
        if (!(c < 0x80 && (std::isalnum(c) || c == '_'))) return false;
    }
    return false;
}

bool is_wrapper(std::string_view word) {
    const std::string_view name = last_component(word);
    for (std::string_view wrapper : WRAPPERS) {
        if (wrapper == name) return true;
    }
    return false;
}

template <class Words>
std::size_t first_program_word(const Words& words) {
    // With `A=1 /usr/bin/env -i cat x` three words are skipped and the index is 3. When every word
    // is skipped the index equals words.size(), so callers must test it before indexing.
    std::size_t index = 0;
    while (index < words.size()) {
        const std::string_view word = words[index];
        if (!is_assignment(word) && !is_wrapper(word) && !word.starts_with('-')) break;
        ++index;
    }
    return index;
}

bool is_listing_breaker(std::string_view word) {
    for (std::string_view breaker : LISTING_BREAKERS) {
        if (breaker == word) return true;
    }
    // The prefixes catch forms with something attached, such as "--exec=rm"; the listed options
    // match as whole words, so "-xdev" is no breaker.
    return word.starts_with("-exec") || word.starts_with("--exec");
}

}  // namespace

std::vector<std::string> split_stages(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    char quote = 0;
    const std::size_t size = text.size();
    for (std::size_t index = 0; index < size; ++index) {
        char c = text[index];
        if (quote != 0) {
            // Tested before the backslash, so within single quotes a backslash is an ordinary
            // character, as in a POSIX shell.
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && index + 1 < size) {
                current += c;
                c = text[++index];  // an escaped character never closes the quote
            }
            current += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            current += c;
        } else if (c == '\\' && index + 1 < size) {
            current += c;
            current += text[++index];
        } else if (is_separator(c)) {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // An open quote would have hidden every separator after it in one long stage, so the result is
    // dropped and the text cut again from the start.
    if (quote != 0) return split_ignoring_quotes(text);
    out.push_back(std::move(current));
    return out;
}

std::vector<std::string> stage_words(std::string_view stage) {
    if (auto words = support::posix_split(stage)) return std::move(*words);
    return support::split_white_space(stage);
}

std::size_t program_index(const std::vector<std::string>& words) { return first_program_word(words); }

StageProgram program_of(std::string_view stage) {
    const std::vector<std::string> words = support::split_white_space(stage);
    StageProgram result;
    const std::size_t index = first_program_word(words);
    if (index < words.size()) result.program = support::lower(last_component(words[index]));
    for (const std::string& word : words) {
        if (is_listing_breaker(word)) {
            result.breaks = true;
            break;
        }
    }
    return result;
}

std::string expand_user(std::string_view token, std::string_view home) {
    // The slash stays in the rest: with home "/home/u", "~/x" becomes "/home/u/x". "~name" is left
    // as it is.
    if (token == "~" || token.starts_with("~/")) return std::string(home) + std::string(token.substr(1));
    if (token.starts_with("$HOME")) return std::string(home) + std::string(token.substr(5));
    if (token.starts_with("${HOME}")) return std::string(home) + std::string(token.substr(7));
    return std::string(token);
}

std::string_view last_component(std::string_view word) {
    // A word ending in "/" gives an empty view. The result points into the argument's storage and
    // must not outlive it.
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

}  // namespace quelt_local::protect
