#pragma once
// The judge's path primitives. Paths are texts in forward-slash form: POSIX
// paths, or Windows paths with a drive letter or the network prefix "//".
// Nothing here opens a file or raises on ordinary text.
//
// Segment globs: "*" is any run of characters (a double star means the same),
// "?" is exactly one character, everything else stands for itself with its
// letter case (no escapes, no character classes). A glob covers a whole
// segment. Matching is linear in the segment: no backtracking blow-up.
//
// Path globs (for path_matches), told apart in this order:
//   - directory glob, ending in "/" (".github/workflows/"): its segments match a
//     run of consecutive folders of the path, anywhere above the last segment;
//   - suffix glob, holding another "/" (".claude/settings.json"): its segments
//     match the path's last segments, at any depth (a leading "/" anchors nothing);
//   - name glob, without "/" ("*.tf"): matches the path's last segment.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::judge {

// ---- Globs -----------------------------------------------------------------------

// True when `glob`, as a segment glob, matches all of `segment`. Each distinct
// glob text is prepared once per process and kept.
bool glob_match(std::string_view segment, std::string_view glob);

// True when at least one path glob matches the path given as its segments (top
// first, the file or folder it names last). An empty path matches nothing. The
// caller drops the segments it does not want and folds case on both sides when
// it wants a caseless match.
bool path_matches(std::span<const std::string> parts, std::span<const std::string_view> globs);
bool path_matches(std::span<const std::string> parts, std::span<const std::string> globs);

// ---- Windows forms ---------------------------------------------------------------

// True when the text's second code point is ":" (a drive letter, in either
// slash form).
bool second_is_colon(std::string_view text);

// True for a drive path ("C:/x", "c:\x", "C:/": a letter, ":", a slash or
// backslash, more than two characters) or a network path written with forward
// slashes ("//server/share"). A backslash network path is not one until wslash.
bool is_winpath(std::string_view path);

// The path with its backslashes turned into "/" when it holds a backslash and
// its second character is ":" or it begins with two backslashes; any other
// text unchanged (a relative dir\file keeps its backslash).
std::string wslash(std::string_view path);

// ---- Containment and temporary folders -----------------------------------------------

// The text without its trailing "/" characters.
std::string_view strip_trailing_slashes(std::string_view text);

// True when `path` is `root` or lies under it ("root/..."), comparing texts exactly.
bool equal_or_below(std::string_view path, std::string_view root);

// True when `path` is `root` itself or lies under it, ending at a segment
// boundary. POSIX forms compare with their letter case; when the root is a
// drive path or either holds a backslash, the Windows forms are compared
// case-folded. A root of "/" holds every path that begins with "/".
bool inside(std::string_view path, std::string_view root);

// The temporary-folder prefixes; the folder a prefix names is not itself temporary.
inline constexpr std::array<std::string_view, 4> TEMP_PREFIXES = {"/tmp/", "/private/tmp/", "/var/folders/",
                                                                   "/private/var/folders/"};

// Folders that never count as temporary, nor anything in them. Empty; kept
// changeable for the allow lists that read it.
std::vector<std::string>& temp_exclude();

// True when `path` lies in a temporary folder: it begins with one of
// `prefixes` (exactly), or it is a drive path in a Windows temporary folder
// (a drive's windows/temp, a user's appdata/local/temp, the folder itself
// included, any letter case); and it is not inside a folder of temp_exclude().
bool is_temp_path(std::string_view path, std::span<const std::string_view> prefixes = TEMP_PREFIXES);

}  // namespace quelt_local::judge
