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

// Whether every "$" of a word that holds one stands for itself: each lies in
// a literal quoted part.
bool literal_dollars(std::string_view text, const std::vector<QuotedPart>& quoted) {
    bool any = false;
    for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
        any = true;
        const bool literal = std::any_of(quoted.begin(), quoted.end(), [at](const QuotedPart& part) {
            return part.literal && part.begin <= at && at < part.end;
        });
        if (!literal) return false;
    }
    return any;
}

// Whether a word so far opens an array assignment when a "(" follows: a
// variable name and "=" or "+=", written without quotes.
bool array_assignment_start(std::string_view word) {
    if (word.ends_with("+=")) {
        word.remove_suffix(2);
    } else if (word.ends_with("=")) {
        word.remove_suffix(1);
    } else {
        return false;
    }
    if (word.empty() || (word.front() >= '0' && word.front() <= '9')) return false;
    return std::all_of(word.begin(), word.end(), [](char character) {
        return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
               (character >= '0' && character <= '9') || character == '_';
    });
}

// What the lexer makes of a text, kept lean for the stage reading: the
// tokens' texts, what each one is, and the quoted parts of its words apart.
struct LexedText {
    enum Mark : std::uint8_t {
        OPERATOR = 1,         // a run of unquoted operator characters
        QUOTED = 2,           // a word with a quoted or escaped part
        LITERAL_DOLLARS = 4,  // a word holding "$", every one of them in a literal quoted part
    };
    std::vector<std::string> texts;
    std::vector<std::uint8_t> marks;
    std::vector<std::pair<std::size_t, QuotedPart>> parts;  // each with the place of its token

    bool is_operator(std::size_t index) const { return (marks[index] & OPERATOR) != 0; }

    void push(std::string text, std::uint8_t mark) {
        texts.push_back(std::move(text));
        marks.push_back(mark);
    }
};

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {
        // A token takes two characters or more, its separator included, but for the last.
        lexed_.texts.reserve(text.size() / 2 + 1);
        lexed_.marks.reserve(text.size() / 2 + 1);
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
            } else if (character == '(' && in_word_ && quoted_.empty() && array_assignment_start(word_)) {
                const std::optional<std::size_t> after = array_elements(index + 1);
                if (!after) return false;
                index = *after;
            } else if (is_operator_character(character)) {
                finish_word();
                std::size_t end = index;
                while (end < text_.size() && is_operator_character(text_[end])) ++end;
                lexed_.push(std::string(text_.substr(index, end - index)), LexedText::OPERATOR);
                index = end;
            } else {
                const std::optional<std::size_t> after = word_part(index);
                if (!after) return false;
                index = *after;
            }
        }
        finish_word();
        return true;
    }

    LexedText take() { return std::move(lexed_); }

