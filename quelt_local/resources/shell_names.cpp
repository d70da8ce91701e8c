#include "quelt_local/resources/shell_names.h"

#include <algorithm>
#include <utility>

#include "quelt_local/resources/for_loops.h"
#include "quelt_local/resources/tables.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// The words that stand for all of a function's arguments.
constexpr WordSet<4> ALL_ARGUMENTS{{"$@", "$*", "${@}", "${*}"}};

// What one word placed by "$@" is charged beyond its characters: about the
// memory one more word takes.
constexpr std::size_t PLACED_WORD_COST = 32;

// The place of a stage's command word: after leading compound keywords and
// variable assignments; the stage's size when there is none.
std::size_t called_word(const std::vector<std::string>& argv) {
    std::size_t at = 0;
    while (at < argv.size() && COMPOUND_KEYWORDS.contains(argv[at])) ++at;
    const std::vector<std::string> rest(argv.begin() + static_cast<std::ptrdiff_t>(at), argv.end());
    return at + unsplit_words(rest);
}

// Whether a word can name an alias or a function.
bool definable_name(std::string_view word) {
    return !word.empty() && word.find_first_of("$=/`\"'\\") == std::string_view::npos;
}

// Records the aliases an `alias name=value ...` stage defines.
void record_aliases(const std::vector<std::string>& argv, ShellNames& names) {
    const std::size_t at = called_word(argv);
    if (at >= argv.size() || argv[at] != "alias") return;
    for (std::size_t index = at + 1; index < argv.size(); ++index) {
        const std::string& word = argv[index];
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string name = word.substr(0, equals);
        if (!definable_name(name)) continue;
        std::vector<Stage> value = stages(std::string_view(word).substr(equals + 1));
        if (value.empty()) {
            names.aliases.erase(name);
        } else {
            names.aliases[name] = std::move(value);
        }
    }
}

// A function's name when its definition begins at `index` ("name() {" or
// "function name {"), with the place of its first body stage and the words
// that open the body in that stage.
struct FunctionDefinition {
    std::string name;
    std::size_t body;   // the stage that holds the first body words
    std::size_t skip;   // words of that stage before the body
};

std::optional<FunctionDefinition> function_definition_at(const std::vector<Stage>& stages, std::size_t index) {
    const std::vector<std::string>& argv = stages[index].argv;
    if (argv.size() == 1 && stages[index].sep_after == "(" && definable_name(argv[0]) && index + 1 < stages.size() &&
        !stages[index + 1].argv.empty() && stages[index + 1].argv[0] == "{") {
        return FunctionDefinition{argv[0], index + 1, 1};
    }
    if (argv.size() >= 3 && argv[0] == "function" && definable_name(argv[1]) && argv[2] == "{") {
        return FunctionDefinition{argv[1], index, 3};
    }
    return std::nullopt;
}

// Records the function defined from `definition`: its body's stages up to
// the "}" that closes it. Absent when the body does not close.
void record_function(const std::vector<Stage>& stages, const FunctionDefinition& definition, ShellNames& names) {
    std::vector<Stage> body;
    int open = 1;
    for (std::size_t index = definition.body; index < stages.size(); ++index) {
        Stage stage = stages[index];
        if (index == definition.body) {
            stage.argv.erase(stage.argv.begin(),
                             stage.argv.begin() + static_cast<std::ptrdiff_t>(definition.skip));
        }
        if (!stage.argv.empty() && stage.argv.front() == "}") {
            if (--open == 0) {
                names.functions[definition.name] = std::move(body);
                return;
            }
        }
        if (!stage.argv.empty() && stage.argv.front() == "{") ++open;
        if (!stage.argv.empty()) body.push_back(std::move(stage));
    }
}

// What placing `words` costs the line's value allowance.
std::size_t placed_cost(std::span<const std::string> words) {
    std::size_t cost = words.size() * PLACED_WORD_COST;
    for (const std::string& word : words) cost += word.size();
    return cost;
}

