/*
 * Works out alternative forms of the name in a slash-separated target: abbreviations, singular or
 * plural, related words, and other ways to join several words. name_variants picks the last
 * segment that is no wildcard, splits it with words_of and collects candidates in a VariantList,
 * which starts with the target itself and is capped at MAX_VARIANTS. One-word names and longer
 * ones take separate paths. is_variant_of and offered_variants build on that list, the latter to
 * propose forms that a set of targets lacks.
 */
#include "contracts/user_rules_variants.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "contracts/user_rules_vocabulary.h"
#include "support/text.h"

namespace contracts::user_rules {

namespace {

// A name segment that gets variants: an ASCII letter, then ASCII letters,
// blanks, underscores and hyphens.
constinit const support::Regex NAMEISH{R"(^[A-Za-z][A-Za-z _-]*$)"};
constinit const support::Regex WORD_SEPARATORS{R"([ _-]+)"};
// The words inside one piece of a name.
constinit const support::Regex CAMEL{R"([A-Z]+(?![a-z])|[A-Z]?[a-z]+|[0-9]+)"};

// An empty segment comes from a leading, doubled or trailing slash and holds no name either.
bool is_wild_segment(std::string_view segment) { return segment.empty() || segment == "*" || segment == "**"; }

std::string capitalised(std::string_view word) {
    std::string out = support::ascii_lower(word);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The candidates of a target with its name segment replaced by each form, in
// the order given, kept while the list has room.
class VariantList {
public:
    // Keeps `segments` by reference, so the caller's vector must outlive the list. The target goes
    // in first and takes one of the MAX_VARIANTS places.
    VariantList(std::string_view target, const std::vector<std::string>& segments, std::size_t name_index)
        : segments_(segments), name_index_(name_index) {
        result_.emplace_back(target);
    }

    bool full() const { return result_.size() >= MAX_VARIANTS; }

    // Repeats are dropped, and so is whatever comes once the list is full; the order of the offers
    // therefore decides what survives.
    void offer(std::string_view form) {
        if (full()) return;
        std::vector<std::string> segments = segments_;
        segments[name_index_] = std::string(form);
        std::string candidate = support::join(segments, "/");
        if (std::find(result_.begin(), result_.end(), candidate) == result_.end()) result_.push_back(std::move(candidate));
    }

    // Moves the list out, so this has to be the last call.
    std::vector<std::string> take() { return std::move(result_); }

private:
    const std::vector<std::string>& segments_;
    std::size_t name_index_;
    std::vector<std::string> result_;
};

}  // namespace

std::vector<const support::Regex*> variant_expressions() { return {&NAMEISH, &WORD_SEPARATORS, &CAMEL}; }

// The word itself comes first, then its counterparts, looked up in both directions. The views
// point into `word` and the table, so the text behind `word` must outlive the result.
std::vector<std::string_view> word_alternatives(std::string_view word) {
    std::vector<std::string_view> out = {word};
    for (const Abbreviation& row : ABBREVIATIONS) {
        if (row.long_word == word) out.insert(out.end(), row.short_forms.begin(), row.short_forms.end());
        if (holds(row.short_forms, word)) out.push_back(row.long_word);
    }
    if (word == "tmp") out.push_back("temp");
    if (word == "temp") out.push_back("tmp");
    return out;
}

std::vector<std::string> words_of(std::string_view name) {
    std::vector<std::string> words;
    for (const std::string& piece : WORD_SEPARATORS.split(name)) {
        // "HTTPServer_logs" gives "http", "server", "logs": the lookahead in CAMEL makes a run of
        // capitals leave its last one to the small letters after it.
        for (const support::Match& found : CAMEL.finditer(piece)) words.push_back(support::lower(found.group()));
    }
    return words;
}

// For "user" and "config" the order is "user config", "user_config", "userConfig", "UserConfig",
// "user-config", "userconfig". name_variants picks by index, so a change of order changes which
// spellings get room first.
std::array<std::string, 6> spellings(std::span<const std::string> words) {
    std::string camel = words.empty() ? std::string() : words.front();
    std::string pascal;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index > 0) camel += capitalised(words[index]);
        pascal += capitalised(words[index]);
    }
    const std::vector<std::string> list(words.begin(), words.end());
    return {support::join(list, " "), support::join(list, "_"), camel, pascal, support::join(list, "-"),
            support::join(list, "")};
}

