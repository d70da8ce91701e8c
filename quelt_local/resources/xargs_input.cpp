#include "quelt_local/resources/xargs_input.h"

#include <algorithm>

#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// The place of the xargs word among a stage's leading words, or none.
std::optional<std::size_t> xargs_place(const std::vector<std::string>& words) {
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string name = prog(words[index]);
        if (name == "xargs") return index;
        // Only wrappers and their options stand before it.
        if (!PREFIXES.contains(name) && !words[index].starts_with("-") && words[index].find('=') == std::string::npos) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// "\n" and "\t" of a printf format, as printf prints them.
std::string unescaped_format(std::string_view format) {
    std::string text(format);
    text = support::replace_all(text, "\\n", "\n");
    return support::replace_all(text, "\\t", "\t");
}

}  // namespace

std::optional<std::vector<std::string>> literal_items(std::string_view text) {
    if (text.find_first_of("$`") != std::string_view::npos || text.find(SUBST_PLACEHOLDER) != std::string_view::npos ||
        text.find(tables::MKTEMP_PATH) != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> items;
    for (std::string& item : support::split_white_space(text)) {
        if (items.size() == MAX_XARGS_ITEMS) break;
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::vector<std::string>> printed_items(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    const std::string program = prog(argv.front());
    std::size_t first = 1;
    std::string text;
    if (program == "echo") {
        while (first < argv.size() && (argv[first] == "-n" || argv[first] == "-e" || argv[first] == "-E")) ++first;
    } else if (program == "printf") {
        if (argv.size() < 2) return std::nullopt;
        if (argv.size() == 2) return literal_items(unescaped_format(argv[1]));
        first = 2;  // the format repeats over its arguments
    } else {
        return std::nullopt;
    }
    for (std::size_t index = first; index < argv.size(); ++index) {
        if (!text.empty()) text += ' ';
        text += argv[index];
    }
    return literal_items(text);
}

bool runs_xargs(const std::vector<std::string>& words) { return xargs_place(words).has_value(); }

std::vector<std::vector<std::string>> xargs_commands(const std::vector<std::string>& words,
                                                     const std::vector<std::string>& items) {
    const std::optional<std::size_t> place = xargs_place(words);
    if (!place || items.empty()) return {};
    const Words valued = prefix_valued("xargs");
    std::optional<std::string> replace;
    std::size_t index = *place + 1;
    while (index < words.size() && words[index].starts_with("-") && words[index] != "-") {
        const std::string& option = words[index];
        ++index;
        if (option == "--") break;
        if (option == "-I" || option == "--replace") {
            if (index < words.size()) replace = words[index++];
        } else if (option.starts_with("--replace=")) {
            replace = option.substr(option.find('=') + 1);
        } else if (option == "-i") {
            replace = "{}";
        } else if (option.starts_with("-I") || option.starts_with("-i")) {
            replace = option.substr(2);
        } else if (contains(valued, option) && index < words.size()) {
            ++index;
        }
    }
    if (index >= words.size()) return {};  // xargs alone runs echo
    const std::vector<std::string> command(words.begin() + static_cast<std::ptrdiff_t>(index), words.end());
    std::vector<std::vector<std::string>> commands;
    if (!replace || replace->empty()) {
        std::vector<std::string> whole = command;
        whole.insert(whole.end(), items.begin(), items.end());
        commands.push_back(std::move(whole));
        return commands;
    }
    for (const std::string& item : items) {
        if (commands.size() == MAX_XARGS_ITEMS) break;
        std::vector<std::string> one = command;
        for (std::string& word : one) word = support::replace_all(word, *replace, item);
        commands.push_back(std::move(one));
    }
    return commands;
}

}  // namespace quelt_local::resources
