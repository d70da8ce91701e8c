#pragma once
// The protected-path scans of whole texts and hook calls, beside the check of
// each action: the stages the shell walker read of a text (every depth, each
// in its folder, with the values the walker knew) are looked at one by one
// (text tools, walkers and listings), and every word that may be a path is
// matched against the protected entries; a hook call gives its command line
// (through the walker's reading the call keeps), its Glob pattern, or the
// strings of its input. Each scan also says whether it was cut before it read
// everything.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/call/hook_call.h"
#include "quelt_local/config/config.h"
#include "quelt_local/protect/records.h"
#include "quelt_local/protect/rules.h"

namespace quelt_local::protect {

// The most candidate words one scan of a text checks (each nested text the
// walker read, a shell's script or a substitution, has its own count).
inline constexpr std::size_t MAX_TOKENS = 400;
// The most characters of a tool's input strings that a call scan reads.
inline constexpr std::ptrdiff_t INPUT_BUDGET = 20000;
// The most path segments that the words checked by one scan may hold in all
// (its text, its shells' scripts, every string of a call); an ordinary word
// holds a handful.
inline constexpr std::size_t MAX_CHECKED_SEGMENTS = 32768;

// The hits of a scan in the order found, and whether the scan was cut: a text
// past MAX_TOKENS words, wildcard words whose walks would read more than
// MAX_WALK_ENTRIES folder entries in all (past them a wildcard word stands for
// its literal leading folder), words past MAX_CHECKED_SEGMENTS path segments
// in all, or a tool input past INPUT_BUDGET characters. A cut scan may miss
// what lies beyond.
struct Scan {
    std::vector<Hit> hits;
    bool cut = false;

    void add(Scan&& other);
};

// The protected paths a shell text that came without a reading names, read
// as POSIX shell text by the shell walker's reader: its stages (line_stages),
// each shell's script one level deeper, each stage in the folder the cd
// stages before it reach, substitutions left inside their words; a text whose
// heredoc bodies run as scripts gets the walker's full reading. A reading cut
// short (past PARSE_MAX characters, too deep) cuts the scan. `cwd` is the working folder ("" for
// the home folder, "/" when that is empty too), `root` the project root from
// which relative entries count. With `listing_ok` false a listing program
// counts as reading what it names (for texts that are not a shell's command
// line). Failures of compiling the entries reach the caller. A safe point of
// the deadline at every word and stage.
Scan scan_text(std::string_view text, std::string_view cwd, std::string_view home, const config::Config& cfg,
               std::string_view root, bool listing_ok = true);

// The protected paths one hook call reaches beyond its actions: a shell
// tool's (or Cursor shell event's) command line, through the call's reading
// when it holds the POSIX reading of that line (else as scan_text reads it);
// a Glob call's pattern
// expanded on the file system (a listing, noted only, unless the pattern's
// literal part lies in a protected entry); the strings of an MCP tool's or
// unknown tool's input, read as shell text that does not list. Content tools
// and read tools give nothing. A call without a folder runs in `root`.
Scan scan_call(const hook::HookCall& call, const config::Config& cfg, std::string_view root, std::string_view home);

// Whether the literal part of an absolute glob pattern (its pieces before the
// first holding "*", "?" or "[") lies at or under a protected entry that no
// exception covers.
bool names_protected(std::string_view pattern, const CompiledRules& compiled);

}  // namespace quelt_local::protect
