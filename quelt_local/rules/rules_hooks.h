#pragma once
// Whether a tool call would take the product's hooks away from an agent: the
// product's hook entries in an agent's configuration file (flat and grouped
// forms) and the switches that turn all hooks off.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace quelt_local::hook {
struct HookCall;
}

namespace quelt_local::rules {

// One of the product's hook entries: the event it stands under, the JSON text
// of its group's "matcher" (none for the flat form; "null" for a group without
// one) and the JSON text of the entry with every object's members sorted.
struct OwnedEntry {
    std::string event;
    std::optional<std::string> matcher;
    std::string entry;

    auto operator<=>(const OwnedEntry&) const = default;
};
using OwnedEntries = std::set<OwnedEntry>;

// The product's hook entries in a configuration text (an empty or blank text
// is an empty object), or none when the text is not a JSON object (comments,
// trailing commas and a leading byte-order mark do not parse).
std::optional<OwnedEntries> owned_entries(std::string_view text);

// What a call does to the product's hooks in an agent's configuration file.
inline constexpr std::string_view HOOKS_REMOVED = "removes";    // an entry deleted, changed or made unreadable
inline constexpr std::string_view HOOKS_DISABLED = "disables";  // all hooks switched off
inline constexpr std::string_view HOOKS_OPAQUE = "opaque";      // the file or the call's result cannot be told

// The variable that names the product's data folder to its program.
inline constexpr std::string_view DATA_FOLDER_VARIABLE = "QUELT_HOME";

// What the call (an action with `verb` "write" or "delete" on the file at the
// normalised `path`) does to the product's hooks: HOOKS_REMOVED (also for a
// JSON file whose environment block gains, changes or loses DATA_FOLDER_VARIABLE),
// HOOKS_DISABLED, HOOKS_OPAQUE, or none when they are untouched. A file that
// cannot be read, is not UTF-8 or is longer than READ_LIMIT characters (whose
// removed entries a cut read would hide) is opaque. A ".toml" file holds no
// entries: only its switch is read.
std::optional<std::string> config_change(const hook::HookCall& call, std::string_view path, std::string_view verb);

}  // namespace quelt_local::rules
