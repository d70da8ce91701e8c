// Helpers shared by the day view's source files.

#include "quelt_local/today/internal.h"

#include "support/json.h"
#include "support/text.h"

namespace quelt_local::today::internal {

std::string valid_text(std::string text) {
    // The parameter is the function's own copy, so returning it moves the text out; a replacement
    // is built only for text that fails the check.
    if (support::is_valid_utf8(text)) return text;
    return support::make_valid_utf8(text);
}

std::optional<support::Match> search(const support::Regex& pattern, std::string_view text) {
    // Goes through search_from at position 0, so the handling of the engine's limit stands in one
    // place for both.
    return search_from(pattern, text, 0);
}

std::optional<support::Match> search_from(const support::Regex& pattern, std::string_view text, std::size_t position) {
    try {
        return pattern.search_valid(text, position);
    } catch (const support::RegexLimitError&) {
        // Only the limit error becomes "no match"; an exception of another type still reaches the
        // caller, here and in the two functions below.
        return std::nullopt;
    }
}

std::optional<support::Match> match_start(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.match(text);
    } catch (const support::RegexLimitError&) {
        return std::nullopt;
    }
}

std::optional<support::Match> full_match(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.fullmatch(text);
    } catch (const support::RegexLimitError&) {
        return std::nullopt;
    }
}

const Json& member(const Json& record, std::string_view key) { return support::member_or_null(record, key); }

// Joining puts commas only between the marks, so none trails; a count of 0 gives an empty text.
std::string marks(std::size_t count) { return support::join(std::vector<std::string>(count, "?"), ","); }

Json column_json(const sqlite::Value& value) {
    // The three tests come before the text fallback, since a number that got that far would be
    // handed on as a JSON string.
    if (value.is_null()) return Json();
    if (value.is_integer()) return Json(value.as_integer());
    if (value.is_real()) return Json(value.as_real());
    return Json(value.as_text());
}

// The list holds pointers, so the patterns must outlive it. A file that gains an add function of
// its own needs a call here, or its patterns stay out of the list.
std::vector<const support::Regex*> patterns() {
    std::vector<const support::Regex*> out;
    add_text_patterns(out);
    add_result_patterns(out);
    add_shell_patterns(out);
    add_action_patterns(out);
    add_resume_patterns(out);
    add_topic_patterns(out);
    add_counted_sentence_patterns(out);
    return out;
}

}  // namespace quelt_local::today::internal
