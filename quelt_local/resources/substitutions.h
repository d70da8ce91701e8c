#pragma once
// Command and process substitutions cut out of a command line, and the tests
// that only ask whether a variable is set, taken out before secret variables
// are looked for.

#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::resources {

// A command line with its substitutions cut out.
struct SplitCommand {
    std::string text;                 // the command, each substitution replaced by a placeholder word
    std::vector<std::string> inners;  // the inner command texts, in the order they open
    // For each inner text, whether it is an output substitution ">(...)":
    // the command that holds it writes into it, so the inner text reads that
    // command's output on its standard input, as a command a pipe feeds does.
    std::vector<bool> fed_output;
    // For each inner text, whether it is an input substitution "<(...)": the
    // command that holds it reads the inner text's output through the file
    // name put in its place ("sh < <(a)", "bash <(a)").
    std::vector<bool> read_output;
};

// One left-to-right scan: $(...), backticks, <(...) and >(...) become
// "quelt_subst" (a $(...) that only makes a temporary file becomes
// "/tmp/quelt-mktemp"); each >(...) is marked as fed; arithmetic $((...)) gives no inner command. Single
// quotes and backslashes hide substitutions; double quotes do not. Nested
// substitutions stay inside their outer inner text. Never fails.
SplitCommand split_substitutions(std::string_view command);

// The substitutions that the words of one stage of a split command hold: the
// placeholder words ("quelt_subst", "/tmp/quelt-mktemp") that stand for them.
std::size_t substitutions_in(const std::vector<std::string>& argv, const std::vector<std::string>& writes,
                             const std::vector<std::string>& reads);
std::string neutralize_substitutions(std::string_view command);
std::vector<std::string> substitutions(std::string_view command);

// The command substitutions the shell runs in a heredoc body whose delimiter
// is not quoted: $(...) and backticks, in the order they open; quotes are
// plain characters there, a backslash hides what follows it. Arithmetic
// $((...)) gives none. Never fails.
std::vector<std::string> heredoc_substitutions(std::string_view body);

// The command with every presence test ([ -n $X ], test -z "$X") replaced by
// "true" and every ${X:+text} by its text. Throws support::RegexLimitError
// when a search runs away (the command then cannot be read).
std::string without_presence_checks(std::string_view command);

}  // namespace quelt_local::resources
