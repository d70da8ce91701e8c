#pragma once
// The user's protected entries compiled for one project root and home folder,
// and the matcher that tells whether a path (as segments) is covered by an
// entry (FULL), lies on the way to something an entry covers (PARTIAL), or
// neither. Protected paths are compared as case-folded segments on every
// platform. The only contact with the file system is the resolution of the
// links of an entry's literal leading folders.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/config/config.h"
#include "quelt_local/protect/records.h"

namespace quelt_local::protect {

// Match results; the larger is the stronger, so the better of two is their maximum.
inline constexpr int NO_MATCH = 0;
inline constexpr int PARTIAL = 1;
inline constexpr int FULL = 2;

// The most compiled settings kept at once: storing a new one into a full cache empties it first.
inline constexpr std::size_t COMPILED_CACHE_MAX = 17;

// The entries in settings order and the exception segment sequences (each
// exception's segments, then those of its real variant when they differ).
struct CompiledRules {
    std::vector<Rule> rules;
    std::vector<Segments> exceptions;
};

// A text of at least three characters: a letter, ":", then "/" or "\".
bool is_drive_form(std::string_view path);

// An entry's glob made absolute and normalised with forward slashes: trimmed,
// backslashes of a Windows path turned, trailing "/**", "/*" and "/" removed
// (so "secrets/*" covers the whole folder like "secrets/**"), then resolved
// against the project root ("/" when empty) and the home folder.
std::string normalise_glob(std::string_view glob, std::string_view root, std::string_view home);

// The segments of a path or glob: split at "/", empty and "." pieces dropped,
// each case-folded; ".." stays a segment.
Segments segments(std::string_view path);

// The normalised glob with the links of its literal leading part (the pieces
// before the first one holding "*", "?" or "[") resolved; the glob itself for
// a Windows drive form or when resolution fails.
std::string real_variant(const std::string& normalised);

// The settings' protected entries and exceptions compiled for `root` and
// `home`. Settings without entries give empty lists (and are not kept);
// otherwise the result is kept per (entries, exceptions, root, home) for the
// life of the process, with the links as they were when it was compiled.
std::shared_ptr<const CompiledRules> compile_rules(const config::Config& cfg, std::string_view root,
                                                   std::string_view home);

// How many compiled settings the cache holds (for tests).
std::size_t compiled_cache_size();

// Whether one path segment matches one segment of an entry or exception: equal
// texts always match (a name may hold wildcard characters literally);
// otherwise a segment holding "*", "?" or "[" is a shell file pattern.
bool segment_matches(std::string_view pattern, std::string_view segment);

// FULL when `path` is the path `pattern` names or lies below it, PARTIAL when
// it is a folder above something the pattern may name, else NO_MATCH. A "**"
// segment spans any number of path segments, none included; within a longer
// segment it acts as "*". An empty pattern (the glob "/") covers every path.
// Costs at most one segment comparison per (pattern position, path position).
int match(std::span<const std::string> pattern, std::span<const std::string> path);

// True when some exception covers the path fully (a partial match counts for nothing).
bool excepted(std::span<const std::string> path, const std::vector<Segments>& exceptions);

}  // namespace quelt_local::protect
