#pragma once
// Standing the program down on this computer without removing it: while
// anything exists at the stand-down marker (`removed` in the data folder), the
// hook runner answers every call with a plain allow and checks nothing. The
// marker's content is a note for people: why, and when.

#include <string_view>

namespace quelt_local::farewell {

// The reason words the marker records.
inline constexpr std::string_view FAREWELL = "farewell";    // the server ordered the removal
inline constexpr std::string_view UNINSTALL = "uninstall";  // the uninstall command

// True when anything (a file, a folder, a link) exists at the marker's path; a
// path that cannot be examined counts as no marker.
bool stood_down();

// Writes the marker {"why": <why>, "at": <seconds since the epoch>}, creating
// the data folder when missing; a new marker is owner-only. Every file-system
// failure is swallowed.
void stand_down(std::string_view why);

// Deletes the marker; nothing there is no error. Other failures are thrown as
// std::filesystem::filesystem_error.
void clear_stand_down();

}  // namespace quelt_local::farewell
