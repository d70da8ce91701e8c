#pragma once
// Unrolling of short "for" loops over literal words, so that
// "for f in a.txt b.txt; do rm $f; done" is read as "rm a.txt" and "rm b.txt".

#include <cstddef>
#include <vector>

#include "quelt_local/resources/lexer.h"

namespace quelt_local::resources {

// The stages of one command line with every stage that uses the variable of
// an earlier literal loop (at most MAX_LOOP_WORDS plain words) repeated once
// per word, the word filled in; a loop head becomes "for NAME in". A stage
// that would need more than MAX_LOOP_WORDS copies, and every other stage,
// passes through unchanged. When `origin` is given it receives, for each
// stage of the result, the index of the input stage it came from. The input
// is not changed. Never fails.
std::vector<Stage> loop_var_stages(const std::vector<Stage>& stages, std::vector<std::size_t>* origin = nullptr);

}  // namespace quelt_local::resources
