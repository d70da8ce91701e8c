#pragma once
// Small readers of shell command words that the self-protection scanners share.

#include <span>
#include <string>

namespace quelt_local::rules {

// The subcommand a git command runs, lower-cased, given the words after "git":
// leading "-C <path>" and "-c <name=value>" pairs are passed over; any other
// option (--no-pager, -Crepo, --git-dir=x) is taken as the subcommand itself.
// Empty when no word is left.
std::string git_subcommand(std::span<const std::string> args);

}  // namespace quelt_local::rules
