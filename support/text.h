#pragma once
// Text rules shared by the whole program. Texts are UTF-8 std::strings; every
// length and cut counts Unicode code points, never bytes. The rules are those of
// Python's str.
//
// Ill-formed UTF-8 (stray continuation byte, overlong form, encoded surrogate,
// value above U+10FFFF, truncated sequence) reads as U+FFFD, one for each maximal
// subpart, exactly as Python's bytes.decode("utf-8", "replace") reads it. Functions
// that build new text character by character (lower, upper, casefold, quoted, nfkc,
// from_code_points, make_valid_utf8) write U+FFFD in its place; functions that return pieces of their input (trim, split, split_lines,
// cut_code_points, replace_all) keep those bytes untouched. Lengths count one per
// U+FFFD read. Character categories come from utf8proc's Unicode tables.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// ---- UTF-8 -------------------------------------------------------------------

// Decodes one code point starting at `position` (< text.size()), advancing it. An
// ill-formed sequence yields U+FFFD and advances past its maximal subpart: the
// longest prefix that could begin a well-formed sequence, else one byte.
char32_t decode_utf8(std::string_view text, std::size_t& position);
// The length in bytes of the well-formed sequence at `position` (< text.size()),
// its code point in `code_point`; 0 when the bytes there are ill-formed.
std::size_t utf8_sequence(std::string_view text, std::size_t position, char32_t& code_point);
// Appends the UTF-8 form of `code_point` to `out`.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(char32_t code_point);
// The code points of `text` (invalid bytes become U+FFFD).
std::u32string to_code_points(std::string_view text);
std::string from_code_points(std::u32string_view code_points);
// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);
// `text` with every ill-formed part replaced by U+FFFD (Python's decode with "replace").
std::string make_valid_utf8(std::string_view text);

// ---- Lengths and cuts ---------------------------------------------------------

// Number of code points in `text`.
std::size_t code_point_length(std::string_view text);
// The first `count` code points of `text`, never splitting a UTF-8 sequence.
std::string cut_code_points(std::string_view text, std::size_t count);

// ---- White space --------------------------------------------------------------

// The 29 white-space characters: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t code_point);
bool has_white_space(std::string_view text);

// ---- Control characters -----------------------------------------------------------

// The control class: U+0000..U+001F, U+007F..U+009F, U+2028 and U+2029. A text
// without one of them is "one line".
bool is_control_character(char32_t code_point);
bool holds_control_character(std::string_view text);
// Removes white space from both ends / the start / the end.
std::string trim(std::string_view text);
std::string trim_start(std::string_view text);
std::string trim_end(std::string_view text);
// Splits on runs of white space, dropping empty pieces (Python's str.split()).
std::vector<std::string> split_white_space(std::string_view text);
// Splits on every occurrence of `separator` (Python's str.split(sep)); keeps empty pieces.
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

// ---- Case ---------------------------------------------------------------------

// Full Unicode lower-casing (U+0130 becomes "i" + U+0307; final sigma in context).
std::string lower(std::string_view text);
// Full Unicode upper-casing (ß becomes "SS").
std::string upper(std::string_view text);
// Python's str.title: a character that follows a cased character is lower-cased,
// every other one takes its full title-case form ("node_modules" becomes
// "Node_Modules", ".env" ".Env", "ß" "Ss").
std::string title(std::string_view text);
// Full Unicode case folding (ß becomes "ss").
std::string casefold(std::string_view text);
// ASCII-only lower-casing, for protocol words.
std::string ascii_lower(std::string_view text);
// The first place at or after `from` where `needle` stands in `text` in any
// ASCII letter case (other bytes compared as they are); npos when none. The
// text is passed over once per letter case of the needle's first byte, by the
// C library's byte search, so a long text without it costs little.
std::size_t find_ascii_caseless(std::string_view text, std::string_view needle, std::size_t from = 0);

// ---- Character classes (Python's str predicates) -----------------------------

// Printable: every character except those of the general categories Cc, Cf, Cs,
// Co, Cn, Zl, Zp and Zs, the ASCII blank excepted.
bool is_printable(char32_t code_point);
bool is_alpha(char32_t code_point);     // categories Lu, Ll, Lt, Lm, Lo
bool is_decimal(char32_t code_point);   // category Nd
// The value 0..9 of a decimal digit (category Nd), as Python's int() reads it;
// -1 for any other character.
int decimal_value(char32_t code_point);
bool is_alnum(char32_t code_point);     // Python's str.isalnum for one character
// Whether at least `share` (0 to 1) of the characters of `text` are printable
// or one of line feed, carriage return and tab, compared as real numbers;
// false for an empty text. Decoders use it to tell text from binary data.
bool mostly_printable(std::string_view text, double share);

// ---- Quoted literal -------------------------------------------------------------

// How a text is shown inside a message (Python's repr of a str): single quotes,
// or double quotes when the text holds a single quote and no double quote;
// backslash, the enclosing quote, \t \n \r escaped; other non-printable
// characters as \xNN, \uNNNN or \UNNNNNNNN.
std::string quoted(std::string_view text);

// ---- Lines ----------------------------------------------------------------------

// Splits at the line breaks of Python's str.splitlines: \n, \r, \r\n, \v, \f,
// \x1c, \x1d, \x1e, \x85, U+2028, U+2029. Breaks are dropped unless `keep_ends`.
std::vector<std::string> split_lines(std::string_view text, bool keep_ends = false);

// ---- Normalisation ------------------------------------------------------------

// Unicode NFKC normal form.
std::string nfkc(std::string_view text);

// ---- Small helpers ---------------------------------------------------------------

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
// Replaces every occurrence of `from` by `to` (Python's str.replace).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Each byte of `bytes` as two hexadecimal digits, lower case unless `upper`.
std::string hex_digits(std::string_view bytes, bool upper = false);

}  // namespace support
