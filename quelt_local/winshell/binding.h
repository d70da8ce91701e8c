#pragma once
// Telling parameters from operands in the words of one Windows stage:
// PowerShell named parameters (-Path x, -Path:x, a unique prefix of a name,
// switches, the common parameters), cmd.exe slash switches (/s, /a:h), the
// program name of a command word, the operand test, and which earlier stage
// feeds a piped stage. The binder looks only at the words: it expands no
// variable and resolves no path. Writing a word back into PowerShell text is
// `quote` (winshell.h). Nothing here fails on any input.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/winshell/lexer.h"

namespace quelt_local::winshell {

// The common parameters that take a value, known to every binder, in order.
inline constexpr std::array<std::string_view, 9> COMMON_VALUED = {
    "erroraction",         "warningaction", "errorvariable", "warningvariable",  "outvariable",
    "outbuffer",           "informationaction", "informationvariable", "pipelinevariable"};

// The common switches known to every binder, in order.
inline constexpr std::array<std::string_view, 4> COMMON_SWITCH = {"verbose", "debug", "whatif", "confirm"};

// Commands that pass the objects of their input on, only filtered or reordered.
inline constexpr std::array<std::string_view, 7> PIPE_FILTERS = {"select", "select-object", "sort", "sort-object",
                                                                 "where",  "where-object",  "?"};

// The PowerShell parameters of one stage, bound. Built by a handler for one
// stage and only read afterwards.
class Args {
public:
    using Names = std::span<const std::string_view>;

    // `args` are the words after the command word; `valued` the lower-case
    // full names of the command's parameters that take a value; `switches`
    // those of its switch parameters.
    explicit Args(const std::vector<std::string>& args, Names valued = {}, Names switches = {});
    Args(const std::vector<std::string>& args, std::initializer_list<std::string_view> valued,
         std::initializer_list<std::string_view> switches = {})
        : Args(args, Names(valued.begin(), valued.size()), Names(switches.begin(), switches.size())) {}

    // Bound parameters: full lower-case name to its values in order; a switch
    // has "true" once for each time it is given and not switched off.
    std::map<std::string, std::vector<std::string>, std::less<>> named;
    // The positional words, in order.
    std::vector<std::string> pos;

    // True when any of the names is bound.
    bool has(std::initializer_list<std::string_view> names) const;
    bool has(std::string_view name) const { return has({name}); }
    // The values of the names, name by name in the order given.
    std::vector<std::string> get(std::initializer_list<std::string_view> names) const;
    std::vector<std::string> get(std::string_view name) const { return get({name}); }
    // The last of those values (so a later name, and a later value, wins), or
    // the empty text.
    std::string first(std::initializer_list<std::string_view> names) const;
    std::string first(std::string_view name) const { return first({name}); }
};

// The lower-case program base name of a command word: the part after the last
// "/" or "\", without a final ".exe", ".cmd", ".bat" or ".com".
std::string canon(std::string_view token);

// Whether a word can be an operand: not empty, not "/?", and not a word of two
// or more characters that begins with "-" (a lone "-" and /s count).
bool is_path_arg(std::string_view word);

// The cmd.exe switches among the words: a word that begins with "/" and whose
// name (up to the first ":"), lower-cased, is one of `known` goes to the
// flags, lower-cased whole (/A:H gives /a:h); every other word, unchanged, to
// the rest.
struct SplitFlags {
    std::vector<std::string> flags;
    std::vector<std::string> rest;
};
SplitFlags split_flags(const std::vector<std::string>& args, std::span<const std::string_view> known);
SplitFlags split_flags(const std::vector<std::string>& args, std::initializer_list<std::string_view> known);
// The same, the names given as one text separated by white space ("s q f p a r").
SplitFlags cmd_split(const std::vector<std::string>& args, std::string_view known);

// The index of the stage whose output the stage at `stage` passes on: the
// stage itself, or for a piped filter stage (Where-Object, Sort-Object,
// Select-Object without -ExpandProperty ...) the source of the stage before
// it (`previous`), or that stage itself when its source is not set.
std::size_t pipe_source(const std::vector<WStage>& stages, std::size_t stage, std::optional<std::size_t> previous,
                        bool piped);

}  // namespace quelt_local::winshell
