#pragma once
// Heredoc bodies cut out of a multi-line command, each sorted as code (a
// shell or interpreter reads it), prose (data the shell may still expand) or
// literal data (copied verbatim into files by cat or tee, then dropped).

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lexer.h"

namespace quelt_local::resources {

// The bodies of prose heredocs, compared by their whole text.
using HeredocData = std::set<std::string, std::less<>>;

// What the line that opens a returned body does with it.
struct HeredocBody {
    bool data = false;    // a prose body: no stage of its opening line runs a shell or an interpreter
    bool quoted = false;  // its delimiter is quoted: the shell expands nothing in it
    // The files the opening line copies it into through cat or tee; absent
    // when the line does anything else with its heredocs.
    std::optional<std::set<std::string, std::less<>>> written;
    bool written_used = false;  // another stage or line uses one of those files other than by viewing it
};

struct StrippedHeredocs {
    std::string text;                 // the command without bodies and terminator lines; operators as <<WORD
    std::vector<std::string> bodies;  // the bodies to read as nested commands, in the order they end
    std::vector<HeredocBody> notes;   // one per body, in the same order
    bool too_many = false;            // more than MAX_HEREDOCS operators: `text` is the command unchanged
    // Every heredoc's body in the order they end when it is data under a
    // quoted delimiter (read by nothing as commands), else empty: the input
    // the line shows to a program such as xargs.
    std::vector<std::string> quoted_data;
};

// Cuts the heredoc bodies out of a command. Prose bodies are also added to
// `data` when it is given. Never fails on malformed input; throws
// support::RegexLimitError only when a search runs away (the command then
// cannot be read).
StrippedHeredocs strip_heredocs(std::string_view command, HeredocData* data = nullptr);

// The files an opening line writes when it only copies its heredocs through
// cat or tee into files or to its output; absent when it does anything else.
std::optional<std::set<std::string, std::less<>>> heredoc_data_targets(std::string_view line);

// True when a stage uses one of the named files other than by only viewing it.
bool names_target(const std::vector<Stage>& stages, const std::set<std::string, std::less<>>& targets);

// The word without one leading "./".
std::string norm_target(std::string_view word);

// True when no stage of the line runs a shell or an interpreter.
bool heredoc_is_data(std::string_view line);

}  // namespace quelt_local::resources
