#pragma once
// Wrapper programs (sudo, env, timeout, xargs, ...) and program names: which
// program a stage really runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::resources {

// The program name of a first word: the part after the last "/" and then after
// the last backslash, lower-cased, without a final ".exe", ".cmd", ".bat" or ".com".
std::string prog(std::string_view argv0);

// The words from the wrapped program on: leading compound keywords, variable
// assignments and wrapper programs with their options and operands removed.
// A wrapper with nothing to run is itself the program. The input is not changed.
std::vector<std::string> strip(const std::vector<std::string>& argv);

// The same, telling through `first_may_be_value` whether the first word of
// the result stands right after an option of a launcher (LAUNCHERS) that the
// tables do not know, which may take that word as its value.
std::vector<std::string> strip(const std::vector<std::string>& argv, bool* first_may_be_value);

// Readings of what a stage runs beyond strip(argv): each time an option of a
// launcher that the tables do not know stands right before the program strip
// found, that option may take the word as its value, and the program is the
// word after it (`firejail --unknown value rm x`). At most
// MAX_WRAPPER_READINGS, in order; none when every such option is known.
std::vector<std::vector<std::string>> strip_readings(const std::vector<std::string>& argv);

// The most readings strip_readings gives.
inline constexpr std::size_t MAX_WRAPPER_READINGS = 3;

// The place of the script file a POSIX shell runs, given the words after its
// name: its first operand, when it has no "-c" or "-s" option and the operand
// is not "-". None otherwise.
std::optional<std::size_t> shell_script_file(const std::vector<std::string>& args);

// The script of a POSIX shell's "-c" option (-c, -lc, -ec ...), given the
// words after the shell's name: the first word after the option that is not
// itself an option, or the value of a valued one (-o, +o, -O, +O, --rcfile,
// --init-file); "--" or "-" ends the options. None when the shell names a
// script file first, or no word follows.
std::optional<std::string> shell_command_script(const std::vector<std::string>& args);

// Whether a POSIX shell, given the words after its name, reads its commands
// from standard input: no "-c" option, and either "-s" or no operand.
bool shell_reads_stdin(const std::vector<std::string>& args);

// The commands that the -exec, -execdir, -ok and -okdir options of find run,
// given find's arguments: the words after each such option up to ";" or "+"
// (or the end), "{}" left in place. Empty commands are left out. `rest`, when
// given, receives find's other words: its roots, options and tests.
std::vector<std::vector<std::string>> find_commands(const std::vector<std::string>& args,
                                                    std::vector<std::string>* rest = nullptr);

// Whether a word is one of find's options that run a command.
bool find_exec_option(std::string_view word);

}  // namespace quelt_local::resources
