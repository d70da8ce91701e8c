#pragma once
// The day view's text tools: a stored prompt read back as the person typed it,
// any value shown as one capped line, list values read safely, a few phrases
// joined with "and", a counted noun, and one item of the server's day view (a
// dev server, a branch, a pull request, a waiting question) worded as one
// short label.
//
// Conventions every wording of the day view keeps: a value is present when it
// is truthy in Python's sense (not null, empty, zero or false); its text form
// is Python's str() of it (support::python_str), a missing value reading as
// the empty text; lengths count characters (code points), and a cut line ends
// in "…". Nothing here reads a file, the log or the network, and nothing
// raises for any value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace support {
class Regex;
}

namespace quelt_local::today {

using support::Json;

// What a prompt that holds nothing the person typed or pasted reads as.
inline constexpr std::string_view EMPTY_PROMPT = "(empty prompt)";
// The start of a prompt that is only pasted text.
inline constexpr std::string_view PASTED_PREFIX = "(pasted) ";
// The longest line of one_line unless a caller gives another cap.
inline constexpr std::size_t ONE_LINE_MAX = 200;
// The last character of a cut line.
inline constexpr std::string_view CUT_MARK = "\u2026";

// ---- Values ------------------------------------------------------------------------------

// True when the value is present: not null, empty, zero or false.
bool present(const Json& value);
// The text form of a value: a text as it stands, null as the empty text, any
// other value as Python prints it (2.0, 1e+16, True, ['a']).
std::string text_of(const Json& value);
// Every run of white space (line breaks included) made one blank, and none at
// either end.
std::string collapse(std::string_view text);

// ---- Prompts -----------------------------------------------------------------------------

// The stored prompt as the person wrote it: system-reminder blocks removed
// with their content, pasted-content blocks kept in place without their tags,
// wrapper tags named like x-y, x_y or x:y removed (their content stays), white
// space collapsed. A prompt that is only pasted text reads "(pasted) " and
// that text; one with nothing left reads EMPTY_PROMPT. Never empty, not cut.
std::string clean_prompt(const Json& text);

// ---- Short texts -------------------------------------------------------------------------

// Any value on one line of at most `most` characters (at least 1): a record
// by its label, a list as its elements' lines joined by ", ", anything else
// by its text form; white space collapsed, and a longer line cut to its first
// `most` - 1 characters and "…".
std::string one_line(const Json& value, std::size_t most = ONE_LINE_MAX);
// The value when it is a list, else an empty list.
Json items(const Json& value);
// "a", "a and b", "a, b and c"; no parts give the empty text.
std::string and_list(const std::vector<std::string>& parts);
// The count, a blank and the noun: `singular` for 1, else `plural_form`, or
// `singular` and "s" when no plural form is given.
std::string plural(std::int64_t count, std::string_view singular, std::string_view plural_form = {});

// ---- Item labels -------------------------------------------------------------------------

// One item of the day view as a label of at most 200 characters: "vite on port
// 5173 (dev server)" for a server, the ref and words when the item has words,
// else its main value (what, headline, title, ref, branch, name, repo or path,
// the first present) with its details in brackets ("main (count 2)"). A value
// that is not a record reads as one_line of it.
std::string label(const Json& item);

}  // namespace quelt_local::today