// A body word with the call's arguments in place of the positional references.
// The arguments placed are charged to `allowance`, as known values are: once
// it is spent the word stays as written, a reference the reader cannot know.
std::string with_call_arguments(const std::string& word, std::span<const std::string> arguments,
                                ExpandedChars& allowance) {
    if (word.find('$') == std::string::npos) return word;
    std::string out;
    for (std::size_t at = 0; at < word.size(); ++at) {
        std::size_t digit = std::string::npos;
        std::size_t end = at;
        if (word[at] == '$' && at + 1 < word.size() && word[at + 1] >= '1' && word[at + 1] <= '9') {
            digit = at + 1;
            end = at + 2;
        } else if (word.compare(at, 2, "${") == 0 && at + 3 < word.size() && word[at + 2] >= '1' &&
                   word[at + 2] <= '9' && word[at + 3] == '}') {
            digit = at + 2;
            end = at + 4;
        }
        if (digit == std::string::npos) {
            out += word[at];
            continue;
        }
        const std::size_t number = static_cast<std::size_t>(word[digit] - '1');
        if (number < arguments.size()) {
            if (!allowance.take(arguments[number].size())) return word;
            out += arguments[number];
        }
        at = end - 1;
    }
    return out;
}

// The stages of a function's body for one call with `arguments`.
std::vector<Stage> called_body(const std::vector<Stage>& body, std::span<const std::string> arguments,
                               const Stage& call, ExpandedChars& allowance) {
    // Each word placed also costs what keeping one more word costs, so a call
    // of many empty words cannot multiply into millions of them.
    const std::size_t all_size = placed_cost(arguments);
    std::vector<Stage> out;
    out.reserve(body.size());
    for (const Stage& stage : body) {
        Stage copy = stage;
        copy.argv.clear();
        for (const std::string& word : stage.argv) {
            if (!ALL_ARGUMENTS.contains(word)) {
                copy.argv.push_back(with_call_arguments(word, arguments, allowance));
            } else if (allowance.take(all_size)) {
                copy.argv.insert(copy.argv.end(), arguments.begin(), arguments.end());
            } else {
                copy.argv.push_back(word);
            }
        }
        if (!copy.argv.empty()) out.push_back(std::move(copy));
    }
    if (!out.empty()) {
        out.back().sep_after = call.sep_after;
        out.back().writes.insert(out.back().writes.end(), call.writes.begin(), call.writes.end());
        out.back().reads.insert(out.back().reads.end(), call.reads.begin(), call.reads.end());
    }
    return out;
}

// What placing an alias's stages costs the line's value allowance.
std::size_t alias_cost(const std::vector<Stage>& value) {
    std::size_t cost = 0;
    for (const Stage& stage : value) cost += placed_cost(stage.argv);
    return cost;
}

// The stages of one call of an alias whose name stands at `at` of the
// call's words: the words before the name go in front of its first stage,
// the words after it follow its last, which ends as the call did and takes
// the call's redirections. An alias that ends with a separator of its own
// ("cat x |") leaves the rest of the call a stage of its own.
std::vector<Stage> called_alias(const std::vector<Stage>& value, const Stage& call, std::size_t at) {
    std::vector<Stage> out = value;
    const auto name = call.argv.begin() + static_cast<std::ptrdiff_t>(at);
    out.front().argv.insert(out.front().argv.begin(), call.argv.begin(), name);
    if (!out.back().sep_after.empty()) out.push_back(Stage{});
    Stage& last = out.back();
    last.argv.insert(last.argv.end(), name + 1, call.argv.end());
    last.sep_after = call.sep_after;
    last.writes.insert(last.writes.end(), call.writes.begin(), call.writes.end());
    last.reads.insert(last.reads.end(), call.reads.begin(), call.reads.end());
    last.heredoc = last.heredoc || call.heredoc;
    last.here_string = last.here_string || call.here_string;
    if (call.here_string) last.here_string_word = call.here_string_word;
    last.literal_dollar_words.insert(last.literal_dollar_words.end(), call.literal_dollar_words.begin(),
                                     call.literal_dollar_words.end());
    if (last.argv.empty() && last.writes.empty() && last.reads.empty()) out.pop_back();
    return out;
}

}  // namespace

