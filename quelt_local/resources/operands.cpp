#include "quelt_local/resources/operands.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/pathnorm.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

bool is_host_character(char32_t code_point) {
    return code_point == U'_' || code_point == U'.' || code_point == U'-' || support::is_alnum(code_point);
}

template <typename Valued>
std::vector<std::string> positionals_of(const std::vector<std::string>& args, const Valued& valued) {
    std::vector<std::string> operands;
    bool skip_next = false;
    for (const std::string& word : args) {
        if (skip_next) {
            skip_next = false;
            continue;
        }
        if (std::find(valued.begin(), valued.end(), word) != valued.end()) {
            skip_next = true;
            continue;
        }
        if (word.starts_with("-") && word != "-") continue;
        operands.push_back(word);
    }
    return operands;
}

template <typename Names>
std::optional<std::string> opt_of(const std::vector<std::string>& args, const Names& names) {
    std::optional<std::string> value;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        for (const std::string_view name : names) {
            if (word == name) {
                if (index + 1 < args.size()) value = args[index + 1];
            } else if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
                value = word.substr(name.size() + 1);
            }
        }
    }
    return value;
}

}  // namespace

bool is_host_port(std::string_view word) {
    // ^[\w.-]+:\d+(/|$) with Unicode word characters and decimal digits.
    std::size_t position = 0;
    std::size_t host_characters = 0;
    char32_t code_point = 0;
    while (position < word.size()) {
        const std::size_t before = position;
        code_point = support::decode_utf8(word, position);
        if (!is_host_character(code_point)) {
            position = before;
            break;
        }
        ++host_characters;
    }
    if (host_characters == 0 || position >= word.size() || word[position] != ':') return false;
    ++position;
    std::size_t digits = 0;
    while (position < word.size()) {
        const std::size_t before = position;
        code_point = support::decode_utf8(word, position);
        if (!support::is_decimal(code_point)) {
            position = before;
            break;
        }
        ++digits;
    }
    // "$" also matches before a final line feed.
    return digits != 0 && (position == word.size() || word[position] == '/' ||
                           (position + 1 == word.size() && word[position] == '\n'));
}

bool looks_like_path(std::string_view word) {
    if (word.empty() || word.starts_with("-") || word.find("://") != std::string_view::npos) return false;
    if (word.starts_with("$") && !home_rest(word)) return false;
    if (is_host_port(word) || word.starts_with(SUBST_PLACEHOLDER)) return false;
    if (word.starts_with("@") && word.find('/') != std::string_view::npos && !word.starts_with("@/")) return false;
    if (word.starts_with("/") || word.starts_with("~") || word.starts_with("./") || word.starts_with("../") ||
        word.find('/') != std::string_view::npos) {
        return true;
    }
    return CREDENTIAL_FILE_NAMES.contains(word) || word.starts_with(".env.");
}

std::vector<std::string> positionals(const std::vector<std::string>& args, Words valued) {
    return positionals_of(args, valued);
}

std::vector<std::string> positionals(const std::vector<std::string>& args,
                                     std::initializer_list<std::string_view> valued) {
    return positionals_of(args, valued);
}

std::optional<std::string> opt(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
    return opt_of(args, names);
}

std::optional<std::string> opt(const std::vector<std::string>& args, Words names) { return opt_of(args, names); }

std::string join_first(const std::vector<std::string>& words, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < words.size() && index < count; ++index) {
        if (index > 0) text += ' ';
        text += words[index];
    }
    return text;
}

std::string real_path(const std::string& path) {
    // A drive path cannot be resolved by a host other than Windows.
    if (!IS_WIN && is_win_abs(path)) return path;
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (error || resolved.empty()) return path;
    return resolved.string();
}

Action file(std::string_view path, std::string_view verb, const Context& context, std::string_view native) {
    std::string absolute = abspath(path, context);
    Action action{std::string(kind::FILE), file_resource(context.host(), absolute), std::string(verb),
                  std::string(native), absolute, std::nullopt, {}};
    if (path.find_first_of("*?[") != std::string_view::npos && !path.starts_with(SUBST_PLACEHOLDER)) {
        action.detail.set(detail_key::GLOB, true);
    }
    const bool windows = is_win();
    if (!windows && is_win_abs(absolute)) return action;
    std::string real = real_path(absolute);
    if (windows) real = win_norm(real);
    if (real != absolute && (!windows || support::casefold(real) != support::casefold(absolute))) {
        action.detail.set(detail_key::REAL, real);
    }
    return action;
}

}  // namespace quelt_local::resources
