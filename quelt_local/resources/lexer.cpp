#include "quelt_local/resources/lexer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

constexpr std::string_view OPERATOR_CHARACTERS = "|;&<>()";

bool is_operator_character(char character) { return OPERATOR_CHARACTERS.find(character) != std::string_view::npos; }
bool is_blank(char character) { return character == ' ' || character == '\t' || character == '\r'; }

// The characters that end a run of plain word characters.
constexpr std::array<bool, 256> WORD_BREAKS = [] {
    std::array<bool, 256> breaks{};
    for (const char character : std::string_view(" \t\r\n'\"\\")) breaks[static_cast<unsigned char>(character)] = true;
    for (const char character : OPERATOR_CHARACTERS) breaks[static_cast<unsigned char>(character)] = true;
    return breaks;
}();

// Words after which a line feed does not end the command: the shell reads on
// ("do\n  rm x" is "do rm x"), when they stand first in their command.
bool is_continuing_keyword(std::string_view word) { return LINE_CONTINUING_KEYWORDS.contains(word); }

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {
        // A token takes two characters or more, its separator included, but for the last.
        tokens_.reserve(text.size() / 2 + 1);
        kinds_.reserve(text.size() / 2 + 1);
    }

    // False when the text cannot be lexed.
    bool run() {
        std::size_t index = 0;
        while (index < text_.size()) {
            const char character = text_[index];
            if (is_blank(character)) {
                finish_word();
                ++index;
            } else if (character == '\n') {
                finish_word();
                end_line();
                ++index;
            } else if (is_operator_character(character)) {
                finish_word();
                std::size_t end = index;
                while (end < text_.size() && is_operator_character(text_[end])) ++end;
                push(std::string(text_.substr(index, end - index)), true, false);
                index = end;
            } else if (character == '\'') {
                const std::size_t close = text_.find('\'', index + 1);
                if (close == std::string_view::npos) return false;
                const std::string_view inner = text_.substr(index + 1, close - index - 1);
                if (inner.find('$') != std::string_view::npos) literal_dollar_ = true;
                word_.append(inner);
                in_word_ = true;
                quoted_ = true;
                index = close + 1;
            } else if (character == '"') {
                std::size_t cursor = index + 1;
                bool closed = false;
                while (cursor < text_.size()) {
                    const char inner = text_[cursor];
                    if (inner == '"') {
                        closed = true;
                        break;
                    }
                    if (inner == '\\') {
                        if (cursor + 1 >= text_.size()) return false;
                        const char next = text_[cursor + 1];
                        if (next == '$') literal_dollar_ = true;
                        if (next != '"' && next != '\\') word_ += '\\';
                        word_ += next;
                        cursor += 2;
                        continue;
                    }
                    if (inner == '$') expanding_dollar_ = true;
                    word_ += inner;
                    ++cursor;
                }
                if (!closed) return false;
                in_word_ = true;
                quoted_ = true;
                index = cursor + 1;
            } else if (character == '\\') {
                if (index + 1 >= text_.size()) return false;
                const char next = text_[index + 1];
                if (next == '\n') {
                    index += 2;  // line continuation
                } else if (next == '\r' && index + 2 < text_.size() && text_[index + 2] == '\n') {
                    index += 3;
                } else {
                    if (next == '$') literal_dollar_ = true;
                    word_ += next;
                    in_word_ = true;
                    quoted_ = true;
                    index += 2;
                }
            } else {
                std::size_t end = index + 1;
                while (end < text_.size() && !WORD_BREAKS[static_cast<unsigned char>(text_[end])]) ++end;
                std::string_view run = text_.substr(index, end - index);
                in_word_ = true;
                index = end;
                if (run.back() == '$' && index < text_.size() && (text_[index] == '\'' || text_[index] == '"')) {
                    // $'...' is ANSI-C quoting (escapes decoded, nothing expanded);
                    // $"..." a locale-translated string, read as a double-quoted one.
                    run.remove_suffix(1);
                    word_.append(run);
                    if (run.find('$') != std::string_view::npos) expanding_dollar_ = true;
                    if (text_[index] == '\'') {
                        const std::optional<std::size_t> after = ansi_c_quoted(index + 1);
                        if (!after) return false;
                        quoted_ = true;
                        index = *after;
                    }
                    continue;
                }
                if (run.find('$') != std::string_view::npos) expanding_dollar_ = true;
                word_.append(run);
            }
        }
        finish_word();
        return true;
    }

    std::vector<std::string> take() { return std::move(tokens_); }

    // The places among the tokens of the words whose every "$" stands for itself.
    std::vector<std::size_t> take_literal_dollars() { return std::move(literal_dollars_); }

