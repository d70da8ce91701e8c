#include "quelt_local/winshell/lexer.h"

#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

// Steps of the main scan between two safe points of the time budget.
constexpr std::size_t STEPS_PER_CHECKPOINT = 1024;

// How far after the quote of "@'" or "@\"" the end of the opening line may lie.
constexpr std::size_t HERE_STRING_LOOKAHEAD = 38;

// Characters that a caret escapes in cmd.exe text.
constexpr std::string_view CARET_ESCAPES = "&|<>^()\"%!";

bool is_blank(char character) {
    return character == ' ' || character == '\t' || character == '\r' || character == '\f' || character == '\v';
}

// Byte length of the UTF-8 sequence that starts at `position` (the text is valid UTF-8).
std::size_t char_length(std::string_view text, std::size_t position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return std::min(length, text.size() - position);
}

bool is_decimal_at(std::string_view text, std::size_t position) {
    std::size_t cursor = position;
    return support::is_decimal(support::decode_utf8(text, cursor));
}

// A stream number before a redirection: one decimal digit or "*" (a final
// line feed is allowed after it, as the end-of-text anchor of a pattern allows).
bool is_stream_number(std::string_view word) {
    if (word.ends_with('\n')) word.remove_suffix(1);
    if (word == "*") return true;
    if (word.empty()) return false;
    std::size_t position = 0;
    const char32_t first = support::decode_utf8(word, position);
    return position == word.size() && support::is_decimal(first);
}

// The text strictly between the opener at `open` and its matching `close`,
// and the index after that close. Backticks escape the next character; quoted
// stretches are passed over (inside double quotes backticks still escape);
// only the opener's and the close character are counted. Without a match: the
// whole text after the opener, and the length of the text.
struct Balanced {
    std::string_view inner;
    std::size_t next;
};

Balanced balanced(std::string_view text, std::size_t open, char close) {
    const char opener = text[open];
    const std::size_t length = text.size();
    std::size_t depth = 1;
    std::size_t position = open + 1;
    while (position < length) {
        const char character = text[position];
        if (character == '`') {
            position += 2;
            continue;
        }
        if (character == '\'' || character == '"') {
            std::size_t cursor = position + 1;
            while (cursor < length && text[cursor] != character) cursor += character == '"' && text[cursor] == '`' ? 2 : 1;
            position = cursor + 1;
            continue;
        }
        if (character == opener) {
            ++depth;
        } else if (character == close && --depth == 0) {
            return {text.substr(open + 1, position - open - 1), position + 1};
        }
        ++position;
    }
    return {text.substr(open + 1), length};
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text), length_(text.size()) {}

    Lexed run();

private:
    // ---- Words and stages ----

    void add(std::string_view piece, bool nonliteral = true) {
        if (!dotted_) {
            dotted_ = piece.find('.') != NONE || piece.find("::") != NONE ||
                      (buffer_.ends_with(':') && piece.starts_with(':'));
        }
        buffer_ += piece;
        have_ = true;
        if (nonliteral) nonliteral_ = true;
    }

    void drop_word() {
        buffer_.clear();
        have_ = nonliteral_ = quoted_ = dotted_ = false;
    }

    void flush() {
        if (!have_) return;
        std::string word = std::move(buffer_);
        const bool literal = !nonliteral_;
        const bool quoted = quoted_;
        drop_word();
        if (redirect_ == 'w') {
            current_.writes.push_back(std::move(word));
        } else if (redirect_ == 'r') {
            current_.reads.push_back(std::move(word));
        } else {
            current_.argv.push_back(std::move(word));
            current_.lit.push_back(literal);
            current_.quoted.push_back(quoted);
            return;
        }
        redirect_ = 0;
    }

    void end(std::string_view separator) {
        flush();
        current_.sep_after = separator;
        if (!current_.argv.empty() || !current_.writes.empty() || !current_.reads.empty()) {
            current_.depth = depth_;
            result_.stages.push_back(std::move(current_));
            current_ = WStage{};
        } else {
            if (separator == "|" && !result_.stages.empty() && result_.stages.back().sep_after.empty()) {
                // A script block followed by a pipe: its last stage feeds the pipe.
                result_.stages.back().sep_after = "|";
            }
            current_.sep_after.clear();  // the empty stage is dropped; a call mark alone does not save it
            current_.call = false;
        }
        redirect_ = 0;
    }

    // A nested text cut out of the stage being built, which always ends up in
    // the stage list: the placeholder or quoted text that stands for it makes
    // the stage non-empty.
    void cut_out(std::string_view inner) {
        result_.inners.emplace_back(inner);
        result_.owners.push_back(result_.stages.size());
    }

    // ---- Rules that read more than one character; each returns the next position ----

    std::size_t backtick(std::size_t position);
    std::size_t single_quoted(std::size_t position);
    std::size_t double_quoted(std::size_t position);
    bool opens_here_string(std::size_t position, std::size_t& body_start) const;
    std::size_t here_string(std::size_t position, std::size_t body_start);
    std::size_t group(std::size_t position);
    std::size_t redirection(std::size_t position);

    // Where a single-quoted string whose content starts at `position` ends: the
    // index of its closing quote, or NONE when the text ends first.
    std::size_t single_quote_end(std::size_t position);

    std::string_view text_;
    std::size_t length_;
    Lexed result_;
    WStage current_;
    std::string buffer_;       // the pending word's text so far
    bool have_ = false;        // a word is pending
    bool nonliteral_ = false;  // some piece of it was not verbatim text
    bool quoted_ = false;      // some piece of it was a quoted string
    bool dotted_ = false;      // its text holds "." or "::"
    char redirect_ = 0;        // 'w' or 'r' while the next word is a redirection target
    int depth_ = 0;            // open script blocks
    // For each position, where a single-quoted string whose content starts
    // there ends; filled once, on the first single quote. Scanning to the end
    // of the text for every unclosed quote that falls back to an ordinary
    // character would take quadratic time.
    std::vector<std::size_t> single_quote_ends_;
};

