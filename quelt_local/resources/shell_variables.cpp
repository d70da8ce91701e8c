#include "quelt_local/resources/shell_variables.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"
#include "support/regex.h"
#include "support/text.h"
#include "support/wildcard.h"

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
    if (prog.starts_with("python")) {
        try {
            if (tables::VERSIONED_PYTHON.get().fullmatch(prog)) return "python";
        } catch (const support::RegexError&) {
        }
        return std::string(prog);
    }
    // Another interpreter with a version after its name (perl5.36, lua5.4,
    // ruby3.2, node20): digits, each dot followed by more.
    std::size_t base = prog.size();
    while (base > 0 && ((prog[base - 1] >= '0' && prog[base - 1] <= '9') || prog[base - 1] == '.')) --base;
    const std::string_view version = prog.substr(base);
    const std::string_view name = prog.substr(0, base);
    if (version.empty() || !(version.front() >= '0' && version.front() <= '9') || version.back() == '.' ||
        version.find("..") != std::string_view::npos || name.size() < 2 || !tables::INTERP.contains(name)) {
        return std::string(prog);
    }
    return std::string(name);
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

// One assignment word: NAME=value, or NAME+=value, which appends.
struct Assignment {
    std::string_view name;
    std::string_view value;
    bool append = false;
};

// The name and value of an assignment word, as the pattern ASSIGN reads it:
// a name, "=", and the rest; or a name, "+=" and the rest. An ASCII word is
// read by hand, which is what the pattern does; any other word is left to
// the pattern.
std::optional<Assignment> assignment(std::string_view word) {
    if (cannot_match(word, "=")) return std::nullopt;
    const std::size_t end = variable_name_end(word, 0);
    if (end != 0 && word.substr(end).starts_with("+=")) return Assignment{word.substr(0, end), word.substr(end + 2), true};
    if (cannot_match(word, "")) {
        if (end == 0 || end >= word.size() || word[end] != '=') return std::nullopt;
        return Assignment{word.substr(0, end), word.substr(end + 1)};
    }
    const std::optional<support::Match> match = tables::ASSIGN.match(word);
    if (!match) return std::nullopt;
    return Assignment{match->group(1), match->group(2)};
}

}  // namespace

namespace {

// Every assignment of a stage that only assigns variables (after a
// declaration word and its options); none for any other stage.
std::vector<Assignment> stage_assignments(const std::vector<std::string>& argv) {
    std::span<const std::string> words(argv);
    std::vector<Assignment> assignments;
    std::size_t first = 0;
    if (!words.empty() && DECLARATION_WORDS.contains(words.front())) first = 1;
    for (std::size_t index = first; index < words.size(); ++index) {
        if (first == 1 && (!words[index].empty() && words[index].front() == '-')) continue;
        std::optional<Assignment> found = assignment(words[index]);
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
    for (const Assignment& assigned : stage_assignments(argv)) {
        if (assigned.name == name) return true;
    }
    return false;
}

void record_assignments(const std::vector<std::string>& argv, KnownVariables& known) {
    if (!argv.empty() && argv.front() == "unset") {
        // What unset leaves is read as not known: a function of that name may go instead.
        for (std::size_t index = 1; index < argv.size(); ++index) known.erase(argv[index]);
        return;
    }
    for (const Assignment& assigned : stage_assignments(argv)) {
        const std::string_view value = assigned.value;
        const std::string name(assigned.name);
        // An array's elements are not one value: its name is not known.
        const bool array = value.starts_with('(') && value.ends_with(')');
        const auto found = known.find(name);
        if (array || (assigned.append && found == known.end()) || has_unresolved_var(value) ||
            value.find(SUBST_PLACEHOLDER) != std::string_view::npos ||
            (!cannot_match(value, "(`") && tables::SUBST.get().search(value))) {
            known.erase(name);
        } else if (assigned.append) {
            found->second += value;
        } else {
            known[name] = std::string(value);
        }
    }
}

namespace {

// How deep references may nest inside the words of other references
// (${A:-${B:-x}}); past it a reference stays as written.
constexpr int MAX_REFERENCE_DEPTH = 8;

// Most matching steps one pattern of a reference may take (the value's
// characters times the pattern's pieces, once more per place tried for a
// replacement); past it the reference stays as written, a value known only
// when the line runs.
constexpr std::size_t MAX_PATTERN_STEPS = std::size_t{1} << 22;

// The end of the "}" that closes a reference whose body starts at `from`,
// nested braces counted; npos when none does.
std::size_t closing_brace(std::string_view word, std::size_t from) {
    int open = 1;
    for (std::size_t at = from; at < word.size(); ++at) {
        if (word[at] == '{') {
            ++open;
        } else if (word[at] == '}' && --open == 0) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The place of the "/" that ends a replacement's pattern, or npos.
std::size_t pattern_end(std::string_view operand) {
    int open = 0;
    for (std::size_t at = 0; at < operand.size(); ++at) {
        if (operand[at] == '{') ++open;
        if (operand[at] == '}' && open > 0) --open;
        if (operand[at] == '/' && open == 0) return at;
    }
    return std::string_view::npos;
}

// A whole integer, with an optional leading "-" and blanks around it.
std::optional<long long> whole_number(std::string_view text) {
    const std::string trimmed = support::trim(text);
    std::string_view digits = trimmed;
    const bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char character) { return character >= '0' && character <= '9'; })) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char digit : digits) value = value * 10 + (digit - '0');
    return negative ? -value : value;
}

// The references of one word read with the values a line has made known.
class WordReading {
public:
    WordReading(const KnownVariables& known, char blank_mark, ExpandedChars* allowance, bool written_words)
        : known_(known), blank_mark_(blank_mark), allowance_(allowance), written_words_(written_words) {}

