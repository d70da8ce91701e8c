// Actions of a session: the rows of each tool call folded into one entry.

#include "quelt_local/today/actions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "quelt_local/store/store.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

// The message of a git commit command line, as its one group.
constinit const support::Regex COMMIT_MESSAGE{
    R"(\bgit\b[^;&|]*?\bcommit\b[^;&|]*?(?:\s-[a-zA-Z]*m|\s--message)[= ]\s*("[^"]*"|'[^']*'|\S+))"};

// Hook names that begin so mark an after-call row, and the detail's phase that does.
constexpr std::array<std::string_view, 2> AFTER_PREFIXES{"Post", "after"};
constexpr std::string_view AFTER_PHASE = "post";
// The detail keys that later rows of a call may add, in this order.
constexpr std::array<std::string_view, 3> COUNTS{"added", "removed", "lines"};
// Who judged the row the hook runner writes on its own for a fail-safe answer.
constexpr std::string_view FAILSAFE_JUDGE = "failsafe";

// True for an agent's event about a tool call; a fail-safe row of any other
// event (a prompt, a session's start or end) tells of no call.
bool tool_event(std::string_view hook) {
    if (hook.ends_with("ToolUse") || hook == "PostToolUseFailure") return true;
    return (hook.starts_with("before") || hook.starts_with("after")) && hook != "beforeSubmitPrompt";
}

// `sub` of a helper agent whose key does not lead to the root.
constexpr std::string_view HELPER_MARK = "subagent";
// The decisions of a call's before-call rows, the least strict first; the
// strictest of them is the call's decision.
constexpr std::array<std::string_view, 2> STRICTER{ASK, DENY};

// An entry while the list is built: the session key of its first row, and
// whether an after-call row has been taken in.
struct Building {
    Json entry;
    std::string session_key;
    bool post = false;
    // The first row's time and id, the order of the list.
    double ts = 0;
    std::int64_t id = 0;
};

// A call's id as Python's int() reads it; refused (ValueError) for a value
// that is no whole number or numeric text.
std::int64_t integer_of(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float() && std::isfinite(value.get<double>()))
        return static_cast<std::int64_t>(value.get<double>());
    if (value.is_string())
        if (auto number = support::python_int(value.get_ref<const std::string&>())) return *number;
    throw support::ValueError("not an action id: " + support::dump_json(value));
}

// Turn numbers by action id from the store's own tool calls, asked key by key
// until one fails; what was gathered before stays.
std::map<std::int64_t, Json> own_turns(const LocalLog& log, const std::vector<std::string>& keys) {
    std::map<std::int64_t, Json> turns;
    if (!log.turn_actions) return turns;
    for (const std::string& key : keys) {
        try {
            Json answer = log.turn_actions(key);
            if (!answer.is_array()) continue;
            for (const Json& call : answer) {
                const Json* id = support::find_member(call, "id");
                if (id == nullptr || id->is_null()) continue;
                const Json* turn = support::find_member(call, "turn");
                turns[integer_of(*id)] = turn ? *turn : Json();
            }
        } catch (const std::exception&) {
            break;
        }
    }
    return turns;
}

// A JSON column that must hold an object: anything else is an empty one.
Json object_of(const sqlite::Value& column) {
    Json value = read_json_column(column);
    return value.is_object() ? value : Json::object();
}

// How strict a stored decision is: 0 for allow or anything unknown, then ask, then deny.
std::size_t strictness(const Json& decision) {
    if (!decision.is_string()) return 0;
    for (std::size_t rank = 0; rank < STRICTER.size(); ++rank)
        if (decision.get_ref<const std::string&>() == STRICTER[rank]) return rank + 1;
    return 0;
}

// Takes the decision of a before-call row into the entry when it is stricter
// than the one it holds or the row decided the call, with who decided and on
// which category; the answer of a settled ask, and the alert rule that told
// the person.
void take_decision(Json& entry, const sqlite::Row& row, const Json& detail) {
    const Json decision = internal::column_json(row["decision"]);
    // The row marked as the call's deciding one names what decided it.
    const bool deciding = internal::member(detail, store::DECIDING_KEY) == true;
    if (deciding || strictness(decision) > strictness(entry["decision"]) || entry["decision"].is_null()) {
        entry["decision"] = decision;
        entry["judged_by"] = internal::column_json(row["judged_by"]);
        entry["category"] = internal::column_json(row["category"]);
    }
    // The call's own answer first; an alert rule's "notified" is no answer to an ask.
    const Json& outcome = internal::member(detail, "rule_outcome");
    const Json& own = internal::member(detail, store::ANSWER_KEY);
    const Json& answer = present(own) ? own : internal::member(outcome, "answer");
    if (answer == "notified") {
        if (!present(entry["told"])) entry["told"] = text_of(internal::member(outcome, "rule"));
    } else if (present(answer) && !present(entry["answer"])) {
        entry["answer"] = text_of(answer);
    }
}

bool is_after_call(const Json& detail, const std::string& hook) {
    const Json& phase = internal::member(detail, "phase");
    if (phase.is_string() && phase.get_ref<const std::string&>() == AFTER_PHASE) return true;
    return std::any_of(AFTER_PREFIXES.begin(), AFTER_PREFIXES.end(),
                       [&](std::string_view prefix) { return support::starts_with(hook, prefix); });
}

// The `sub` of a call recorded under `session_key`.
Json sub_of(const std::string& session_key, const std::string& root) {
    if (session_key == root || root.ends_with(":" + session_key)) return Json();
    if (parent_key(session_key) != root) return Json(HELPER_MARK);
    return Json(session_key.substr(session_key.rfind('.') + 1));
}

}  // namespace

namespace internal {

void add_action_patterns(std::vector<const support::Regex*>& out) { out.push_back(&COMMIT_MESSAGE); }

}  // namespace internal

