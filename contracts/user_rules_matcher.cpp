/*
 * Compiles a small subset of regular expressions into an automaton and runs it over UTF-8 text
 * without backtracking. GlobParser descends from alternatives to sequences to atoms, appending
 * states to the matcher and joining their open exits; what lies outside the subset throws
 * support::RegexCompileError. The constructor then gathers the literals, which divide characters
 * into classes. A run follows sets of states and remembers, for that call only, which set each
 * class leads to, so a repeated step costs a lookup.
 */
#include "contracts/user_rules_matcher.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "support/regex.h"
#include "support/text.h"

namespace contracts::user_rules {

// Builds the automaton of an expression (Thompson's construction): each piece
// is a start state and the list of its exits still to be connected.
class GlobParser {
public:
    GlobParser(GlobMatcher& matcher, std::string_view expression)
        : matcher_(matcher), expression_(expression) {}

    // An outermost alternatives() stops before the end only at a `)` that no group opened, hence
    // the one error here. The MATCH state comes last and closes the exits still open.
    void parse() {
        Piece whole = alternatives(0);
        if (at_ < expression_.size()) fail("unbalanced parenthesis");
        const int match = add({GlobMatcher::Kind::MATCH});
        connect(whole.exits, match);
        matcher_.start_ = whole.start;
    }

private:
    using Kind = GlobMatcher::Kind;
    // An exit: the state and which of its two outs is still open.
    struct Exit {
        int state;
        bool second;
    };
    // A fragment under construction. Its exits must be connected to a following state, or handed
    // on to a larger piece, before the automaton is run.
    struct Piece {
        int start;
        std::vector<Exit> exits;
    };
    // Bounds the recursion of alternatives, sequence and atom. The outermost level is 0, so 32
    // nested groups pass and the 33rd fails.
    static constexpr int MAX_NESTING = 32;

    [[noreturn]] void fail(const std::string& reason) const {
        throw support::RegexCompileError(reason, std::string(expression_), at_);
    }

    // States are named by index, not by address, because the vector may move them as it grows.
    int add(GlobMatcher::State state) {
        matcher_.states_.push_back(state);
        return static_cast<int>(matcher_.states_.size()) - 1;
    }

    void connect(const std::vector<Exit>& exits, int target) {
        for (const Exit& exit : exits) {
            GlobMatcher::State& state = matcher_.states_[static_cast<std::size_t>(exit.state)];
            (exit.second ? state.out2 : state.out) = target;
        }
    }

    bool at(char c) const { return at_ < expression_.size() && expression_[at_] == c; }

    // Each `|` puts a new split in front of what was read so far: `a|b|c` becomes a split between
    // (a or b) and c, with the exits of all three left open together.
    Piece alternatives(int depth) {
        if (depth > MAX_NESTING) fail("too many nested groups");
        Piece piece = sequence(depth);
        while (at('|')) {
            ++at_;
            Piece other = sequence(depth);
            const int split = add({Kind::SPLIT, 0, piece.start, other.start});
            piece.start = split;
            piece.exits.insert(piece.exits.end(), other.exits.begin(), other.exits.end());
        }
        return piece;
    }

    // Chains atoms by connecting the exits of what stands so far to the start of the next. With
    // nothing to read, as after the bar in `(?:a|)`, a JUMP state stands for the empty text.
    Piece sequence(int depth) {
        std::optional<Piece> whole;
        while (at_ < expression_.size() && !at('|') && !at(')')) {
            Piece piece = atom(depth);
            if (at('?') || at('*') || at('+')) {
                const char repeat = expression_[at_];
                ++at_;
                // `out` enters the atom; `out2` is open and becomes the way past it. For `a*` the
                // piece starts at this split, so zero times is allowed; for `a+` it starts at the
                // atom, so one is required.
                const int split = add({Kind::SPLIT, 0, piece.start, -1});
                if (repeat == '*') {  // the split first, looping back to it
                    connect(piece.exits, split);
                    piece = {split, {{split, true}}};
                } else if (repeat == '+') {  // the atom first, then the split looping back
                    connect(piece.exits, split);
                    piece = {piece.start, {{split, true}}};
                } else {
                    piece.exits.push_back({split, true});
                    piece.start = split;
                }
                // Refuses `a**` and also the lazy `a*?`. A repeat sign with no atom before it
                // fails in atom().
                if (at('?') || at('*') || at('+')) fail("multiple repeat");
            }
            if (whole) {
                connect(whole->exits, piece.start);
                whole->exits = std::move(piece.exits);
            } else {
                whole = std::move(piece);
            }
        }
        if (whole) return std::move(*whole);
        const int empty = add({Kind::JUMP});
        return {empty, {{empty, false}}};
    }

