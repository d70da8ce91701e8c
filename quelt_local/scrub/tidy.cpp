/*
 * Takes the placeholders out of a scrubbed line and, with them, the words and marks that meant
 * nothing without them. The line is cut into stages outside parentheses, a stage is parted into a
 * head, marked values and a closing list of facts, and what survives is joined again. Stages and
 * facts can hold whole lines themselves, so the work is recursive, with the nesting count handed
 * down to bound it. A last pass over the words catches placeholders that are still standing.
 */
#include "quelt_local/scrub/tidy.h"

#include "quelt_local/scrub/words.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::scrub {
namespace {

constexpr std::string_view STAGE_SEPARATORS[] = {"; ", " | "};
constexpr std::string_view FACT_SEPARATOR = "; ";
constexpr std::string_view LIST_SEPARATOR = ", ";
constexpr std::string_view MARKS[] = {"→", "←", "@", ">"};
constexpr std::string_view RUNS = "runs";
constexpr std::string_view RUNS_PREFIX = "runs ";

bool holds_placeholder(std::string_view text) { return text.find(PLACEHOLDER) != std::string_view::npos; }

std::string tidy_line(std::string_view text, int nesting);

// One marked value of a stage: " → targets", " @ identity" ...
struct Marked {
    std::string_view mark;
    std::string value;
};

// The head of a stage and its marked values: the stage split at every
// sentence mark with one blank on each side.
std::pair<std::string, std::vector<Marked>> split_marks(std::string_view stage) {
    std::pair<std::string, std::vector<Marked>> parts;
    std::string* current = &parts.first;
    std::size_t position = 0;
    while (position < stage.size()) {
        std::string_view found_mark;
        if (stage[position] == ' ') {
            for (const std::string_view mark : MARKS) {
                const std::string_view rest = stage.substr(position + 1);
                if (rest.starts_with(mark) && rest.substr(mark.size()).starts_with(' ')) {
                    found_mark = mark;
                    break;
                }
            }
        }
        if (found_mark.empty()) {
            current->push_back(stage[position]);
            ++position;
            continue;
        }
        parts.second.push_back({found_mark, {}});
        // Taken anew after each push_back, since growing the vector can move the earlier strings.
        current = &parts.second.back().value;
        // Skips the blank, the mark and the blank behind it. That second blank is used up, so in
        // "a → → b" the second arrow has none before it and becomes part of the value, "→ b".
        position += found_mark.size() + 2;
    }
    return parts;
}

std::string tidy_head(std::string_view head) {
    const std::vector<std::string> words = support::split_white_space(head);
    std::vector<std::string> kept;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (holds_placeholder(word)) continue;
        // A flag goes when the next word is exactly PLACEHOLDER; the placeholder itself is dropped
        // on the next turn.
        if (word.starts_with('-') && index + 1 < words.size() && words[index + 1] == PLACEHOLDER) continue;
        kept.push_back(word);
    }
    return support::join(kept, " ");
}

std::string tidy_facts(std::string_view inner, int nesting) {
    std::vector<std::string> kept;
    for (auto& [separator, fact] : top_split(inner, {FACT_SEPARATOR})) {
        if (!holds_placeholder(fact)) {
            kept.push_back(std::move(fact));
        } else if (fact.find("→") != std::string::npos || fact.starts_with(RUNS_PREFIX)) {
            std::string tidied = tidy_line(fact, nesting + 1);
            // A fact "runs X" whose X was a placeholder tidies to the bare "runs", which says
            // nothing any more.
            if (!tidied.empty() && tidied != RUNS) kept.push_back(std::move(tidied));
        }
    }
    return support::join(kept, FACT_SEPARATOR);
}

