#include "quelt_local/resources/shell_variables.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// A search that never fails towards the caller: a text the engine cannot
// search counts as `otherwise`.
bool searches(const LazyRe& pattern, std::string_view text, bool otherwise) {
    try {
        return pattern.get().search(text).has_value();
    } catch (const support::RegexError&) {
        return otherwise;
    }
}

// The words of a simple command as a POSIX shell splits them (blanks separate;
// quotes and backslashes quote; no comments and no operators); absent for an
// open quote or a trailing backslash.
std::optional<std::vector<std::string>> shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    std::size_t index = 0;
    while (index < text.size()) {
        const char character = text[index];
        if (character == ' ' || character == '\t' || character == '\n' || character == '\r') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++index;
        } else if (character == '\'') {
            const std::size_t close = text.find('\'', index + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(index + 1, close - index - 1));
            in_word = true;
            index = close + 1;
        } else if (character == '"') {
            in_word = true;
            ++index;
            while (true) {
                if (index >= text.size()) return std::nullopt;
                const char inner = text[index];
                if (inner == '"') {
                    ++index;
                    break;
                }
                if (inner == '\\') {
                    if (index + 1 >= text.size()) return std::nullopt;
                    const char next = text[index + 1];
                    if (next != '"' && next != '\\') word += '\\';
                    word += next;
                    index += 2;
                    continue;
                }
                word += inner;
                ++index;
            }
        } else if (character == '\\') {
            if (index + 1 >= text.size()) return std::nullopt;
            word += text[index + 1];
            in_word = true;
            index += 2;
        } else {
            word += character;
            in_word = true;
            ++index;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// A folder under a system temporary folder: no variable, no "..", and its
// text with one trailing "/" starts with a temporary prefix.
bool temporary_folder(std::string_view folder) {
    if (folder.find('$') != std::string_view::npos) return false;
    for (const std::string& part : support::split(folder, "/")) {
        if (part == "..") return false;
    }
    std::string text(folder);
    while (!text.empty() && text.back() == '/') text.pop_back();
    text += '/';
    return std::any_of(tables::MKTEMP_TMP.begin(), tables::MKTEMP_TMP.end(),
                       [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// "-" followed only by letters of `allowed` (a lone "-" included).
bool dash_letters(std::string_view word, std::string_view allowed) {
    if (!word.starts_with("-") || word.starts_with("--")) return false;
    return std::all_of(word.begin() + 1, word.end(),
                       [&](char letter) { return allowed.find(letter) != std::string_view::npos; });
}

}  // namespace

std::string interp_key(std::string_view prog) {
    if (prog.starts_with("pypy")) return "python";
    if (!prog.starts_with("python")) return std::string(prog);  // the pattern's own first letters
    try {
        if (tables::VERSIONED_PYTHON.get().fullmatch(prog)) return "python";
    } catch (const support::RegexError&) {
    }
    return std::string(prog);
}

bool unquoted_brace_list(std::string_view command) {
    // Without quotes or backslashes nothing is masked; without "{" nothing matches.
    if (cannot_match(command, "'\"\\{")) return false;
    // A plain ASCII line without "{" holds no brace list: only a quote left open matters, and the masked
    // text is not kept.
    const bool keep = command.find('{') != std::string_view::npos ||
                      std::any_of(command.begin(), command.end(),
                                  [](char character) { return static_cast<unsigned char>(character) >= 0x80; });
    std::string masked;
    if (keep) masked.reserve(command.size());
    char quote = 0;
    std::size_t index = 0;
    // The length of the character at `at` in bytes (at least one).
    auto character_length = [&](std::size_t at) {
        if (static_cast<unsigned char>(command[at]) < 0x80) return std::size_t{1};
        std::size_t next = at;
        support::decode_utf8(command, next);
        return std::max<std::size_t>(1, next - at);
    };
    while (index < command.size()) {
        const char character = command[index];
        const std::size_t length = character_length(index);
        if (quote == '\'') {
            if (character == '\'') quote = 0;
            if (keep) masked += 'x';
            index += length;
        } else if (quote == '"') {
            if (character == '\\' && index + 1 < command.size()) {
                if (keep) masked += "xx";
                index += 1 + character_length(index + 1);
            } else {
                if (character == '"') quote = 0;
                if (keep) masked += 'x';
                index += length;
            }
        } else if (character == '\\' && index + 1 < command.size()) {
            if (keep) masked += "xx";
            index += 1 + character_length(index + 1);
        } else if (character == '\'' || character == '"') {
            quote = character;
            if (keep) masked += 'x';
            index += length;
        } else {
            if (keep) masked.append(command.substr(index, length));
            index += length;
        }
    }
    if (quote != 0) return true;
    if (!keep || cannot_match(masked, "{")) return false;
    return searches(tables::BRACE_LIST, masked, true);
}

bool has_unresolved_var(std::string_view word) {
    return !cannot_match(word, "$") && searches(tables::UNRESOLVED_VAR, word, true);
}

bool var_operand(std::string_view word) {
    std::string_view inner = word;
    while (!inner.empty() && (inner.front() == '\'' || inner.front() == '"')) inner.remove_prefix(1);
    while (!inner.empty() && (inner.back() == '\'' || inner.back() == '"')) inner.remove_suffix(1);
    if (home_rest(inner)) return false;
    return !cannot_match(word, "$") && searches(tables::VAR_OPERAND, word, true);
}

bool mktemp_is_temp(std::string_view inner) {
    const std::optional<std::vector<std::string>> parsed = shell_words(inner);
    if (!parsed || parsed->empty()) return false;
    const std::vector<std::string>& words = *parsed;
    if (words[0] != "mktemp" && words[0] != "gmktemp") return false;
    std::optional<std::string> directory;
    std::optional<std::string> template_word;
    bool temporary_flag = false;
    for (std::size_t index = 1; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word == "-p") {
            if (index + 1 >= words.size()) return false;
            directory = words[++index];
        } else if (word.starts_with("--tmpdir=")) {
            directory = word.substr(word.find('=') + 1);
        } else if (word == "--tmpdir" || word == "-t" ||
                   (word.size() > 1 && dash_letters(word, "qdtu") && word.find('t') != std::string::npos)) {
            temporary_flag = true;
        } else if (word.starts_with("--suffix=") || dash_letters(word, "qdu") || word == "--dry-run" ||
                   word == "--quiet" || word == "--directory") {
            // changes nothing about where the file lands
        } else if (word.starts_with("-p") && word.size() > 2) {
            directory = word.substr(2);
        } else if (word.starts_with("-")) {
            return false;
        } else {
            if (template_word) return false;
            template_word = word;
        }
    }
    if (directory) {
        return temporary_folder(*directory) &&
               (!template_word || template_word->find('/') == std::string::npos);
    }
    if (template_word && template_word->find('/') != std::string::npos) {
        return template_word->starts_with("/") &&
               temporary_folder(std::string_view(*template_word).substr(0, template_word->rfind('/')));
    }
    return !template_word || temporary_flag;
}

// ---- Variables set earlier in a command line -----------------------------------------------

namespace {

constexpr WordSet<5> DECLARATION_WORDS{{"declare", "export", "local", "readonly", "typeset"}};

}  // namespace

std::size_t variable_name_end(std::string_view text, std::size_t at) {
    const auto starts = [](char character) {
        return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') || character == '_';
    };
    if (at >= text.size() || !starts(text[at])) return at;
    while (++at < text.size() && (starts(text[at]) || (text[at] >= '0' && text[at] <= '9'))) {
    }
    return at;
}

namespace {

// The name and value of an assignment word, as the pattern ASSIGN reads it:
// a name, "=", and the rest. An ASCII word is read by hand, which is what the
// pattern does; any other word is left to the pattern.
std::optional<std::pair<std::string_view, std::string_view>> assignment(std::string_view word) {
    if (cannot_match(word, "=")) return std::nullopt;
    if (cannot_match(word, "")) {
        const std::size_t end = variable_name_end(word, 0);
        if (end == 0 || end >= word.size() || word[end] != '=') return std::nullopt;
        return std::pair{word.substr(0, end), word.substr(end + 1)};
    }
    const std::optional<support::Match> match = tables::ASSIGN.match(word);
    if (!match) return std::nullopt;
    return std::pair{match->group(1), match->group(2)};
}

}  // namespace

namespace {

// The name and value of every assignment of a stage that only assigns
// variables (after a declaration word and its options); none for any other stage.
std::vector<std::pair<std::string_view, std::string_view>> stage_assignments(const std::vector<std::string>& argv) {
    std::span<const std::string> words(argv);
    std::vector<std::pair<std::string_view, std::string_view>> assignments;
    std::size_t first = 0;
    if (!words.empty() && DECLARATION_WORDS.contains(words.front())) first = 1;
    for (std::size_t index = first; index < words.size(); ++index) {
        if (first == 1 && (!words[index].empty() && words[index].front() == '-')) continue;
        std::optional<std::pair<std::string_view, std::string_view>> found = assignment(words[index]);
        if (!found) return {};
        assignments.push_back(*found);
    }
    return assignments;
}

// Whether a character is one the shell splits an unquoted expansion at.
bool blank(char character) { return character == ' ' || character == '\t' || character == '\n'; }

// The value with its blanks turned into `mark` (when one is given).
std::string marked(std::string_view value, char mark) {
    std::string out(value);
    if (mark != '\0') std::replace_if(out.begin(), out.end(), blank, mark);
    return out;
}

}  // namespace

std::size_t unsplit_words(const std::vector<std::string>& argv) {
    if (!argv.empty() && DECLARATION_WORDS.contains(argv.front())) return argv.size();
    std::size_t count = 0;
    while (count < argv.size() && assignment(argv[count])) ++count;
    return count;
}

bool assigns_variable(const std::vector<std::string>& argv, std::string_view name) {
    for (const auto& [assigned, value] : stage_assignments(argv)) {
        if (assigned == name) return true;
    }
    return false;
}

void record_assignments(const std::vector<std::string>& argv, KnownVariables& known) {
    for (const auto& [name, value] : stage_assignments(argv)) {
        if (has_unresolved_var(value) || value.find(SUBST_PLACEHOLDER) != std::string_view::npos ||
            (!cannot_match(value, "(`") && tables::SUBST.get().search(value))) {
            known.erase(std::string(name));
        } else {
            known[std::string(name)] = std::string(value);
        }
    }
}

std::string expand_known(std::string_view word, const KnownVariables& known, char blank_mark,
                         ExpandedChars* allowance) {
    // Whether the value of a reference may be substituted: it fits the allowance.
    const auto fits = [allowance](const std::string& value) {
        return allowance == nullptr || allowance->take(value.size());
    };
    if (word.find('$') == std::string_view::npos) return std::string(word);
    {
        // A whole word that only refers to a known empty value stays as written.
        std::string_view name = word.substr(1);
        if (name.starts_with("{") && name.ends_with("}")) name = name.substr(1, name.size() - 2);
        if (!name.empty() && variable_name_end(name, 0) == name.size()) {
            const auto found = known.find(name);
            if (found != known.end() && found->second.empty() && word.front() == '$') return std::string(word);
        }
    }
    // An ASCII word without "{" holds only the "$NAME" form of EXPANSION: read by hand.
    if (word.find('{') == std::string_view::npos && cannot_match(word, "")) {
        std::string out;
        out.reserve(word.size());
        std::size_t copied = 0;
        for (std::size_t at = word.find('$'); at != std::string_view::npos; at = word.find('$', at)) {
            const std::size_t end = variable_name_end(word, at + 1);
            if (end == at + 1) {
                ++at;
                continue;
            }
            out.append(word.substr(copied, at - copied));
            const std::string_view name = word.substr(at + 1, end - at - 1);
            const auto found = known.find(name);
            if (found == known.end() || name == "HOME" || !fits(found->second)) {
                out.append(word.substr(at, end - at));
            } else {
                out.append(marked(found->second, blank_mark));
            }
            copied = at = end;
        }
        out.append(word.substr(copied));
        return out;
    }
    return tables::EXPANSION.sub(
        [&known, blank_mark, &fits](const support::Match& match) {
            const std::string_view whole = match.group(0);
            const std::string_view name = match.matched(1) ? match.group(1) : match.group(4);
            const auto found = known.find(name);
            if (found == known.end()) return std::string(whole);
            bool substituted = false;
            if (!match.matched(2)) {
                substituted = name != "HOME";
            } else {
                const std::string_view operation = match.group(2);
                substituted = operation == "-" || operation == "=" ||
                              ((operation == ":-" || operation == ":=") && !found->second.empty());
            }
            if (!substituted || !fits(found->second)) return std::string(whole);
            return marked(found->second, blank_mark);
        },
        word);
}

}  // namespace quelt_local::resources
