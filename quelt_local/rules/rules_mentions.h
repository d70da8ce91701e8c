#pragma once
// Whether a text names the product's data folder, however it spells it: as a
// literal path, through the home folder (~, $HOME), through $QUELT_HOME,
// through Windows environment references (%USERPROFILE%, $env:APPDATA, ...),
// with quoted pieces glued together by "+", in either kind of slash, or as the
// default data folder of any user on macOS, Linux or Windows.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/regex.h"

namespace quelt_local::rules {

// The text with its Windows environment references to the home folder, the
// application-data folders and the data folder rewritten into paths under
// `home` ("C:/Users/user" when it is empty), and every backslash turned into
// a forward slash.
std::string windows_text(std::string_view text, std::string_view home);

// True when the text names one of `roots` (as a whole path, not the start of
// a longer name) or any user's default data folder, in any of the spellings
// above. `home` resolves the home references (empty: they stay as written);
// `fold` makes the search ignore letter case. The text must be valid UTF-8.
bool mentions_root(std::string_view command, std::span<const std::string> roots, std::string_view home,
                   bool fold = false);

// Every fixed pattern of the search, for the test that compiles them all.
std::vector<const support::Regex*> mention_patterns();

}  // namespace quelt_local::rules
