/*
 * Renders a sentence record as one line and bounds texts by length. The record's text() joins its
 * parts in a fixed order without tidying or cutting, while clip tidies a whole line before
 * measuring it. The two shorteners serve single values: both redact before they cut, and they
 * differ in which end they keep. Lengths are counted in code points, not bytes.
 */
#include "quelt_local/summary/sentence.h"

#include <algorithm>

#include "quelt_local/base/redactor.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// The entries without repeats, each at its first place, empty ones dropped
// when `drop_empty`.
std::vector<std::string> distinct(const std::vector<std::string>& entries, bool drop_empty) {
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
        if (drop_empty && entry.empty()) continue;
        if (std::find(kept.begin(), kept.end(), entry) == kept.end()) kept.push_back(entry);
    }
    return kept;
}

}  // namespace

std::string last_characters(std::string_view text, std::size_t count) {
    const std::size_t length = support::code_point_length(text);
    if (count >= length) return std::string(text);
    std::size_t position = 0;
    // Whole code points are stepped over, since a byte offset could land inside a character: for
    // "héllo" and 3, two steps pass three bytes and leave "llo".
    for (std::size_t skipped = 0; skipped < length - count; ++skipped) support::decode_utf8(text, position);
    return std::string(text.substr(position));
}

std::string Sentence::text() const {
    std::string out = head;

    // Repeats go before the count is taken, so a flag given twice uses one of the eight places;
    // ten distinct flags print as eight and "…".
    std::vector<std::string> shown_flags = distinct(flags, true);
    if (shown_flags.size() > MAX_SHOWN_FLAGS) {
        shown_flags.resize(MAX_SHOWN_FLAGS);
        shown_flags.emplace_back(ELLIPSIS);
    }
    if (!shown_flags.empty()) out += " " + support::join(shown_flags, " ");

    std::vector<std::string> shown_targets = distinct(target, true);
    const bool has_targets = !shown_targets.empty();
    if (has_targets) {
        if (shown_targets.size() > MAX_SHOWN_TARGETS) {
            // The count must be taken before the resize drops the rest: five distinct targets
            // print as three and "+2".
            const std::size_t hidden = shown_targets.size() - MAX_SHOWN_TARGETS;
            shown_targets.resize(MAX_SHOWN_TARGETS);
            shown_targets.push_back("+" + std::to_string(hidden));
        }
        out += " " + arrow + " " + support::join(shown_targets, ", ");
    }

    // Without targets the ident takes the arrow itself, giving "head → ident" instead of "head →
    // target @ ident".
    if (ident && !ident->empty()) out += (has_targets ? " @ " : " " + arrow + " ") + *ident;

    for (const std::string& write : distinct(writes, false)) out += " > " + write;

    if (!facts.empty()) out += " (" + support::join(distinct(facts, false), "; ") + ")";
    return out;
}

std::string tidy(std::string_view text) {
    // One pass: runs of control characters and white space become one blank
    // between words, none at either end; printable ASCII is copied by runs.
    std::string out;
    out.reserve(text.size());
    bool blank_due = false;
    const auto printable_ascii = [](char byte) {
        return static_cast<unsigned char>(byte) > 0x20 && static_cast<unsigned char>(byte) < 0x7F;
    };
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = position;
        if (printable_ascii(text[position])) {
            while (end < text.size() && printable_ascii(text[end])) ++end;
        } else {
            const char32_t code_point = support::decode_utf8(text, end);
            if (support::is_control_character(code_point) || support::is_white_space(code_point)) {
                blank_due = true;
                position = end;
                continue;
            }
        }
        // The blank is written only once another word follows, so "  a \t b " becomes "a b" with
        // nothing at either end.
        if (blank_due && !out.empty()) out += ' ';
        blank_due = false;
        out.append(text.substr(position, end - position));
        position = end;
    }
    return out;
}

std::optional<std::string> clip(const std::optional<std::string>& text, std::size_t most) {
    if (!text || text->empty()) return text;
    std::string tidied = tidy(*text);
    if (support::code_point_length(tidied) <= most) return tidied;
    // The length is unsigned, so zero must leave here before most - 1 wraps round to a huge
    // number.
    if (most == 0) return std::string();
    // One place is kept for the "…": "hello world" cut to 7 keeps "hello ", loses the blank and
    // ends as "hello…".
    return support::trim_end(support::cut_code_points(tidied, most - 1)) + std::string(ELLIPSIS);
}

std::string short_value(std::string_view text, std::size_t most) {
    if (support::code_point_length(text) <= most) return std::string(text);
    if (most == 0) return std::string();
    // Secrets go before the cut: a cut one would leave a piece no scan knows.
    const std::string redacted = redact::without_secrets(text);
    // Redaction can change the length, so the text is measured again and may need no cut.
    if (support::code_point_length(redacted) <= most) return redacted;
    return support::cut_code_points(redacted, most - 1) + std::string(ELLIPSIS);
}

std::string short_path(std::string_view text, std::size_t most) {
    if (support::code_point_length(text) <= most) return std::string(text);
    if (most == 0) return std::string();
    const std::string redacted = redact::without_secrets(text);
    if (support::code_point_length(redacted) <= most) return redacted;
    // With a limit of 5, "/a/b/c.txt" keeps its last four characters and becomes "….txt".
    return std::string(ELLIPSIS) + last_characters(redacted, most - 1);
}

}  // namespace quelt_local::summary
