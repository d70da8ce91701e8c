#pragma once
// The kind of folder a local MCP server's program or script lies in, never
// the path itself: "temp", "home", "project", "system" or "other". Paths
// compare as texts by prefix (on Windows with "\" as "/" and without regard
// to case); a path that does not exist is classified from its text.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::inventory {

// A path as a server definition gives it, with a leading "~" expanded to the
// home folder, made absolute against the working folder ("." and ".." steps
// folded as text).
std::string absolute_path(std::string_view path);

// The real path of a path made absolute: links followed (those whose target
// is missing too) as far as its parts exist, the rest taken as written.
std::string real_path(const std::string& path);

// The comparison key of a path: on Windows "\" becomes "/" and the text is
// case-folded; elsewhere the text unchanged.
std::string path_key(std::string_view path);

// The temporary folders as keys ending in "/": six fixed prefixes
// ("/tmp/", "/private/tmp/", "/var/tmp/", "/private/var/tmp/",
// "/var/folders/", "/private/var/folders/"), then the real paths of TMPDIR (on
// Windows TEMP, TMP and LOCALAPPDATA's "Temp"). Read anew at every call.
std::vector<std::string> temp_dirs();

// The system folders: "/usr/", "/bin/", "/sbin/", "/opt/", "/Applications/",
// "/Library/", "/System/", "/nix/", "/snap/"; on Windows the folders that
// SystemRoot, ProgramFiles, ProgramFiles(x86) and ProgramW6432 name.
std::vector<std::string> system_dirs();

// The folder kind of a program's or script's path as a server definition
// gives it ("~" expanded, made absolute): the home folder (a project folder
// inside it giving "project") before the temporary folders elsewhere than on
// Windows (after them on Windows), then the project folders, then the system
// folders (the path itself, not its real path), else "other". The path and
// its real path both count, except for the system test.
std::string exe_dir(std::string_view path, std::span<const std::string> projects = {});

}  // namespace quelt_local::inventory
