// Activity rows (prompts, workflow events, actions), meta keys, pending asks
// and rule outcomes.

#include <sqlite3.h>

#include <algorithm>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::store {

namespace {

// The stored JSON text: ", " and ": " separators, ASCII only.
std::string json_text(const Json& value, bool sort_keys) {
    support::JsonDumpOptions options;
    options.sort_keys = sort_keys;
    return support::dump_json(value, options);
}

// A JSON scalar as the value bound for it. Maps and lists have no column form.
Value bound_value(const Json& value, std::string_view column) {
    // The JSON type picks the SQLite storage class. SQLite has no boolean class, so true and false
    // are bound as the integers 1 and 0.
    switch (value.type()) {
    case Json::value_t::null:
        return Value();
    case Json::value_t::boolean:
        return Value(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
        return Value(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        auto number = value.get<std::uint64_t>();
        // An SQLite INTEGER is signed and 64 bits wide, so 9223372036854775807 still binds while
        // 9223372036854775808 throws. Without the check the cast below would turn it into a
        // negative number.
        if (number > static_cast<std::uint64_t>(INT64_MAX)) throw sqlite::Error(SQLITE_RANGE, "Python int too large to convert to SQLite INTEGER");
        return Value(static_cast<std::int64_t>(number));
    }
    case Json::value_t::number_float:
        return Value(value.get<double>());
    case Json::value_t::string:
        return Value(value.get<std::string>());
    default:
        throw sqlite::Error(SQLITE_MISMATCH,
                            "Error binding parameter " + std::string(column) + ": type '" +
                                std::string(value.is_array() ? "list" : "dict") + "' is not supported");
    }
}

// An absent member and an explicit null both bind NULL. A map or list under the key throws from
// bound_value, so this suits scalar columns only.
Value member_value(const Json& map, std::string_view key) {
    const Json* member = support::find_member(map, key);
    return member ? bound_value(*member, key) : Value();
}

// A list member as JSON text in its own order; NULL when missing or null.
Value list_text(const Json& map, std::string_view key) {
    const Json* member = support::find_member(map, key);
    if (member == nullptr || member->is_null()) return Value();
    // An empty list is stored as "[]" and so stays distinct from NULL, which stands for no list
    // given.
    return Value(json_text(*member, false));
}

// The match is exact and case-sensitive, stricter than SQLite itself, which would take "TS" for
// ts.
bool is_action_column(std::string_view name) {
    return std::find(ACTION_COLUMNS.begin(), ACTION_COLUMNS.end(), name) != ACTION_COLUMNS.end();
}

}  // namespace

// ---- Prompt, workflow and action rows ----------------------------------------------------

std::int64_t Store::add_prompt(const std::string& key, const std::string& prompt, const std::string& objective_hash,
                               const Json* turn) {
    // An empty object takes the place of a missing or non-object turn, so every lookup below finds
    // nothing and binds NULL. It is static because map only refers to it.
    static const Json no_turn = Json::object();
    const Json& map = turn != nullptr && turn->is_object() ? *turn : no_turn;
    const Json* given_time = support::find_member(map, "ts");
    // A falsy ts counts as not given and the current time is used instead, as the column is NOT
    // NULL.
    Value time = given_time != nullptr && support::is_truthy(*given_time) ? bound_value(*given_time, "ts") : Value(now());
    Values values{key,
                  time,
                  prompt,
                  objective_hash,
                  member_value(map, "turn"),
                  list_text(map, "tags"),
                  list_text(map, "negated"),
                  member_value(map, "topic"),
                  member_value(map, "topic_label"),
                  member_value(map, "branch")};
    // The insert must come before the count update below, because COUNT(*) has to include the new
    // row. With prompt_count NULL and four older prompts the count becomes 5, and the next prompt
    // makes it 6 without counting again. If the session has no row, the update changes nothing and
    // the prompt is still stored.
    db.execute(
        "INSERT INTO prompts(session_key, ts, prompt, objective_hash, turn, tags_json, neg_json, topic, "
        "topic_label, branch) VALUES (?,?,?,?,?,?,?,?,?,?)",
        values);
    // Read straight after the insert, before any later insert on this connection can replace the
    // id.
    const std::int64_t id = db.last_insert_rowid();
    // The session row keeps the count; a row of an older log counts its prompts once.
    db.execute(
        "UPDATE sessions SET prompt_count = CASE WHEN prompt_count IS NULL THEN "
        "(SELECT COUNT(*) FROM prompts WHERE session_key=?1) ELSE prompt_count + 1 END WHERE session_key=?1",
        {key});
    return id;
}

void Store::add_workflow(const std::string& key, const Json& event) {
    // Sorted keys make the text independent of the order in which the event's members were added.
    // The row's ts is the time of storing, whatever time the event itself may carry.
    std::string text = json_text(event, true);
    db.execute("INSERT INTO workflow(session_key, ts, event_json) VALUES (?,?,?)", {key, now(), text});
}

std::int64_t Store::add_action(const Json& columns) {
    // Iterating a JSON list would yield its indexes as names and a scalar has no names at all, so
    // anything but a map is refused first.
    if (!columns.is_object()) throw sqlite::Error(SQLITE_MISUSE, "an action row is a map of column names to values");
    // Only the table's own column names ever reach the statement's text.
    for (const auto& item : columns.items())
        if (!is_action_column(item.key()))
            throw sqlite::Error(SQLITE_ERROR, "table actions has no column named " + item.key());
    // Names, marks and values grow by one together, which keeps the nth mark on the nth value. A
    // map with agent, decision, hook and session_key but no ts ends as five names, the last being
    // ts, with "?,?,?,?,?" and five values.
    std::string names;
    std::string marks;
    Values values;
    for (const auto& item : columns.items()) {
        const std::string& name = item.key();
        const Json& value = item.value();
        // These two columns accept structured values and store them as JSON text with sorted keys.
        // A string is taken as text that is already serialized and bound unchanged, since dumping
        // it again would wrap it in quotes. In the other columns a map or list throws.
        if ((name == "event_json" || name == "detail_json") && !value.is_null() && !value.is_string())
            values.emplace_back(json_text(value, true));
        else
            values.push_back(bound_value(value, name));
        names += (names.empty() ? "" : ",") + name;
        marks += marks.empty() ? "?" : ",?";
    }
    // Only a missing ts is filled in. An explicit null counts as present, is bound as NULL and is
    // then refused by the NOT NULL column.
    if (!columns.contains("ts")) {
        values.emplace_back(now());
        names += names.empty() ? "ts" : ",ts";
        marks += marks.empty() ? "?" : ",?";
    }
    db.execute("INSERT INTO actions(" + names + ") VALUES (" + marks + ")", values);
    return db.last_insert_rowid();
}

// ---- Meta keys -------------------------------------------------------------------------------

std::optional<std::string> Store::meta(const std::string& k) {
    auto row = db.query_one("SELECT v FROM meta WHERE k=?", {k});
    if (!row) return std::nullopt;
    return row->text("v");
}

void Store::set_meta(const std::string& k, const std::optional<std::string>& v) {
    // No value removes the row, so meta() returns nullopt for the key again, while an empty string
    // is stored as a value. The replace relies on k being the primary key.
    if (!v)
        db.execute("DELETE FROM meta WHERE k=?", {k});
    else
        db.execute("INSERT OR REPLACE INTO meta(k, v) VALUES (?,?)", {k, *v});
}

void Store::bump_meta(const std::string& k) {
    // Reading and adding happen in one statement, so two processes bumping the same key cannot
    // both start from the same old value. '41' becomes '42'; a missing key, a NULL or text without
    // a leading number counts as 0 and becomes '1'.
    db.execute(
        "INSERT OR REPLACE INTO meta(k, v) VALUES (?, CAST(COALESCE((SELECT CAST(v AS INTEGER) FROM meta WHERE k=?), "
        "0) + 1 AS TEXT))",
        {k, k});
}

// ---- Pending asks and rule outcomes -----------------------------------------------------------

void Store::add_pending_ask(const std::string& key, const std::string& request_id,
                            std::optional<std::int64_t> action_id, const std::string& rule, const std::string& agent,
                            const std::optional<std::string>& resource, const std::optional<std::string>& verb,
                            const std::optional<std::string>& native, std::optional<std::int64_t> turn) {
    // The index on session and request id is not unique, so a repeated request adds a second row,
    // which take_pending_ask allows for. The rule is cut by code points, so a multi-byte character
    // is not split.
    db.execute(
        "INSERT INTO pending_asks(session_key, request_id, action_id, rule, agent, resource, verb, native, turn, ts) "
        "VALUES (?,?,?,?,?,?,?,?,?,?)",
        {key, request_id, action_id, support::cut_code_points(rule, PENDING_RULE_MAX), agent, resource, verb, native,
         turn, now()});
}

std::optional<Row> Store::take_pending_ask(const std::string& key, const std::optional<std::string>& request_id) {
    // Without a request id there is nothing to match, and no row is touched.
    if (!request_id || request_id->empty()) return std::nullopt;
    auto row = db.query_one("SELECT * FROM pending_asks WHERE session_key=? AND request_id=? ORDER BY id LIMIT 1",
                            {key, *request_id});
    // Every row with this request id goes, not just the one returned. With rows 7 and 9 for one
    // request, row 7 is returned and both are deleted, so 9 cannot come back on a later call.
    if (row) db.execute("DELETE FROM pending_asks WHERE session_key=? AND request_id=?", {key, *request_id});
    return row;
}

std::vector<Row> Store::take_pending_asks(const std::string& key) {
    // This covers the session and the sessions whose parent it is, one level down; a grandchild's
    // asks stay pending.
    auto rows = db.query(
        "SELECT * FROM pending_asks WHERE session_key=? OR session_key IN "
        "(SELECT session_key FROM sessions WHERE parent=?) ORDER BY id",
        {key, key});
    // The condition must stay the same as in the query above, or asks would be deleted without
    // being returned. With no rows the write is skipped.
    if (!rows.empty())
        db.execute(
            "DELETE FROM pending_asks WHERE session_key=? OR session_key IN "
            "(SELECT session_key FROM sessions WHERE parent=?)",
            {key, key});
    return rows;
}

void Store::set_rule_outcome(std::optional<std::int64_t> action_id, const Json& outcome) {
    if (!action_id) return;
    auto row = db.query_one("SELECT detail_json FROM actions WHERE id=?", {*action_id});
    if (!row) return;
    // This stays an empty object unless the stored text parses to a map, so a stored list is
    // replaced just like broken text.
    Json detail = Json::object();
    std::string text = row->at("detail_json").as_text();
    if (!text.empty()) {
        try {
            Json parsed = support::parse_json(text);
            if (parsed.is_object()) detail = std::move(parsed);
        } catch (const std::exception&) {
            // A broken detail is replaced by one holding only the outcome.
        }
    }
    // The other members survive and an earlier outcome is overwritten: a detail with only phase
    // ends with phase and rule_outcome. turn_actions later reads this member from rows that are
    // not post rows.
    detail["rule_outcome"] = outcome;
    db.execute("UPDATE actions SET detail_json=? WHERE id=?", {json_text(detail, true), *action_id});
}

}  // namespace quelt_local::store
