#pragma once
// Target patterns of user rules: the short texts people write as targets (a
// path glob, a host, an address glob, a command phrase, a selector) turned
// into expressions, and resource addresses taken apart into the pieces those
// expressions meet. Every function here is pure.
//
// Which builder serves which rule kind:
//   files                          path_regex   whole path
//   web                            host_regex   whole host name (with ":port" for a target with a port)
//   commands                       words_regex  searched anywhere in a command text
//   cloud, git, installs, mcp, any glob         whole subject, letter case counting

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/user_rules_matcher.h"
#include "support/regex.h"

namespace contracts::user_rules {

// Any user's home folder in the macOS and Linux layouts (an expression text),
// standing for "~" when the user's own home folder is not known.
inline constexpr std::string_view ANY_HOME = "(?:/Users/[^/]+|/home/[^/]+|/root|/var/root)";

// The characters that may border a command phrase, as bracket-expression
// items: white space, either quote, ";", "|", "&", "(", ")" and the backquote.
inline constexpr std::string_view EDGE = "\\s'\\\";|&()`";

// Whether the target, its white space collapsed, is one option with its value
// (`--profile prod`, `-n kube-system`, `--context=prod`) or one environment
// assignment of a profile-like variable (`AWS_PROFILE=prod`).
bool is_selector(std::string_view target);

// A glob as an expression fragment (no anchors; always matched whole). With
// `segments` (paths) "*" stays within one folder name, "?" is one character
// but "/", "**/" is any run of whole folders and any other "**" is anything;
// without it "*" and "**" are anything and "?" is one character. Every other
// character stands for itself.
std::string glob(std::string_view pattern, bool segments);

// The expression of a file target, "~" being the home folder (any user's home
// when it is not known). With `fold`, pattern and home are case-folded and
// letters compare without regard to case; the caller folds the path it matches.
GlobMatcher path_regex(std::string_view pattern, std::optional<std::string_view> home, bool fold = false);

// The expression of a web target's host part (with its port, if any), letter
// case not counting. A leading "*." covers the name itself and every name
// under it.
GlobMatcher host_regex(std::string_view pattern);

// The expression of a command phrase, searched anywhere in a command text,
// letter case not counting: its words separated by white space (an option's
// value also by "="), each word possibly in quotes, the whole bordered by
// EDGE characters or the ends of the text.
support::Regex words_regex(std::string_view phrase);

// The fixed folder a file target starts with ("~" put in terms of the home),
// or absent when it holds fewer than two "/" or names "~" with no home known.
std::optional<std::string> literal_prefix(std::string_view pattern, std::optional<std::string_view> home);

// A resource address as (scheme in lower case, the rest after the first ":");
// without a colon the whole text is the scheme. Absent counts as empty.
std::pair<std::string, std::string> split_resource(std::optional<std::string_view> resource);

// The local path a file address names (percent-escapes decoded), or absent
// for another scheme.
std::optional<std::string> file_path(std::string_view resource);

// The cleaned form of a bracketed IPv6 web target (colons of the address
// written as "-", then ":" and the port when one is given). Throws
// support::ValueError with the user's message when it is no such target.
std::string ipv6_target(std::string_view target);

// A host text as (name, port) split at its last ":" when the port is decimal
// digits and neither side is empty; otherwise (the whole text, absent).
std::pair<std::string, std::optional<std::string>> split_port(std::string_view host);

// The integer a port of decimal digits stands for; absent when it is beyond
// the range of ports (and so no default port either).
std::optional<int> port_value(std::string_view digits);

// The host part of a web address (with a non-default port, in lower case),
// "search" for a web search, absent otherwise.
std::optional<std::string> resource_host(std::string_view resource);

// The fixed expressions of this module, for a test that compiles them all.
std::vector<const support::Regex*> pattern_expressions();

}  // namespace contracts::user_rules
