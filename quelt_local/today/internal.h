#pragma once
// What the source files of the day view share: the text a pattern may be
// matched against, stored values as JSON values, and the lists of each file's
// patterns. Not for use outside the folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/sqlite.h"
#include "support/json_fwd.h"
#include "support/regex.h"

namespace quelt_local::today::internal {

using support::Json;

// The text with every ill-formed UTF-8 part made U+FFFD (as Python decodes
// it), so that a pattern can be matched against it; valid text unchanged.
std::string valid_text(std::string text);

// The match of `pattern` found in `text` / at its start / over all of it. A
// match call that runs into the engine's limit counts as no match: the day
// view only words what it finds, so a lost hit words less. `text` must be
// valid UTF-8 (valid_text) and outlive the match.
std::optional<support::Match> search(const support::Regex& pattern, std::string_view text);
std::optional<support::Match> search_from(const support::Regex& pattern, std::string_view text, std::size_t position);
std::optional<support::Match> match_start(const support::Regex& pattern, std::string_view text);
std::optional<support::Match> full_match(const support::Regex& pattern, std::string_view text);

// The member `key` of a record; null when the value is no record or lacks it.
const Json& member(const Json& record, std::string_view key);

// "?,?,?": one mark for each of `count` bound values.
std::string marks(std::size_t count);

// A stored value as the JSON value a reader hands on: NULL as null, integers
// and reals as numbers, texts and blobs as texts.
Json column_json(const sqlite::Value& value);

// The patterns of each part of the folder, appended to `out`.
void add_text_patterns(std::vector<const support::Regex*>& out);
void add_result_patterns(std::vector<const support::Regex*>& out);
void add_shell_patterns(std::vector<const support::Regex*>& out);
void add_action_patterns(std::vector<const support::Regex*>& out);
void add_resume_patterns(std::vector<const support::Regex*>& out);
void add_topic_patterns(std::vector<const support::Regex*>& out);
void add_counted_sentence_patterns(std::vector<const support::Regex*>& out);

// Every regular expression of the folder (built, not compiled), so that a test
// can compile them all.
std::vector<const support::Regex*> patterns();

}  // namespace quelt_local::today::internal
