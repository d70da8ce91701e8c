/*
 * Rewrites one line of text so that given literal values no longer stand in it. The values and
 * secrets are merged, given a one-line form where white space or control characters call for it,
 * and sorted; each is then applied to the line as the earlier ones left it, so their order decides
 * the result. A value found exactly is replaced as a whole word or anywhere, depending on its
 * shape. One not found exactly is tried in another case if it is a secret, or else as a piece next
 * to an ellipsis.
 */
#include "quelt_local/scrub/scrub_line.h"

#include <algorithm>
#include <optional>

#include "quelt_local/scrub/words.h"
#include "quelt_local/summary/sentence.h"
#include "support/deadline.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::scrub {
namespace {

// Values are scrubbed this many at a time between two looks at the deadline.
constexpr std::size_t CANDIDATES_PER_CHECKPOINT = 64;

// The length of the longest beginning of `pattern` that `text` ends with
// (Knuth-Morris-Pratt over `text`, linear in both lengths).
std::size_t longest_end_match(std::u32string_view pattern, std::u32string_view text) {
    if (pattern.empty()) return 0;
    std::vector<std::size_t> border(pattern.size(), 0);
    // border[i] is the length of the longest proper beginning of the pattern that also ends at i:
    // "aabaa" gives 0, 1, 0, 1, 2. After a mismatch the match resumes from that length instead of
    // from nothing.
    for (std::size_t index = 1, length = 0; index < pattern.size(); ++index) {
        while (length > 0 && pattern[index] != pattern[length]) length = border[length - 1];
        if (pattern[index] == pattern[length]) ++length;
        border[index] = length;
    }
    std::size_t state = 0;
    for (const char32_t c : text) {
        // After a full match there is no pattern[state] to compare, so the state falls back to the
        // border before the next character is read.
        if (state == pattern.size()) state = border[state - 1];
        while (state > 0 && c != pattern[state]) state = border[state - 1];
        if (c == pattern[state]) ++state;
    }
    return state;
}

// A character that may not touch a plain word being replaced: a word
// character of any script, ".", "@", "/" or "-".
bool joins_word(char32_t c) { return c == '_' || c == '.' || c == '@' || c == '/' || c == '-' || support::is_alnum(c); }

// The character that ends just before `position` (> 0); U+FFFD for ill-formed bytes.
char32_t character_before(std::string_view text, std::size_t position) {
    // Steps back over at most three continuation bytes to a possible lead byte. For "é" (C3 A9)
    // and position 2 it goes from 1 to 0, and the decoding must end exactly at 2 to count.
    std::size_t start = position - 1;
    while (start > 0 && position - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    const char32_t c = support::decode_utf8(text, at);
    return at == position ? c : char32_t{0xFFFD};
}

// Every occurrence of the plain word `word` that stands as a word of its own.
std::string replace_plain_word(const std::string& text, std::string_view word, std::string_view placeholder) {
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(word, from);
        if (at == std::string::npos) break;
        const std::size_t end = at + word.size();
        // decode_utf8 moves the position it is given, so it gets a copy; `end` is still needed for
        // the cut.
        std::size_t after_position = end;
        const bool free_before = at == 0 || !joins_word(character_before(text, at));
        const bool free_after = end == text.size() || !joins_word(support::decode_utf8(text, after_position));
        if (free_before && free_after) {
            out.append(text, copied, at - copied);
            out += placeholder;
            copied = end;
            from = end;
        } else {
            // The rejected occurrence stays uncopied, and the search resumes one byte on so that
            // an overlapping one is not missed. With "main" in "domain main", the hit at 2 touches
            // "o" and is passed over; the one at 7 is replaced.
            from = at + 1;
        }
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// Every occurrence of `secret` in any case.
std::string replace_any_case(const std::string& text, std::string_view secret, std::string_view placeholder) {
    if (!support::is_valid_utf8(text) || !support::is_valid_utf8(secret)) return text;
    // Escaping makes characters such as "." or "+" in the secret match only themselves.
    const support::Regex pattern(support::regex_escape(secret), support::RegexFlags::IGNORECASE);
    return pattern.sub([placeholder](const support::Match&) { return std::string(placeholder); }, text);
}

// Also true for an occurrence in the same case; it spares the regex when there is nothing to
// replace.
bool occurs_in_other_case(const std::string& text, std::string_view secret) {
    return support::lower(text).find(support::lower(secret)) != std::string::npos;
}

// Whether a cut form of `value` may stand in `line`: any cut keeps the first
// or the last CUT_MIN characters of the value (a quick test before the search).
bool may_hold_cut(const std::string& line, const std::string& value, std::size_t length) {
    // The same lower limit as in truncated, which would leave the line unchanged for a shorter
    // value.
    if (length < CUT_MIN + 2) return false;
    const std::string head = support::cut_code_points(value, CUT_MIN);
    if (line.find(head) != std::string::npos) return true;
    std::size_t tail_start = value.size();
    // Counts characters, not bytes: only a byte that is no continuation byte adds one, so the tail
    // begins on a character boundary. "/srv/data/archive" gives the head "/srv/d" and the tail
    // "rchive".
    for (std::size_t taken = 0; taken < CUT_MIN && tail_start > 0;) {
        --tail_start;
        if ((static_cast<unsigned char>(value[tail_start]) & 0xC0) != 0x80) ++taken;
    }
    return line.find(std::string_view(value).substr(tail_start)) != std::string::npos;
}

// `text` points into the set `all` in scrub, which must outlive the candidates and keep its
// elements. The other two fields are the sort keys, computed once; `length` is in code points.
struct Candidate {
    const std::string* text;
    bool white_space;
    std::size_t length;
};

}  // namespace

std::string truncated(std::string_view text, std::string_view value, std::string_view stand_in) {
    std::u32string line = support::to_code_points(text);
    const std::u32string wanted = support::to_code_points(value);
    const std::u32string placeholder = support::to_code_points(stand_in);
    const char32_t mark = support::to_code_points(CUT_MARK).front();
    if (wanted.size() < CUT_MIN + 2 || line.find(mark) == std::u32string::npos) return std::string(text);
    // The end of the value standing at the start of a text is the beginning of the reversed value
    // standing at the end of the reversed text, so one matcher serves both sides.
    std::u32string reversed_wanted(wanted.rbegin(), wanted.rend());
    std::size_t start = 0;
    while (true) {
        const std::size_t position = line.find(mark, start);
        if (position == std::u32string::npos) break;
        support::checkpoint();
        const std::u32string_view left = std::u32string_view(line).substr(0, position);
        const std::u32string_view right = std::u32string_view(line).substr(position + 1);
        start = position + 1;
        // The beginning of the value before the ellipsis.
        const std::size_t most_left = std::min(wanted.size() - 1, left.size());
        // Only as many characters as the value has, less one, are looked at. For "cat
        // /srv/data/arch…" and "/srv/data/archive", the last 16 of 18 characters are searched and
        // 14 match, which leaves "cat ", the placeholder and the ellipsis.
        const std::size_t before = most_left < CUT_MIN ? 0
                                   : longest_end_match(std::u32string_view(wanted).substr(0, most_left),
                                                       left.substr(left.size() - most_left));
        if (before >= CUT_MIN) {
            // `left` and `right` are views into `line`: the new string is built in full before the
            // assignment, and neither may be used after it.
            line = std::u32string(left.substr(0, left.size() - before)) + placeholder + mark + std::u32string(right);
            // Resumes behind the ellipsis at its shifted place, so the same one is not found
            // again.
            start = position - before + placeholder.size() + 1;
            continue;
        }
        // Else the end of the value after it.
        const std::size_t most_right = std::min(wanted.size() - 1, right.size());
        if (most_right < CUT_MIN) continue;
        // The first most_right characters of `right`, reversed. "…data/archive log" matches 12
        // characters here, so "data/archive" goes and " log" stays.
        const std::u32string reversed_right(right.rend() - static_cast<std::ptrdiff_t>(most_right), right.rend());
        const std::size_t after =
            longest_end_match(std::u32string_view(reversed_wanted).substr(0, most_right), reversed_right);
        if (after >= CUT_MIN) {
            line = std::u32string(left) + mark + placeholder + std::u32string(right.substr(after));
            start = position + 1 + placeholder.size();
        }
    }
    return support::from_code_points(line);
}

std::string scrub(std::string_view text, const std::set<std::string>& values, const std::set<std::string>& secrets,
                  const std::vector<std::string>& keep, std::string_view placeholder) {
    std::string line(text);
    if (line.empty()) return line;
    std::set<std::string> all(values);
    all.insert(secrets.begin(), secrets.end());
    // Summary lines are one line: a value that spans lines or runs of blanks
    // stands in them with one blank for each run.
    std::set<std::string> one_line_secrets;
    // Walks a copy, because the loop inserts into `all` and would otherwise come upon its own
    // additions.
    for (const std::string& value : std::set<std::string>(all)) {
        if (!support::has_white_space(value) && !support::holds_control_character(value)) continue;
        std::string one_line = summary::tidy(value);
        if (one_line.empty() || one_line == value) continue;
        // The one-line form of a secret must count as a secret too, or `keep` could exempt it and
        // its other case forms would stay.
        if (secrets.contains(value)) one_line_secrets.insert(one_line);
        all.insert(std::move(one_line));
    }
    std::vector<Candidate> candidates;
    candidates.reserve(all.size());
    for (const std::string& candidate : all) {
        if (candidate.empty()) continue;
        candidates.push_back({&candidate, support::has_white_space(candidate), support::code_point_length(candidate)});
    }
    // Longer values go first because replacing "/srv/data" before "/srv/data/archive" would break
    // up the longer one and leave "/archive" behind. Equal ones keep the order of the set.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
        if (left.white_space != right.white_space) return !left.white_space;
        return left.length > right.length;
    });
    std::size_t done = 0;
    for (const Candidate& candidate : candidates) {
        if (++done % CANDIDATES_PER_CHECKPOINT == 0) support::checkpoint();
        const std::string& value = *candidate.text;
        const bool secret = secrets.contains(value) || one_line_secrets.contains(value);
        // Any substring of a kept text is enough: with "git status" kept, the value "status" stays
        // in the line unless it is a secret.
        if (!secret && std::any_of(keep.begin(), keep.end(), [&](const std::string& kept) {
                return !kept.empty() && kept.find(value) != std::string::npos;
            })) {
            continue;
        }
        if (line.find(value) == std::string::npos) {
            if (secret && occurs_in_other_case(line, value)) {
                line = replace_any_case(line, value, placeholder);
            } else if (line.find(CUT_MARK) != std::string::npos && may_hold_cut(line, value, candidate.length)) {
                line = truncated(line, value, placeholder);
            }
            continue;
        }
        line = is_plain_word(value) ? replace_plain_word(line, value, placeholder)
                                    : support::replace_all(line, value, placeholder);
        // A secret goes in its other case forms too.
        if (secret && occurs_in_other_case(line, value)) line = replace_any_case(line, value, placeholder);
    }
    return line;
}

}  // namespace quelt_local::scrub
