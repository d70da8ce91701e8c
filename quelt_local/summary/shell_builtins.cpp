// The sentences of the builtins that load or change environment variables:
// the file `source` runs, and the names `export` and its kin set or list.
// `export` (and declare or typeset with -x) also records each assignment in
// the command line's map, so that later stages see the variable; its values
// never reach the sentence.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/summary/program_words.h"
#include "quelt_local/summary/summarisers.h"
#include "support/deadline.h"

namespace quelt_local::summary {

namespace {

inline constexpr std::size_t EXPORT_MOST_TARGETS = 4;

}  // namespace

std::optional<Sentence> source_summary(std::string_view prog, const std::vector<std::string>& args,
                                       const Where& where, Assignments&, int) {
    Sentence sentence{std::string(prog)};
    if (!args.empty() && !args.front().empty()) sentence.target.push_back(where.path(args.front()));
    return sentence;
}

std::optional<Sentence> export_summary(std::string_view prog, const std::vector<std::string>& args, const Where&,
                                       Assignments& env, int) {
    Sentence sentence{std::string(prog)};
    // declare and typeset hand a variable to the programs after them only with -x.
    const bool exports = prog == "export" || std::any_of(args.begin(), args.end(), [](const std::string& word) {
                             return word.size() > 1 && word[0] == '-' && word[1] != '-' &&
                                    word.find('x') != std::string::npos;
                         });
    for (const std::string& word : args) {
        support::checkpoint();
        std::optional<support::Match> found;
        try {
            found = EXPORT_WORD.match(word);
        } catch (const support::RegexError&) {
            continue;
        }
        if (!found) continue;
        if (sentence.target.size() < EXPORT_MOST_TARGETS) sentence.target.emplace_back(found->group(1));
        if (const std::optional<std::string_view> value = found->group_if(3); value && exports) {
            env[std::string(found->group(1))] = std::string(*value);
        }
    }
    return sentence;
}

}  // namespace quelt_local::summary
