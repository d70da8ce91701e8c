#pragma once
// The two summaries of programs without a summariser of their own: the
// generic sentence (program and subcommand words, shown flags, hosts and
// paths, output files) and the interpreter sentence (inline code, a script
// with its flags and outputs, a shell's command text summarised again).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/summary/sentence.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/where.h"

namespace quelt_local::summary {

// Output flags of the generic summary, in order.
inline constexpr std::string_view GENERIC_OUTPUT_FLAGS[] = {"-o",          "--out",         "--output",
                                                            "--out-file",  "--outfile",     "--output-file",
                                                            "--output-dir", "--outdir",     "--out-dir", "-O"};
// Output flags of a script's arguments, then those looked for by position.
inline constexpr std::string_view SCRIPT_OUTPUT_FLAGS[] = {"-o", "--out", "--output", "--out-dir", "--output-dir"};
inline constexpr std::string_view SCRIPT_OUTPUT_WORDS[] = {"--out", "-o", "--output", "--output-dir"};
// Endings and names of scripts, and the task scripts shown with their task.
inline constexpr std::string_view SCRIPT_ENDINGS[] = {".py", ".js", ".ts", ".rb", ".sh", ".pl", ".php", ".mjs", ".cjs"};
inline constexpr std::string_view SCRIPT_NAMES[] = {"artisan", "manage.py", "console"};
inline constexpr std::string_view TASK_SCRIPTS[] = {"manage.py", "artisan", "console", "rails", "rake"};

// A shell's text is summarised again only below this nesting level.
inline constexpr int MAX_NESTED_LEVEL = 2;
// Flags shown of a script's arguments, and of an interpreter given no script.
inline constexpr std::size_t MAX_SCRIPT_FLAGS = 6;
inline constexpr std::size_t MAX_BARE_INTERPRETER_FLAGS = 4;

inline constexpr std::string_view INLINE_CODE = " (inline code)";
inline constexpr std::string_view INLINE_SCRIPT = " (inline script)";

// The generic sentence, with `depth` subcommand words in the head.
Sentence generic(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                 std::size_t depth = 1);

// The sentence of an interpreter or shell run; `depth` is the nesting level
// of the command line. A shell's command text is read with the line's
// settings so far (`env`: what its assignments and exports set) added to the
// call's environment, as the shell inherits them.
Sentence interp(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                const resources::Environment& env, int depth);

}  // namespace quelt_local::summary
