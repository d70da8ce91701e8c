#pragma once
// Talking to the person at the terminal: whether one is there, and the
// yes/no question.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace quelt_local::onboard {

// Asks a yes/no question with a default answer; none means no answer (the
// input ended), which callers count as no.
using Ask = std::function<std::optional<bool>(const std::string& question, bool default_answer)>;

// Whether standard input and standard output are both terminals; false on
// any error of the test.
bool interactive();

// Writes "<question> [Y/n] " (or "[y/N] " for the default no), flushed, and
// reads one line: empty gives the default, "y" or "yes" (white space and
// case ignored) true, anything else false; none when the input ended before
// any character. Does not test for a terminal.
std::optional<bool> tty_ask(const std::string& question, bool default_answer = true);

// tty_ask() on the given streams.
std::optional<bool> ask_on(std::FILE* in, std::FILE* out, const std::string& question, bool default_answer);

}  // namespace quelt_local::onboard
