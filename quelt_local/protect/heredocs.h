#pragma once
// Heredoc bodies before the protected-path scan of shell text: a body that is
// plain data (a document written into a file) names no path a command
// touches, so it is set aside; a body that an interpreter runs stays, since
// its lines are code; of a body under an unquoted delimiter only the command
// substitutions stay, since the shell runs them. Pure and linear in the text.

#include <string>
#include <string_view>

namespace quelt_local::protect {

// Programs that run a heredoc body as code (besides every "python*" and "pypy*").
inline constexpr std::string_view CODE_RUNNERS[] = {
    "bash", "bun",  "dash",       "deno", "ksh",  "lua",     "mysql", "node", "nodejs",  "osascript", "perl",
    "php",  "powershell", "psql", "pwsh", "rscript", "ruby", "sh",   "sqlite3", "tclsh", "zsh"};

// Whether a program name (lower-cased last path component) runs its standard input as code.
bool runs_code(std::string_view program);

// The text with the heredoc bodies that are data removed. Lines are cut at
// "\n". On each line the first opener ("<<", "<<-", a delimiter word, quoted
// or not; "<<<" opens none) counts; its body runs to the first later line that
// equals the delimiter once trimmed. A body fed to a program that runs code
// stays as it is; under an unquoted delimiter only its command substitutions
// ("$(...)" and backtick pairs) stay, one per line; under a quoted one it is
// dropped. Opener and terminator lines stay. Without a terminator the lines
// after the opener are read as ordinary lines.
std::string strip_heredocs(std::string_view text);

}  // namespace quelt_local::protect
