#pragma once
// Unrolling of short "for" loops over literal words, so that
// "for f in a.txt b.txt; do rm $f; done" is read as "rm a.txt" and "rm b.txt".

#include <cstddef>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/parse_budget.h"

namespace quelt_local::resources {

// The stages of one command line with every stage that uses the variable of
// an earlier literal loop (at most MAX_LOOP_WORDS plain words) repeated once
// per word, the word filled in; a loop head becomes "for NAME in". A stage
// that would need more than MAX_LOOP_WORDS copies, and every other stage,
// passes through unchanged. The copies are counted in `copies` (the allowance
// of the whole command line; a fresh one of this call's own when absent): the
// stage that would take the count past MAX_LOOP_COPIES, and every stage after
// it, loop heads included, passes through unchanged. When `origin` is given it
// receives, for each stage of the result, the index of the input stage it
// came from. Never fails.
std::vector<Stage> loop_var_stages(std::vector<Stage> stages, std::vector<std::size_t>* origin = nullptr,
                                   LoopCopies* copies = nullptr);

}  // namespace quelt_local::resources
