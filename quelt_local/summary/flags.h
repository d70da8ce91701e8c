#pragma once
// The one reader of a command's argument words: subcommand words, flags with
// their values, operands and the words after "--", guided by what the calling
// summariser knows of its program; and the flags a sentence may show.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::summary {

// Flags shown even when they carried a value: they change what a command risks.
inline constexpr std::string_view KEEP_FLAGS[] = {
    "--all",  "--admin",   "--approve", "--auto-approve", "-auto-approve", "--delete",
    "--draft", "--force",  "--force-with-lease", "--hard", "--no-verify", "--private",
    "--prod", "--production", "--public", "-u", "--yes", "-y"};

// Programs whose "-p" carries a password glued to it.
inline constexpr std::string_view PASSWORD_GLUED_PROGRAMS[] = {"mysql", "mysqldump", "mariadb"};

// Display names of "--" flags are cut to this many characters, their secrets
// removed first and a cut one ending with "…" (summary::short_value).
inline constexpr std::size_t MAX_LONG_FLAG_NAME = 40;

// A valued-flag table and more flags after it, as one constant table.
template <std::size_t N, std::size_t M>
constexpr std::array<std::string_view, N + M> flags_with(const std::string_view (&table)[N],
                                                         const std::array<std::string_view, M>& more) {
    std::array<std::string_view, N + M> all{};
    std::size_t at = 0;
    for (const std::string_view flag : table) all[at++] = flag;
    for (const std::string_view flag : more) all[at++] = flag;
    return all;
}

// A valued-flag table without one flag that it holds once.
template <std::size_t N>
constexpr std::array<std::string_view, N - 1> flags_without(const std::string_view (&table)[N],
                                                            std::string_view left_out) {
    std::array<std::string_view, N - 1> kept{};
    std::size_t at = 0;
    for (const std::string_view flag : table) {
        if (flag != left_out && at < N - 1) kept[at++] = flag;
    }
    return kept;
}

// What a summariser knows of its program's words.
struct ArgsOptions {
    std::size_t depth = 1;                       // subcommand words to take at most
    std::span<const std::string_view> valued{};  // flags (as written) that take a value
    std::span<const std::string_view> bools{};   // flags that never do (with long_valued)
    bool long_valued = false;                    // every "--" flag takes a value, but bools and "--no-"
    bool words_after_flags = true;               // subcommand words may follow a flag
    std::string_view prog{};                     // the program name, for display names
    bool guess = false;                          // guess whether an unknown long flag takes the next word
};

class Args {
public:
    explicit Args(const std::vector<std::string>& args, const ArgsOptions& options = {});

    std::vector<std::string> sub;                            // subcommand words
    std::vector<std::string> flags;                          // display names, once each
    std::vector<std::string> rest;                           // operands
    std::map<std::string, std::string> vals;                 // raw flag name to its last value
    std::map<std::string, std::vector<std::string>> multi;   // raw flag name to every value
    std::vector<std::string> after_dashes;                   // the words after the first "--"
    std::vector<std::size_t> rest_at;                        // position of each operand
    std::set<std::string> took;                              // display names of flags that took a value

    // The value of the first of the raw names that has one.
    std::optional<std::string> val(std::initializer_list<std::string_view> names) const;
    // Whether any of the display names was met.
    bool has(std::initializer_list<std::string_view> names) const;
    // The display names to print: those that took no value, and those of
    // KEEP_FLAGS or `keep` in any case.
    std::vector<std::string> shown(std::span<const std::string_view> keep = {}) const;
    // A sentence head: `program` and the subcommand words, joined by blanks.
    std::string head(std::string_view program) const;
};

// The value of the first of the raw names that has one; absent when that
// value is empty ("--prefix=").
std::optional<std::string> value_given(const Args& args, std::initializer_list<std::string_view> names);

// The program and its subcommand words, joined by blanks.
std::string head_of(std::string_view prog, const std::vector<std::string>& sub);

// The name under which a flag is listed: never data glued to it.
std::string flag_name(std::string_view name, std::string_view prog = {});

// Whether a long flag seems to take `next` as its value: a plain word that
// is no path, no host and no flag.
bool guess_valued(std::string_view name, std::string_view next);

}  // namespace quelt_local::summary
