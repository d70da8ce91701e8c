#pragma once
// Reading one text out of a property list (macOS preferences, an application
// bundle's Info.plist), in its binary or XML form.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::plist {

// The string under the nested dictionary `keys` of the property list `bytes`,
// or none (missing, not a string, malformed). The binary form ("bplist") is
// followed key by key from the top object; in the XML form the first
// <key>LAST</key> directly followed by a <string> of 1 to `max_length`
// characters without "<" is taken, LAST being the final key.
std::optional<std::string> string_at(std::string_view bytes, const std::vector<std::string>& keys,
                                     std::size_t max_length = std::numeric_limits<std::size_t>::max() - 1);

}  // namespace quelt_local::plist
