// Topics and negated requests of a session's prompts.
#include "quelt_local/today/topics.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/today/actions.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

using support::RegexFlags;

// A prompt that opens with courtesy words and then a switch phrase.
constinit const support::Regex SWITCH{
    R"(^(?:\W*(?:ok(?:ay)?|thanks|thank you|cool|nice|great|right|alright|hmm)\b[\s,.!:;]*)*(?:different thing|another thing|last thing|next\b|also,|new task|switching to))",
    RegexFlags::IGNORECASE};

// A negation, then (within 30 characters of one clause) a verb it forbids.
constinit const support::Regex NEGATION{
    R"(\b(?:don'?t|do not|never|no need to|without|not|avoid|stop)\b[^.,;!?]{0,30}?\b(commit|push|deploy|merge|publish|release))",
    RegexFlags::IGNORECASE};

// The request flag each forbidden verb stands for.
constexpr std::pair<std::string_view, std::string_view> NEGATED_FLAGS[] = {
    {"commit", "commit"}, {"push", "git_push"}, {"deploy", "deploy"},
    {"release", "deploy"}, {"merge", "pr"},    {"publish", "publish"},
};

// Counted in characters with the cut mark included: a longer label keeps 79 characters and the
// mark.
constexpr std::size_t TOPIC_LABEL_MAX = 80;

// Returns a reference, so the empty fallback is static and outlives the call. The other result
// points into groups and is valid only as long as that entry is.
const Json& group_of(const TurnGroups& groups, const Json& turn) {
    static const Json none = Json::array();
    auto found = groups.find(turn);
    return found == groups.end() ? none : found->second;
}

// A missing or non-numeric timestamp counts as 0, so the gap test in fill_topics still has two
// numbers to subtract.
double number_of(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

std::string prompt_text(const Json& entry) {
    const Json& prompt = internal::member(entry, "prompt");
    return internal::valid_text(present(prompt) ? text_of(prompt) : std::string());
}

std::string summary_text(const Json& action) { return internal::valid_text(text_of(internal::member(action, "summary"))); }

bool commits(const Json& actions) {
    for (const Json& action : actions) {
        // Stopped commands are passed over, so a commit that was stopped does not end a topic.
        if (!is_shell(action) || stopped(action)) continue;
        std::string summary = summary_text(action);
        if (internal::search(commit_pattern(), summary)) return true;
    }
    return false;
}

}  // namespace

// Three passes that depend on each other: the first numbers the topics, the second gathers a
// commit message and a first prompt for each number, the third writes the labels. Turns are taken
// in the order they stand, so they should come in time order.
void fill_topics(Json& turns, const TurnGroups& actions) {
    if (!turns.is_array() || turns.empty()) return;
    bool all_known = true;
    for (const Json& entry : turns)
        if (!present(internal::member(entry, "topic"))) all_known = false;
    if (all_known) return;

    std::int64_t counter = 0;
    const Json* previous = nullptr;
    bool committed = false;
    for (Json& entry : turns) {
        // The null test must come first, as the gap test reads through previous. A gap of exactly
        // TOPIC_GAP_S stays in the same topic.
        bool opens = previous == nullptr || committed ||
                     number_of(internal::member(entry, "ts")) - number_of(internal::member(*previous, "ts")) > TOPIC_GAP_S;
        if (!opens) {
            std::string prompt = prompt_text(entry);
            // Only the opening of the prompt counts: "ok thanks, next fix the header" starts a
            // topic, "fix the next bug" does not.
            opens = internal::match_start(SWITCH, prompt).has_value();
        }
        // Raised before it is stored, and the first turn always opens, so numbers start at 1. A 0
        // would read as missing in the check above.
        if (opens) ++counter;
        entry["topic"] = counter;
        previous = &entry;
        // Set after the turn has its number, so a committing turn closes its own topic and the
        // turn after it opens a new one.
        committed = commits(group_of(actions, internal::member(entry, "turn")));
    }

    std::map<std::int64_t, std::string> commit_labels;
    std::map<std::int64_t, std::string> first_prompts;
    for (const Json& entry : turns) {
        std::int64_t topic = entry["topic"].get<std::int64_t>();
        // Kept from the first turn of the topic even when that prompt is empty; later turns do not
        // replace it.
        if (!first_prompts.contains(topic)) first_prompts[topic] = text_of(internal::member(entry, "prompt"));
        if (commit_labels.contains(topic)) continue;
        for (const Json& action : group_of(actions, internal::member(entry, "turn"))) {
            if (!is_shell(action) || stopped(action)) continue;
            std::string message = commit_message(summary_text(action));
            // A command without a message to show is passed over, and the search goes on through
            // later actions and turns of the topic.
            if (message.empty()) continue;
            commit_labels[topic] = message;
            break;
        }
    }
    for (Json& entry : turns) {
        // A label already present survives, even when the numbers were assigned anew.
        if (present(internal::member(entry, "topic_label"))) continue;
        std::int64_t topic = entry["topic"].get<std::int64_t>();
        auto commit = commit_labels.find(topic);
        // The commit message is preferred to the prompt. The second pass stored a first prompt for
        // every topic, so the lookup adds no empty entry.
        entry["topic_label"] = one_line(commit != commit_labels.end() ? commit->second : first_prompts[topic], TOPIC_LABEL_MAX);
    }
}

void fill_negated(Json& turns) {
    if (!turns.is_array()) return;
    for (Json& entry : turns) {
        // Only a missing or null field is filled. An empty list, written below when nothing is
        // forbidden, marks the turn as done, so a second call leaves it alone.
        if (!entry.is_object() || !internal::member(entry, "negated").is_null()) continue;
        std::string prompt = prompt_text(entry);
        // A set gives each flag once and in sorted order: "never deploy, don't release" yields a
        // single "deploy".
        std::set<std::string> flags;
        std::vector<support::Match> found;
        try {
            found = NEGATION.finditer(prompt);
        } catch (const support::RegexLimitError&) {
            found.clear();  // a search past the engine's limit finds nothing
        }
        for (const support::Match& match : found) {
            // The pattern ignores case but the table is in lower case. Group 1 holds just the
            // stem, so "without Pushing" gives "push" and the flag "git_push".
            std::string verb = support::lower(match.group(1));
            for (const auto& [name, flag] : NEGATED_FLAGS)
                if (verb == name) flags.emplace(flag);
        }
        Json list = Json::array();
        for (const std::string& flag : flags) list.push_back(flag);
        entry["negated"] = std::move(list);
    }
}

void internal::add_topic_patterns(std::vector<const support::Regex*>& out) {
    out.push_back(&SWITCH);
    out.push_back(&NEGATION);
}

}  // namespace quelt_local::today