    // The word with every reference whose value is known replaced; `marked`
    // turns the blanks of what is substituted into the blank mark.
    std::string read(std::string_view word, int depth, bool marked) {
        std::string out;
        out.reserve(word.size());
        std::size_t copied = 0;
        for (std::size_t at = word.find('$'); at != std::string_view::npos; at = word.find('$', at)) {
            if (at + 1 >= word.size()) break;
            if (word[at + 1] != '{') {
                const std::size_t end = variable_name_end(word, at + 1);
                if (end == at + 1) {
                    ++at;
                    continue;
                }
                const std::string_view name = word.substr(at + 1, end - at - 1);
                out.append(word.substr(copied, at - copied));
                const auto found = known_.find(name);
                if (found == known_.end() || name == "HOME" || !fits(found->second)) {
                    out.append(word.substr(at, end - at));
                } else {
                    out.append(marked ? with_marks(found->second) : found->second);
                }
                copied = at = end;
                continue;
            }
            const std::size_t close = closing_brace(word, at + 2);
            if (close == std::string_view::npos) break;
            out.append(word.substr(copied, at - copied));
            const std::optional<std::string> value =
                depth < MAX_REFERENCE_DEPTH ? braced(word.substr(at + 2, close - at - 2), depth + 1) : std::nullopt;
            if (value && fits(*value)) {
                out.append(marked ? with_marks(*value) : *value);
            } else {
                out.append(word.substr(at, close + 1 - at));
            }
            copied = at = close + 1;
        }
        out.append(word.substr(copied));
        return out;
    }

private:
    bool fits(const std::string& value) const { return allowance_ == nullptr || allowance_->take(value.size()); }

    std::string with_marks(std::string_view value) const { return marked(value, blank_mark_); }

    // An operand word of a reference, read with the known values; none when
    // a reference in it stays unknown.
    std::optional<std::string> operand(std::string_view word, int depth) {
        std::string value = read(word, depth, false);
        if (has_unresolved_var(value)) return std::nullopt;
        return value;
    }

    // The value of the body of a "${...}" reference, or none when the
    // reference stays as written: its value is known only when the line runs.
    std::optional<std::string> braced(std::string_view body, int depth) {
        if (body.size() >= 2 && body.front() == '#') return length_of(body.substr(1));
        if (body.size() >= 2 && body.front() == '!') return indirect(body.substr(1), depth);
        const std::size_t name_end = variable_name_end(body, 0);
        if (name_end == 0) return std::nullopt;  // a special or positional parameter
        const std::string_view name = body.substr(0, name_end);
        const std::string_view rest = body.substr(name_end);
        const auto found = known_.find(name);
        const std::string* value = found == known_.end() ? nullptr : &found->second;
        if (rest.empty()) {
            if (value == nullptr || name == "HOME") return std::nullopt;
            return *value;
        }
        const bool colon = rest.front() == ':';
        const std::string_view operation = colon ? rest.substr(1) : rest;
        if (!operation.empty() && std::string_view("-=+?").find(operation.front()) != std::string_view::npos) {
            return defaulted(value, colon, operation.front(), operation.substr(1), depth);
        }
        if (colon) return value == nullptr ? std::nullopt : substring(*value, operation);
        if (value == nullptr) return std::nullopt;
        switch (rest.front()) {
            case '#':
            case '%': {
                const bool longest = rest.size() >= 2 && rest[1] == rest.front();
                const std::optional<std::string> pattern = operand(rest.substr(longest ? 2 : 1), depth);
                if (!pattern) return std::nullopt;
                return trimmed(*value, *pattern, rest.front() == '#', longest);
            }
            case '/':
                return replaced(*value, rest.substr(1), depth);
            case '^':
            case ',':
                return case_changed(*value, rest);
            default:
                return std::nullopt;
        }
    }

