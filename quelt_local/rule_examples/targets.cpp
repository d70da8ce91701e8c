/*
 * Groups rule targets, fills in their glob characters and builds texts that almost match them. A
 * near variant starts in near_target, which sets the scheme aside when asked and hands the rest to
 * mutate. There the text is cut into words, which are looked up in SWAP_WORDS from the last one
 * backwards, and the text is rebuilt around the word picked. Results depend on the arguments and
 * fixed tables alone, so calls may come in any order.
 */
#include "quelt_local/rule_examples/targets.h"

#include <algorithm>

#include "contracts/user_rules_variants.h"
#include "quelt_local/rule_examples/samples.h"
#include "support/text.h"

namespace quelt_local::rule_examples {

namespace {

bool is_word_character(char character) {
    return is_ascii_letter(character) || (character >= '0' && character <= '9') || character == '_';
}

struct Word {
    std::size_t start;
    std::size_t length;
};

// Words are kept as offsets so that mutate can cut the text around one. A "-" ends a word but "_"
// does not: "prod-db" holds "prod" and "db", while "prod_db" is a single word and so no swap word.
// Leading digits are skipped, so "2prod" gives "prod" at offset 1.
std::vector<Word> words_of(std::string_view text) {
    std::vector<Word> words;
    for (std::size_t index = 0; index < text.size();) {
        if (!is_ascii_letter(text[index])) {
            ++index;
            continue;
        }
        std::size_t end = index + 1;
        while (end < text.size() && is_word_character(text[end])) ++end;
        words.push_back({index, end - index});
        index = end;
    }
    return words;
}

// The table is in lower case, hence the folded key. The pointer returned leads into the constant
// table and stays valid after the call.
const SwapWord* swap_of(std::string_view word) {
    const std::string key = support::ascii_lower(word);
    const auto found = std::find_if(SWAP_WORDS.begin(), SWAP_WORDS.end(),
                                    [&](const SwapWord& entry) { return entry.word == key; });
    return found == SWAP_WORDS.end() ? nullptr : &*found;
}

}  // namespace

std::vector<std::string> target_groups(std::span<const std::string> targets) {
    std::vector<std::string> groups;
    for (const std::string& target : targets) {
        const bool variant = std::any_of(groups.begin(), groups.end(), [&](const std::string& taken) {
            return contracts::user_rules::is_variant_of(target, taken);
        });
        if (!variant) groups.push_back(target);
    }
    return groups;
}

std::string fill_glob(std::string_view target, std::string_view filler) {
    std::string out = support::replace_all(target, "**", filler);
    out = support::replace_all(out, "*", filler);
    return support::replace_all(out, "?", "x");
}

std::optional<std::string> mutate(std::string_view text, std::string_view kind) {
    const std::vector<Word> words = words_of(text);
    if (words.empty()) return std::nullopt;
    const auto swapped = std::find_if(words.rbegin(), words.rend(), [&](const Word& word) {
        return swap_of(text.substr(word.start, word.length)) != nullptr;
    });
    // Searching from the back makes the last swap word win: "prod-main-db" becomes
    // "prod-develop-db". back() is valid because an empty list has already returned.
    const Word chosen = swapped == words.rend() ? words.back() : *swapped;
    const std::string_view word = text.substr(chosen.start, chosen.length);

    std::string replacement;
    if (const SwapWord* swap = swap_of(word)) {
        replacement = swap->counterpart;
    } else {
        replacement = std::string(word) + (kind == "installs" ? "-utils" : "-old");
    }
    return std::string(text.substr(0, chosen.start)) + replacement +
           std::string(text.substr(chosen.start + chosen.length));
}

std::optional<std::string> near_target(std::string_view target, bool keep_scheme) {
    std::string_view head;
    std::string_view rest = target;
    if (const std::size_t colon = target.find(':'); keep_scheme && colon != std::string_view::npos) {
        head = target.substr(0, colon + 1);
        rest = target.substr(colon + 1);
    }
    // This test guards the dereference below: a letter in `rest` starts a word, so mutate returns
    // a value. With the scheme kept, "aws:123" yields none, since only "123" would be varied.
    if (std::none_of(rest.begin(), rest.end(), is_ascii_letter)) return std::nullopt;
    return std::string(head) + *mutate(rest, "near");
}

}  // namespace quelt_local::rule_examples