Lexed Lexer::run() {
    std::size_t position = 0;
    std::size_t steps = 0;
    while (position < length_) {
        if (++steps % STEPS_PER_CHECKPOINT == 0) support::checkpoint();
        const char character = text_[position];
        const char next = position + 1 < length_ ? text_[position + 1] : '\0';
        const bool has_next = position + 1 < length_;
        std::size_t body_start = 0;
        if (is_blank(character)) {
            flush();
            ++position;
        } else if (character == '\n') {
            end(";");
            ++position;
        } else if (character == '`') {
            position = backtick(position);
        } else if (character == '^' && has_next && CARET_ESCAPES.find(next) != NONE) {
            add(text_.substr(position + 1, 1));
            position += 2;
        } else if (character == '#' && !have_) {
            const std::size_t line_end = text_.find('\n', position);
            position = line_end == NONE ? length_ : line_end;
        } else if (character == '\'') {
            position = single_quoted(position);
        } else if (character == '"') {
            position = double_quoted(position);
        } else if (character == '@' && (next == '\'' || next == '"') && opens_here_string(position, body_start)) {
            position = here_string(position, body_start);
        } else if (character == '@' && next == '{') {
            const Balanced hash = balanced(text_, position + 1, '}');
            std::string piece = "@{";
            piece += hash.inner;
            piece += '}';
            add(piece);
            position = hash.next;
        } else if ((character == '@' || character == '$') && next == '(') {
            const Balanced inner = balanced(text_, position + 1, ')');
            cut_out(inner.inner);
            add(PLACEHOLDER);
            position = inner.next;
        } else if (character == '$' && next == '{') {
            const std::size_t close = text_.find('}', position + 2);
            const std::size_t after = close == NONE ? length_ : close + 1;
            add(text_.substr(position, after - position));
            position = after;
        } else if (character == '(') {
            position = group(position);
        } else if (character == '{' || character == '}') {
            end("");
            depth_ = character == '{' ? depth_ + 1 : std::max(0, depth_ - 1);
            ++position;
        } else if (character == ';') {
            end(";");
            ++position;
        } else if (character == '|') {
            const bool twice = next == '|';
            end(twice ? "||" : "|");
            position += twice ? 2 : 1;
        } else if (character == '&') {
            if (next == '&') {
                end("&&");
                position += 2;
            } else {
                if (!have_ && current_.argv.empty()) {
                    current_.call = true;
                } else {
                    end("&");
                }
                ++position;
            }
        } else if (character == ',') {
            flush();
            ++position;
        } else if (character == '<' || character == '>') {
            position = redirection(position);
        } else {
            const std::size_t size = char_length(text_, position);
            add(text_.substr(position, size));
            position += size;
        }
    }
    end("");
    return std::move(result_);
}

std::size_t Lexer::backtick(std::size_t position) {
    if (position + 1 >= length_) return position + 1;  // a backtick at the very end is ignored
    const char next = text_[position + 1];
    if (next == '\n' || next == '\r') {  // line continuation
        const bool crlf = next == '\r' && position + 2 < length_ && text_[position + 2] == '\n';
        return position + (crlf ? 3 : 2);
    }
    switch (next) {
        case 'n': add("\n"); return position + 2;
        case 't': add("\t"); return position + 2;
        case 'r': add("\r"); return position + 2;
        case '0': add(std::string_view("\0", 1)); return position + 2;
        default: break;
    }
    const std::size_t size = char_length(text_, position + 1);
    add(text_.substr(position + 1, size));
    return position + 1 + size;
}

