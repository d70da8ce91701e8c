#pragma once
// A conservative reading of shell command text for the protected-path scan:
// the text cut into stages, each stage split into words, the program each
// stage runs found past assignments and wrapper programs, and the home-folder
// forms of a token turned into plain paths. Nothing is expanded (variables,
// globs, substitutions) and redirections stay inside the words. Pure
// functions: no file is touched and no text makes them fail.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::protect {

// Programs that run another program given after their own options.
inline constexpr std::string_view WRAPPERS[] = {"builtin", "caffeinate", "command", "doas",  "env",
                                                "exec",    "gtimeout",   "ionice",  "nice",  "nohup",
                                                "stdbuf",  "sudo",       "time",    "timeout", "xargs"};

// Options that make a listing program act on what it finds.
inline constexpr std::string_view LISTING_BREAKERS[] = {"-exec",  "-execdir", "-ok", "-okdir",      "-delete",
                                                        "-fprint", "-x",      "--exec", "--exec-batch"};

// The stages of a command text, cut at every ";", "|", "&" and line feed
// outside quotes (so "&&" and "2>&1" cut too, and two separators in a row
// leave an empty stage). Quotes and backslashes stay in the stages. When a
// quote is left open, the text is cut at "||", "&&", ";", "|", "&" and line
// feeds with quotes ignored. Always at least one stage.
std::vector<std::string> split_stages(std::string_view text);

// The words of one stage by the POSIX shell's quoting rules, quotes removed,
// "#" an ordinary character; the white-space split of the stage when a quote
// is never closed or the stage ends in a backslash.
std::vector<std::string> stage_words(std::string_view stage);

// The index of the word that names the stage's program, past assignments
// (NAME=value), wrapper programs and words beginning with "-"; the number of
// words when none does.
std::size_t program_index(const std::vector<std::string>& words);

// The program of a raw stage (its white-space words, quotes kept): the
// lower-cased last path component of the program word, or "" when none; and
// whether any word of the stage is a listing breaker or begins with "-exec"
// or "--exec".
struct StageProgram {
    std::string program;
    bool breaks = false;
};
StageProgram program_of(std::string_view stage);

// The token with a leading "~", "~/", "$HOME" or "${HOME}" replaced by `home`
// (nothing added between them); any other token unchanged.
std::string expand_user(std::string_view token, std::string_view home);

// The text after the last "/" of a word (the whole word without one).
std::string_view last_component(std::string_view word);

}  // namespace quelt_local::protect
