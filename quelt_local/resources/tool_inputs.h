#pragma once
// Actions of the non-shell tool calls: a file tool's path, a web search, an
// apply_patch text and an MCP tool call (the last in mcp_actions.h).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/mcp_actions.h"
#include "quelt_local/resources/model.h"
#include "support/json_fwd.h"

namespace quelt_local::resources {

// One marker line of an apply_patch text and the verb of the file action it gives.
struct PatchMarker {
    std::string_view marker;
    std::string_view verb;
    bool moved_here = false;  // the file of the line before moves to this path
};

// The markers of an apply_patch text, in the order they are tried. A file
// that moves is named on an "Update File" line and on a later "Move to" line;
// both get a write action and the old path no delete. The action of the new
// path carries the detail MOVED_HERE, so that what is shown of the call can
// name the file by where it went.
inline constexpr PatchMarker PATCH_MARKERS[] = {
    {"*** Add File:", "write"},
    {"*** Update File:", "write"},
    {"*** Delete File:", "delete"},
    {"*** Move to:", "write", true},
};
inline constexpr std::string_view MOVED_HERE = "moved_here";

// The native text of every file action made from a patch.
inline constexpr std::string_view APPLY_PATCH = "apply_patch";

// A line that feeds a heredoc to a program named apply_patch, and nothing
// else: group 1 the program word with its leading blanks and path, group 2
// the quote around the delimiter (or nothing), group 3 the delimiter.
inline constexpr std::string_view PATCH_HEREDOC =
    R"((?m)^([ \t]*(?:[\w./-]*/)?apply_patch)[ \t]*<<-?[ \t]*(["']?)([A-Za-z_][\w.-]*)\2[ \t]*$)";

// One file action for the path (none when the path is empty).
std::vector<Action> path_actions(std::string_view path, std::string_view verb, const Context& context,
                                 std::string_view native);

// The web-search action: kind "search" on "search:web", verb "egress", host
// "search"; nothing of the query is carried.
Action search_action(std::string_view native);

// The file actions of an apply_patch text's marker lines, in order; an
// absent patch is passed as the empty text.
std::vector<Action> apply_patch_actions(std::string_view patch, const Context& context);

// The command with every apply_patch heredoc cut out (the program word stays
// on its line), and the file actions of their patch texts in order. A heredoc
// without its terminator line takes the rest of the command as its patch.
std::pair<std::string, std::vector<Action>> shell_patches(std::string_view command, const Context& context);

}  // namespace quelt_local::resources
