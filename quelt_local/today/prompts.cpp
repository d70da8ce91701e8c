// Prompts of a session, as the person typed them.

#include "quelt_local/today/prompts.h"

#include <array>
#include <optional>

#include "quelt_local/today/internal.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"

namespace quelt_local::today {

namespace {

// The columns of `prompts` that later schemas added, in the order they are read.
constexpr std::array<std::string_view, 5> OPTIONAL_COLUMNS{"turn", "tags_json", "neg_json", "topic", "topic_label"};

// The store's own turns, copied; none when it fails, answers with something
// that is not a list of maps, or finds nothing while the log holds prompts of
// the key.
std::optional<Json> copied_turns(const LocalLog& log, const std::string& key) {
    if (!log.turns) return std::nullopt;
    try {
        Json answer = log.turns(key);
        Json copies = Json::array();
        if (!answer.is_null() && !answer.is_array()) return std::nullopt;
        for (const Json& turn : answer) {
            if (!turn.is_object()) return std::nullopt;
            copies.push_back(turn);
        }
        if (copies.empty() && log.db().query_one("SELECT 1 FROM prompts WHERE session_key=? LIMIT 1", {key}))
            return std::nullopt;
        for (Json& turn : copies)
            if (!turn.contains("negated")) turn["negated"] = nullptr;
        return copies;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The value of an optional column of the row; null when the query lacks it.
sqlite::Value optional_column(const sqlite::Row& row, std::string_view column) {
    return row.has(column) ? row[column] : sqlite::Value();
}

}  // namespace

Json prompt_rows(const LocalLog& log, const std::string& key) {
    if (auto turns = copied_turns(log, key)) return std::move(cleaned(*turns));

    const std::set<std::string> present_columns = columns(log.db(), "prompts");
    std::string sql = "SELECT ts, prompt";
    for (std::string_view column : OPTIONAL_COLUMNS)
        if (present_columns.count(std::string(column))) sql += ", " + std::string(column);
    sql += " FROM prompts WHERE session_key=? ORDER BY id";

    Json rows = Json::array();
    std::int64_t position = 0;
    for (const auto& row : log.db().query(sql, {key})) {
        ++position;
        Json turn = internal::column_json(optional_column(row, "turn"));
        Json tags = read_json_column(optional_column(row, "tags_json"));
        Json entry = Json::object();
        entry["turn"] = present(turn) ? turn : Json(position);
        entry["ts"] = internal::column_json(row["ts"]);
        entry["prompt"] = internal::column_json(row["prompt"]);
        entry["tags"] = present(tags) ? tags : Json::array();
        entry["negated"] = read_json_column(optional_column(row, "neg_json"));
        entry["topic"] = internal::column_json(optional_column(row, "topic"));
        entry["topic_label"] = internal::column_json(optional_column(row, "topic_label"));
        rows.push_back(std::move(entry));
    }
    return std::move(cleaned(rows));
}

Json& cleaned(Json& rows) {
    for (Json& entry : rows) {
        if (!entry.is_object()) continue;
        const Json* prompt = support::find_member(entry, "prompt");
        entry["prompt"] = clean_prompt(prompt ? *prompt : Json());
        if (const Json* label = support::find_member(entry, "topic_label"); label && present(*label))
            entry["topic_label"] = clean_prompt(*label);
    }
    return rows;
}

}  // namespace quelt_local::today
