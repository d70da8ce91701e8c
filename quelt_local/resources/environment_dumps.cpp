/*
 * Decides from the words of shell stages alone whether a command prints the environment and
 * whether a later stage holds the secrets back. env_dump classifies the printing stage, while
 * greps_for_non_secret and redacts_values each judge a single stage reading it.
 * values_redacted_downstream walks the pipe after the dump and asks redacts_values about one stage
 * after another. Nothing is run and no state is kept between calls; the shared tables are
 * constants.
 */
#include "quelt_local/resources/environment_dumps.h"

#include <algorithm>
#include <set>

#include "quelt_local/resources/secret_variables.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// Matches anywhere in a word and in either case, so "AUTHOR" counts as secret because it contains
// "auth".
constinit const support::Regex SECRET_WORD{"(?i)key|token|secret|pass|cred|auth"};

// "-e" may stand here because its script is the next word, which redacts_values then collects like
// a bare script.
constexpr WordSet<4> SED_FLAGS{{"-E", "-e", "-n", "-r"}};
constexpr WordSet<2> ENV_LIST_OPTIONS{{"--null", "-0"}};
// Compared as whole words, so both orders of the joined letters have to be listed.
constexpr WordSet<4> DECLARE_LIST_OPTIONS{{"-p", "-px", "-x", "-xp"}};
constexpr WordSet<3> DECLARATIONS{{"declare", "export", "typeset"}};

// Grep options that let lines other than the matching ones through, or take
// the patterns from elsewhere.
constexpr WordSet<6> GREP_LEAKING_OPTIONS{{"--context", "--file", "--invert-match", "-A", "-B", "-C"}};
constexpr std::size_t SHORTEST_FILTERING_PATTERN = 3;

using support::starts_with;

bool is_pipe(std::string_view separator) { return separator == "|" || separator == "|&"; }

