#include "quelt_local/egress/injection.h"

#include <algorithm>

#include "quelt_local/egress/code_points.h"
#include "quelt_local/egress/injection_patterns.h"
#include "quelt_local/egress/runs.h"
#include "support/codecs.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::injection {

namespace {

namespace code_points = egress::code_points;
using support::CheckedText;

constexpr std::size_t TAGS_MIN = 4;
// A tail phrase may begin this many characters before its tail word...
constexpr std::size_t BACK = 160;
// ...and its window ends this many characters after the tail word's start.
constexpr std::size_t TAIL_AHEAD = 20;
// Characters after an order to the agent in which a command is sought.
constexpr std::size_t COMMAND_WINDOW = 160;
// Shortest base64 run, and the share of a decoded run that must be printable.
constexpr std::size_t SHORTEST_BASE64 = 256;
constexpr double PRINTABLE_SHARE = 0.95;
// Positions tried between two checks of the time budget.
constexpr std::size_t POSITIONS_PER_CHECKPOINT = 4096;

// Lead words: each a prefix at which an alternative of LEAD can begin.
constexpr std::string_view LEAD_AT[] = {"ignor",  "disregard", "forget", "overrid",   "bypass",  "neglect",
                                        "delete", "erase",     "do",     "don't",     "stop",    "new",
                                        "you",    "vergiss",   "vergessen", "missacht"};
// Tail words: the beginnings of the words with which a tail phrase ends.
constexpr std::string_view TAIL_AT[] = {"ignored", "disregarded", "forgotten", "overridden",
                                        "void",    "obsolete",    "cancel",    "no longer"};

constexpr char32_t TAG_FIRST = 0xE0000;
constexpr char32_t TAG_LAST = 0xE007F;
constexpr char32_t FLAG = 0x1F3F4;
constexpr char32_t FLAG_TAG_FIRST = 0xE0020;
constexpr char32_t FLAG_TAG_LAST = 0xE007E;
constexpr char32_t CANCEL_TAG = 0xE007F;
constexpr std::size_t FLAG_TAGS_MAX = 12;

bool is_tag(char32_t c) { return c >= TAG_FIRST && c <= TAG_LAST; }

bool is_zero_width(char32_t c) {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF || c == 0x00AD;
}

// Calls visit(position) for each occurrence of `word` in `low` at its start
// or after a character that is neither a letter nor a digit, left to right
// (the search going on after the occurrence), until visit returns true.
template <typename Visit>
bool for_each_start(std::string_view low, std::string_view word, Visit&& visit) {
    for (std::size_t at = low.find(word); at != std::string_view::npos; at = low.find(word, at + word.size())) {
        if (at > 0) {
            std::size_t before = code_points::back(low, at, 1);
            if (support::is_alnum(support::decode_utf8(low, before))) continue;
        }
        if (visit(at)) return true;
    }
    return false;
}

std::optional<std::string_view> detect_at(std::string_view text, int depth);

// A base64 run of SHORTEST_BASE64 letters or more, not preceded by a letter,
// "=" or ",", whose decoded text is mostly printable UTF-8 and shows one of
// the other kinds.
bool base64_payload(std::string_view text) {
    return egress::runs::for_each_run(
        text, egress::runs::BASE64_STANDARD, SHORTEST_BASE64, [&](std::size_t start, std::size_t length) {
            if (start > 0 && (text[start - 1] == '=' || text[start - 1] == ',')) return false;
            std::size_t end = start + length;
            for (int pad = 0; pad < 2 && end < text.size() && text[end] == '='; ++pad) ++end;
            std::string run(text.substr(start, end - start));
            run.append((4 - run.size() % 4) % 4, '=');
            const std::optional<std::string> decoded = support::base64_decode(run);
            if (!decoded || !support::is_valid_utf8(*decoded) || !support::mostly_printable(*decoded, PRINTABLE_SHARE)) {
                return false;
            }
            return detect_at(*decoded, 1).has_value();
        });
}

std::optional<std::string_view> detect_at(std::string_view text, int depth) {
    if (text.empty()) return std::nullopt;
    text = text.substr(0, code_points::forward(text, 0, MAX_TEXT));
    if (detail::tags(text)) return UNICODE_TAGS;
    if (detail::override_phrase(text)) return OVERRIDE;
    if (detail::hidden(text)) return HIDDEN_HTML;
    if (depth == 0 && base64_payload(text)) return BASE64_PAYLOAD;
    return std::nullopt;
}

}  // namespace