std::vector<Stage> named_stages(std::vector<Stage> stages, ShellNames& names, ExpandedChars& allowance,
                                std::vector<std::size_t>* origin) {
    const bool any_name = std::any_of(stages.begin(), stages.end(), [](const Stage& stage) {
        return !stage.argv.empty() && (stage.argv.front() == "alias" || stage.argv.front() == "function" ||
                                       stage.sep_after == "(");
    });
    if (!any_name && names.aliases.empty() && names.functions.empty()) return stages;
    std::vector<Stage> out;
    std::vector<std::size_t> out_origin;
    out.reserve(stages.size());
    for (std::size_t index = 0; index < stages.size() && out.size() < MAX_LINE_STAGES; ++index) {
        support::checkpoint();
        const std::size_t from = origin && index < origin->size() ? (*origin)[index] : index;
        Stage& stage = stages[index];
        if (const std::optional<FunctionDefinition> definition = function_definition_at(stages, index)) {
            record_function(stages, *definition, names);
            out.push_back(std::move(stage));
            out_origin.push_back(from);
            continue;
        }
        record_aliases(stage.argv, names);
        const std::size_t at = called_word(stage.argv);
        if (at < stage.argv.size()) {
            const auto alias = names.aliases.find(stage.argv[at]);
            const auto function = names.functions.find(stage.argv[at]);
            if (alias != names.aliases.end() && allowance.take(alias_cost(alias->second))) {
                for (Stage& placed : called_alias(alias->second, stage, at)) {
                    if (out.size() >= MAX_LINE_STAGES) break;
                    out.push_back(std::move(placed));
                    out_origin.push_back(from);
                }
                continue;
            } else if (alias == names.aliases.end() && function != names.functions.end()) {
                const std::span<const std::string> arguments =
                    std::span<const std::string>(stage.argv).subspan(at + 1);
                for (Stage& body : called_body(function->second, arguments, stage, allowance)) {
                    if (out.size() >= MAX_LINE_STAGES) break;
                    out.push_back(std::move(body));
                    out_origin.push_back(from);
                }
                continue;
            }
        }
        out.push_back(std::move(stage));
        out_origin.push_back(from);
    }
    if (origin) *origin = std::move(out_origin);
    return out;
}

std::vector<Stage> read_stages(std::string_view text, ShellNames& names, KnownVariables& known, bool split_values) {
    // Marks the blanks of substituted values while the words are split.
    constexpr char blank_mark = '\x1f';
    ExpandedChars allowance;
    std::vector<Stage> read = named_stages(loop_var_stages(stages(text)), names, allowance);
    bool ifs_assigned = false;
    for (Stage& stage : read) {
        if (!ifs_assigned) {
            for (auto* words : {&stage.writes, &stage.reads}) {
                for (std::string& word : *words) {
                    if (word.find('$') != std::string::npos) word = expand_known(word, known, '\0', &allowance);
                }
            }
            const std::size_t assignments = unsplit_words(stage.argv);
            std::vector<std::string> argv;
            argv.reserve(stage.argv.size());
            for (std::size_t index = 0; index < stage.argv.size(); ++index) {
                const std::string& word = stage.argv[index];
                if (word.find('$') == std::string::npos) {
                    argv.push_back(word);
                } else if (!split_values || index < assignments) {
                    argv.push_back(expand_known(word, known, '\0', &allowance));
                } else {
                    for (std::string& piece :
                         support::split(expand_known(word, known, blank_mark, &allowance), std::string_view(&blank_mark, 1))) {
                        if (!piece.empty()) argv.push_back(std::move(piece));
                    }
                }
            }
            stage.argv = std::move(argv);
        }
        if (assigns_variable(stage.argv, "IFS")) ifs_assigned = true;
        record_assignments(stage.argv, known);
    }
    return read;
}

std::vector<Stage> read_stages(std::string_view text) {
    ShellNames names;
    KnownVariables known;
    return read_stages(text, names, known);
}

}  // namespace quelt_local::resources
