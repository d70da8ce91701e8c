// The matches of the hidden-element pattern (HIDDEN), found without trying a
// body of up to 4000 characters from every "<" that has no closing tag, and
// without reading an opening tag again for every "<" inside it.
//
// What the pattern does at an opener "<": the tag name is the whole run of
// name characters after it (a shorter name would leave no word boundary).
// The opening tag may end in one of two places only: at the first ">" after
// the name, unless the hiding attribute is a quoted style value that holds a
// ">" itself, whose tag ends at the first ">" after that value. Of the
// attributes that start before the first ">", at most one can be such a style
// value (it runs past that ">", so no second one can start before it), and
// the pattern tries them from left to right. For each end the body is the
// shortest text up to a closing tag of the same name, which a table of the
// closing tags by name gives at once. Comments work the same way with a table
// of every "-->".

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "quelt_local/egress/code_points.h"
#include "quelt_local/egress/injection.h"
#include "quelt_local/egress/injection_patterns.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::injection::detail {

namespace {

namespace code_points = egress::code_points;

// Longest body of a hidden element or comment.
constexpr std::size_t BODY_MAX = 4000;
// Openers tried between two checks of the time budget.
constexpr std::size_t OPENERS_PER_CHECKPOINT = 4096;

constexpr char32_t KELVIN_SIGN = 0x212A;
constexpr char32_t LONG_S = 0x017F;
constexpr char32_t DOTTED_CAPITAL_I = 0x0130;
constexpr char32_t DOTLESS_I = 0x0131;

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// "[a-z]" under case folding: the letters, the two signs that fold to k and
// s, and the dotted capital and dotless small i that the patterns take for i.
bool is_name_letter(char32_t c) {
    return is_ascii_letter(c) || c == KELVIN_SIGN || c == LONG_S || c == DOTTED_CAPITAL_I || c == DOTLESS_I;
}
bool is_name_char(char32_t c) { return is_name_letter(c) || (c >= U'0' && c <= U'9'); }

// Appends a name character as the case-insensitive back reference compares
// it: a letter stands for its case variants, except that the dotted capital
// and the dotless small i match only themselves there.
void append_folded(std::string& name, char32_t c) {
    if (c == KELVIN_SIGN) {
        name += 'k';
    } else if (c == LONG_S) {
        name += 's';
    } else if (c >= U'A' && c <= U'Z') {
        name += static_cast<char>(c - U'A' + U'a');
    } else {
        support::append_utf8(name, c);
    }
}

bool is_word_char(char32_t c) { return c == U'_' || support::is_alnum(c); }

char32_t code_point_at(std::string_view text, std::size_t at) { return support::decode_utf8(text, at); }

// Whether `text` at `at` holds `word` (lower-case ASCII) in any letter case;
// an "i" also takes the dotted capital and the dotless small i, as the
// case-insensitive patterns do. Gives the offset after it.
std::optional<std::size_t> caseless_word(std::string_view text, std::size_t at, std::string_view word) {
    for (char letter : word) {
        if (at >= text.size()) return std::nullopt;
        const char32_t c = support::decode_utf8(text, at);
        const bool same = c == static_cast<char32_t>(letter) || c == static_cast<char32_t>(letter - 'a' + 'A') ||
                          (letter == 'i' && (c == 0x0130 || c == 0x0131));
        if (!same) return std::nullopt;
    }
    return at;
}

// An attribute that hides its element.
struct Attribute {
    std::size_t at = 0;        // where it starts
    std::size_t tag_end = 0;   // just after the ">" that ends its opening tag
    bool past_first = false;   // it holds a ">" (a quoted style value)
};

struct Closer {
    std::size_t at = 0;   // the "<" of "</name>"
    std::size_t end = 0;  // just after its ">"
};

class HiddenFinder {
public:
    explicit HiddenFinder(std::string_view text)
        : text_(text), checked_(*support::CheckedText::check(text)), counter_(text) {
        for (std::size_t at = text.find('>'); at != std::string_view::npos; at = text.find('>', at + 1)) {
            greater_signs_.push_back(at);
        }
        for (std::size_t at = text.find("-->"); at != std::string_view::npos; at = text.find("-->", at + 1)) {
            comment_ends_.push_back(at);
        }
        find_closing_tags();
        find_attributes();
    }

    bool run(const std::function<bool(const HiddenMatch&)>& visit) const {
        std::size_t position = 0;
        std::size_t tried = 0;
        for (std::size_t open = text_.find('<'); open != std::string_view::npos; open = text_.find('<', position)) {
            if (++tried % OPENERS_PER_CHECKPOINT == 0) support::checkpoint();
            std::optional<HiddenMatch> match = element_at(open);
            if (!match) match = comment_at(open);
            if (!match) {
                position = open + 1;
                continue;
            }
            if (visit(*match)) return true;
            position = match->end;
        }
        return false;
    }

private:
    // The first ">" at or after `at`.
    std::optional<std::size_t> next_greater(std::size_t at) const {
        const auto found = std::lower_bound(greater_signs_.begin(), greater_signs_.end(), at);
        if (found == greater_signs_.end()) return std::nullopt;
        return *found;
    }

