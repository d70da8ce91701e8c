#pragma once
// Why one stage of a POSIX command line cannot be read: its program name is
// built at run time, awk starts a shell, xargs deletes what arrives on
// standard input, an interpreter runs inline code or code from standard
// input, a shell reads its commands from a pipe or a here-string, IFS or brace lists rebuild words, or a file command is given an
// operand that is an unresolved variable. The reason is a short plain-words
// text; none when the stage can be read.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// The reason of a command carried deeper than the reader follows nested texts.
inline constexpr std::string_view NESTED_TOO_DEEP = "commands nested too deeply to read";

// Whether a shell or "source" runs the file a substitution names, so runs
// what its command prints: "bash <(curl ...)", "source <(curl ...)"; `args`
// are the words after the program.
bool runs_printed_script(std::string_view program, std::span<const std::string> args);

// The reason text of an unreadable stage, or none.
//   raw_argv: the stage's words as lexed, wrappers not yet stripped;
//   writes, reads: the targets of its output and input redirections;
//   context: handed to the project-module reader;
//   piped_in: the stage reads the previous stage's output ("|" or "|&");
//   heredoc: the command line feeds a here-document;
//   stripped: the words after wrapper stripping when the caller has them;
//   brace_unquoted: the command line holds a brace list outside quotes;
//   here_string: the stage is fed a here-string ("<<<");
//   literal_words: words whose every "$" stands for itself, which name no variable.
std::optional<std::string> stage_unresolved(const std::vector<std::string>& raw_argv,
                                            const std::vector<std::string>& writes,
                                            const std::vector<std::string>& reads, const Context& context,
                                            bool piped_in = false, bool heredoc = false,
                                            const std::vector<std::string>* stripped = nullptr,
                                            bool brace_unquoted = true, bool here_string = false,
                                            const std::vector<std::string>* literal_words = nullptr);

}  // namespace quelt_local::resources