    // ${#NAME}: the number of characters of a known value.
    std::optional<std::string> length_of(std::string_view name) const {
        if (variable_name_end(name, 0) != name.size()) return std::nullopt;
        const auto found = known_.find(name);
        if (found == known_.end()) return std::nullopt;
        return std::to_string(support::code_point_length(found->second));
    }

    // ${!NAME} and ${!NAME<operation>} (${!NAME:-w}, ${!NAME#p} ...): the
    // variable a known NAME names, read as that reference to it, its value
    // when known and else the reference to the named variable itself
    // (${TARGET:0:4}). ${!PREFIX*}, ${!PREFIX@} and ${!NAME[@]} give names,
    // not values: they stay as written.
    std::optional<std::string> indirect(std::string_view body, int depth) {
        const std::size_t name_end = variable_name_end(body, 0);
        if (name_end == 0) return std::nullopt;
        const std::string_view rest = body.substr(name_end);
        if (rest == "*" || rest == "@" || rest.starts_with('[')) return std::nullopt;
        const auto found = known_.find(body.substr(0, name_end));
        if (found == known_.end()) return std::nullopt;
        const std::string& target = found->second;
        if (target.empty() || variable_name_end(target, 0) != target.size()) return std::nullopt;
        const std::string reference = target + std::string(rest);
        if (std::optional<std::string> value = braced(reference, depth)) return value;
        return rest.empty() ? "$" + target : "${" + reference + "}";
    }

    // ${NAME-word}, ${NAME=word}, ${NAME+word}, ${NAME?word} and their ":" forms.
    std::optional<std::string> defaulted(const std::string* value, bool colon, char operation, std::string_view word,
                                         int depth) {
        const bool set = value != nullptr && (!colon || !value->empty());
        if (value == nullptr && !written_words_) return std::nullopt;
        switch (operation) {
            case '-':
            case '=':
                if (set) return *value;
                return operand(word, depth);
            case '+':
                if (value == nullptr || set) return operand(word, depth);
                return std::string();
            default:
                if (set) return *value;
                return std::nullopt;
        }
    }

