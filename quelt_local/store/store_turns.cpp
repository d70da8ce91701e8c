// Turns: a session's prompts read back as turn records, each topic labelled
// by the first git commit made while it was current, else by the label kept
// with its first prompt, else by that prompt's first line.

#include <algorithm>
#include <map>

#include "quelt_local/store/store.h"
#include "quelt_local/store/store_internal.h"
#include "quelt_local/wire/events.h"

namespace quelt_local::store {

namespace {

// A JSON list column of flags: only its text elements, in order; anything
// that is not a JSON array reads as no flags.
std::vector<std::string> flag_list(const Value& column) {
    std::vector<std::string> flags;
    if (column.is_null()) return flags;
    std::string text = column.as_text();
    if (text.empty()) return flags;
    try {
        Json parsed = support::parse_json(text);
        if (!parsed.is_array()) return flags;
        for (const auto& element : parsed)
            if (element.is_string()) flags.push_back(element.get<std::string>());
    } catch (const std::exception&) {
        // Broken JSON: no flags.
    }
    return flags;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// A prompt row as a turn: its own turn number, else its place in the session.
Turn turn_of(const Row& row, std::int64_t position) {
    Turn turn;
    turn.turn = internal::strict_integer(row["turn"], "turn").value_or(position);
    turn.ts = internal::strict_real(row["ts"], "ts").value_or(0.0);
    turn.prompt = row["prompt"].as_text();
    turn.tags = flag_list(row["tags_json"]);
    turn.negated = flag_list(row["neg_json"]);
    turn.topic = internal::strict_integer(row["topic"], "topic");
    turn.topic_label = internal::non_empty(row.text("topic_label"));
    return turn;
}

}  // namespace

Json to_json(const Turn& turn) {
    Json result = Json::object();
    result["turn"] = turn.turn;
    result["ts"] = turn.ts;
    result["prompt"] = turn.prompt;
    result["tags"] = turn.tags;
    result["negated"] = turn.negated;
    result["topic"] = turn.topic ? Json(*turn.topic) : Json();
    result["topic_label"] = optional_json(turn.topic_label);
    return result;
}

std::vector<Turn> Store::turn_rows(const std::string& key) {
    std::vector<Turn> records;
    std::int64_t position = 0;
    for (const auto& row : read_all("SELECT * FROM prompts WHERE session_key=? ORDER BY id", {key}))
        records.push_back(turn_of(row, ++position));

    // The first turn of each topic, in order of first appearance.
    std::vector<std::size_t> firsts;
    std::vector<std::int64_t> seen;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const auto& topic = records[index].topic;
        if (!topic || std::find(seen.begin(), seen.end(), *topic) != seen.end()) continue;
        seen.push_back(*topic);
        firsts.push_back(index);
    }

    std::map<std::int64_t, std::string> labels;
    for (std::size_t order = 0; order < firsts.size(); ++order) {
        const Turn& first = records[firsts[order]];
        std::optional<double> end;
        if (order + 1 < firsts.size()) end = records[firsts[order + 1]].ts;
        std::string label;
        for (const auto& command : commits_since(key, first.ts, end)) {
            label = events::turn_label(events::commit_message(command).value_or("")).value_or("");
            if (!label.empty()) break;
        }
        if (label.empty()) {
            if (first.topic_label)
                label = *first.topic_label;
            else
                label = events::turn_label(first.prompt).value_or("");
        }
        labels[*first.topic] = label;
    }
    for (auto& record : records)
        if (record.topic) record.topic_label = internal::non_empty(labels[*record.topic]);
    return records;
}

std::vector<Turn> Store::turns(const std::string& session_key, const Bound& start, const Bound& end) {
    auto [lo, hi] = bounds(start, end);
    std::vector<Turn> result;
    for (auto& turn : turn_rows(resolve_key(session_key)))
        if (turn.ts >= lo && turn.ts < hi) result.push_back(std::move(turn));
    return result;
}

std::optional<Turn> Store::current_turn(const std::string& session_key) {
    auto records = turn_rows(root(resolve_key(session_key)));
    if (records.empty()) return std::nullopt;
    return records.back();
}

std::optional<Turn> Store::latest_turn(const std::string& session_key) {
    const std::string key = root(resolve_key(session_key));
    const std::optional<Row> last = last_prompt(key);
    if (!last) return std::nullopt;
    return turn_of(*last, prompt_count(key));
}

}  // namespace quelt_local::store
