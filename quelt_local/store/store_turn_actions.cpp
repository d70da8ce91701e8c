// Turn actions: a session's action rows in a window folded into one entry
// per tool call, with the call's resources, its strictest decision before it
// ran, the rule outcome of a paused ask and what it reported after it ran.

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "quelt_local/store/store.h"
#include "quelt_local/store/store_internal.h"

namespace quelt_local::store {

namespace {

// The rank of a decision in `_STRICTNESS` order; unknown and absent rank 0.
int strictness(const Json& decision) {
    if (!decision.is_string()) return 0;
    const auto& text = decision.get_ref<const std::string&>();
    if (text == "ask") return 1;
    if (text == "deny") return 2;
    return 0;
}

// A stored value as a key part that keeps its type: 1 and 1.0 and "1" differ,
// as they do when compared as stored.
std::string key_part(const Value& value) {
    if (value.is_null()) return std::string("n");
    if (value.is_integer()) return "i" + std::to_string(value.as_integer());
    if (value.is_real()) {
        double number = value.as_real();
        if (number == 0) number = 0;  // -0.0 equals 0.0
        char bits[sizeof number];
        std::memcpy(bits, &number, sizeof number);
        return "r" + std::string(bits, sizeof bits);
    }
    return (value.is_text() ? "t" : "b") + value.as_text();
}

// The key of the call a row belongs to: its request id, or else its hook,
// time and summary together. The two forms never meet.
std::string call_key(const Row& row) {
    std::string request = row["request_id"].as_text();
    if (!row["request_id"].is_null() && !request.empty()) return "R" + request;
    std::string hook = key_part(row["hook"]);
    std::string time = key_part(row["ts"]);
    // Lengths keep the parts apart whatever bytes they hold.
    return "T" + std::to_string(hook.size()) + ":" + hook + std::to_string(time.size()) + ":" + time +
           key_part(row["summary"]);
}

Json column_json(const Value& value) { return value.is_null() ? Json() : Json(value.as_text()); }

bool is_post(const Json& detail) {
    const Json* phase = support::find_member(detail, "phase");
    if (phase == nullptr || !phase->is_string()) return false;
    const auto& text = phase->get_ref<const std::string&>();
    return text == "post" || text == "POST";
}

}  // namespace

Json to_json(const CallEntry& entry) {
    Json result = Json::object();
    result["id"] = entry.id;
    result["ts"] = entry.ts;
    result["turn"] = entry.turn ? Json(*entry.turn) : Json();
    result["tool"] = entry.tool;
    result["hook"] = entry.hook;
    result["summary"] = entry.summary;
    result["detail"] = entry.detail ? *entry.detail : Json::object();
    return result;
}

std::vector<CallEntry> Store::turn_actions(const std::string& session_key, const Bound& start, const Bound& end) {
    auto [lo, hi] = bounds(start, end);
    std::string key = resolve_key(session_key);
    auto rows = read_all(
        "SELECT * FROM actions WHERE session_key=? AND hook IS NOT 'quelt-state' AND ts>=? AND ts<? ORDER BY id",
        {key, lo, hi});
    std::vector<double> prompt_times;
    for (const auto& row : read_all("SELECT ts FROM prompts WHERE session_key=? ORDER BY id", {root(key)}))
        prompt_times.push_back(internal::strict_real(row["ts"], "ts").value_or(0.0));

    std::vector<CallEntry> entries;
    std::unordered_map<std::string, std::size_t> by_key;
    for (const auto& row : rows) {
        Json detail = internal::object_column(row["detail_json"]);
        Json event = internal::object_column(row["event_json"]);
        bool post = is_post(detail);
        std::string grouping = call_key(row);

        auto found = by_key.find(grouping);
        if (found == by_key.end()) {
            CallEntry entry;
            entry.id = internal::strict_integer(row["id"], "id").value_or(0);
            entry.ts = internal::strict_real(row["ts"], "ts").value_or(0.0);
            entry.turn = internal::strict_integer(row["turn"], "turn");
            if (!entry.turn && !prompt_times.empty()) {
                std::int64_t count = 0;
                for (double time : prompt_times)
                    if (time <= entry.ts) ++count;
                if (count > 0) entry.turn = count;
            }
            entry.tool = row["tool"].as_text();
            entry.hook = row["hook"].as_text();
            entry.summary = row["summary"].as_text();
            Json merged = detail;
            merged["decision"] = column_json(row["decision"]);
            merged["reason"] = column_json(row["reason"]);
            merged["resources"] = Json::array();
            merged["outcome"] = nullptr;
            merged["result"] = nullptr;
            entry.detail = std::make_shared<Json>(std::move(merged));
            found = by_key.emplace(grouping, entries.size()).first;
            entries.push_back(std::move(entry));
        }

        Json& merged = *entries[found->second].detail;
        std::string resource = row["resource"].as_text();
        if (!resource.empty()) {
            Json& resources = merged["resources"];
            if (std::find(resources.begin(), resources.end(), Json(resource)) == resources.end())
                resources.push_back(resource);
        }
        if (post) {
            if (!internal::truthy_member(merged, "outcome")) {
                const Json* outcome = support::find_member(event, "outcome");
                merged["outcome"] = outcome ? *outcome : Json();
            }
            if (internal::truthy_member(event, "result")) merged["result"] = event["result"];
        } else {
            if (internal::truthy_member(detail, "rule_outcome") && !internal::truthy_member(merged, "rule_outcome"))
                merged["rule_outcome"] = detail["rule_outcome"];
            Json decision = column_json(row["decision"]);
            if (strictness(decision) > strictness(merged["decision"])) {
                merged["decision"] = decision;
                merged["reason"] = column_json(row["reason"]);
            }
        }
    }
    return entries;
}

}  // namespace quelt_local::store