    // Reads the tag name that begins at `at` into `name`, folded; gives where it ends.
    std::size_t read_name(std::size_t at, std::string& name) const {
        while (at < text_.size()) {
            std::size_t next = at;
            const char32_t c = support::decode_utf8(text_, next);
            if (!is_name_char(c)) break;
            append_folded(name, c);
            at = next;
        }
        return at;
    }

    void find_closing_tags() {
        for (std::size_t at = text_.find("</"); at != std::string_view::npos; at = text_.find("</", at + 1)) {
            std::string name;
            const std::size_t end = read_name(at + 2, name);
            if (name.empty() || end >= text_.size() || text_[end] != '>') continue;
            closing_tags_[name].push_back({at, end + 1});
        }
    }

    void find_attributes() {
        std::size_t at = 0;
        while (at < text_.size()) {
            const std::size_t here = at;
            const char32_t c = support::decode_utf8(text_, at);
            std::optional<support::Match> found;
            if ((c == U's' || c == U'S' || c == LONG_S) && caseless_word(text_, at, "tyle")) {
                found = HIDDEN_STYLE.match(checked_, here);
            } else if (support::is_white_space(c) && caseless_word(text_, at, "hidden")) {
                found = HIDDEN_ATTRIBUTE.match(checked_, here);
            }
            if (!found) continue;
            const auto attribute_end = static_cast<std::size_t>(found->end());
            const std::optional<std::size_t> close = next_greater(attribute_end);
            if (!close) continue;
            const std::optional<std::size_t> first = next_greater(here);
            attributes_.push_back({here, *close + 1, *first != *close});
        }
        next_past_first_.assign(attributes_.size() + 1, attributes_.size());
        for (std::size_t index = attributes_.size(); index-- > 0;) {
            next_past_first_[index] = attributes_[index].past_first ? index : next_past_first_[index + 1];
        }
    }

    // The closing tag of `name` that ends the shortest body from `body_start`.
    std::optional<Closer> closing_tag(const std::string& name, std::size_t body_start) const {
        const auto tags = closing_tags_.find(name);
        if (tags == closing_tags_.end()) return std::nullopt;
        const auto found = std::upper_bound(tags->second.begin(), tags->second.end(), body_start,
                                            [](std::size_t at, const Closer& closer) { return at < closer.at; });
        if (found == tags->second.end() || counter_.between(body_start, found->at) > BODY_MAX) return std::nullopt;
        return *found;
    }

    std::optional<HiddenMatch> element_at(std::size_t open) const {
        std::size_t at = open + 1;
        if (at >= text_.size() || !is_name_letter(code_point_at(text_, at))) return std::nullopt;
        std::string name;
        const std::size_t name_end = read_name(at, name);
        if (name_end < text_.size() && is_word_char(code_point_at(text_, name_end))) return std::nullopt;
        const std::optional<std::size_t> first_close = next_greater(name_end);
        if (!first_close) return std::nullopt;
        const auto by_start = [](const Attribute& attribute, std::size_t at) { return attribute.at < at; };
        const std::size_t from =
            static_cast<std::size_t>(std::lower_bound(attributes_.begin(), attributes_.end(), name_end, by_start) -
                                     attributes_.begin());
        const std::size_t to =
            static_cast<std::size_t>(std::lower_bound(attributes_.begin(), attributes_.end(), *first_close, by_start) -
                                     attributes_.begin());
        if (from == to) return std::nullopt;
        // The ends of the opening tag, in the order the pattern tries them.
        std::vector<std::size_t> tag_ends = {attributes_[from].tag_end};
        if (attributes_[from].past_first) {
            if (to - from >= 2) tag_ends.push_back(*first_close + 1);
        } else if (next_past_first_[from] < to) {
            tag_ends.push_back(attributes_[next_past_first_[from]].tag_end);
        }
        for (std::size_t body_start : tag_ends) {
            if (const std::optional<Closer> closer = closing_tag(name, body_start)) {
                return HiddenMatch{open, closer->end, body_start, closer->at};
            }
        }
        return std::nullopt;
    }

    std::optional<HiddenMatch> comment_at(std::size_t open) const {
        if (text_.compare(open, 4, "<!--") != 0) return std::nullopt;
        const std::size_t body_start = open + 4;
        const auto end = std::upper_bound(comment_ends_.begin(), comment_ends_.end(), body_start);
        if (end == comment_ends_.end() || counter_.between(body_start, *end) > BODY_MAX) return std::nullopt;
        return HiddenMatch{open, *end + 3, body_start, *end};
    }

    std::string_view text_;
    support::CheckedText checked_;
    code_points::Counter counter_;
    std::vector<std::size_t> greater_signs_;
    std::vector<std::size_t> comment_ends_;
    std::unordered_map<std::string, std::vector<Closer>> closing_tags_;
    std::vector<Attribute> attributes_;
    // For each attribute, the index of the first at or after it that holds a ">".
    std::vector<std::size_t> next_past_first_;
};

}  // namespace

bool for_each_hidden(std::string_view text, const std::function<bool(const HiddenMatch&)>& visit) {
    if (text.find('<') == std::string_view::npos || !support::is_valid_utf8(text)) return false;
    return HiddenFinder(text).run(visit);
}

}  // namespace quelt_local::injection::detail