private:
    // Marks the word's text from `begin` to its end as one quoted part.
    void mark(std::size_t begin, bool literal) {
        quoted_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(word_.size()), literal});
        in_word_ = true;
    }

    // Reads the part of a word that begins at `index` (a quoted section, an
    // escape, or a run of plain word characters) into the word; the place
    // after it, or none when the text cannot be lexed.
    std::optional<std::size_t> word_part(std::size_t index) {
        const char character = text_[index];
        if (character == '\'') {
            const std::size_t close = text_.find('\'', index + 1);
            if (close == std::string_view::npos) return std::nullopt;
            const std::size_t begin = word_.size();
            word_.append(text_.substr(index + 1, close - index - 1));
            mark(begin, true);
            return close + 1;
        }
        if (character == '"') return double_quoted(index + 1);
        if (character == '\\') {
            if (index + 1 >= text_.size()) return std::nullopt;
            const char next = text_[index + 1];
            if (next == '\n') return index + 2;  // line continuation
            if (next == '\r' && index + 2 < text_.size() && text_[index + 2] == '\n') return index + 3;
            const std::size_t begin = word_.size();
            word_ += next;
            mark(begin, true);
            return index + 2;
        }
        std::size_t end = index + 1;
        while (end < text_.size() && !WORD_BREAKS[static_cast<unsigned char>(text_[end])]) ++end;
        std::string_view run = text_.substr(index, end - index);
        in_word_ = true;
        if (run.back() == '$' && end < text_.size() && (text_[end] == '\'' || text_[end] == '"')) {
            // $'...' is ANSI-C quoting (escapes decoded, nothing expanded);
            // $"..." a locale-translated string, read as a double-quoted one.
            run.remove_suffix(1);
            word_.append(run);
            if (text_[end] == '"') return end;
            const std::size_t begin = word_.size();
            const std::optional<std::size_t> after = ansi_c_quoted(end + 1);
            if (!after) return std::nullopt;
            mark(begin, true);
            return *after;
        }
        word_.append(run);
        return end;
    }

    // Reads a double-quoted section from `index` (after its opening quote):
    // one part the shell still expands, but for each escaped "$", a literal
    // part of its own; the place after the closing quote, or none.
    std::optional<std::size_t> double_quoted(std::size_t index) {
        const std::size_t section = word_.size();
        std::size_t segment = section;
        while (index < text_.size()) {
            const char inner = text_[index];
            if (inner == '"') {
                if (word_.size() > segment || word_.size() == section) mark(segment, false);
                return index + 1;
            }
            if (inner != '\\') {
                word_ += inner;
                ++index;
                continue;
            }
            if (index + 1 >= text_.size()) return std::nullopt;
            const char next = text_[index + 1];
            index += 2;
            if (next == '$') {
                // The backslash stays in the text, as before any other character.
                if (word_.size() > segment) mark(segment, false);
                const std::size_t escaped = word_.size();
                word_ += "\\$";
                mark(escaped, true);
                segment = word_.size();
                continue;
            }
            if (next != '"' && next != '\\') word_ += '\\';
            word_ += next;
        }
        return std::nullopt;
    }

    // Reads the elements of an array assignment from `index` (after its
    // "(") into the word, "(" and ")" included and blanks between elements
    // made single; the place after the closing ")", or none.
    std::optional<std::size_t> array_elements(std::size_t index) {
        word_ += '(';
        int depth = 1;
        bool blank = false;  // a blank is due before the next element
        while (index < text_.size()) {
            const char character = text_[index];
            if (is_blank(character) || character == '\n') {
                blank = word_.back() != '(';
                ++index;
                continue;
            }
            if (character == ')' && --depth == 0) {
                word_ += ')';
                return index + 1;
            }
            if (blank) word_ += ' ';
            blank = false;
            if (is_operator_character(character)) {
                if (character == '(') ++depth;
                word_ += character;
                ++index;
                continue;
            }
            const std::optional<std::size_t> after = word_part(index);
            if (!after) return std::nullopt;
            index = *after;
        }
        return std::nullopt;
    }

    void finish_word() {
        if (!in_word_) return;
        std::uint8_t mark = 0;
        if (!quoted_.empty()) {
            mark = LexedText::QUOTED;
            if (literal_dollars(word_, quoted_)) mark |= LexedText::LITERAL_DOLLARS;
            for (const QuotedPart& part : quoted_) lexed_.parts.emplace_back(lexed_.texts.size(), part);
        }
        lexed_.push(std::move(word_), mark);
        word_.clear();
        quoted_.clear();
        in_word_ = false;
    }

    // Reads the body of a $'...' word from `index` (after its opening quote)
    // into the word, with its escapes decoded; the place after the closing
    // quote, or none when the quote is not closed.
    std::optional<std::size_t> ansi_c_quoted(std::size_t index) {
        while (index < text_.size()) {
            const char character = text_[index];
            if (character == '\'') return index + 1;
            if (character != '\\') {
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
            word_ += decoded;
        }
        return std::nullopt;
    }

    // An unquoted line feed ends the command like ";".
    void end_line() {
        const std::size_t count = lexed_.texts.size();
        if (count == 0 || lexed_.is_operator(count - 1)) return;
        if (lexed_.marks.back() == 0 && is_continuing_keyword(lexed_.texts.back())) {
            const bool first_in_command = count == 1 || lexed_.is_operator(count - 2);
            if (first_in_command) return;
        }
        lexed_.push(";", LexedText::OPERATOR);
    }

    std::string_view text_;
    LexedText lexed_;
    std::string word_;
    std::vector<QuotedPart> quoted_;
    bool in_word_ = false;
};

