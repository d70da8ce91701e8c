#pragma once
// The checked examples of one rule: the samples of the rule's maker (and any
// the caller adds, such as those read from a drafted rule), each run through
// the rule-set check on the sample computer and kept only when the check
// agrees with the side it was made for, a few per side in order of
// preference.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/rule_examples/samples.h"
#include "support/json.h"
#include "support/regex.h"

namespace quelt_local::rule_examples {

// Examples shown per side unless the caller asks for another number.
inline constexpr std::size_t PER_SIDE = 4;
// The longest sample text read from a reply, in characters, after its white
// space is tidied.
inline constexpr std::size_t MAX_WHAT = 200;
// The elements of each side of a reply that are looked at.
inline constexpr std::size_t MAX_READ_PER_SIDE = 6;

// One example shown.
struct Example {
    std::string text = {};  // the sample in plain words (`example_text`)
    std::string verb = {};
    std::string what = {};
    std::optional<std::string> effect = {};  // the rule's effect on a caught example ("block" for an off rule); none allowed
    std::string source = {};                 // "code" or "ai"
    std::optional<std::string> agent = {};

    // {"text", "verb", "what", "effect", "source", "agent"}, absent values as null.
    support::Json to_json() const;
    friend bool operator==(const Example&, const Example&) = default;
};

// The examples of one rule.
struct Examples {
    // The rule's effect as validated ("off" stays "off"); for a rule that fails
    // validation its own "effect" member as given, or null.
    support::Json effect;
    std::optional<std::string> kind;  // the validated kind; none for a rule that fails validation
    std::vector<Example> caught;
    std::vector<Example> allowed;
    // Samples thrown away: command samples whose raw text reads differently
    // (without a view) and samples whose check failed, was not settled or
    // disagreed with their side. Repeats and samples beyond the per-side limit
    // are not counted.
    std::size_t dropped = 0;
    bool ai = false;  // some example shown came from a sample of source "ai"

    // {"effect", "kind", "caught", "allowed", "dropped", "ai"}; without "kind"
    // for a rule that fails validation.
    support::Json to_json() const;
};

struct ExampleOptions {
    std::vector<Candidate> extra = {};  // further samples, tried after the maker's own
    View view = {};                     // how the program reads a command; empty: none
    std::size_t per_side = PER_SIDE;
    std::size_t extra_first = 2;  // samples of source "ai" shown right after the maker's first two
};

// The samples the maker of the rule's kind makes, caught side first; empty
// when the rule fails validation or the maker fails.
std::vector<Candidate> candidates(const support::Json& rule);

// Samples read from a reply's "caught" and "allowed" arrays (the first
// MAX_READ_PER_SIDE elements of each), marked with `source`. An element needs
// a text "what", which is tidied (runs of white space one blank, none at the
// ends) and skipped when empty, longer than MAX_WHAT characters or holding a
// backtick. A verb that is none of the eight gives the kind's default verb
// (always "execute" for commands rules); "force" counts on the caught side
// only. Any shape is read without failing; a rule that fails validation gives
// none.
std::vector<Candidate> candidates_from(const support::Json& rule, const support::Json& raw,
                                       std::string_view source = "ai");

// The checked examples of a rule (any value; one that fails validation gives
// empty sides, no kind and its own effect). Each side shows the maker's first
// two, then up to `extra_first` samples of source "ai", then the maker's
// others, then the other "ai" ones; an equal text shows once, and a side stops
// at `per_side`. Without a view, a commands sample whose raw text reads
// differently is dropped. A check that fails counts as dropped and never stops
// the others.
Examples examples(const support::Json& rule, const ExampleOptions& options = {});

// The examples one side shows, from the kept examples of the maker's samples
// (`code`) and of the others (`supplied`), each in the order they were kept:
// the first two of `code`, the first `extra_first` of `supplied`, then when
// that is fewer than `per_side` the rest of `code`, then when still fewer the
// rest of `supplied`; an example whose text was shown already is skipped, and
// the side stops at `per_side`.
std::vector<Example> pick_shown(std::vector<Example> code, std::vector<Example> supplied, std::size_t per_side,
                                std::size_t extra_first);

// Every fixed expression of the module, for a test that compiles them all.
std::vector<const support::Regex*> module_expressions();

}  // namespace quelt_local::rule_examples
