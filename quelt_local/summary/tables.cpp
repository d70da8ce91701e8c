/*
 * Finds a program name's depth in four word sets, where the first set that holds it wins, with a
 * fallback for unlisted names.
 */
#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {

std::optional<std::size_t> depth_of(std::string_view prog) {
    if (DEPTH_0.contains(prog)) return 0;
    if (DEPTH_1.contains(prog)) return 1;
    if (DEPTH_2.contains(prog)) return 2;
    if (DEPTH_3.contains(prog)) return 3;
    return std::nullopt;
}

std::size_t generic_depth(std::string_view prog) {
    if (const std::optional<std::size_t> depth = depth_of(prog)) return *depth;
    // Among unlisted names, "./run.sh" gets 0 and "mytool" gets 1.
    return prog.starts_with(".") || prog.starts_with("/") ? 0 : 1;
}

}  // namespace quelt_local::summary
