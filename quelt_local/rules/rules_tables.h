#pragma once
// Word tables that the POSIX and the Windows self-tamper scans share.

#include "quelt_local/resources/tables.h"

namespace quelt_local::rules {

// Programs that only show, search or compare text: an installer address among
// their words is not a run of the installer.
inline constexpr resources::WordSet<33> INSTALLER_READERS{
    {"ack",   "ag",    "awk",  "bat",        "cat",          "cmp",  "comm",        "diff",          "echo",
     "egrep", "fgrep", "find", "findstr",    "gawk",         "gc",   "get-content", "grep",          "head",
     "less",  "man",   "more", "nl",         "printf",       "rg",   "sed",         "select-string", "sls",
     "tail",  "type",  "wc",   "write-host", "write-output", "zgrep"}};

// git subcommands whose words may quote the installer address without running it.
inline constexpr resources::WordSet<9> GIT_READERS{
    {"blame", "commit", "diff", "grep", "log", "notes", "shortlog", "show", "tag"}};

// The POSIX shells whose "-c" script and piped-in text are read as commands:
// the shell reader's own list.
inline constexpr const auto& SHELLS = resources::tables::SHELLS;

}  // namespace quelt_local::rules