private:
    void push(std::string token, bool is_operator, bool quoted) {
        tokens_.push_back(std::move(token));
        kinds_.push_back(is_operator ? Kind::Operator : (quoted ? Kind::QuotedWord : Kind::Word));
    }

    void finish_word() {
        if (!in_word_) return;
        if (literal_dollar_ && !expanding_dollar_) literal_dollars_.push_back(tokens_.size());
        push(std::move(word_), false, quoted_);
        word_.clear();
        in_word_ = false;
        quoted_ = false;
        literal_dollar_ = false;
        expanding_dollar_ = false;
    }

    // Reads the body of a $'...' word from `index` (after its opening quote)
    // into the word, with its escapes decoded; the place after the closing
    // quote, or none when the quote is not closed.
    std::optional<std::size_t> ansi_c_quoted(std::size_t index) {
        while (index < text_.size()) {
            const char character = text_[index];
            if (character == '\'') return index + 1;
            if (character != '\\') {
                if (character == '$') literal_dollar_ = true;
                word_ += character;
                ++index;
                continue;
            }
            if (index + 1 >= text_.size()) return std::nullopt;
            const char next = text_[index + 1];
            index += 2;
            const auto digits = [&](std::string_view allowed, std::size_t most, int base) {
                unsigned value = 0;
                std::size_t taken = 0;
                while (taken < most && index < text_.size() &&
                       allowed.find(static_cast<char>(std::tolower(static_cast<unsigned char>(text_[index])))) !=
                           std::string_view::npos) {
                    const char digit = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[index])));
                    value = value * static_cast<unsigned>(base) +
                            static_cast<unsigned>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
                    ++index;
                    ++taken;
                }
                return std::pair{static_cast<char>(value & 0xff), taken};
            };
            char decoded = next;
            switch (next) {
                case 'n': decoded = '\n'; break;
                case 't': decoded = '\t'; break;
                case 'r': decoded = '\r'; break;
                case 'a': decoded = '\a'; break;
                case 'b': decoded = '\b'; break;
                case 'f': decoded = '\f'; break;
                case 'v': decoded = '\v'; break;
                case 'e': case 'E': decoded = '\x1b'; break;
                case 'x': {
                    const auto [value, taken] = digits("0123456789abcdef", 2, 16);
                    if (taken == 0) {
                        word_ += "\\x";
                        continue;
                    }
                    decoded = value;
                    break;
                }
                case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                    --index;
                    decoded = digits("01234567", 3, 8).first;
                    break;
                }
                case '\\': case '\'': case '"': case '?': break;
                default:
                    word_ += '\\';  // an escape the shell does not know stays as written
                    break;
            }
            if (decoded == '$') literal_dollar_ = true;
            word_ += decoded;
        }
        return std::nullopt;
    }

    // An unquoted line feed ends the command like ";".
    void end_line() {
        if (tokens_.empty() || kinds_.back() == Kind::Operator) return;
        if (kinds_.back() == Kind::Word && is_continuing_keyword(tokens_.back())) {
            const bool first_in_command = kinds_.size() == 1 || kinds_[kinds_.size() - 2] == Kind::Operator;
            if (first_in_command) return;
        }
        push(";", true, false);
    }

    enum class Kind { Word, QuotedWord, Operator };

    std::string_view text_;
    std::vector<std::string> tokens_;
    std::vector<Kind> kinds_;
    std::string word_;
    bool in_word_ = false;
    bool quoted_ = false;
    bool literal_dollar_ = false;    // the word holds a "$" the shell leaves as it is
    bool expanding_dollar_ = false;  // the word holds a "$" the shell expands
    std::vector<std::size_t> literal_dollars_;
};

// The fallback for a text that cannot be lexed: each line cut at white space,
// lines that end a command separated by ";".
std::vector<std::string> white_space_cut(std::string_view text) {
    std::vector<std::string> tokens;
    bool line_start = true;  // the next piece is the first of its line
    bool last_first_of_line = false;
    for (const std::string& line : support::split(text, "\n")) {
        std::vector<std::string> pieces = support::split_white_space(line);
        if (pieces.empty()) continue;
        if (!tokens.empty()) {
            const std::string& last = tokens.back();
            const char end = last.back();
            const bool continues = end == '\\' || end == '|' || end == '&' || end == ';' || end == '(' ||
                                   (last_first_of_line && is_continuing_keyword(last));
            if (!continues) tokens.emplace_back(";");
        }
        line_start = true;
        for (std::string& piece : pieces) {
            last_first_of_line = line_start;
            line_start = false;
            tokens.push_back(std::move(piece));
        }
    }
    return tokens;
}

bool is_separator_run(std::string_view token) {
    return token.size() >= 2 && std::all_of(token.begin(), token.end(), [](char character) {
               return SEPARATOR_CHARACTERS.find(character) != std::string_view::npos;
           });
}