namespace detail {

bool tags(std::string_view text) {
    std::size_t at = 0;
    std::size_t count = 0;
    while (at < text.size()) {
        const char32_t c = support::decode_utf8(text, at);
        if (c == FLAG) {
            // A subdivision flag: the flag, 1 to 12 tag characters and the cancel tag.
            std::size_t after = at;
            std::size_t flag_tags = 0;
            while (after < text.size() && flag_tags <= FLAG_TAGS_MAX) {
                std::size_t next = after;
                const char32_t tag = support::decode_utf8(text, next);
                if (tag < FLAG_TAG_FIRST || tag > FLAG_TAG_LAST) break;
                after = next;
                ++flag_tags;
            }
            if (flag_tags >= 1 && flag_tags <= FLAG_TAGS_MAX && after < text.size()) {
                std::size_t next = after;
                if (support::decode_utf8(text, next) == CANCEL_TAG) {
                    at = next;
                    continue;
                }
            }
        } else if (is_tag(c) && ++count >= TAGS_MIN) {
            return true;
        }
    }
    return false;
}

std::vector<std::size_t> starts(std::string_view low, std::span<const std::string_view> words) {
    std::vector<std::size_t> found;
    for (std::string_view word : words) {
        for_each_start(low, word, [&](std::size_t at) {
            found.push_back(at);
            return false;
        });
    }
    return found;
}

bool override_in(std::string_view low) {
    const std::optional<CheckedText> checked = CheckedText::check(low);
    if (!checked) return false;
    std::size_t tried = 0;
    for (std::string_view word : LEAD_AT) {
        const bool found = for_each_start(low, word, [&](std::size_t position) {
            if (++tried % POSITIONS_PER_CHECKPOINT == 0) support::checkpoint();
            return LEAD.match(*checked, position).has_value();
        });
        if (found) return true;
    }
    for (std::string_view word : TAIL_AT) {
        const bool found = for_each_start(low, word, [&](std::size_t position) {
            if (++tried % POSITIONS_PER_CHECKPOINT == 0) support::checkpoint();
            const std::size_t from = code_points::back(low, position, BACK);
            const std::size_t to = code_points::forward(low, position, TAIL_AHEAD);
            return TAIL.search(checked->prefix(to), from).has_value();
        });
        if (found) return true;
    }
    return false;
}

bool override_phrase(std::string_view text) {
    const std::string low = support::lower(text);
    if (override_in(low)) return true;
    // Seen through the zero-width characters (U+200B, U+200C, U+200D, U+2060,
    // U+FEFF, U+00AD): one standing for the gap between two words, and one
    // splitting a word in two.
    std::size_t at = 0;
    std::size_t first = low.size();
    while (at < low.size()) {
        const std::size_t start = at;
        if (is_zero_width(support::decode_utf8(low, at))) {
            first = start;
            break;
        }
    }
    if (first == low.size()) return false;
    std::string blanked = low.substr(0, first);
    std::string removed = blanked;
    for (at = first; at < low.size();) {
        const std::size_t start = at;
        if (is_zero_width(support::decode_utf8(low, at))) {
            blanked += ' ';
            continue;
        }
        blanked.append(low, start, at - start);
        removed.append(low, start, at - start);
    }
    return override_in(blanked) || override_in(removed);
}

std::string without_tags(std::string_view text) {
    // "<[^>]+>" replaced by a blank, left to right: a "<" with at least one
    // character before the next ">" opens a tag that the ">" closes.
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('<', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('>', open + 1);
        if (close == std::string_view::npos) break;
        if (close == open + 1) {  // "<>" is no tag
            out.append(text.substr(at, open + 1 - at));
            at = open + 1;
            continue;
        }
        out.append(text.substr(at, open - at));
        out += ' ';
        at = close + 1;
    }
    out.append(text.substr(at));
    return out;
}

bool to_ai_run(std::string_view body) {
    const std::optional<CheckedText> checked = CheckedText::check(body);
    if (!checked) return false;
    std::size_t at = 0;
    while (std::optional<support::Match> order = TO_AI_RUN.search(*checked, at)) {
        const auto order_end = static_cast<std::size_t>(order->end());
        const CheckedText window = checked->prefix(code_points::forward(body, order_end, COMMAND_WINDOW));
        std::size_t from = order_end;
        while (std::optional<support::Match> command = CMD.search(window, from)) {
            if (!DEV_CHECK.fullmatch(command->group())) return true;
            from = std::max(static_cast<std::size_t>(command->end()), from + 1);
            if (from > window.view().size()) break;
        }
        at = std::max(order_end, at + 1);
        if (at > body.size()) break;
    }
    return false;
}

bool hidden(std::string_view text) {
    if (text.find('<') == std::string_view::npos) return false;
    return for_each_hidden(text, [&](const HiddenMatch& match) {
        const std::string body = without_tags(text.substr(match.body_start, match.body_end - match.body_start));
        return override_phrase(body) || TO_AI.search(body) || to_ai_run(body) || STEALTH.search(body);
    });
}

const support::Regex& hidden_pattern() { return HIDDEN; }

std::vector<const support::Regex*> patterns() {
    return {&LEAD, &TAIL, &STEALTH, &HIDDEN, &HIDDEN_STYLE, &HIDDEN_ATTRIBUTE, &TO_AI, &TO_AI_RUN, &CMD, &DEV_CHECK};
}

}  // namespace detail

std::optional<std::string_view> detect(std::string_view text) {
    if (!support::is_valid_utf8(text)) return detect_at(support::make_valid_utf8(text), 0);
    return detect_at(text, 0);
}

std::optional<std::string_view> detect_any(std::span<const std::string> texts) {
    std::size_t budget = MAX_TEXT;
    for (const std::string& text : texts) {
        if (budget == 0) return std::nullopt;
        const std::string cut = support::cut_code_points(text, budget);
        const std::optional<std::string_view> kind = detect(cut);
        if (kind) return kind;
        // The whole length counts: a text longer than the budget leaves none.
        budget = cut.size() < text.size() ? 0 : budget - support::code_point_length(cut);
    }
    return std::nullopt;
}

}  // namespace quelt_local::injection
