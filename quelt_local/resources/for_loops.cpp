/*
 * Unrolls shell for loops: a stage that uses a loop variable is replaced by one copy per word of
 * the loop head, with the word written in. One pass over the stages records the words of each
 * usable head and fills them into the stages after it; a name stays known until the list ends or
 * another head for it replaces or removes it. Two limits hold the growth down, one on the
 * combinations for a single stage and one on the copies in total. Stages that pass a limit are
 * kept as written, so none is dropped.
 */
#include "quelt_local/resources/for_loops.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "quelt_local/resources/tables.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// The loop variables seen so far, in the order their names first appeared.
using LoopMap = std::vector<std::pair<std::string, std::vector<std::string>>>;
// One choice of a word per used variable.
using Variant = std::vector<std::pair<std::string, std::string>>;

bool ascii_letter(char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}

// ASCII only, and no digit first: _f1 passes, 1f does not. The empty test guards the reads of the
// first character.
bool variable_name(std::string_view word) {
    if (word.empty() || !(ascii_letter(word[0]) || word[0] == '_')) return false;
    return std::all_of(word.begin() + 1, word.end(), [](char character) {
        return ascii_letter(character) || (character >= '0' && character <= '9') || character == '_';
    });
}

// Whether a word character (letter, digit or "_" in the Unicode sense) starts at `at`.
bool word_character_at(std::string_view text, std::size_t at) {
    // The end of the text counts as no word character, so "$f" closing a token is still a
    // reference.
    if (at >= text.size()) return false;
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return std::isalnum(lead) != 0 || lead == '_';
    // The lead byte gives the length of the UTF-8 sequence; substr shortens it when the text ends
    // early.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::u32string code_points = support::to_code_points(text.substr(at, length));
    return !code_points.empty() && support::is_alnum(code_points.front());
}

// The length of a reference to `name` ("$name" not followed by a word
// character, or "${name}") starting at `at`, or 0 when there is none.
std::size_t reference_at(std::string_view token, std::size_t at, std::string_view name) {
    // The caller must pass a position inside the token, as this read is unchecked.
    if (token[at] != '$') return 0;
    const std::string_view rest = token.substr(at + 1);
    // For the name f, "$f.txt" gives 2, while "$file" gives 0 because "i" would carry the name on.
    if (rest.starts_with(name) && !word_character_at(token, at + 1 + name.size())) return 1 + name.size();
    // The size test comes first so that the reads of both braces stay in range. "${f}" gives 4;
    // "${f:-x}" gives 0, since the brace must close right after the name.
    if (rest.size() >= name.size() + 2 && rest[0] == '{' && rest.substr(1, name.size()) == name &&
        rest[1 + name.size()] == '}') {
        return 3 + name.size();
    }
    return 0;
}

bool refers_to(std::string_view token, std::string_view name) {
    for (std::size_t at = token.find('$'); at != std::string_view::npos; at = token.find('$', at + 1)) {
        if (reference_at(token, at, name) != 0) return true;
    }
    return false;
}

// Every reference to `name` replaced by `word`, taken literally.
std::string replace_references(std::string_view token, std::string_view name, std::string_view word) {
    std::string out;
    out.reserve(token.size());
    std::size_t at = 0;
    while (at < token.size()) {
        // Only a "$" starts a reference: the text up to the next one is copied whole.
        const std::size_t dollar = std::min(token.find('$', at), token.size());
        out.append(token.substr(at, dollar - at));
        at = dollar;
        if (at == token.size()) break;
        const std::size_t length = reference_at(token, at, name);
        if (length != 0) {
            // The word goes to the output and the scan moves on behind the reference, so a "$"
            // inside the word is not looked at again in this call.
            out += word;
            at += length;
        } else {
            // A "$" that starts no reference to this name is copied alone; this step forward keeps
            // the loop from finding the same "$" forever.
            out += token[at++];
        }
    }
    return out;
}

std::string fill(std::string token, const Variant& variant) {
    for (const auto& [name, word] : variant) {
        if (token.find('$') == std::string::npos) break;
        token = replace_references(token, name, word);
    }
    return token;
}

std::vector<std::string> fill_all(const std::vector<std::string>& tokens, const Variant& variant) {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const std::string& token : tokens) out.push_back(fill(token, variant));
    return out;
}

// One unfit word rules out the whole list, so a loop is never unrolled over only part of its
// words.
bool unrollable(const std::vector<std::string>& words) {
    if (words.size() > MAX_LOOP_WORDS) return false;
    return std::all_of(words.begin(), words.end(), [](const std::string& word) {
        return !word.starts_with(SUBST_PLACEHOLDER) && tables::LOOP_WORD.match(word).has_value();
    });
}

// A cheap test made before any variable is looked up. It reads the same three lists that are later
// filled in, so a "$" found only in a heredoc does not cause copies.
bool any_dollar(const Stage& stage) {
    const auto has = [](const std::vector<std::string>& tokens) {
        return std::any_of(tokens.begin(), tokens.end(),
                           [](const std::string& token) { return token.find('$') != std::string::npos; });
    };
    return has(stage.argv) || has(stage.writes) || has(stage.reads);
}

bool stage_refers_to(const Stage& stage, std::string_view name) {
    const auto has = [name](const std::vector<std::string>& tokens) {
        return std::any_of(tokens.begin(), tokens.end(),
                           [name](const std::string& token) { return refers_to(token, name); });
    };
    return has(stage.argv) || has(stage.writes) || has(stage.reads);
}

}  // namespace

