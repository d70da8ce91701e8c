#pragma once
// The `quelt` command tree: every subcommand with its arguments and help
// texts. The command line parses its words with it, and the self-protection
// checks read a product command line that an agent would run with the same
// grammar, so that they judge the subcommand the program itself would run
// (after "--", options before the subcommand, shortened long options).

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "quelt_local/base/cli_grammar.h"

namespace quelt_local::cli {

// The four effects of a rule, in the order of their options and of the
// `quelt rules` actions that set them.
inline constexpr std::array<std::string_view, 4> EFFECT_FLAGS = {"block", "ask", "alert", "off"};

// The whole `quelt` command tree, built afresh. `signed_in`: the computer is
// connected to an account, whose time zone cuts the day view (the help of
// `quelt today --date` says so).
std::unique_ptr<Parser> grammar(bool signed_in = false);

// The same tree, built on first use and kept for the process (the readers of
// product command lines parse with it).
const Parser& shared_grammar();

// Argument types: a positive whole number, and an action number of `quelt log`
// (1 to 2**63-1). Each throws support::ValueError with its message.
std::int64_t positive(std::string_view value);
std::int64_t action_id(std::string_view value);

}  // namespace quelt_local::cli
