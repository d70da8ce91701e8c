#pragma once
// The "⚠ Look at this first" section of `quelt today`: one block of lines for
// each attention item of the day, saying which session it concerns and what
// happened, asking the question the server left open, showing the prompt in
// which it happened with that prompt's actions (the ones that caused it
// first), and ending with what to do now or what to check.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/today_report/attention.h"
#include "quelt_local/today_report/line_writer.h"
#include "support/json_fwd.h"

namespace quelt_local::today_report {

using support::Json;

// The most action lines printed under one item's prompt line. The culprit
// actions are always printed in full; the prompt's other actions fill only the
// room they leave.
inline constexpr std::size_t LOOK_ACTIONS = 12;

// Prints the section (an empty line, the head, then each item's block in the
// order given) through `w`, one call per line. `look` is the non-empty list
// of attention items.
void render_look(const std::vector<AttentionItem>& look, const LineWriter& w);

// The question of a look record's 'question' as one sentence: whether a
// target is production ("Quelt can't tell if orders-db is prod or staging.")
// or whether a host is one of the user's machines; empty for any value that
// asks nothing.
std::string question(const Json& asked);

// A shell command's phrase ("$ npm test → 3 failed", optionally after
// "helper agent: ") as "ran `npm test` → 3 failed"; any other phrase unchanged.
std::string in_words(std::string_view phrase);

}  // namespace quelt_local::today_report
