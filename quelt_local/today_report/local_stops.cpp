// Stop records read from the local log, for sessions the server's view lacks.

#include "quelt_local/today_report/local_stops.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/store/store.h"
#include "quelt_local/today/actions.h"
#include "quelt_local/today/log_words.h"
#include "quelt_local/today/phrases.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/values.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using today::present;
using today::text_of;
using values::field;

// Who decided, as stored, and how a stop record names it: a user rule by its
// id, the scope judge by the category it weighed (its mode or the model's
// second opinion), the protected paths by name.
constexpr std::string_view MODE_JUDGE = "rules";
constexpr std::string_view MODEL_JUDGE = "llm";
constexpr std::string_view PROTECTED_JUDGE = "protected";

std::string rule_of(const Json& action) {
    const std::string judged_by = text_of(field(action, "judged_by"));
    const Json& category = field(action, "category");
    if (judged_by.starts_with(store::USER_RULE_JUDGE))
        return "user:" + judged_by.substr(store::USER_RULE_JUDGE.size());
    if (judged_by == PROTECTED_JUDGE) return "Quelt's protected paths";
    if (present(category) && (judged_by == MODEL_JUDGE || judged_by.starts_with(MODE_JUDGE)))
        return (judged_by == MODEL_JUDGE ? "llm:" : "mode:") + text_of(category);
    return "Quelt";
}

std::string iso_utc(double ts) {
    const std::time_t seconds = static_cast<std::time_t>(ts);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string text_field(const Json& action, std::string_view key) {
    const Json& value = field(action, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// What a stop record adds after its reason: why no person was asked, and
// an alert rule that told the person of a call stopped all the same.
std::string stop_note(const Json& action, const Json& session) {
    const std::string agent = today::agent_of(text_of(field(session, "session_key")));
    const std::string answer = text_field(action, "answer");
    std::vector<std::string> notes;
    if (answer == store::REFUSED_ANSWER) notes.push_back(agent + " can't ask you here");
    if (answer == store::LET_RUN_ANSWER) notes.push_back(agent + " can't ask you here, and ask_fallback is allow");
    if (answer == store::UNANSWERED_ANSWER) notes.emplace_back("no one was there to answer; rerun it after approving");
    if (const std::string told = text_field(action, "told"); !told.empty() && text_field(action, "decision") != "allow")
        notes.push_back("your rule \"" + told + "\" told you too");
    return support::join(notes, "; ");
}

Json stop_record(const Json& action, const Json& entry, const Json& session) {
    const std::string decision = text_field(action, "decision");
    const std::string answer = text_field(action, "answer");
    Json stop = Json::object();
    stop["session"] = field(session, "session_key");
    stop["turn"] = field(action, "turn");
    stop["ref"] = field(entry, "ref");
    if (std::optional<double> at = values::seconds(field(action, "ts"))) stop["when"] = iso_utc(*at);
    // The decision is read before any alert: a call stopped or paused is told so.
    stop["decision"] = decision;
    if (decision == today::DENY) {
        stop["effect"] = "block";
    } else if (decision == today::ASK || answer == store::LET_RUN_ANSWER) {
        stop["effect"] = "ask";
        if (present(field(action, "answer")))
            stop["answer"] = answer;
        else if (!today::stopped(action))
            stop["answer"] = "allowed";
    } else {
        stop["effect"] = "alert";
        stop["answer"] = "notified";
    }
    stop["what"] = today::attempt(action, text_of(field(session, "cwd")));
    stop["rule"] = present(field(action, "told")) && decision != today::DENY && decision != today::ASK
                       ? Json(text_of(field(action, "told")))
                       : Json(rule_of(action));
    // A built-in guard or another check is named by its own words.
    const today::Decider decider = today::decider_of(text_field(action, "judged_by"));
    if (decider != today::Decider::scope_judge && decider != today::Decider::user_rule &&
        decider != today::Decider::protected_path && decider != today::Decider::fail_safe)
        stop["by"] = today::decider_label(decider);
    if (const std::string note = stop_note(action, session); !note.empty()) stop["note"] = note;
    return stop;
}

// A call Quelt denied or paused (it did not run, or it ran after a pause),
// one Quelt let run without asking because the agent could not ask, and one
// a user rule's alert told the person of.
bool stepped_in(const Json& action) {
    return today::stopped(action) || text_field(action, "decision") == today::ASK ||
           text_field(action, "answer") == store::LET_RUN_ANSWER || present(field(action, "told"));
}

}  // namespace

Json local_stops(const Json& entry) {
    Json stops = Json::array();
    const Json& session = field(entry, "local");
    if (present(field(entry, "agent")) || !present(session)) return stops;
    std::vector<const Json*> calls;
    const auto take = [&calls](const Json& actions) {
        if (actions.is_array())
            for (const Json& action : actions)
                if (stepped_in(action)) calls.push_back(&action);
    };
    take(field(session, "before"));
    const Json& turns = field(session, "turns");
    if (turns.is_array())
        for (const Json& turn : turns) take(field(turn, "actions"));
    std::stable_sort(calls.begin(), calls.end(), [](const Json* left, const Json* right) {
        return values::seconds(field(*left, "ts")).value_or(0) < values::seconds(field(*right, "ts")).value_or(0);
    });
    for (const Json* action : calls) stops.push_back(stop_record(*action, entry, session));
    return stops;
}

}  // namespace quelt_local::today_report