std::size_t Lexer::single_quote_end(std::size_t position) {
    if (single_quote_ends_.empty()) {
        single_quote_ends_.assign(length_ + 2, NONE);
        for (std::size_t index = length_; index-- > 0;) {
            if (text_[index] != '\'') {
                single_quote_ends_[index] = single_quote_ends_[index + 1];
            } else if (index + 1 < length_ && text_[index + 1] == '\'') {
                single_quote_ends_[index] = single_quote_ends_[index + 2];  // a doubled quote
            } else {
                single_quote_ends_[index] = index;
            }
        }
    }
    return single_quote_ends_[position];
}

std::size_t Lexer::single_quoted(std::size_t position) {
    const std::size_t close = single_quote_end(position + 1);
    if (close == NONE) {  // unclosed: the quote is an ordinary character
        add("'");
        return position + 1;
    }
    const std::string_view content = text_.substr(position + 1, close - position - 1);
    add(support::replace_all(content, "''", "'"), false);
    quoted_ = true;
    return close + 1;
}

std::size_t Lexer::double_quoted(std::size_t position) {
    std::string piece;
    std::size_t cursor = position + 1;
    while (cursor < length_) {
        const char character = text_[cursor];
        if (character == '`' && cursor + 1 < length_) {
            const char escaped = text_[cursor + 1];
            if (escaped == 'n') {
                piece += '\n';
                cursor += 2;
            } else if (escaped == 't') {
                piece += '\t';
                cursor += 2;
            } else {
                const std::size_t size = char_length(text_, cursor + 1);
                piece += text_.substr(cursor + 1, size);
                cursor += 1 + size;
            }
        } else if (character == '"') {
            if (cursor + 1 < length_ && text_[cursor + 1] == '"') {
                piece += '"';
                cursor += 2;
            } else {
                ++cursor;
                break;
            }
        } else if (character == '$' && cursor + 1 < length_ && text_[cursor + 1] == '(') {
            const Balanced inner = balanced(text_, cursor + 1, ')');
            cut_out(inner.inner);
            piece += "$(";
            piece += inner.inner;
            piece += ')';
            cursor = inner.next;
        } else {
            piece += character;
            ++cursor;
        }
    }
    add(piece);
    quoted_ = true;
    return cursor;
}

bool Lexer::opens_here_string(std::size_t position, std::size_t& body_start) const {
    // Within the first 38 characters after the quote: blanks and tabs, an
    // optional carriage return, then the line feed that ends the opening line.
    const std::size_t start = position + 2;
    const std::size_t limit = std::min(length_, start + HERE_STRING_LOOKAHEAD);
    std::size_t cursor = start;
    while (cursor < limit && (text_[cursor] == ' ' || text_[cursor] == '\t')) ++cursor;
    if (cursor < limit && text_[cursor] == '\r') ++cursor;
    if (cursor >= limit || text_[cursor] != '\n') return false;
    body_start = cursor + 1;
    return true;
}

std::size_t Lexer::here_string(std::size_t position, std::size_t body_start) {
    const char quote = text_[position + 1];
    const std::string closing_mark = {'\n', quote, '@'};
    const std::size_t close = text_.find(closing_mark, position + 2);
    std::string_view body;
    if (close == NONE) {
        body = text_.substr(body_start);
    } else if (close >= body_start) {
        body = text_.substr(body_start, close - body_start);
    }
    while (body.ends_with('\r')) body.remove_suffix(1);
    const bool expandable = quote == '"';
    if (expandable) {
        for (std::size_t open = body.find("$("); open != NONE; open = body.find("$(", open)) {
            const Balanced inner = balanced(body, open + 1, ')');
            cut_out(inner.inner);
            open = inner.next;
        }
    }
    add(body, expandable);
    quoted_ = true;
    return close == NONE ? length_ : close + closing_mark.size();
}

std::size_t Lexer::group(std::size_t position) {
    const Balanced inner = balanced(text_, position, ')');
    if (have_ && dotted_ && !buffer_.ends_with(PLACEHOLDER)) {
        // The argument list of a method call stays in its word, uncut.
        std::string piece = "(";
        piece += inner.inner;
        piece += ')';
        add(piece);
    } else {
        flush();
        cut_out(inner.inner);
        add(PLACEHOLDER);
    }
    return inner.next;
}

std::size_t Lexer::redirection(std::size_t position) {
    if (have_ && is_stream_number(buffer_)) {
        drop_word();
    } else {
        flush();
    }
    const char operation = text_[position++];
    if (operation == '>' && position < length_ && text_[position] == '>') ++position;
    if (position < length_ && text_[position] == '&') {  // 2>&1, 1>&2, 2>&-: streams merge, nothing is written
        ++position;
        while (position < length_ && (text_[position] == '-' || is_decimal_at(text_, position))) {
            position += char_length(text_, position);
        }
        return position;
    }
    redirect_ = operation == '>' ? 'w' : 'r';
    return position;
}

}  // namespace

Lexed lex(std::string_view command) {
    const std::string text = support::make_valid_utf8(command);
    return Lexer(text).run();
}

}  // namespace quelt_local::winshell
