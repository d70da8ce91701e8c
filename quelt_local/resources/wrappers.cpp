#include "quelt_local/resources/wrappers.h"

#include <algorithm>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char character) {
        return static_cast<unsigned char>(character) < 0x80;
    });
}

bool is_assignment(std::string_view word) {
    if (word.find('=') == std::string_view::npos) return false;
    return !(word.starts_with("-") || word.starts_with("/") || word.starts_with("."));
}

}  // namespace

std::string prog(std::string_view argv0) {
    const std::size_t slash = argv0.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    std::string name = is_ascii(last) ? support::ascii_lower(last) : support::lower(last);
    const std::size_t backslash = name.rfind('\\');
    if (backslash != std::string::npos) name.erase(0, backslash + 1);
    for (const std::string_view suffix : {".exe", ".cmd", ".bat", ".com"}) {
        if (name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
            break;
        }
    }
    return name;
}

std::vector<std::string> strip(const std::vector<std::string>& argv) {
    // The words are copied only when a split-string option puts new words in
    // front; otherwise each pass only moves `start` along the given words.
    std::vector<std::string> split_words;
    const std::vector<std::string>* words = &argv;
    std::size_t start = 0;
    while (true) {
        if (start >= words->size()) return {};
        const std::string& first = (*words)[start];
        if (COMPOUND_KEYWORDS.contains(first) && start + 1 < words->size()) {
            ++start;
            continue;
        }
        const std::string name = prog(first);
        if (!PREFIXES.contains(name)) {
            if (is_assignment(first)) {
                ++start;
                continue;
            }
            break;
        }
        if (name == "command" && start + 1 < words->size() &&
            ((*words)[start + 1] == "-v" || (*words)[start + 1] == "-V")) {
            break;
        }
        const Words valued = prefix_valued(name);
        std::size_t cursor = start + 1;
        while (cursor < words->size() && (*words)[cursor].starts_with("-") && (*words)[cursor] != "-") {
            const std::string option = (*words)[cursor];
            ++cursor;
            if (option == "--") break;
            if (name == "env" && (option == "-S" || option == "--split-string" || option.starts_with("-S") ||
                                  option.starts_with("--split-string="))) {
                std::string value;
                if (option == "-S" || option == "--split-string") {
                    if (cursor < words->size()) value = (*words)[cursor++];
                } else if (option.starts_with("--")) {
                    value = option.substr(option.find('=') + 1);
                } else {
                    value = option.substr(2);
                }
                std::vector<std::string> split = lex(value);
                // Replace the consumed words with the split command line.
                std::vector<std::string> next;
                next.reserve(split.size() + words->size() - cursor);
                next.insert(next.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
                next.insert(next.end(), words->begin() + static_cast<std::ptrdiff_t>(cursor), words->end());
                if (next.empty()) return std::vector<std::string>(words->begin() + static_cast<std::ptrdiff_t>(start),
                                                                  words->end());
                split_words = std::move(next);
                words = &split_words;
                start = 0;
                cursor = std::string::npos;  // the pass is complete
                break;
            }
            if (contains(valued, option) && cursor < words->size()) ++cursor;
        }
        if (cursor == std::string::npos) continue;
        const std::size_t operands = static_cast<std::size_t>(prefix_operands(name));
        cursor = std::min(words->size(), cursor + operands);
        if (cursor >= words->size()) break;  // nothing to run: the wrapper is the program
        start = cursor;
    }
    return std::vector<std::string>(words->begin() + static_cast<std::ptrdiff_t>(start), words->end());
}

}  // namespace quelt_local::resources
