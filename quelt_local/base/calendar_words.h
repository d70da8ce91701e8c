#pragma once
// The English short names of the months and weekdays, as dates are shown to
// a person whatever the computer's language settings.

#include <array>
#include <string_view>

namespace quelt_local::calendar_words {

// January first.
inline constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday first, as the C library counts weekdays (tm_wday).
inline constexpr std::array<std::string_view, 7> WEEKDAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace quelt_local::calendar_words
