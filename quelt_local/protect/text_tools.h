#pragma once
// Readers for the protected-path scan of shell text: which words of a stream
// editor or searcher (sed, awk, grep, rg) are files it reads and which are
// scripts, patterns or option values; whether a later stage reads the names a listing prints; and whether a
// recursive grep or rg search reaches a protected entry past its exclusion
// globs. No file is touched and no list of words makes them fail.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/protect/check.h"
#include "quelt_local/protect/records.h"

namespace quelt_local::protect {

// The text-tool kind of a program name (lower-cased last path component):
// "sed", "awk", "grep" or "rg"; empty for any other program.
std::string_view text_tool_kind(std::string_view program);

// The arguments of one text-tool stage, read.
struct ParsedTool {
    std::vector<std::string> paths;  // files the tool reads: operands and path-option values, in order
    std::vector<std::string> aside;  // option values that are not files, then the script or pattern
    bool files = false;              // --files (rg prints what it would search)
    bool recursive = false;          // a recursive search
    bool follow = false;             // symbolic links followed
    bool null = false;               // names printed with NUL separators
    std::vector<std::string> excl;   // exclusion globs, in order
};

// Reads the words after the program word of a `kind` tool.
ParsedTool parse_text_tool(std::string_view kind, const std::vector<std::string>& args);

// Records one option value: a file into `paths`; anything else into `aside`,
// and rg's "!glob" values of -g/--glob/--iglob and grep's --exclude-dir
// values into `excl` as well.
void option_value(std::string_view kind, std::string_view name, std::string_view value, bool is_path,
                  ParsedTool& parsed);

// Whether a stage (its words as written) reads the names that an earlier
// stage prints: it begins with "while", "for" or "read", or one of its first
// six words runs xargs or parallel.
bool feeds_reader(const std::vector<std::string>& words);

// The reach test of a recursive grep or rg search run in `here`: always,
// without exclusion globs or when links are followed; otherwise the test that
// an entry inside a searched folder is reached unless every form of it that
// lies inside the folder is excluded. An entry given by a pattern is always
// reached. `root` is not used.
ReachIn walk_filter(std::string_view kind, const ParsedTool& parsed, std::string_view here, std::string_view root);

// Whether one of the exclusion globs keeps a search away from an entry:
// `relative` is the entry's segments below the searched folder, `full` all its
// segments, `here` the current folder's segments. A glob without "/" excludes
// an entry that has a segment it matches; with rg, a glob with "/" excludes an
// entry whose leading segments it matches one by one; with grep it excludes nothing.
bool excluded(std::string_view kind, const std::vector<std::string>& globs, std::span<const std::string> relative,
              std::span<const std::string> full, std::span<const std::string> here);

}  // namespace quelt_local::protect
