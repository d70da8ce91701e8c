#pragma once
// What the source files of the events module share: clause splitting, the
// words of a short prompt, bounded views of the text around a match, and the
// lists of each file's patterns. Not for use outside the module.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/regex.h"
#include "support/word_list.h"

namespace quelt_local::events::internal {

// The pieces of a prompt between its clause breaks (a run of . ! ? ; : or line
// feeds, a comma and white space, and, then, also, but or so between white
// space, a run of hyphens between white space; any case), the breaks dropped.
std::vector<std::string> split_clauses(std::string_view text);

// A piece with each run of white space made one blank, trimmed and lower-cased.
std::string clause_form(std::string_view piece);

// The words of a prompt, lower-cased and split at white space, with
// . , ! ? ; : ' " ( ) [ ] stripped from both ends and empty words dropped; at
// most `limit` + 1 of them are returned (enough to tell "more than limit").
std::vector<std::string> stripped_words(std::string_view prompt, std::size_t limit);

// True when `word` is one of the filler words of a continuation prompt.
bool is_filler(std::string_view word);

// Whether `pattern` is found in `text` / matches at its start. A search that
// runs into the match limit counts as not found: the prompt readers only add
// what they find, so a lost hit reads less into the prompt.
bool found(const support::Regex& pattern, std::string_view text);
bool matches_at_start(const support::Regex& pattern, std::string_view text);

// The end of `text` that holds its last `count` runs of non-white-space
// characters, the trailing white space and the one white-space character
// before them (all of `text` when it has fewer runs). A pattern of the form
// "(?:^|\s)<at most count words>\s+$" is found in that end exactly when it is
// found in `text`, and the search costs no more than the end's length.
std::string_view last_words(std::string_view text, std::size_t count);

// The start of `text` that holds its leading white space and its first run of
// non-white-space characters: enough to match a pattern of the form
// "\s+<one word>(?![\w-])" at the start.
std::string_view first_word(std::string_view text);

// The patterns of each part of the module, appended to `out`.
void add_commit_patterns(std::vector<const support::Regex*>& out);
void add_flag_patterns(std::vector<const support::Regex*>& out);
void add_title_patterns(std::vector<const support::Regex*>& out);
void add_turn_patterns(std::vector<const support::Regex*>& out);

// The first negation word of a lower-cased clause: where it starts and ends.
std::optional<std::pair<std::size_t, std::size_t>> negation_in(std::string_view clause);

// `text` with each hosting platform's name ("fly", "vercel", "netlify") made
// "cloud", unless a file ending (.toml, .json, .yaml, .yml) or a settings word
// (config, settings, setup, file ...) follows it.
std::string platforms_made_cloud(std::string_view text);

// Whether a valid UTF-8 text starts with a switch phrase (see opens_topic).
bool opens_with_switch_phrase(std::string_view text);

// The prompt reader's word lists, by name.
std::vector<std::pair<std::string_view, const support::WordList*>> flag_word_lists();

}  // namespace quelt_local::events::internal
