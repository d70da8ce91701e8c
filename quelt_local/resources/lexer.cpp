#include "quelt_local/resources/lexer.h"

#include <algorithm>
#include <array>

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
                word_.append(text_, index + 1, close - index - 1);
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
                        if (next != '"' && next != '\\') word_ += '\\';
                        word_ += next;
                        cursor += 2;
                        continue;
                    }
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
                    word_ += next;
                    in_word_ = true;
                    quoted_ = true;
                    index += 2;
                }
            } else {
                std::size_t end = index + 1;
                while (end < text_.size() && !WORD_BREAKS[static_cast<unsigned char>(text_[end])]) ++end;
                word_.append(text_, index, end - index);
                in_word_ = true;
                index = end;
            }
        }
        finish_word();
        return true;
    }

    std::vector<std::string> take() { return std::move(tokens_); }

private:
    void push(std::string token, bool is_operator, bool quoted) {
        tokens_.push_back(std::move(token));
        kinds_.push_back(is_operator ? Kind::Operator : (quoted ? Kind::QuotedWord : Kind::Word));
    }

    void finish_word() {
        if (!in_word_) return;
        push(std::move(word_), false, quoted_);
        word_.clear();
        in_word_ = false;
        quoted_ = false;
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
    std::vector<std::string> tokens = lex(command);
    std::vector<Stage> result;
    // At most one stage before each separator (a run of them ends one stage), and the last.
    const auto separators = std::count_if(tokens.begin(), tokens.end(), [](const std::string& token) {
        return !token.empty() && SEPARATOR_CHARACTERS.find(token.front()) != std::string_view::npos;
    });
    result.reserve(static_cast<std::size_t>(separators) + 1);
    Stage current;
    const auto end_stage = [&](std::string&& separator) {
        current.sep_after = std::move(separator);
        if (!current.argv.empty()) result.push_back(std::move(current));
        current = Stage{};
    };
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        std::string& token = tokens[index];
        // Separators and redirections begin with an operator character; anything else is a word.
        if (token.empty() || !is_operator_character(token.front())) {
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
            if (token == "<<<") current.here_string = true;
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
        result.push_back(std::move(current));
    }
    return result;
}

}  // namespace quelt_local::resources
