/*
 * Compares the text of a command with one rule and with the actions already read from it, to find
 * a covered tool or folder that those actions leave out. unresolved() first drops rules that a
 * read-only command cannot meet, then picks the cloud or the files check by the rule's kind. The
 * cloud check builds its patterns from the vocabulary tables and walks the text once, with
 * LastWord supplying the word before each tool name. The files check is a plain text search for
 * fixed path prefixes.
 */
#include "quelt_local/user_rules/unreadable.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "contracts/user_rules_patterns.h"
#include "contracts/user_rules_vocabulary.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::user_rules {

namespace rule_model = contracts::user_rules;

namespace {

// Options whose value is code to run: a tool name after them is still run.
constexpr std::string_view CODE_OPTIONS[] = {"-c", "-e", "--command", "--eval", "--exec"};

// An alternation of escaped words.
std::string alternatives(const std::set<std::string_view>& words) {
    // An empty set would give an empty group, which matches everywhere, so both callers return
    // before they build a pattern from no words.
    std::string out;
    for (std::string_view word : words) {
        if (!out.empty()) out += '|';
        out += support::regex_escape(word);
    }
    return out;
}

bool contains_text(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    const auto found = std::search(text.begin(), text.end(), std::boyer_moore_searcher(part.begin(), part.end()));
    return found != text.end();
}

// Reads a text from the left and tells the last white-space separated word
// before a position; positions must not go backwards.
class LastWord {
public:
    // Only a view is kept, so the text must outlive this object and each word it hands out.
    explicit LastWord(std::string_view text) : text_(text) {}