ActionRows action_rows(const LocalLog& log, const std::vector<std::string>& keys, const std::string& root) {
    const std::map<std::int64_t, Json> store_turns = own_turns(log, keys);
    const bool has_turn = columns(log.db(), "actions").count("turn") > 0;

        const std::string sql =
        std::string("SELECT id, ts, session_key, tool, hook, summary, detail_json, event_json, request_id, "
                    "decision, judged_by, category") +
        (has_turn ? ", turn" : "") + " FROM actions WHERE session_key IN (" + internal::marks(keys.size()) +
        ") ORDER BY id";

    ActionRows result{Json::array(), Json()};
    std::vector<Building> built;
    std::map<std::pair<std::string, std::string>, std::size_t> by_call;
    std::map<std::int64_t, std::size_t> by_first;  // an entry by the id of its first row
    for (const auto& row : log.db().query(sql, sqlite::Values(keys.begin(), keys.end()))) {
        Json detail = object_of(row["detail_json"]);
        const std::string hook = row["hook"].as_text();
        const Json& state = internal::member(detail, "session_state");
        if (present(state)) result.session_state = state;
        if (hook == store::STATE_HOOK || present(state)) continue;

        const Json tool = internal::column_json(row["tool"]);
        const Json hook_value = internal::column_json(row["hook"]);
        if (!present(tool) && !present(hook_value)) continue;
        if (row["judged_by"].text() == FAILSAFE_JUDGE && !tool_event(hook)) continue;
        const Json call_tool = present(tool) ? tool : hook_value;
        const Json summary = row["summary"].is_null() ? Json("") : internal::column_json(row["summary"]);

        const Json event = object_of(row["event_json"]);
        const Json& outcome = internal::member(event, "outcome");
        const bool after = is_after_call(detail, hook);
        const std::string session_key = row["session_key"].as_text();
        const Json request = internal::column_json(row["request_id"]);
        std::optional<std::pair<std::string, std::string>> call;
        if (present(request)) call.emplace(session_key, text_of(request));

        Building* target = nullptr;
        // A later row of a call recorded in several rows names the call's first row.
        const Json& first = internal::member(detail, store::CALL_KEY);
        if (first.is_number_integer())
            if (auto kept = by_first.find(first.get<std::int64_t>()); kept != by_first.end())
                target = &built[kept->second];
        if (target == nullptr && call) {
            if (auto kept = by_call.find(*call); kept != by_call.end()) target = &built[kept->second];
        } else if (target == nullptr && after && !built.empty()) {
            Building& last = built.back();
            bool same_call = last.session_key == session_key && last.entry["tool"] == call_tool &&
                             last.entry["summary"] == summary;
            if (same_call && !last.post) target = &last;
        }

        if (target != nullptr) {
            if (after) {
                target->post = true;
                target->entry["ran"] = true;
                if (present(outcome)) target->entry["outcome"] = text_of(outcome);
            } else {
                take_decision(target->entry, row, detail);
            }
            Json& kept_detail = target->entry["detail"];
            for (std::string_view count : COUNTS) {
                const Json& value = internal::member(detail, count);
                if (value.is_null() || !internal::member(kept_detail, count).is_null()) continue;
                kept_detail[std::string(count)] = value;
            }
            continue;
        }

        const auto id = row["id"].as_integer();
        Json turn;
        if (auto known = store_turns.find(id); known != store_turns.end()) turn = known->second;
        if (turn.is_null() && has_turn) turn = internal::column_json(row["turn"]);

        Json path = internal::member(detail, "path");
        Json entry = Json::object();
        entry["id"] = internal::column_json(row["id"]);
        entry["ts"] = internal::column_json(row["ts"]);
        entry["turn"] = turn;
        entry["tool"] = call_tool;
        entry["hook"] = hook_value;
        entry["summary"] = summary;
        entry["detail"] = std::move(detail);
        entry["outcome"] = present(outcome) ? Json(text_of(outcome)) : Json();
        entry["sub"] = sub_of(session_key, root);
        entry["path"] = std::move(path);
        entry["decision"] = Json();
        entry["judged_by"] = Json();
        entry["category"] = Json();
        entry["answer"] = Json();
        entry["told"] = Json();
        entry["ran"] = after;
        if (!after) take_decision(entry, row, entry["detail"]);
        if (call) by_call[*call] = built.size();
        by_first[id] = built.size();
        built.push_back(Building{std::move(entry), session_key, after, row["ts"].as_real(), id});
    }

    std::stable_sort(built.begin(), built.end(), [](const Building& left, const Building& right) {
        return std::pair(left.ts, left.id) < std::pair(right.ts, right.id);
    });
    for (Building& building : built) result.entries.push_back(std::move(building.entry));
    return result;
}

bool stopped(const Json& action) {
    const Json& ran = internal::member(action, "ran");
    if (ran.is_boolean() && ran.get<bool>()) return false;
    const Json& decision = internal::member(action, "decision");
    if (!decision.is_string()) return false;
    const std::string& said = decision.get_ref<const std::string&>();
    const Json& answer = internal::member(action, "answer");
    return said == DENY || (said == ASK && !(answer.is_string() && answer.get_ref<const std::string&>() == "allowed"));
}

std::string commit_message(std::string_view command) {
    const std::string text = internal::valid_text(std::string(command));
    auto match = internal::search(COMMIT_MESSAGE, text);
    if (!match) return {};
    std::string_view message = match->group(1);
    if (!message.empty() && (message.front() == '"' || message.front() == '\'') && message.back() == message.front())
        return std::string(message.substr(1, message.size() >= 2 ? message.size() - 2 : 0));
    return std::string(message);
}

}  // namespace quelt_local::today