std::string tidy_stage(std::string_view piece, int nesting) {
    std::string stage = support::trim(piece);
    if (stage.starts_with("$(") && stage.ends_with(')')) {
        const std::string inner = tidy_line(std::string_view(stage).substr(2, stage.size() - 3), nesting + 1);
        return inner.empty() ? std::string() : "$(" + inner + ")";
    }
    std::string facts;
    if (stage.ends_with(')')) {
        long balance = 0;
        std::size_t position = stage.size();
        while (position > 0) {
            --position;
            if (stage[position] == ')') ++balance;
            if (stage[position] == '(') --balance;
            if (balance == 0) break;
        }
        // A blank must stand before the parenthesis, so the call "f(x)" keeps its argument in the
        // head. For "cat a (12 lines)" position is 6: the facts are the 8 characters from 7 on and
        // the stage is cut to 5, "cat a".
        if (balance == 0 && position > 0 && stage[position - 1] == ' ') {
            facts = tidy_facts(std::string_view(stage).substr(position + 1, stage.size() - position - 2), nesting);
            stage.resize(position - 1);
        }
    }
    auto [head, marked] = split_marks(stage);
    std::string out = tidy_head(head);
    bool target = false;
    for (Marked& part : marked) {
        if (part.mark == "→" || part.mark == "←") {
            std::vector<std::string> entries;
            for (std::string& entry : support::split(part.value, LIST_SEPARATOR)) {
                if (!holds_placeholder(entry) && !support::trim(entry).empty()) entries.push_back(std::move(entry));
            }
            // An arrow goes when none of its targets is left; "→ a, X, b" with X a placeholder
            // becomes "→ a, b".
            if (entries.empty()) continue;
            part.value = support::join(entries, LIST_SEPARATOR);
            target = target || part.mark == "→";
        } else {
            if (holds_placeholder(part.value)) continue;
            // With no "→" written before it, the identity takes the arrow's place: "copy → X @
            // host" becomes "copy → host" when X is a placeholder.
            if (part.mark == "@" && !target) part.mark = "→";
        }
        out += " ";
        out += part.mark;
        out += " ";
        out += part.value;
    }
    if (!facts.empty()) out += " (" + facts + ")";
    return support::trim(out);
}

std::string tidy_line(std::string_view text, int nesting) {
    if (nesting > MAX_TIDY_NESTING) throw TidyTooDeep();
    std::string out;
    for (const auto& [separator, piece] :
         top_split(text, std::vector<std::string_view>(std::begin(STAGE_SEPARATORS), std::end(STAGE_SEPARATORS)))) {
        support::checkpoint();
        const std::string tidied = tidy_stage(piece, nesting);
        if (tidied.empty()) continue;
        // The separator kept is the one before the piece being added, so "a; X | c" becomes "a |
        // c" when the stage X vanishes. The first piece kept writes none, whatever stood before
        // it.
        if (!out.empty()) out += separator.empty() ? std::string(FACT_SEPARATOR) : separator;
        out += tidied;
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> top_split(std::string_view text,
                                                            const std::vector<std::string_view>& separators) {
    std::vector<std::pair<std::string, std::string>> pieces;
    long depth = 0;
    std::size_t piece_start = 0;
    std::string before;
    std::size_t position = 0;
    while (position < text.size()) {
        const char c = text[position];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A stray ")" leaves the depth at zero; a negative depth would hide the separators
            // that follow.
            depth = depth > 0 ? depth - 1 : 0;
        } else if (depth == 0) {
            bool split = false;
            for (const std::string_view separator : separators) {
                if (!text.substr(position).starts_with(separator)) continue;
                pieces.emplace_back(std::move(before), std::string(text.substr(piece_start, position - piece_start)));
                before = std::string(separator);
                position += separator.size();
                piece_start = position;
                split = true;
                break;
            }
            if (split) continue;
        }
        ++position;
    }
    pieces.emplace_back(std::move(before), std::string(text.substr(piece_start)));
    return pieces;
}

std::optional<std::string> tidy(const std::optional<std::string>& text) {
    if (!text || text->empty() || !holds_placeholder(*text)) return text;
    std::string tidied;
    try {
        tidied = tidy_line(*text, 0);
    } catch (const std::exception&) {
        // Covers TidyTooDeep too: the line is given up as a whole, not returned half tidied.
        tidied.clear();
    }
    std::vector<std::string> words;
    for (std::string& word : support::split_white_space(tidied)) {
        if (!holds_placeholder(word)) words.push_back(std::move(word));
    }
    if (words.empty()) return std::nullopt;
    return support::join(words, " ");
}

}  // namespace quelt_local::scrub
