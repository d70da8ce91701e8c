#pragma once
// The protected-path records: `Rule`, one protected entry of the settings
// compiled for matching, and `Hit`, one match of a path against an entry,
// with the text that tells the user about it.

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/records.h"

namespace quelt_local::protect {

// Path segments: the pieces between "/" characters, without empty and "."
// pieces, each case-folded.
using Segments = std::vector<std::string>;

// One protected entry compiled for one project root and home folder. Its
// segment lists make it unhashable by the record rules; nothing keys on it.
struct Rule {
    QUELT_RECORD(Rule)

    std::string glob;     // the entry as the user wrote it
    Segments segs;        // the entry made absolute and normalised, as segments
    Segments real_segs;   // the same with the links of its literal leading folders resolved
    std::string mode;     // "ask" or "block"
    std::string reason;   // may be empty

    Rule(std::string glob, Segments segs, Segments real_segs, std::string mode, std::string reason)
        : glob(std::move(glob)),
          segs(std::move(segs)),
          real_segs(std::move(real_segs)),
          mode(std::move(mode)),
          reason(std::move(reason)) {}

    static constexpr auto fields() {
        return std::tuple{records::field("glob", &Rule::glob), records::field("segs", &Rule::segs),
                          records::field("real_segs", &Rule::real_segs), records::field("mode", &Rule::mode),
                          records::field("reason", &Rule::reason)};
    }
};

// The three decisions of a hit and their ranks (allow 0, ask 1, deny 2).
namespace decision {
inline constexpr std::string_view ALLOW = "allow";
inline constexpr std::string_view ASK = "ask";
inline constexpr std::string_view DENY = "deny";
}  // namespace decision
int decision_rank(std::string_view decision);

// One match of a path against a protected entry. The kinds:
//   touch          the path lies at or under the entry and is read, written,
//                  deleted or run: "deny" for a block entry, "ask" otherwise;
//   listing        the path lies at or under a block entry and is only listed: "ask";
//   names-only     a listing that only passed an entry: "allow" (a note);
//   reach inside   the path is a folder holding the entry and is worked on as
//                  a whole: "deny" for a block entry, "ask" otherwise.
struct Hit {
    QUELT_RECORD(Hit)
    static constexpr bool HASHABLE = true;

    std::string glob;      // the entry as the user wrote it
    std::string path;      // the path that matched, in the form that matched
    std::string mode;      // the entry's mode
    std::string reason;    // the entry's reason, may be empty
    std::string decision;  // "deny", "ask" or "allow"
    bool listing = false;  // the path is only listed, not read, changed, deleted or run
    bool inside = false;   // the path is a folder that holds the entry

    Hit(std::string glob, std::string path, std::string mode, std::string reason, std::string decision,
        bool listing = false, bool inside = false)
        : glob(std::move(glob)),
          path(std::move(path)),
          mode(std::move(mode)),
          reason(std::move(reason)),
          decision(std::move(decision)),
          listing(listing),
          inside(inside) {}

    // One line for the user, without a final full stop: "this touches a
    // protected path: <path> is covered by your protected entry '<glob>' (<reason>)",
    // "this lists a protected path: ...", "this would reach a protected path:
    // your protected entry '<glob>' (<reason>) is inside <path>", or for a note
    // "listing passed protected <glob>".
    std::string message() const;

    static constexpr auto fields() {
        return std::tuple{records::field("glob", &Hit::glob),         records::field("path", &Hit::path),
                          records::field("mode", &Hit::mode),         records::field("reason", &Hit::reason),
                          records::field("decision", &Hit::decision), records::field("listing", &Hit::listing),
                          records::field("inside", &Hit::inside)};
    }
};

// The most characters of a path that a message shows.
inline constexpr std::size_t SHORT_PATH_MAX = 90;

// `path` itself when it has at most 90 characters, else "..." and its last 87.
std::string short_path(std::string_view path);

}  // namespace quelt_local::protect
