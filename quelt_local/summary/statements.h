#pragma once
// The kinds of statement a text holds ("DROP TABLE", "SELECT", "FLUSHALL"),
// found as words anywhere in it, with no reading of SQL syntax.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelt_local::summary {

// Kinds that begin with one of these are risky; a risky kind hides the others.
inline constexpr std::string_view SQL_RISKY[] = {"DROP",   "TRUNCATE", "DELETE",     "ALTER", "UPDATE",
                                                 "FLUSH",  "DELETEMANY", "REVOKE", "GRANT"};

// Kinds named at most.
inline constexpr std::size_t MAX_SQL_KINDS = 3;

// Up to three kinds joined by ", ", in the order first found: the risky ones
// when there are any, else all; absent when the text holds none.
std::optional<std::string> sql_kind(std::string_view text);

}  // namespace quelt_local::summary