    // ${NAME:offset} and ${NAME:offset:length}, with whole numbers only.
    std::optional<std::string> substring(const std::string& value, std::string_view operation) const {
        const std::size_t second = operation.find(':');
        const std::optional<long long> offset = whole_number(operation.substr(0, second));
        if (!offset) return std::nullopt;
        const std::u32string characters = support::to_code_points(value);
        const long long size = static_cast<long long>(characters.size());
        long long begin = *offset < 0 ? size + *offset : *offset;
        if (begin < 0) return std::string();
        begin = std::min(begin, size);
        long long end = size;
        if (second != std::string_view::npos) {
            const std::optional<long long> length = whole_number(operation.substr(second + 1));
            if (!length) return std::nullopt;
            end = *length < 0 ? size + *length : begin + *length;
            if (end < begin) return std::nullopt;  // the shell refuses it
            end = std::min(end, size);
        }
        return support::from_code_points(std::u32string_view(characters).substr(
            static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    }

    // ${NAME#pattern}, ${NAME##pattern}, ${NAME%pattern}, ${NAME%%pattern}.
    static std::optional<std::string> trimmed(const std::string& value, const std::string& pattern, bool front,
                                              bool longest) {
        std::u32string characters = support::to_code_points(value);
        const support::Wildcard forward(pattern);
        if (characters.size() * (forward.size() + 1) > MAX_PATTERN_STEPS) return std::nullopt;
        if (!front) std::reverse(characters.begin(), characters.end());
        const std::vector<bool> lengths = (front ? forward : forward.reversed()).matching_lengths(characters);
        std::optional<std::size_t> cut;
        for (std::size_t length = 0; length < lengths.size(); ++length) {
            if (!lengths[length]) continue;
            cut = length;
            if (!longest) break;
        }
        if (cut) characters.erase(0, *cut);
        if (!front) std::reverse(characters.begin(), characters.end());
        return support::from_code_points(characters);
    }

    // ${NAME/pattern/word}, ${NAME//pattern/word}, ${NAME/#pattern/word}, ${NAME/%pattern/word}.
    std::optional<std::string> replaced(const std::string& value, std::string_view operand_text, int depth) {
        char anchor = '\0';
        if (!operand_text.empty() && std::string_view("/#%").find(operand_text.front()) != std::string_view::npos) {
            anchor = operand_text.front();
            operand_text.remove_prefix(1);
        }
        const std::size_t split = pattern_end(operand_text);
        const std::optional<std::string> pattern = operand(operand_text.substr(0, split), depth);
        const std::optional<std::string> replacement =
            split == std::string_view::npos ? std::optional<std::string>(std::string())
                                            : operand(operand_text.substr(split + 1), depth);
        if (!pattern || !replacement) return std::nullopt;
        if (pattern->empty()) return value;
        const std::u32string characters = support::to_code_points(value);
        const std::u32string with = support::to_code_points(*replacement);
        const support::Wildcard wildcard(*pattern);
        const std::size_t size = characters.size();
        if (size * (size + 1) * (wildcard.size() + 1) > MAX_PATTERN_STEPS) return std::nullopt;
        // The longest match that starts at `from`, when one of a character or more does.
        const auto longest_at = [&](std::size_t from) -> std::optional<std::size_t> {
            const std::vector<bool> lengths = wildcard.matching_lengths(characters, from);
            for (std::size_t length = lengths.size(); length-- > 1;) {
                if (lengths[length]) return length;
            }
            return std::nullopt;
        };
        std::u32string out;
        if (anchor == '#' || anchor == '%') {
            if (anchor == '#') {
                const std::optional<std::size_t> length = longest_at(0);
                if (!length) return value;
                out = with + characters.substr(*length);
            } else {
                std::optional<std::size_t> start;
                for (std::size_t from = 0; from < size && !start; ++from) {
                    if (wildcard.matching_lengths(characters, from).back()) start = from;
                }
                if (!start) return value;
                out = characters.substr(0, *start) + with;
            }
            return support::from_code_points(out);
        }
        std::size_t from = 0;
        bool replaced_once = false;
        while (from < size) {
            const std::optional<std::size_t> length =
                anchor == '/' || !replaced_once ? longest_at(from) : std::optional<std::size_t>();
            if (!length) {
                out += characters[from++];
                continue;
            }
            out += with;
            from += *length;
            replaced_once = true;
        }
        return support::from_code_points(out);
    }

    // ${NAME^^}, ${NAME^}, ${NAME,,}, ${NAME,}: the case of every or the first character.
    static std::optional<std::string> case_changed(const std::string& value, std::string_view operation) {
        const bool upper = operation.front() == '^';
        const bool every = operation.size() >= 2 && operation[1] == operation.front();
        if (operation.size() != (every ? 2u : 1u)) return std::nullopt;  // a pattern of letters to change
        const auto changed = [upper](std::string_view text) { return upper ? support::upper(text) : support::lower(text); };
        if (every || value.empty()) return changed(value);
        std::size_t first = 0;
        support::decode_utf8(value, first);
        return changed(std::string_view(value).substr(0, first)) + value.substr(first);
    }

    const KnownVariables& known_;
    char blank_mark_;
    ExpandedChars* allowance_;
    bool written_words_;
};

}  // namespace

std::string expand_known(std::string_view word, const KnownVariables& known, char blank_mark,
                         ExpandedChars* allowance, bool written_words) {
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
    return WordReading(known, blank_mark, allowance, written_words).read(word, 0, true);
}

bool written_word_reference(std::string_view word) {
    for (std::size_t at = word.find("${"); at != std::string_view::npos; at = word.find("${", at + 2)) {
        const std::size_t name_end = variable_name_end(word, at + 2);
        if (name_end == at + 2 || name_end >= word.size()) continue;
        const std::size_t operation = word[name_end] == ':' ? name_end + 1 : name_end;
        if (operation < word.size() && std::string_view("-=+").find(word[operation]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace quelt_local::resources
