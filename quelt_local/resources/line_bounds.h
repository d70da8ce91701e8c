#pragma once
// The bounds on what one agent command line may make the readers produce,
// whatever its length or shape, so that no line can hold the hook near its
// time budget: the stages copied by loop unrolling, and the actions of the
// whole line (its outermost reading and every nested text together). Past the
// action bound a reader stops and adds one unresolved action marked for
// egress, with the reason below, so the unread rest counts as unreadable,
// never as harmless. The POSIX walker and the Windows reader keep the same
// bounds.

#include <cstddef>
#include <string_view>

namespace quelt_local::resources {

// Stages that loop unrolling may copy for one command line.
inline constexpr std::size_t MAX_COPIED_STAGES_PER_LINE = 1024;

// Actions one command line may yield before the reading stops.
inline constexpr std::size_t MAX_ACTIONS_PER_LINE = 4096;

// The reason of the unresolved action that stands for the unread rest.
inline constexpr std::string_view TOO_MANY_COMMANDS = "too many commands in one line to read";

}  // namespace quelt_local::resources