// Switches between singular and plural by English endings, or gives "" for a word in NO_PLURAL or
// under three characters. For words not listed there, "classes" gives "class", "key" gives "keys"
// and "policy" gives "policies".
std::string other_number(std::string_view word) {
    const std::u32string w = support::to_code_points(support::lower(word));
    const std::u32string_view text(w);
    auto without = [&](std::size_t count, std::u32string_view add) {
        return support::from_code_points(std::u32string(text.substr(0, text.size() - count)) + std::u32string(add));
    };
    if (holds(NO_PLURAL, support::from_code_points(w)) || w.size() < 3) return "";
    // The length test sends "ties" on to the plain s rule, which gives "tie", while "policies"
    // becomes "policy" here.
    if (text.ends_with(U"ies") && w.size() > 4) return without(3, U"y");
    if (text.ends_with(U"sses") || text.ends_with(U"xes") || text.ends_with(U"ches") || text.ends_with(U"shes")) {
        return without(2, U"");
    }
    // Words in ss, us or is count as singular and move on to the "es" rule, so "address" gives
    // "addresses".
    if (text.ends_with(U's') && !text.ends_with(U"ss") && !text.ends_with(U"us") && !text.ends_with(U"is")) {
        return without(1, U"");
    }
    if (text.ends_with(U'y') && std::u32string_view(U"aeiou").find(text[text.size() - 2]) == std::u32string_view::npos) {
        return without(1, U"ies");
    }
    if (text.ends_with(U's') || text.ends_with(U'x') || text.ends_with(U"ch") || text.ends_with(U"sh")) {
        return without(0, U"es");
    }
    return without(0, U"s");
}

std::vector<std::string> name_variants(std::string_view target) {
    const std::vector<std::string> segments = support::split(target, "/");
    std::optional<std::size_t> name_index;
    for (std::size_t index = segments.size(); index-- > 0;) {
        if (!is_wild_segment(segments[index])) {
            name_index = index;
            break;
        }
    }
    if (!name_index || !NAMEISH.search(segments[*name_index])) return {std::string(target)};
    const std::string& name = segments[*name_index];
    const std::vector<std::string> words = words_of(name);
    if (words.empty()) return {std::string(target)};

    VariantList result(target, segments, *name_index);
    if (words.size() == 1) {
        // The word itself is among the forms; comparing them with the lowered name keeps "Users"
        // from offering "users", which differs only in case.
        const std::string own = support::lower(name);
        std::vector<std::string> forms;
        const std::vector<std::string_view> alternatives = word_alternatives(words.front());
        for (std::string_view alternative : alternatives) forms.emplace_back(alternative);
        for (std::string_view alternative : alternatives) forms.push_back(other_number(alternative));
        for (const RelatedNames& row : RELATED) {
            if (row.word == words.front()) forms.insert(forms.end(), row.names.begin(), row.names.end());
        }
        for (const std::string& form : forms) {
            if (!form.empty() && form != own) result.offer(form);
        }
        return result.take();
    }

    // Combinations of the words' alternatives, the first word varying slowest,
    // made one at a time: their number doubles with each abbreviable word.
    std::vector<std::vector<std::string_view>> alternatives;
    for (const std::string& word : words) alternatives.push_back(word_alternatives(word));
    // All word combinations of one spelling are offered before the next spelling starts, so a full
    // list lacks the later spellings. Plurals and RELATED play no part for names of several words.
    for (std::size_t spelling = 0; spelling < 6 && !result.full(); ++spelling) {
        std::vector<std::size_t> choice(words.size(), 0);
        while (!result.full()) {
            std::vector<std::string> combination;
            for (std::size_t index = 0; index < words.size(); ++index) {
                combination.emplace_back(alternatives[index][choice[index]]);
            }
            result.offer(spellings(combination)[spelling]);
            // Counts up like an odometer from the last word. With 2 and 1 alternatives the choices
            // run 0,0 then 1,0; after that every place resets and the final index-- wraps to the
            // largest value, which marks the end.
            std::size_t index = words.size();
            while (index-- > 0) {
                if (++choice[index] < alternatives[index].size()) break;
                choice[index] = 0;
            }
            if (index == static_cast<std::size_t>(-1)) break;  // every combination made
        }
    }
    return result.take();
}

// Not symmetric: "Users" as reference can lead to "user", but the number form of "user" is
// "users", not "Users".
bool is_variant_of(std::string_view candidate, std::string_view reference) {
    if (candidate == reference) return false;
    const std::vector<std::string> variants = name_variants(reference);
    return std::find(variants.begin(), variants.end(), candidate) != variants.end();
}

std::vector<std::pair<std::string, std::vector<std::string>>> offered_variants(std::span<const std::string> targets) {
    std::vector<std::pair<std::string, std::vector<std::string>>> offered;
    for (std::size_t index = 0; index < targets.size(); ++index) {
        const std::string& target = targets[index];
        // A target that an earlier one leads to is passed over, so "users" followed by "user" does
        // not offer the same family twice.
        const bool variant = std::any_of(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(index),
                                         [&](const std::string& earlier) { return is_variant_of(target, earlier); });
        if (variant) continue;
        std::vector<std::string> extra;
        const std::vector<std::string> variants = name_variants(target);
        // Starts at 1 because name_variants puts the target itself at index 0 on every path.
        for (std::size_t entry = 1; entry < variants.size(); ++entry) {
            if (std::find(targets.begin(), targets.end(), variants[entry]) == targets.end()) {
                extra.push_back(variants[entry]);
            }
        }
        if (!extra.empty()) offered.emplace_back(target, std::move(extra));
    }
    return offered;
}

}  // namespace contracts::user_rules
