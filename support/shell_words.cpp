#include "support/shell_words.h"

#include <algorithm>

#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace support {

std::vector<bool> quoted_characters(std::string_view text, ShellQuoting& state) {
    using Frame = ShellQuoting::Frame;
    std::vector<bool> quoted(text.size(), false);
    const auto open = [&state](Frame frame) {
        state.frames.push_back(frame);
        if (frame == Frame::SUBSTITUTION) state.parentheses.push_back(0);
    };
    const auto close = [&state] {
        if (state.frames.back() == Frame::SUBSTITUTION) state.parentheses.pop_back();
        state.frames.pop_back();
    };
    std::size_t index = 0;
    while (index < text.size()) {
        const char c = text[index];
        const Frame* inner = state.frames.empty() ? nullptr : &state.frames.back();
        if (inner != nullptr && *inner == Frame::SINGLE) {
            quoted[index++] = true;
            if (c == '\'') close();
            continue;
        }
        if (c == '\\') {
            quoted[index] = true;
            if (index + 1 < text.size()) quoted[index + 1] = true;
            index += 2;
            continue;
        }
        if (inner != nullptr && *inner == Frame::ANSI_C) {
            quoted[index++] = true;
            if (c == '\'') close();
            continue;
        }
        // A substitution opens an unquoted place, even inside double quotes.
        if (c == '$' && index + 1 < text.size() && text[index + 1] == '(') {
            open(Frame::SUBSTITUTION);
            index += 2;
            continue;
        }
        if (c == '`') {
            if (inner != nullptr && *inner == Frame::BACKQUOTE) {
                close();
            } else {
                open(Frame::BACKQUOTE);
            }
            ++index;
            continue;
        }
        if (inner != nullptr && *inner == Frame::DOUBLE) {
            quoted[index++] = true;
            if (c == '"') close();
            continue;
        }
        // Unquoted: at the top, or inside a substitution.
        if (c == '\'' || c == '"') {
            quoted[index] = true;
            open(c == '"' ? Frame::DOUBLE : Frame::SINGLE);
        } else if (c == '$' && index + 1 < text.size() && text[index + 1] == '\'') {
            quoted[index] = true;
            quoted[index + 1] = true;
            open(Frame::ANSI_C);
            ++index;
        } else if (inner != nullptr && *inner == Frame::SUBSTITUTION) {
            if (c == '(') {
                ++state.parentheses.back();
            } else if (c == ')' && state.parentheses.back()-- == 0) {
                close();
            }
        }
        ++index;
    }
    return quoted;
}

std::optional<std::vector<std::string>> posix_split(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // a word has begun (it may still be empty: '')
    std::size_t index = 0;
    const std::size_t size = text.size();
    while (index < size) {
        const char c = text[index];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++index;
        } else if (c == '\\') {
            if (index + 1 >= size) return std::nullopt;
            word += text[index + 1];
            in_word = true;
            index += 2;
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', index + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(index + 1, close - index - 1));
            in_word = true;
            index = close + 1;
        } else if (c == '"') {
            ++index;
            bool closed = false;
            while (index < size) {
                const char inner = text[index];
                if (inner == '"') {
                    closed = true;
                    ++index;
                    break;
                }
                if (inner == '\\' && index + 1 < size && (text[index + 1] == '"' || text[index + 1] == '\\')) {
                    word += text[index + 1];
                    index += 2;
                    continue;
                }
                word += inner;
                ++index;
            }
            if (!closed) return std::nullopt;
            in_word = true;
        } else {
            word += c;
            in_word = true;
            ++index;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::string posix_quote(std::string_view word) {
    static constexpr std::string_view SAFE = "@%+=:,./-_";
    if (word.empty()) return "''";
    bool safe = std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               SAFE.find(c) != std::string_view::npos;
    });
    if (safe) return std::string(word);
    return "'" + replace_all(word, "'", R"('"'"')") + "'";
}

std::string command_text(const Json* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return value->get<std::string>();
    if (!value->is_array()) return {};
    std::vector<std::string> words;
    for (const Json& item : *value) words.push_back(posix_quote(python_str(item)));
    return join(words, " ");
}

}  // namespace support
