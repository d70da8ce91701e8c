#pragma once
// One stage's sentence and the one-line texts the summaries store: the
// sentence record every summariser answers with, the clean one-line form of
// any text, and the cuts that bound a line or shorten one value in it.
// Lengths count characters (code points); "…" is one character.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/event.h"

namespace quelt_local::summary {

// The longest stored summary and outcome lines.
using contracts::MAX_OUTCOME;
using contracts::MAX_SUMMARY;

inline constexpr std::string_view ELLIPSIS = "…";
inline constexpr std::string_view ARROW_TO = "→";
inline constexpr std::string_view ARROW_FROM = "←";

// Flags and targets a sentence prints; more flags end in "…", more targets
// in a count ("+2").
inline constexpr std::size_t MAX_SHOWN_FLAGS = 8;
inline constexpr std::size_t MAX_SHOWN_TARGETS = 3;

// Default lengths of a shortened value and a shortened path.
inline constexpr std::size_t SHORT_VALUE = 80;
inline constexpr std::size_t SHORT_PATH = 160;

// What one stage of a command does, as a summariser read it.
struct Sentence {
    explicit Sentence(std::string head_text) : head(std::move(head_text)) {}

    std::string head;                  // the program and its subcommand words
    std::vector<std::string> flags;    // flags worth showing, in order found
    std::vector<std::string> target;   // what the command acts on
    std::vector<std::string> writes;   // files or places written
    std::optional<std::string> ident;  // the account, context, project or host acted under
    std::vector<std::string> facts;    // risk facts in plain words
    std::string arrow{ARROW_TO};       // "→", or "←" for data coming from the targets

    // "head flags → t1, t2, t3, +n @ ident > write (fact; fact)". Neither
    // tidied nor cut.
    std::string text() const;
};

// Control characters (support::is_control_character) to blanks, runs of white
// space to one blank, none at either end.
std::string tidy(std::string_view text);

// The tidied text cut to at most `most` characters, ending in "…" when cut
// (blanks before the "…" dropped); absent and empty texts come back as they are.
std::optional<std::string> clip(const std::optional<std::string>& text, std::size_t most);

// A value cut to `most` characters keeping its beginning ("…" last).
std::string short_value(std::string_view text, std::size_t most = SHORT_VALUE);

// A path cut to `most` characters keeping its end ("…" first), where the file name is.
std::string short_path(std::string_view text, std::size_t most = SHORT_PATH);

}  // namespace quelt_local::summary
