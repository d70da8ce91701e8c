#pragma once
// Lines shown at the terminal by the commands that report to a person. Every
// line is tidied first: a path or message taken from an agent's file or from
// the server must not move the cursor or rewrite what is already shown.

#include <cstdio>
#include <string>
#include <string_view>

namespace quelt_local::terminal {

// The text with every control character but the line feed and the tab turned
// into one blank; ill-formed UTF-8 becomes U+FFFD.
std::string tidy_line(std::string_view text);

// The text as exactly one line: every control character, the line feed and the
// tab included, turned into one blank; ill-formed UTF-8 becomes U+FFFD. For a
// line that carries text from the server, a file or the user: what it holds
// can neither steer the terminal nor begin a line of its own.
std::string single_line(std::string_view text);

// True when `stream` is open on a terminal (none is no terminal).
bool is_terminal(std::FILE* stream);

// Writes the tidied line and a line end to standard output.
void print_line(std::string_view text);

// Writes single_line(text) and a line end to standard output.
void print_single_line(std::string_view text);

// One typed line from `in` without its line break; false at end of input
// (with nothing read) or on a read error. Ctrl-C inside an interrupt::Scope
// becomes interrupt::Interrupted.
bool read_line(std::FILE* in, std::string& line);

}  // namespace quelt_local::terminal
