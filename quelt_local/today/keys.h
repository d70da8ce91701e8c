#pragma once
// How the day view names sessions and reads the local log. A session key is
// the agent id of the session ("local:<agent>:<host>:<session id>", the id
// part holding no ":"); a helper agent's key is its root session's key, "."
// and its own id. The server names a session by its key, a tail of it, or its
// cloud reference ("s-" and 16 hexadecimal digits of the key's SHA-256).
//
// Beside the naming rules stand the helpers every reader of the local log for
// the day view shares: the local log handle with the store's own readers, JSON
// columns read leniently, the columns a table has (so that a log written under
// an older schema still reads), and the helper agents below a key.

#include <array>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/sqlite.h"
#include "support/json_fwd.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::today {

using support::Json;

// The local log as the day view's readers see it: the store's connection,
// which they query directly with plain SELECT statements, and the store's own
// readers, which they try first and leave for their own statements when one
// fails or finds nothing. A `Store` converts to it with the store's own
// operations; a caller may clear a reader (the log is then read directly) or
// stand in another one.
struct LocalLog {
    LocalLog(store::Store& store);  // NOLINT(google-explicit-constructor): a store is read as it is

    store::Store* store;
    // The store's session info of a key: a map, or null when it has none.
    std::function<Json(const std::string& key)> session_info;
    // The store's turns of a key, all of them: a list of maps.
    std::function<Json(const std::string& key)> turns;
    // The store's tool calls of a key, all of them: a list of maps.
    std::function<Json(const std::string& key)> turn_actions;

    sqlite::Connection& db() const;
};

// ---- Session keys ----------------------------------------------------------------------

// "s-" and the first 16 lower-case hexadecimal digits of the SHA-256 of the key.
std::string cloud_id(std::string_view local_key);

// The root key: the key cut at the first "." of its last ":"-separated
// segment; a key without ":" unchanged.
std::string parent_key(std::string_view local_key);

// True when the server's session reference (any JSON value, compared by its
// text form; absent, empty, false or zero matching nothing) names the key or
// its root session: by cloud reference, whole key, a ":"-separated tail of
// the key, or a longer name that ends in ":" and the key's session id.
bool matches(std::string_view local_key, const Json& cloud_session);

// ---- Reading the log --------------------------------------------------------------------

// A stored JSON value: an object or list as it is; a JSON text read (null when
// it is not JSON); null for an absent or empty value and for one of any other
// kind (a number is not JSON text). Never raises.
Json read_json(const Json& value);
Json read_json_column(const sqlite::Value& value);

// The only tables whose columns `columns` asks for: their names go into the
// statement unquoted, so no other name ever reaches it.
inline constexpr std::array<std::string_view, 2> COLUMN_TABLES{"prompts", "actions"};

// The names of the columns of a table of COLUMN_TABLES; empty for any other
// name, for a table the log lacks and on any failure.
std::set<std::string> columns(sqlite::Connection& db, std::string_view table);

// The keys of the helper agents below a key: those whose recorded parent is
// the key, then those whose key begins with the key and "." (letter case of
// ASCII letters aside, as LIKE compares), without the key itself and without
// repeats. Database errors reach the caller.
std::vector<std::string> subkeys(sqlite::Connection& db, const std::string& key);

}  // namespace quelt_local::today
