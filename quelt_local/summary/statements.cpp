/*
 * Names the kinds of statement that one pattern finds in a text. Each match is reduced to an
 * upper-cased kind and repeats are dropped; risky kinds, when present, then replace the full list
 * before it is cut to three.
 */
#include "quelt_local/summary/statements.h"

#include <algorithm>
#include <vector>

#include "quelt_local/summary/patterns.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// The kind of one match: its first two words, upper-cased; an update's table
// name is dropped.
std::string kind_of(std::string_view matched) {
    std::vector<std::string> words = support::split_white_space(matched);
    if (words.size() > 2) words.resize(2);
    std::string kind = support::upper(support::join(words, " "));
    if (kind.starts_with("UPDATE")) kind = "UPDATE";
    return kind;
}

// Prefixes are enough because kind_of has already upper-cased the kind: "FLUSH" catches
// "FLUSHALL", and "DELETE" catches "DELETE FROM".
bool is_risky(std::string_view kind) {
    return std::any_of(std::begin(SQL_RISKY), std::end(SQL_RISKY),
                       [kind](std::string_view prefix) { return kind.starts_with(prefix); });
}

}  // namespace

std::optional<std::string> sql_kind(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::vector<std::string> kinds;
    std::vector<support::Match> found;
    try {
        found = SQL.finditer(text);
    } catch (const support::RegexError&) {
        // A text the pattern cannot read through names no kind.
        return std::nullopt;
    }
    for (const support::Match& match : found) {
        std::string kind = kind_of(match.group(0));
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(std::move(kind));
    }
    std::vector<std::string> risky;
    std::copy_if(kinds.begin(), kinds.end(), std::back_inserter(risky), is_risky);
    // The choice must come before the cut, or a risky kind found fourth would be lost. With
    // "SELECT" and "DROP TABLE" found, only "DROP TABLE" is named.
    std::vector<std::string>& named = risky.empty() ? kinds : risky;
    if (named.empty()) return std::nullopt;
    if (named.size() > MAX_SQL_KINDS) named.resize(MAX_SQL_KINDS);
    return support::join(named, ", ");
}

}  // namespace quelt_local::summary
