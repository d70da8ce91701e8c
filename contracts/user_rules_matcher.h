#pragma once
// The matcher of path, host and address targets. Targets come from users, from
// server drafts and from synced rule lists, and a pattern such as `*a*a*a...`
// run by a backtracking engine takes time that grows with a power of the path's
// length. These expressions use only a few constructs, so they are run as a
// small automaton instead, whose sets of states are cached as they are met
// (a lazy DFA): time linear in the subject, plus the expression's size for
// each new set.
//
// The expression language is the part of Python's `re` that the target
// builders emit, with the same meaning:
//   - a character escaped with "\" (any character), or a plain character;
//   - "." (any character but a line feed) and "[^/]" (any character but "/",
//     a line feed included);
//   - non-capturing groups "(?:...)" holding alternatives separated by "|";
//   - "?", "*" and "+" after an atom.
// Any other construct is refused with support::RegexCompileError. Without
// regard to case, characters compare one by one as IGNORECASE compares them
// (support::caseless_key): "\u00df" never matches "SS".

#include <string>
#include <string_view>
#include <vector>

namespace contracts::user_rules {

class GlobMatcher {
public:
    // Reads the expression; throws support::RegexCompileError for a construct
    // outside the language above.
    GlobMatcher(std::string expression, bool ignore_case);

    const std::string& expression() const { return expression_; }
    bool ignore_case() const { return ignore_case_; }

    // Whether the expression matches the whole subject.
    bool fullmatch(std::string_view subject) const;

    // Whether the expression matches the whole of some prefix of the subject
    // that ends right before a `separator` or at the subject's end (one pass,
    // whatever the number of separators).
    bool fullmatch_before_separator(std::string_view subject, char32_t separator) const;

private:
    enum class Kind : unsigned char { LITERAL, ANY_BUT_NEWLINE, ANY_BUT_SLASH, SPLIT, JUMP, MATCH };
    struct State {
        Kind kind;
        char32_t value = 0;  // LITERAL: the character, or its caseless key
        int out = -1;
        int out2 = -1;  // SPLIT only
    };
    friend class GlobParser;

    bool run(std::string_view subject, char32_t separator, bool prefixes) const;
    bool consumes(const State& state, char32_t code_point) const;
    // Which characters the expression tells apart: the index of the literal
    // the character equals, else one class each for a line feed, "/" and the rest.
    std::size_t character_class(char32_t code_point) const;

    std::string expression_;
    bool ignore_case_;
    std::vector<State> states_;
    int start_ = -1;
    std::vector<char32_t> literals_;  // the literal states' values, sorted, without repeats
};

}  // namespace contracts::user_rules