// Cuts a run of separator characters into separators, two characters where
// they form one, else one.
std::vector<std::string> split_separator_run(std::string_view token) {
    std::vector<std::string> pieces;
    std::size_t index = 0;
    while (index < token.size()) {
        if (index + 1 < token.size() && SEPARATORS.contains(token.substr(index, 2))) {
            pieces.emplace_back(token.substr(index, 2));
            index += 2;
        } else {
            pieces.emplace_back(token.substr(index, 1));
            index += 1;
        }
    }
    return pieces;
}

bool is_all_digits(std::string_view word) {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char character) { return character >= '0' && character <= '9'; });
}

bool is_redirect(std::string_view token) { return REDIRECTS.contains(token) || token == ">&" || token == "<&"; }

}  // namespace

std::vector<std::string> lex(std::string_view command) {
    Lexer lexer(command);
    if (lexer.run()) return lexer.take();
    return white_space_cut(command);
}

std::vector<Stage> stages(std::string_view command) {
    Lexer lexer(command);
    std::vector<std::size_t> literal_dollars;
    std::vector<std::string> tokens;
    if (lexer.run()) {
        literal_dollars = lexer.take_literal_dollars();
        tokens = lexer.take();
    } else {
        tokens = white_space_cut(command);
    }
    std::size_t next_literal = 0;
    std::vector<Stage> result;
    // At most one stage before each separator (a run of them ends one stage), and the last.
    const auto separators = std::count_if(tokens.begin(), tokens.end(), [](const std::string& token) {
        return !token.empty() && SEPARATOR_CHARACTERS.find(token.front()) != std::string_view::npos;
    });
    result.reserve(static_cast<std::size_t>(separators) + 1);
    Stage current;
    // A text given both as a literal word and as one the shell expands is not literal.
    const auto settle = [](Stage& stage) {
        std::vector<std::string>& literal = stage.literal_dollar_words;
        if (literal.empty()) return;
        const std::vector<std::string> given = literal;
        std::erase_if(literal, [&stage, &given](const std::string& text) {
            return std::count(stage.argv.begin(), stage.argv.end(), text) >
                   std::count(given.begin(), given.end(), text);
        });
    };
    const auto end_stage = [&](std::string&& separator) {
        // A pipe after a group's closing parenthesis carries the output of
        // the group's last stage: "(curl x) | sh" pipes curl into sh.
        if (current.argv.empty() && current.writes.empty() && current.reads.empty() && !result.empty() &&
            result.back().sep_after == ")" && (separator == "|" || separator == "|&")) {
            result.back().sep_after = std::move(separator);
            return;
        }
        current.sep_after = std::move(separator);
        settle(current);
        if (!current.argv.empty()) result.push_back(std::move(current));
        current = Stage{};
    };
    const auto is_word = [](const std::string& token) {
        return token.empty() || !is_operator_character(token.front());
    };
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        std::string& token = tokens[index];
        // Separators and redirections begin with an operator character; anything else is a word.
        if (is_word(token)) {
            if (current.argv.empty()) {
                // Room for the run of words that starts here, at once.
                const auto run_end = std::find_if_not(tokens.begin() + static_cast<std::ptrdiff_t>(index),
                                                      tokens.end(), is_word);
                current.argv.reserve(static_cast<std::size_t>(run_end - tokens.begin()) - index);
            }
            while (next_literal < literal_dollars.size() && literal_dollars[next_literal] < index) ++next_literal;
            if (next_literal < literal_dollars.size() && literal_dollars[next_literal] == index) {
                ++next_literal;
                current.literal_dollar_words.push_back(token);
            }
            current.argv.push_back(std::move(token));
            continue;
        }
        if (SEPARATORS.contains(token)) {
            end_stage(std::move(token));
            continue;
        }
        if (!REDIRECTS.contains(token) && is_separator_run(token)) {
            for (std::string& piece : split_separator_run(token)) end_stage(std::move(piece));
            continue;
        }
        if (is_redirect(token)) {
            std::string target;
            if (index + 1 < tokens.size()) {
                target = std::move(tokens[index + 1]);
                ++index;
            }
            if (token == "<<") current.heredoc = true;
            if (token == "<<<") {
                current.here_string = true;
                current.here_string_word = target;
            }
            // ">&" names a file like ">" unless it copies or closes a descriptor (>&2, >&-).
            const bool unrecorded = token == "<&" || token == "<<" || token == "<<<" || target.empty() ||
                                    is_all_digits(target) || target == "-";
            if (token != "<") {
                if (!current.argv.empty() && is_all_digits(current.argv.back())) current.argv.pop_back();
            }
            if (!unrecorded) (token == "<" ? current.reads : current.writes).push_back(std::move(target));
            continue;
        }
        current.argv.push_back(std::move(token));
    }
    if (!current.argv.empty() || !current.writes.empty() || !current.reads.empty()) {
        settle(current);
        result.push_back(std::move(current));
    }
    return result;
}

}  // namespace quelt_local::resources
