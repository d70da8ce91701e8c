// Session keys of the local log and the query helpers of the day view.

#include "quelt_local/today/keys.h"

#include <algorithm>

#include "quelt_local/store/store.h"
#include "quelt_local/today/texts.h"
#include "support/digest.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

// The digits of a cloud reference after its "s-".
constexpr std::size_t CLOUD_DIGITS = 16;

// A list of the store's records as a JSON list of maps.
template <typename Record>
Json as_list(const std::vector<Record>& records) {
    // Starts as an array, so a key without records gives an empty list and not null.
    Json list = Json::array();
    for (const Record& record : records) list.push_back(store::to_json(record));
    return list;
}

// The last ":"-separated segment of a key (the whole key without ":").
std::string_view last_segment(std::string_view key) {
    std::size_t colon = key.rfind(':');
    // "local:codex:pc:ab12" gives "ab12". The result is a view into the key and must not outlive
    // it.
    return colon == std::string_view::npos ? key : key.substr(colon + 1);
}

}  // namespace

// The readers hold the store by reference and db() goes through the pointer, so neither this
// handle nor a copy of it may outlive the store. Inside the initialisers, store is the parameter
// and not the member.
LocalLog::LocalLog(store::Store& store)
    : store(&store),
      session_info([&store](const std::string& key) {
          auto info = store.session_info(key);
          return info ? store::to_json(*info) : Json();
      }),
      turns([&store](const std::string& key) { return as_list(store.turns(key)); }),
      turn_actions([&store](const std::string& key) { return as_list(store.turn_actions(key)); }) {}

sqlite::Connection& LocalLog::db() const { return store->db; }

std::string cloud_id(std::string_view local_key) {
    // The digest covers the whole key, so a helper agent and its root session get different
    // references; matches therefore tries both keys.
    return "s-" + support::sha256_hex(local_key).substr(0, CLOUD_DIGITS);
}

std::string parent_key(std::string_view local_key) {
    std::size_t colon = local_key.rfind(':');
    if (colon == std::string_view::npos) return std::string(local_key);
    std::string_view last = local_key.substr(colon + 1);
    // Only the last segment is cut, so a "." in the host part stays: "local:codex:my.host:ab12.7"
    // becomes "local:codex:my.host:ab12". Without a "." in the last segment, find gives npos and
    // substr keeps it whole.
    return std::string(local_key.substr(0, colon + 1)) + std::string(last.substr(0, last.find('.')));
}

bool matches(std::string_view local_key, const Json& cloud_session) {
    const std::string reference = present(cloud_session) ? text_of(cloud_session) : std::string();
    // Without this return, an empty reference would turn the tail test below into the question
    // whether the key ends in ":".
    if (reference.empty()) return false;
    std::vector<std::string> candidates{std::string(local_key)};
    std::string root = parent_key(local_key);
    // The root is added only when it differs, so a root session's key is not tested twice.
    if (root != local_key) candidates.push_back(std::move(root));
    for (const std::string& candidate : candidates) {
        if (reference == cloud_id(candidate) || reference == candidate) return true;
        // The ":" put in front lets only whole segments match: for "local:codex:pc:ab12" both
        // "ab12" and "pc:ab12" match, but "b12" does not.
        if (support::ends_with(candidate, ":" + reference)) return true;
        // The reverse case, where the reference is the longer name: "other:ab12" matches the same
        // key, as it ends in ":ab12".
        if (support::ends_with(reference, ":" + std::string(last_segment(candidate)))) return true;
    }
    return false;
}

Json read_json(const Json& value) {
    if (value.is_object() || value.is_array()) return value;
    // The type is tested before the string is taken, as this line stands outside the try.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return Json();
    try {
        return support::parse_json(value.get_ref<const std::string&>());
    } catch (const std::exception&) {
        return Json();
    }
}

Json read_json_column(const sqlite::Value& value) {
    if (!value.is_text() && !value.is_blob()) return Json();
    return read_json(Json(value.as_text()));
}

std::set<std::string> columns(sqlite::Connection& db, std::string_view table) {
    std::set<std::string> names;
    if (std::find(COLUMN_TABLES.begin(), COLUMN_TABLES.end(), table) == COLUMN_TABLES.end()) return names;
    try {
        // Column 1 of table_info is the column's name, column 0 its number. A table that does not
        // exist gives no rows and so an empty set, without an exception.
        for (const auto& row : db.query("PRAGMA table_info(" + std::string(table) + ")"))
            names.insert(row.at(std::size_t{1}).as_text());
    } catch (const std::exception&) {
        // A failure part way through would leave some names behind, and a caller would take them
        // for the whole table.
        names.clear();
    }
    return names;
}

std::vector<std::string> subkeys(sqlite::Connection& db, const std::string& key) {
    std::vector<std::string> found;
    for (const auto& row : db.query("SELECT session_key FROM sessions WHERE parent=? AND session_key<>?", {key, key}))
        found.push_back(row.at(std::size_t{0}).as_text());
    // The key is escaped so that "%" and "_" in it stand for themselves. The "." is part of the
    // pattern, so "ab12" finds "ab12.7" but not "ab123".
    for (const auto& row :
         db.query("SELECT session_key FROM sessions WHERE session_key LIKE ? ESCAPE '\\'", {sqlite::escape_like(key) + ".%"}))
        found.push_back(row.at(std::size_t{0}).as_text());

    std::vector<std::string> keys;
    // Starts with the key itself, which keeps it out of the result. A session that both queries
    // find keeps its place from the first one. The insert copies the candidate, so it can still be
    // moved into the list afterwards.
    std::set<std::string> seen{key};
    for (std::string& candidate : found)
        if (seen.insert(candidate).second) keys.push_back(std::move(candidate));
    return keys;
}

}  // namespace quelt_local::today