    // Decoding moves at_ forward, so all calls together read the text once. In "sudo -x aws",
    // before(8) has passed the blank at 7 and gives "-x"; a position inside a word gives the part
    // of that word read so far.
    std::string_view before(std::size_t position) {
        while (at_ < position) {
            const std::size_t start = at_;
            const bool space = support::is_white_space(support::decode_utf8(text_, at_));
            if (space && in_word_) {
                last_ = text_.substr(word_start_, start - word_start_);
                in_word_ = false;
            } else if (!space && !in_word_) {
                word_start_ = start;
                in_word_ = true;
            }
        }
        return in_word_ ? text_.substr(word_start_, position - word_start_) : last_;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t word_start_ = 0;
    bool in_word_ = false;
    std::string_view last_;
};

// Whether a word names an option that takes the tool name after it as its value.
bool hides_tool(std::string_view word) {
    // An option with "=" already has its value, so in "--profile=dev aws" the tool still counts as
    // run, while in "--profile aws" it is only a value.
    if (!word.starts_with('-') || word.find('=') != std::string_view::npos) return false;
    return std::find(std::begin(CODE_OPTIONS), std::end(CODE_OPTIONS), word) == std::end(CODE_OPTIONS);
}

bool cloud_unresolved(const CompiledRule& rule, std::span<const resources::Action> actions, std::string_view command) {
    std::set<std::string> clouds;
    // A target without a colon counts as a scheme name in full, because substr then takes the
    // whole text.
    for (const std::string& target : rule.target_texts()) clouds.insert(target.substr(0, target.find(':')));
    for (const resources::Action& action : actions) {
        if (clouds.contains(rule_model::split_resource(action.resource).first)) return false;
    }
    std::set<std::string_view> tools;
    for (const rule_model::SchemeTools& row : rule_model::TOOLS) {
        if (clouds.contains(std::string(row.scheme))) tools.insert(row.tools.begin(), row.tools.end());
    }
    if (tools.empty()) return false;

    // Every tail is a suffix of the first one, and a verb word found in a later
    // tail is found in the first one too (a tool name never runs into the word
    // after it), so the first tail alone gives the answer.
    const support::Regex tool_word(R"((?<![\w./-])(?:)" + alternatives(tools) + R"()(?![\w-]))");
    // Declared before last_word and tail because both may point into it once command is switched
    // to the repaired text.
    std::string repaired;
    if (!support::is_valid_utf8(command)) command = repaired = support::make_valid_utf8(command);
    LastWord last_word(command);
    std::optional<std::string_view> tail;
    std::size_t from = 0;
    while (auto found = tool_word.search_valid(command, from)) {
        const auto start = static_cast<std::size_t>(found->start());
        const auto end = static_cast<std::size_t>(found->end());
        if (!hides_tool(last_word.before(start))) {
            tail = command.substr(end);
            break;
        }
        // This occurrence was only an option's value; a later one may still be a real run, so the
        // search goes on behind it.
        from = end;
    }
    if (!tail) return false;
    // A rule without verbs covers every use of the cloud, so running the tool is enough.
    if (!rule.verbs()) return true;

    std::set<std::string_view> verb_words;
    for (const rule_model::VerbSubcommands& row : rule_model::VERB_WORDS) {
        if (rule.verbs()->contains(std::string(row.verb))) verb_words.insert(row.words.begin(), row.words.end());
    }
    // None of the rule's verbs has a subcommand word in the table, so the text cannot show one.
    if (verb_words.empty()) return false;
    const support::Regex verb_word(R"((?<![\w-])(?:)" + alternatives(verb_words) + R"()(?![\w-]))",
                                   support::RegexFlags::IGNORECASE);
    return verb_word.search_valid(*tail).has_value();
}

bool files_unresolved(const CompiledRule& rule, std::span<const resources::Action> actions, std::string_view command) {
    const bool fold = rule.fold();
    auto folded = [fold](std::string text) { return fold ? support::casefold(text) : text; };
    std::vector<std::string> paths;
    for (const resources::Action& action : actions) {
        std::string path;
        // An action with neither a path nor a file address leaves an empty string here, which
        // accounts for no folder below.
        if (action.path && !action.path->empty()) {
            path = *action.path;
        } else if (auto from_address = rule_model::file_path(action.resource)) {
            path = std::move(*from_address);
        }
        paths.push_back(folded(std::move(path)));
    }
    std::optional<std::string> text;  // the command, folded once when first needed
    std::optional<std::string_view> home;
    if (rule.home() && !rule.home()->empty()) {
        // Without its closing slashes the home folder can be cut off cleanly: "/home/u/" becomes
        // "/home/u", and a home of "/" becomes empty, so "/x" is also sought as "~/x".
        home = std::string_view(*rule.home());
        while (!home->empty() && home->back() == '/') home->remove_suffix(1);
    }
    for (const std::string& target : rule.target_texts()) {
        const std::optional<std::string> fixed_text = rule_model::literal_prefix(target, rule.home());
        // A pattern with no fixed beginning offers nothing to look for in the text.
        if (!fixed_text || fixed_text->empty()) continue;
        std::vector<std::string> forms = {*fixed_text};
        // With home "/home/u", the prefix "/home/u/docs" is also sought as "~/docs", "$HOME/docs"
        // and "${HOME}/docs". The slash in the test keeps "/home/user2" from passing as a folder
        // under "/home/u".
        if (home && fixed_text->starts_with(std::string(*home) + "/")) {
            const std::string rest = fixed_text->substr(home->size());
            for (std::string_view head : {"~", "$HOME", "${HOME}"}) forms.push_back(std::string(head) + rest);
        }
        if (!text) text = folded(std::string(command));
        const bool mentioned = std::any_of(forms.begin(), forms.end(),
                                           [&](const std::string& form) { return contains_text(*text, folded(form)); });
        if (!mentioned) continue;
        const std::string fixed = folded(*fixed_text);
        // The slash after the prefix marks a real folder border: for "/data/logs", the path
        // "/data/logs/a" accounts for the mention and "/data/logs-old" does not.
        const bool accounted = std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
            return path == fixed || (path.starts_with(fixed) && path.size() > fixed.size() && path[fixed.size()] == '/');
        });
        if (!accounted) return true;
    }
    return false;
}

}  // namespace

bool unresolved(const CompiledRule& rule, std::span<const resources::Action> actions, std::string_view command,
                bool read_only) {
    // Rules without verbs go on to the checks even for a read-only command, as do rules with at
    // least one reading verb.
    if (read_only && rule.verbs() &&
        std::none_of(rule.verbs()->begin(), rule.verbs()->end(),
                     [](const std::string& verb) { return rule_model::is_reading_verb(verb); })) {
        return false;
    }
    if (rule.kind() == "cloud") return cloud_unresolved(rule, actions, command);
    if (rule.kind() == "files") return files_unresolved(rule, actions, command);
    return false;
}

}  // namespace quelt_local::user_rules
