/*
 * Finds verbs by comparing words with ALL_VERBS in order. The search in from_word reports a miss
 * as an empty result, which from_value and parse_verb turn into a ValueError and VerbSet::contains
 * into false.
 */
#include "contracts/verb.h"

#include "support/errors.h"
#include "support/text.h"

namespace contracts {

std::optional<Verb> Verb::from_word(std::string_view word) {
    for (Verb verb : ALL_VERBS) {
        if (verb.word() == word) return verb;
    }
    return std::nullopt;
}

Verb Verb::from_value(std::string_view word) {
    if (const std::optional<Verb> verb = from_word(word)) return *verb;
    throw support::ValueError(support::quoted(word) + " is not a valid Verb");
}

bool VerbSet::contains(std::string_view word) const {
    const std::optional<Verb> verb = Verb::from_word(word);
    return verb && contains(*verb);
}

Verb parse_verb(std::string_view value) {
    // Only the lookup sees the cleaned word; the message below quotes value as passed. The Verb
    // holds no view of the temporary text.
    if (const std::optional<Verb> verb = Verb::from_word(support::lower(support::trim(value)))) return *verb;
    std::string message = "unknown verb " + support::quoted(value) + "; expected one of: ";
    for (std::size_t index = 0; index < ALL_VERBS.size(); ++index) {
        if (index > 0) message += ", ";
        message += ALL_VERBS[index].word();
    }
    throw support::ValueError(message);
}

std::ostream& operator<<(std::ostream& out, Verb verb) { return out << verb.word(); }

std::string to_string(Verb verb) { return verb.str(); }

}  // namespace contracts
