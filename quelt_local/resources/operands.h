#pragma once
// Small services on the words of one stage (after wrapper stripping): does a
// word name a file, which words are operands, the value of an option, and the
// file action for a path operand.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/reading_memory.h"
#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {

// Whether a word reads as a file path. A bare name without a slash (main.c)
// does not, except the credential files .env, .netrc, ... and .env.*.
bool looks_like_path(std::string_view word);

// Whether a word begins with a host and port (devbox:8080, devbox:5432/app).
bool is_host_port(std::string_view word);

// The operands among `args`, in order: a word beginning with "-" (other than a
// lone "-") is an option and is dropped; a word in `valued` is dropped with the
// word after it.
std::vector<std::string> positionals(const std::vector<std::string>& args, Words valued = {});
std::vector<std::string> positionals(const std::vector<std::string>& args,
                                     std::initializer_list<std::string_view> valued);

// The value of the option given under any of `names`: the word after it, or
// the text after "name=" in one word; the last occurrence wins.
std::optional<std::string> opt(const std::vector<std::string>& args, std::initializer_list<std::string_view> names);
std::optional<std::string> opt(const std::vector<std::string>& args, Words names);

// The letters of a program's short options (of a git subcommand's, of an
// interpreter's by its interpreter key) that take a value, which ends a
// cluster of short options: `next` ones take the rest of the cluster or,
// ending it, the next word; `rest` ones only the rest of the cluster;
// `digits` ones only the digits that follow them, the cluster going on.
struct ValuedLetters {
    std::string_view program;
    std::string_view subcommand;  // git's subcommand; empty for any
    std::string_view next;
    std::string_view rest;
    std::string_view digits;
};

// The valued letters of `program` (and `subcommand`); an empty row for a program not known.
ValuedLetters valued_letters(std::string_view program, std::string_view subcommand = {});

// What a cluster of short options (-cvzf, -ne) gives for the letters looked for.
struct ClusterRead {
    char letter = '\0';     // the letter looked for that the cluster holds, '\0' for none
    std::string value;      // that letter's value
    bool takes_next = false;  // the cluster took the next word, as a value of its own
};

// Reads a cluster of short options letter by letter, `next_word` the word
// after it (or none): the first of the `wanted` letters, with its value (the
// rest of the cluster, or the next word), unless a letter that takes a value
// comes first and ends the cluster. A letter the reader does not know is read
// as a flag, the cautious reading: a wanted letter after it is still found.
ClusterRead read_cluster(std::string_view word, const std::string* next_word, const ValuedLetters& valued,
                         std::string_view wanted);

// The first `count` words (fewer when there are fewer), joined by single blanks.
std::string join_first(const std::vector<std::string>& words, std::size_t count);

// The file action for a path operand: kind "file" on the file address of the
// operand's absolute path, with "glob" when the operand holds a wildcard and
// "real" when the path really reaches another place through a link.
Action file(std::string_view path, std::string_view verb, const Context& context, std::string_view native);

// The real path of an absolute path: links in its existing part followed, the
// rest kept; the path itself on any error.
std::string real_path(const std::string& path);

// The real paths a reading has learnt, folder by folder: while it is held,
// real_path asks the file system about each folder and path once and answers
// again from memory, as it would have answered anew.
struct PathMemory;
extern template class ReadingMemory<PathMemory>;
using PathMemoryScope = ReadingMemory<PathMemory>;

}  // namespace quelt_local::resources
