// Prompt turns: the turn record of a new prompt, from the session's last
// stored prompt, the commits made since it and the branch checked out now;
// and the session's task as its row keeps it.
#include "quelt_local/hook/recording.h"
#include "quelt_local/session_state/session_state.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "support/numbers.h"

namespace quelt_local::hook {

std::optional<support::Json> prompt_turn(store::Store& store, const HookCall& call, const std::string& aid,
                                         const std::optional<store::Row>& last_row, std::int64_t count,
                                         std::optional<std::string_view> kept) {
    try {
        std::optional<support::Json> previous;
        bool committed = false;
        if (last_row) {
            const store::Row& last = *last_row;
            // A column an older log lacks reads as none.
            auto column = [&last](std::string_view name) -> support::Json {
                if (!last.has(name)) return nullptr;
                const store::Value& value = last[name];
                if (value.is_null()) return nullptr;
                if (value.is_integer()) return value.as_integer();
                if (value.is_real()) return value.as_real();
                return value.as_text();
            };
            support::Json tags = support::Json::array();
            const support::Json tags_text = column("tags_json");
            std::string text = tags_text.is_string() ? tags_text.get<std::string>() : std::string();
            if (text.empty()) text = "[]";
            try {
                tags = support::parse_json(text);
            } catch (const support::JsonError&) {
                tags = support::Json::array();
            }
            if (!tags.is_array()) tags = support::Json::array();
            // The time is read directly: a row without one, or with one that is
            // no number, gives no turn.
            const store::Value& time = last["ts"];
            std::optional<double> at_time;
            if (time.is_integer() || time.is_real()) at_time = time.as_real();
            else if (time.is_text()) at_time = support::python_float(time.as_text());
            if (!at_time) throw support::ValueError("the previous prompt's time is not a number");
            const double at = *at_time;
            previous = support::Json::object();
            (*previous)["turn"] = column("turn");
            (*previous)["ts"] = at;
            (*previous)["tags"] = std::move(tags);
            (*previous)["topic"] = column("topic");
            (*previous)["topic_label"] = column("topic_label");
            (*previous)["branch"] = column("branch");
            committed = !store.commits_since(aid, at).empty();
        }
        const std::string written = call.prompt.value_or("");
        const double now = store.now();
        const std::optional<std::string> branch = session_state::head_branch(call.cwd);
        const support::Json* before = previous ? &*previous : nullptr;
        support::Json turn = events::next_turn(before, written, count, now, branch, committed);
        // The label quotes the prompt: it is taken from the prompt as it is kept.
        if (kept && *kept != written)
            turn["topic_label"] = events::next_turn(before, *kept, count, now, branch, committed)["topic_label"];
        return turn;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SessionTask session_task(store::Store& store, const std::string& aid) {
    store::KeptTask kept = store.task(aid);
    if (kept.kept) return SessionTask{std::move(kept.text), std::nullopt};
    const std::vector<store::Row> rows = store.prompts(aid);
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        std::optional<std::string> text = row->text("prompt");
        if (text && !text->empty() && !events::is_continuation(*text))
            return SessionTask{std::move(text), (*row)["id"].as_integer()};
    }
    return SessionTask{std::nullopt, std::int64_t{0}};
}

}  // namespace quelt_local::hook
