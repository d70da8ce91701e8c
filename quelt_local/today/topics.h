#pragma once
// Topics and negated requests of a session's prompts, filled in at reading
// time for prompts the log recorded without them. A topic is a run of
// prompts about one piece of work: a long pause, a git commit or a prompt
// that says it switches to something else opens the next one. A prompt's
// negated requests are the request flags it forbids ("don't push yet").

#include <map>

#include "support/json.h"

namespace quelt_local::today {

using support::Json;

// Seconds: a longer pause between two prompts opens a new topic.
inline constexpr double TOPIC_GAP_S = 2700;

// The action entries of each turn number, in action order.
using TurnGroups = std::map<Json, Json>;

// Numbers the topics of a session's prompt entries afresh (in list order)
// unless every entry has one, and gives each entry without a label its
// topic's label: the message of the topic's first git commit, else the
// topic's first prompt, on one line and at most 80 characters. Labels already
// there stay.
void fill_topics(Json& turns, const TurnGroups& actions);

// Gives each entry whose `negated` is missing or null the sorted request
// flags its prompt forbids; a list already there stays.
void fill_negated(Json& turns);

}  // namespace quelt_local::today
