#pragma once
// Finding the session `quelt resume` reopens: by its number in the day's
// list (the server's numbering, or this laptop's own when there is no day
// view), or by the first characters of its session id in the local log.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "support/json.h"

namespace quelt_local::store {
class Store;
}
namespace quelt_local::uplink {
class Uplink;
}

namespace quelt_local::resume {

using support::Json;

// The session found and how it is named to the user ("#3", or the prefix).
struct Found {
    // The session info of the chosen key, with parent_info (a helper agent's
    // parent session), and picked_offline and last_prompt (a number looked up
    // without a day view) where they apply.
    Json record;
    std::string label;
};

// The session named by `target`: a number of one to three digits (after
// blanks and leading "#" are trimmed) in the day's list of `date` (today when
// none), or an id prefix of at least MIN_PREFIX characters (limited to the
// sessions active on `date` when given). `date` must be a real day as
// YYYY-MM-DD. Without a store the data folder's local.db is opened (and
// closed again). Throws ResumeError with the user's message; database errors
// reach the caller.
Found find(std::string_view target, const std::optional<std::string>& date = std::nullopt,
           uplink::Uplink* uplink = nullptr, store::Store* store = nullptr);

// The day's session number `target` names ("3" or "#3"): one to three
// decimal digits once blanks and leading "#" are trimmed; none for other text.
std::optional<std::int64_t> day_number(std::string_view target);

// The root session key of the day's number `n`, its label "#n", and whether
// no day view was available.
struct ByNumber {
    std::string key;
    std::string label;
    bool offline;
};
ByNumber by_number(std::int64_t n, const std::optional<std::string>& date, uplink::Uplink* uplink, store::Store& store);

// The root session key of the one session whose id starts with `prefix`.
std::string by_id(std::string_view prefix, const std::optional<std::string>& date, store::Store& store);

}  // namespace quelt_local::resume