// True for an option that makes grep print more than the matching lines:
// -v, -f, -A/-B/-C (also joined to a value or inside a cluster of short
// options), --invert-match, --file, --context (also with "=value"), and -NUM.
bool leaking_grep_option(std::string_view word) {
    // Cutting at "=" lets "--context=3" match the entry "--context"; without "=", find gives npos
    // and the whole word is the name.
    if (starts_with(word, "--")) {
        const std::string_view name = word.substr(0, word.find('='));
        return GREP_LEAKING_OPTIONS.contains(name) || starts_with(name, "--after-context") ||
               starts_with(name, "--before-context");
    }
    if (word.size() < 2 || word[0] != '-') return false;
    const std::string_view cluster = word.substr(1);
    if (std::all_of(cluster.begin(), cluster.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    // In a cluster of short options the first that takes a value ends it.
    for (char option : cluster) {
        // These are tested before the letters that end the cluster: "-iv" reaches v and leaks,
        // while "-ev" stops at e, since the v there is the pattern.
        if (option == 'v' || option == 'f' || option == 'A' || option == 'B' || option == 'C') return true;
        if (option == 'e' || option == 'm' || option == 'd' || option == 'D' || option == 'g' || option == 't' ||
            option == 'T') {
            return false;
        }
    }
    return false;
}

bool secret_looking(const std::string& word) {
    return secret_variable_name(support::upper(word)) || SECRET_WORD.search(word).has_value();
}

}  // namespace

std::string env_dump(std::string_view prog, const std::vector<std::string>& args) {
    std::vector<std::string> names;
    for (const std::string& word : args) {
        if (!starts_with(word, "-") && !starts_with(word, "+")) names.push_back(word);
    }
    if (prog == "printenv") {
        if (names.empty()) return "all";
        std::string joined;
        for (const std::string& name : names) {
            // Only secret names are kept, so a printenv of other names leaves the result empty,
            // which means no dump.
            if (!secret_variable_name(name)) continue;
            if (!joined.empty()) joined += ",";
            joined += name;
        }
        return joined;
    }
    if (prog == "env") {
        // all_of is true for no words, so a bare env is a listing. An assignment or a command to
        // run lands in names and gives "".
        const bool listing = std::all_of(args.begin(), args.end(),
                                         [](const std::string& word) { return ENV_LIST_OPTIONS.contains(word); });
        return names.empty() && listing ? "all" : "";
    }
    if (prog == "set") return args.empty() ? "all" : "";
    if (DECLARATIONS.contains(prog)) {
        const bool listing = std::any_of(args.begin(), args.end(),
                                         [](const std::string& word) { return DECLARE_LIST_OPTIONS.contains(word); });
        return names.empty() && listing ? "all" : "";
    }
    return "";
}

bool greps_for_non_secret(const std::vector<std::string>& argv) {
    try {
        const std::vector<std::string> stripped = strip(argv);
        if (stripped.empty() || !tables::GREP_PROGS.contains(prog(stripped.front()))) return false;
        std::vector<std::string> patterns;
        for (std::size_t index = 1; index < stripped.size(); ++index) {
            const std::string& word = stripped[index];
            if (starts_with(word, "-")) {
                if (leaking_grep_option(word)) return false;
                continue;
            }
            patterns.push_back(word);
        }
        // Every word that is no option was taken as a pattern, file names and separate option
        // values included, so one short or secret-looking word among them is enough for false.
        if (patterns.empty()) return false;
        for (const std::string& word : patterns) {
            if (support::code_point_length(word) < SHORTEST_FILTERING_PATTERN) return false;
            if (secret_looking(word)) return false;
        }
        return true;
    } catch (const support::RegexError&) {
        // A failed match proves nothing about the filter, so it counts as not filtering.
        return false;
    }
}

bool redacts_values(const std::vector<std::string>& argv) {
    try {
        const std::vector<std::string> stripped = strip(argv);
        if (stripped.empty()) return false;
        const std::string program = prog(stripped.front());
        const std::vector<std::string> args(stripped.begin() + 1, stripped.end());
        if (program == "sed") {
            std::vector<std::string> scripts;
            for (const std::string& word : args) {
                if (!starts_with(word, "-") || word == "-") scripts.push_back(word);
                if (starts_with(word, "-") && !SED_FLAGS.contains(word)) return false;
            }
            // Exactly one script is accepted: a file operand would be a second word here and give
            // false.
            return scripts.size() == 1 && tables::REDACT_SED.match(scripts.front()).has_value();
        }
        if (program == "cut") {
            // A set lets the joined and the split spellings match, "-d=" or "-d" with "=". Whole
            // words are compared, so "-f1,2" does not pass for "-f1".
            const std::set<std::string, std::less<>> options(args.begin(), args.end());
            const bool delimiter = options.contains("-d=") || (options.contains("-d") && options.contains("="));
            const bool first_field = options.contains("-f1") || (options.contains("-f") && options.contains("1"));
            return delimiter && first_field;
        }
        return false;
    } catch (const support::RegexError&) {
        return false;
    }
}

bool values_redacted_downstream(const std::vector<Stage>& stages, std::size_t dump_index) {
    for (std::size_t index = dump_index + 1; index < stages.size(); ++index) {
        // Starting one past the dump keeps index - 1 valid. The separator before this stage must
        // be a pipe, and a stage that writes gives false even if it would redact, so this test
        // comes first.
        if (!is_pipe(stages[index - 1].sep_after) || !stages[index].writes.empty()) return false;
        if (redacts_values(stages[index].argv)) return true;
        const std::vector<std::string> stripped = strip(stages[index].argv);
        // A stage that does not redact must be a known pass-through for the walk to go on. For a
        // dump at 0, a filter at 1 and "cut -d= -f1" at 2, the loop passes 1 and returns true at
        // 2.
        if (stripped.empty() || !tables::PASS_THROUGH.contains(prog(stripped.front()))) return false;
    }
    // Reached when the stages run out before one redacts, also when the dump is the last stage.
    return false;
}

}  // namespace quelt_local::resources