    Piece single(Kind kind, char32_t value = 0) {
        const int state = add({kind, value});
        return {state, {{state, false}}};
    }

    // Stores the caseless key when case is ignored, because consumes() and character_class()
    // compare the key of the input with this value.
    Piece literal(char32_t code_point) {
        return single(Kind::LITERAL, matcher_.ignore_case_ ? support::caseless_key(code_point) : code_point);
    }

    // Requires a character at `at_` that is neither `|` nor `)`, which the loop in sequence()
    // ensures.
    Piece atom(int depth) {
        const char c = expression_[at_];
        if (c == '\\') {
            ++at_;
            if (at_ >= expression_.size()) fail("bad escape (end of pattern)");
            // The character after a backslash is taken literally, whichever it is: `\.` is a dot
            // and `\d` the letter d.
            return literal(support::decode_utf8(expression_, at_));
        }
        if (c == '.') {
            ++at_;
            return single(Kind::ANY_BUT_NEWLINE);
        }
        if (c == '[') {
            if (expression_.substr(at_, 4) != "[^/]") fail("unsupported character class");
            at_ += 4;
            return single(Kind::ANY_BUT_SLASH);
        }
        if (c == '(') {
            if (expression_.substr(at_, 3) != "(?:") fail("unsupported group");
            at_ += 3;
            Piece inner = alternatives(depth + 1);
            if (!at(')')) fail("missing ), unterminated subpattern");
            ++at_;
            return inner;
        }
        // Special signs outside the subset are refused instead of being matched as plain
        // characters, which would change the meaning of the expression unnoticed.
        if (std::string_view("?*+{}^$]").find(c) != std::string_view::npos) fail("unsupported construct");
        return literal(support::decode_utf8(expression_, at_));
    }