namespace {

// Four words are the least a head can have: for, the name, in and one loop word. This also means
// that a recorded list is never empty.
bool loop_head(const std::vector<std::string>& argv) {
    return argv.size() >= 4 && argv[0] == "for" && argv[2] == "in" && variable_name(argv[1]);
}

}  // namespace

// The origin list, when given, gets the input index of each output stage: for a head over two
// words, a body stage using the variable and a done, it holds 0, 1, 1, 2. A caller that passes the
// same copies object to several calls makes them share one allowance; with null, each call has its
// own.
std::vector<Stage> loop_var_stages(std::vector<Stage> stages, std::vector<std::size_t>* origin, LoopCopies* copies) {
    LoopCopies own;
    LoopCopies& allowance = copies ? *copies : own;
    // Without a loop head (or any copies left) every stage stays as it is.
    if (allowance.spent ||
        std::none_of(stages.begin(), stages.end(), [](const Stage& stage) { return loop_head(stage.argv); })) {
        // Nothing was unrolled, so each stage maps to itself and callers can use the list the same
        // way in both cases.
        if (origin) {
            origin->resize(stages.size());
            for (std::size_t index = 0; index < stages.size(); ++index) (*origin)[index] = index;
        }
        return stages;
    }
    std::vector<Stage> out;
    LoopMap loops;
    if (origin) origin->clear();
    const auto emit = [&](Stage&& stage, std::size_t index) {
        out.push_back(std::move(stage));
        if (origin) origin->push_back(index);
    };
    out.reserve(stages.size());
    for (std::size_t index = 0; index < stages.size(); ++index) {
        support::checkpoint();
        Stage& stage = stages[index];
        if (allowance.spent) {
            emit(std::move(stage), index);
            continue;
        }
        const std::vector<std::string>& argv = stage.argv;
        if (loop_head(argv)) {
            const std::string& name = argv[1];
            const auto found = std::find_if(loops.begin(), loops.end(),
                                            [&name](const auto& entry) { return entry.first == name; });
            // Copied before the head is cut to three words below, because argv refers to the stage
            // itself.
            std::vector<std::string> words(argv.begin() + 3, argv.end());
            if (unrollable(words)) {
                if (found != loops.end()) {
                    found->second = std::move(words);
                } else {
                    loops.emplace_back(name, std::move(words));
                }
                stage.argv.resize(3);
            } else if (found != loops.end()) {
                // Without this, later stages would be filled with the words of an earlier loop of
                // the same name.
                loops.erase(found);
            }
            emit(std::move(stage), index);
            continue;
        }
        if (loops.empty() || !any_dollar(stage)) {
            emit(std::move(stage), index);
            continue;
        }
        // These pointers lead into the loop list, which must not change while the stage is being
        // unrolled.
        std::vector<const std::pair<std::string, std::vector<std::string>>*> used;
        for (const auto& entry : loops) {
            if (stage_refers_to(stage, entry.first)) used.push_back(&entry);
        }
        if (used.empty()) {
            emit(std::move(stage), index);
            continue;
        }
        // Starts from one empty choice, which each variable multiplies by its words: f over a, b
        // and g over 1, 2 give a1, a2, b1, b2. Starting with none would leave nothing to extend.
        std::vector<Variant> variants(1);
        bool too_many = false;
        for (const auto* entry : used) {
            std::vector<Variant> next;
            for (const Variant& variant : variants) {
                for (const std::string& word : entry->second) {
                    Variant copy = variant;
                    copy.emplace_back(entry->first, word);
                    next.push_back(std::move(copy));
                    // One choice above the limit is enough to know there are too many, so the full
                    // product is never built.
                    if (next.size() > MAX_LOOP_WORDS) break;
                }
                if (next.size() > MAX_LOOP_WORDS) break;
            }
            variants = std::move(next);
            if (variants.size() > MAX_LOOP_WORDS) {
                too_many = true;
                break;
            }
        }
        // Gives up on this stage only: the allowance is not charged, and later stages can still be
        // unrolled.
        if (too_many) {
            emit(std::move(stage), index);
            continue;
        }
        // The copies of the whole line are bounded: the stage that would pass
        // the bound, and every later one, stays as written.
        if (allowance.used + variants.size() > MAX_LOOP_COPIES) {
            // Stays set in the caller's object, so later calls given that object return their
            // stages unchanged.
            allowance.spent = true;
            emit(std::move(stage), index);
            continue;
        }
        allowance.used += variants.size();
        for (const Variant& variant : variants) {
            // Built field by field, since the original is read again for the next variant. Only
            // the three word lists are filled in; the heredoc and here-string fields are carried
            // over as they are.
            Stage copy;
            copy.argv = fill_all(stage.argv, variant);
            copy.writes = fill_all(stage.writes, variant);
            copy.reads = fill_all(stage.reads, variant);
            copy.sep_after = stage.sep_after;
            copy.heredoc = stage.heredoc;
            copy.here_string = stage.here_string;
            copy.literal_dollar_words = stage.literal_dollar_words;
            copy.here_string_word = stage.here_string_word;
            emit(std::move(copy), index);
        }
    }
    return out;
}

}  // namespace quelt_local::resources
