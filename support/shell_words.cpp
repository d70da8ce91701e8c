/*
 * Tells which characters of shell text are quoted, splits text into words, expands brace lists,
 * and turns words back into quoted text. The quoting scan keeps its nesting in a state object
 * owned by the caller, so a quote or substitution left open in one piece of text is still open in
 * the next. The other functions keep nothing between calls. Splitting and quoting mirror each
 * other: a word that was quoted here comes back unchanged from the splitter, which is how a
 * command given as an array becomes one line of text.
 */
#include "support/shell_words.h"

#include <algorithm>

#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace support {

std::vector<bool> quoted_characters(std::string_view text, ShellQuoting& state) {
    using Frame = ShellQuoting::Frame;
    // Delimiting quotes and backslashes count as quoted too; the marks that open or close a
    // substitution stay false.
    std::vector<bool> quoted(text.size(), false);
    const auto open = [&state](Frame frame) {
        state.frames.push_back(frame);
        // `parentheses` holds one counter for each SUBSTITUTION frame, so both stacks must grow
        // and shrink together.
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
        // This comes before the backslash test because a backslash is an ordinary character in
        // single quotes and must not hide the closing one.
        if (inner != nullptr && *inner == Frame::SINGLE) {
            quoted[index++] = true;
            if (c == '\'') close();
            continue;
        }
        if (c == '\\') {
            quoted[index] = true;
            // A backslash that ends the text has no partner to mark; the index then steps past the
            // end and the loop stops.
            if (index + 1 < text.size()) quoted[index + 1] = true;
            index += 2;
            continue;
        }
        // Tested after the backslash, so `\'` does not close `$'...'`, and before `$(`, which
        // opens nothing here.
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
            // Only the innermost frame decides: a backquote inside `$(...)` opens a new frame even
            // when an outer backquote is open.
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
                // Plain parentheses are counted so that they don't end the substitution: in `$(a
                // (b) c)` the count goes 0, 1, 0, and the last `)` finds 0 and closes. The
                // decrement on that last one is harmless, since `close` drops the counter.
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
            // A moved-from string has unspecified contents, so it is cleared before the next word.
            word.clear();
            in_word = false;
            ++index;
        } else if (c == '\\') {
            // A trailing backslash or an unclosed quote makes the whole split fail; the words
            // found so far are dropped.
            if (index + 1 >= size) return std::nullopt;
            word += text[index + 1];
            in_word = true;
            index += 2;
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', index + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(index + 1, close - index - 1));
            // The word goes on after the quote, so `a'b c'd` is the single word `ab cd`.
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
                // Within double quotes a backslash escapes only `"` and `\`; before anything else
                // it is kept, so `"a\$b"` gives `a\$b`.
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

namespace {

// The first brace list of a word at or after `from`: where its "{" and "}"
// stand and where each of its own commas does; none when the word holds no list.
struct BraceList {
    std::size_t open = 0;
    // 0 means no closing brace was found; a real one comes after `open` and so is at least 1.
    std::size_t close = 0;
    std::vector<std::size_t> commas;
};

std::optional<BraceList> first_brace_list(std::string_view word, std::size_t from) {
    for (std::size_t open = word.find('{', from); open != std::string_view::npos; open = word.find('{', open + 1)) {
        // `${` begins a parameter, not a list.
        if (open > 0 && word[open - 1] == '$') continue;
        BraceList list{open, 0, {}};
        std::size_t depth = 0;
        for (std::size_t at = open + 1; at < word.size(); ++at) {
            if (word[at] == '{') {
                ++depth;
            } else if (word[at] == '}') {
                if (depth == 0) {
                    list.close = at;
                    break;
                }
                --depth;
            } else if (word[at] == ',' && depth == 0) {
                list.commas.push_back(at);
            }
        }
        // A brace without its own comma is passed over and the next one tried: in `{a{b,c}}` the
        // outer pair has none, so the list returned is `{b,c}`.
        if (list.close != 0 && !list.commas.empty()) return list;
    }
    return std::nullopt;
}

// Lists expanded one inside or after another, at most.
constexpr std::size_t MAX_BRACE_LISTS = 16;

// Appends the expansions of `word` to `out`; false once more than `limit`
// would be there, or more than MAX_BRACE_LISTS lists are met on one way.
bool expand_braces(std::string_view word, std::size_t limit, std::vector<std::string>& out, std::size_t lists = 0) {
    // Each call replaces the first list by each alternative in turn and scans the joined word
    // again, which handles nested and later lists alike: `a{b,c{d,e}}` gives `ab`, then `ac{d,e}`,
    // which gives `acd` and `ace`.
    const std::optional<BraceList> list = first_brace_list(word, 0);
    if (list && lists == MAX_BRACE_LISTS) return false;
    if (!list) {
        if (out.size() >= limit) return false;
        out.emplace_back(word);
        return true;
    }
    const std::string_view before = word.substr(0, list->open);
    const std::string_view after = word.substr(list->close + 1);
    std::size_t start = list->open + 1;
    std::vector<std::size_t> ends = list->commas;
    // The closing brace ends the last alternative, which may be empty: `x{a,}` gives `xa` and `x`.
    ends.push_back(list->close);
    for (const std::size_t end : ends) {
        std::string joined(before);
        joined += word.substr(start, end - start);
        joined += after;
        if (!expand_braces(joined, limit, out, lists + 1)) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::vector<std::string> brace_expansions(std::string_view word, std::size_t limit) {
    std::vector<std::string> out;
    // All or nothing: when a bound is passed, the partial results are dropped and the word is
    // returned unexpanded.
    if (word.find(',') == std::string_view::npos || !expand_braces(word, limit, out)) return {std::string(word)};
    return out;
}

std::string posix_quote(std::string_view word) {
    static constexpr std::string_view SAFE = "@%+=:,./-_";
    if (word.empty()) return "''";
    bool safe = std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               SAFE.find(c) != std::string_view::npos;
    });
    if (safe) return std::string(word);
    // A single quote can't stand inside single quotes, so each one closes them, adds `"'"` and
    // reopens them: `it's` becomes `'it'"'"'s'`.
    return "'" + replace_all(word, "'", R"('"'"')") + "'";
}

std::string command_text(const Json* value) {
    if (value == nullptr) return {};
    // A string is already command text and is returned unquoted; array items are separate words
    // and need quoting to stay so.
    if (value->is_string()) return value->get<std::string>();
    if (!value->is_array()) return {};
    std::vector<std::string> words;
    for (const Json& item : *value) words.push_back(posix_quote(python_str(item)));
    return join(words, " ");
}

}  // namespace support
