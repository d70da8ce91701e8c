#pragma once
// The prompts of one session read back from the local log as prompt entries,
// one per turn, with the prompt as the person typed it.

#include <string>

#include "quelt_local/today/keys.h"
#include "support/json_fwd.h"

namespace quelt_local::today {

using support::Json;

// The prompt entries of a root session (prompts recorded under a helper
// agent's key are not read), in recorded order: a list of new maps with the
// seven keys turn, ts, prompt (cleaned, never empty), tags (a list), negated
// (a list, or null when unknown), topic and topic_label.
// The store's own turns are taken when it gives some, or when the log holds
// no prompt of the key; otherwise (it fails, or finds nothing while prompts
// exist) the table is read directly, its later columns (turn, tags_json,
// neg_json, topic, topic_label) only when the log has them, a missing turn
// being the prompt's position. Errors of the direct reading reach the caller.
Json prompt_rows(const LocalLog& log, const std::string& key);

// Each entry's prompt, and its topic label when present, cleaned as the
// person typed it (clean_prompt); the list changed in place and returned.
Json& cleaned(Json& rows);

}  // namespace quelt_local::today
