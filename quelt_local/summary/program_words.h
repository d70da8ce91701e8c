#pragma once
// The word patterns and small helpers of the summarisers of file utilities,
// shell builtins, deploy platforms, data hubs and the secret manager,
// package, release, payment and opener tools. The patterns are kept as text
// and compiled on first use; `program_patterns()` lists every one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/sentence.h"
#include "support/regex.h"

namespace quelt_local::summary {

// A bare file operand such as `build` or `src` (matched whole).
inline constinit const support::Regex BARE_OPERAND{R"([\w.@+-]{1,80})"};
// An identifier such as `Makefile` (matched whole): a stream editor's operand.
inline constinit const support::Regex IDENTIFIER{R"([^\W\d]\w*)"};
// A variable word of export and its kin: the name, then "=" and the value.
inline constinit const support::Regex EXPORT_WORD{R"(^([A-Za-z_][A-Za-z0-9_]*)(=(.*))?$)"};
// A project, environment, stage or app name (matched whole), and the shorter
// one of an Expo build profile, branch or channel.
inline constinit const support::Regex DEPLOY_NAME{R"([\w.-]{1,60})"};
inline constinit const support::Regex EXPO_NAME{R"([\w.-]{1,40})"};
// A hub repository: a name, or an owner and a name (matched whole).
inline constinit const support::Regex HUB_REPOSITORY{R"([\w.-]+(/[\w.-]+)?)"};
// A Homebrew formula, optionally behind one or two tap parts (matched whole).
inline constinit const support::Regex FORMULA{R"([\w.@+-]+(/[\w.@+-]+){0,2})"};

// Every pattern above.
std::vector<const support::Regex*> program_patterns();

// The program and its subcommand words, joined by blanks.
std::string head_with(std::string_view prog, const std::vector<std::string>& words);

// A sentence headed by the program and the subcommand words read, showing
// the flags worth showing.
Sentence head_and_flags(std::string_view prog, const Args& read);

// Whether subcommand word `index` (from 0) was read and is `word`.
bool sub_word_is(const Args& read, std::size_t index, std::string_view word);

// A flag value that was given and is not empty.
inline bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace quelt_local::summary