    GlobMatcher& matcher_;
    std::string_view expression_;
    std::size_t at_ = 0;
};

// Parsing must come first, since the literals are read from the finished states. They are sorted
// and made unique because character_class() finds them by binary search and uses their places as
// class numbers.
GlobMatcher::GlobMatcher(std::string expression, bool ignore_case)
    : expression_(std::move(expression)), ignore_case_(ignore_case) {
    GlobParser(*this, expression_).parse();
    for (const State& state : states_) {
        if (state.kind == Kind::LITERAL) literals_.push_back(state.value);
    }
    std::sort(literals_.begin(), literals_.end());
    literals_.erase(std::unique(literals_.begin(), literals_.end()), literals_.end());
}

bool GlobMatcher::consumes(const State& state, char32_t code_point) const {
    switch (state.kind) {
        case Kind::LITERAL:
            return (ignore_case_ ? support::caseless_key(code_point) : code_point) == state.value;
        case Kind::ANY_BUT_NEWLINE:
            return code_point != U'\n';
        case Kind::ANY_BUT_SLASH:
            return code_point != U'/';
        default:
            return false;
    }
}

bool GlobMatcher::fullmatch(std::string_view subject) const { return run(subject, 0, false); }

// True when the whole subject matches or some part of it that ends just before a separator: with
// `src` and a slash, `src/a.c` matches and `srcs/a.c` doesn't.
bool GlobMatcher::fullmatch_before_separator(std::string_view subject, char32_t separator) const {
    return run(subject, separator, true);
}

// Characters of one class act alike on each state, so one transition per class is enough. For
// `src/[^/]*\.c` the literals `.`, `/`, `c`, `r`, `s` are classes 0 to 4, a line feed is 5 and `x`
// is 7; 6 stays unused because the slash is itself a literal.
std::size_t GlobMatcher::character_class(char32_t code_point) const {
    const char32_t value = ignore_case_ ? support::caseless_key(code_point) : code_point;
    const auto found = std::lower_bound(literals_.begin(), literals_.end(), value);
    if (found != literals_.end() && *found == value) return static_cast<std::size_t>(found - literals_.begin());
    if (code_point == U'\n') return literals_.size();
    if (code_point == U'/') return literals_.size() + 1;
    return literals_.size() + 2;
}

bool GlobMatcher::run(std::string_view subject, char32_t separator, bool prefixes) const {
    // Sets of active states met so far, each with its transitions by
    // character class (UNKNOWN until first needed, DEAD when nothing is left).
    constexpr int UNKNOWN = -2;
    constexpr int DEAD = -1;
    constexpr std::size_t MOST_SETS = 1024;  // beyond it the cache starts afresh
    const std::size_t classes = literals_.size() + 3;
    // `sets` points at the keys of this map, which works because a std::map doesn't move its
    // entries when others are added.
    std::map<std::vector<int>, int> ids;
    std::vector<const std::vector<int>*> sets;
    std::vector<bool> accepting;
    std::vector<std::vector<int>> next;

    // Marks the round in which a state was last entered, which saves clearing the list for each
    // character. `round` is raised before the first use, so 0 means not yet entered.
    std::vector<std::size_t> seen(states_.size(), 0);
    std::size_t round = 0;
    std::vector<int> stack;
    // Adds a state and every state it reaches without consuming a character.
    auto enter = [&](std::vector<int>& into, int first) {
        stack.push_back(first);
        while (!stack.empty()) {
            const int index = stack.back();
            stack.pop_back();
            // Skipping states already entered in this round also ends the walk around loops that
            // consume nothing, as in `(?:a*)*`.
            if (index < 0 || seen[static_cast<std::size_t>(index)] == round) continue;
            seen[static_cast<std::size_t>(index)] = round;
            const State& state = states_[static_cast<std::size_t>(index)];
            if (state.kind == Kind::SPLIT) {
                stack.push_back(state.out2);
                stack.push_back(state.out);
            } else if (state.kind == Kind::JUMP) {
                stack.push_back(state.out);
            } else {
                into.push_back(index);
            }
        }
    };
    auto id_of = [&](std::vector<int> set) {
        if (set.empty()) return DEAD;
        // Sorted so that the same states reached in another order share one id.
        std::sort(set.begin(), set.end());
        if (const auto known = ids.find(set); known != ids.end()) return known->second;
        const bool accepts = std::any_of(set.begin(), set.end(), [&](int index) {
            return states_[static_cast<std::size_t>(index)].kind == Kind::MATCH;
        });
        const int id = static_cast<int>(sets.size());
        sets.push_back(&ids.emplace(std::move(set), id).first->first);
        accepting.push_back(accepts);
        next.emplace_back(classes, UNKNOWN);
        return id;
    };

    std::vector<int> first;
    ++round;
    enter(first, start_);
    int current = id_of(std::move(first));
    std::size_t position = 0;
    while (position < subject.size()) {
        const char32_t code_point = support::decode_utf8(subject, position);
        // Checked before the separator is consumed, so the set in hand stands for exactly the text
        // in front of it.
        if (prefixes && code_point == separator && accepting[static_cast<std::size_t>(current)]) return true;
        const std::size_t kind = character_class(code_point);
        int target = next[static_cast<std::size_t>(current)][kind];
        if (target == UNKNOWN) {
            std::vector<int> reached;
            ++round;
            for (int index : *sets[static_cast<std::size_t>(current)]) {
                const State& state = states_[static_cast<std::size_t>(index)];
                if (consumes(state, code_point)) enter(reached, state.out);
            }
            if (sets.size() >= MOST_SETS) {
                // Start the cache afresh, keeping only the set in hand.
                std::vector<int> kept = *sets[static_cast<std::size_t>(current)];
                // The set in hand was copied first, because clearing the map destroys the vector
                // that `sets` points to. `reached` is a separate vector and gets its id
                // afterwards, in the fresh cache.
                ids.clear();
                sets.clear();
                accepting.clear();
                next.clear();
                current = id_of(std::move(kept));
            }
            target = id_of(std::move(reached));
            next[static_cast<std::size_t>(current)][kind] = target;
        }
        // With no state left, no further character can bring one back, so neither the whole
        // subject nor a longer prefix can match.
        if (target == DEAD) return false;
        current = target;
    }
    return accepting[static_cast<std::size_t>(current)];
}

}  // namespace contracts::user_rules