// The fallback for a text that cannot be lexed: each line cut at white space,
// lines that end a command separated by ";"; a piece made only of operator
// characters is an operator.
LexedText white_space_cut(std::string_view text) {
    LexedText tokens;
    bool line_start = true;  // the next piece is the first of its line
    bool last_first_of_line = false;
    for (const std::string& line : support::split(text, "\n")) {
        std::vector<std::string> pieces = support::split_white_space(line);
        if (pieces.empty()) continue;
        if (!tokens.texts.empty()) {
            const std::string& last = tokens.texts.back();
            const char end = last.back();
            const bool continues = end == '\\' || end == '|' || end == '&' || end == ';' || end == '(' ||
                                   (last_first_of_line && is_continuing_keyword(last));
            if (!continues) tokens.push(";", LexedText::OPERATOR);
        }
        line_start = true;
        for (std::string& piece : pieces) {
            last_first_of_line = line_start;
            line_start = false;
            const bool is_operator = std::all_of(piece.begin(), piece.end(), is_operator_character);
            tokens.push(std::move(piece), is_operator ? LexedText::OPERATOR : 0);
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

namespace {

LexedText lexed(std::string_view command) {
    Lexer lexer(command);
    if (lexer.run()) return lexer.take();
    return white_space_cut(command);
}

}  // namespace

std::vector<Token> lex_tokens(std::string_view command) {
    LexedText text = lexed(command);
    std::vector<Token> tokens;
    tokens.reserve(text.texts.size());
    for (std::size_t index = 0; index < text.texts.size(); ++index) {
        tokens.push_back(Token{std::move(text.texts[index]), text.is_operator(index), {}});
    }
    for (const auto& [index, part] : text.parts) tokens[index].quoted.push_back(part);
    return tokens;
}

std::vector<std::string> lex(std::string_view command) { return lexed(command).texts; }

std::vector<Stage> stages(std::string_view command) {
    LexedText lexed_text = lexed(command);
    std::vector<std::string>& tokens = lexed_text.texts;
    std::vector<Stage> result;
    // At most one stage before each separator (a run of them ends one stage), and the last.
    std::size_t separators = 0;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        if (lexed_text.is_operator(index) && SEPARATOR_CHARACTERS.find(tokens[index].front()) != std::string_view::npos) {
            ++separators;
        }
    }
    result.reserve(separators + 1);
    Stage current;
    // The groups open where the reading stands: the place in `result` of each one's first stage.
    std::vector<std::size_t> open_groups;
    // How many of the open groups a pipe feeds.
    std::vector<bool> piped_groups;
    const auto open_group = [&]() {
        open_groups.push_back(result.size());
        piped_groups.push_back(current.argv.empty() && !result.empty() &&
                               (result.back().sep_after == "|" || result.back().sep_after == "|&"));
    };
    const auto close_group = [&]() {
        open_groups.pop_back();
        piped_groups.pop_back();
    };
    // The group a closing parenthesis has just ended, while nothing but redirections follows it.
    std::optional<std::size_t> closed_group;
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
    // Every stage of a group whose output goes down a pipe ends with that pipe.
    const auto pipe_group = [&result](std::size_t first, const std::string& pipe) {
        for (std::size_t index = first; index < result.size(); ++index) {
            if (result[index].sep_after != "(") result[index].sep_after = pipe;
        }
    };
    const auto end_stage = [&](std::string&& separator) {
        const bool pipe = separator == "|" || separator == "|&";
        if (current.argv.empty() && current.writes.empty() && current.reads.empty() && closed_group) {
            // Right after a group's closing parenthesis: "(curl x) | sh" pipes curl into sh.
            if (pipe) pipe_group(*closed_group, separator);
            closed_group.reset();
            if (separator != ")") return;
        }
        closed_group.reset();
        // A group in braces ends with a stage of its own: "{ a; } | sh" pipes a into sh.
        if (current.argv.size() == 1 && current.argv.front() == "}" && !open_groups.empty()) {
            if (pipe) pipe_group(open_groups.back(), separator);
            close_group();
        }
        current.sep_after = std::move(separator);
        settle(current);
        const bool opens = current.sep_after == "(";
        const bool closes = current.sep_after == ")";
        if (!current.argv.empty()) {
            current.reads_pipe = std::find(piped_groups.begin(), piped_groups.end(), true) != piped_groups.end();
            result.push_back(std::move(current));
        }
        current = Stage{};
        if (opens) open_group();
        if (closes && !open_groups.empty()) {
            closed_group = open_groups.back();
            close_group();
        }
    };
    // Whether the current stage holds only compound keywords so far: a "{"
    // among them opens a group in braces.
    bool keywords_only = true;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        std::string& token = tokens[index];
        // Separators and redirections are unquoted operators; anything else is a word.
        if (!lexed_text.is_operator(index)) {
            // A descriptor number before a redirection of a group: "(a) 2>/dev/null".
            if (closed_group && current.argv.empty() && index + 1 < tokens.size() && lexed_text.is_operator(index + 1) &&
                is_redirect(tokens[index + 1]) && is_all_digits(token)) {
                continue;
            }
            if (current.argv.empty()) {
                // Room for the run of words that starts here, at once.
                std::size_t run_end = index;
                while (run_end < tokens.size() && !lexed_text.is_operator(run_end)) ++run_end;
                current.argv.reserve(run_end - index);
                closed_group.reset();
                keywords_only = true;
            }
            if (keywords_only) {
                keywords_only = lexed_text.marks[index] == 0 && COMPOUND_KEYWORDS.contains(token);
                if (keywords_only && token == "{") open_group();
            }
            if ((lexed_text.marks[index] & LexedText::LITERAL_DOLLARS) != 0) current.literal_dollar_words.push_back(token);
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
            const std::string& operation = token;
            std::string target;
            if (index + 1 < tokens.size()) {
                target = std::move(tokens[index + 1]);
                ++index;
            }
            // Redirections after a group's closing parenthesis belong to its last stage.
            Stage& owner = closed_group && current.argv.empty() && !result.empty() ? result.back() : current;
            if (operation == "<<") owner.heredoc = true;
            if (operation == "<<<") {
                owner.here_string = true;
                owner.here_string_word = target;
            }
            // ">&" names a file like ">" unless it copies or closes a descriptor (>&2, >&-).
            const bool unrecorded = operation == "<&" || operation == "<<" || operation == "<<<" || target.empty() ||
                                    is_all_digits(target) || target == "-";
            if (operation != "<") {
                if (!current.argv.empty() && is_all_digits(current.argv.back())) current.argv.pop_back();
            }
            if (!unrecorded) (operation == "<" ? owner.reads : owner.writes).push_back(std::move(target));
            continue;
        }
        current.argv.push_back(std::move(token));
    }
    if (!current.argv.empty() || !current.writes.empty() || !current.reads.empty()) {
        settle(current);
        current.reads_pipe = std::find(piped_groups.begin(), piped_groups.end(), true) != piped_groups.end();
        result.push_back(std::move(current));
    }
    return result;
}

}  // namespace quelt_local::resources
