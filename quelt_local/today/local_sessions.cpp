// The local sessions of a day window.
#include "quelt_local/today/local_sessions.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today/actions.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/keys.h"
#include "quelt_local/today/prompts.h"
#include "quelt_local/today/session_info.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today/topics.h"

namespace quelt_local::today {

namespace {

// UNION, unlike UNION ALL, drops repeats, so a session with both prompts and actions comes up
// once. The four marks take start, end, start, end. With the end left out, a row stamped exactly
// on the border of two adjoining windows falls only into the later one.
constexpr std::string_view WINDOW_KEYS =
    "SELECT session_key FROM actions WHERE ts>=? AND ts<? UNION SELECT session_key FROM prompts WHERE ts>=? AND ts<?";

// A stamp that is missing or not a number counts as 0, which puts sessions with an unknown start
// ahead of those with a positive stamp.
double stamp_of(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Python's bisect_right over the stamps as they stand.
std::size_t count_at_or_before(const std::vector<double>& stamps, double ts) {
    // Gives the number of stamps not later than ts, provided they ascend. For 10, 20, 20, 30 and
    // ts 20, middle 2 moves low to 3, then middle 3 moves high to 3, and the result is 3: equal
    // stamps are counted in.
    std::size_t low = 0, high = stamps.size();
    while (low < high) {
        std::size_t middle = (low + high) / 2;
        if (ts < stamps[middle])
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

std::vector<std::string> roots_of_window(sqlite::Connection& db, double start, double end) {
    std::vector<std::string> roots;
    std::set<std::string> seen;
    // Taken by value, because a bare session id is replaced by the full key found for it. When no
    // session has that id, the bare id stays, and parent_key leaves it whole.
    for (std::string key : window_keys(db, start, end)) {
        // A failure row names its session by the agent's own session id alone: it belongs to the newest
        // session of that id.
        if (key.find(':') == std::string::npos)
            if (std::optional<sqlite::Row> named = db.query_one(
                    "SELECT session_key FROM sessions WHERE session_key LIKE ? ESCAPE '\\' ORDER BY updated DESC "
                    "LIMIT 1",
                    {"%:" + sqlite::escape_like(key)}))
                key = named->at(0).as_text();
        std::optional<sqlite::Row> row = db.query_one("SELECT parent FROM sessions WHERE session_key=?", {key});
        std::optional<std::string> parent = row ? row->at(0).text() : std::nullopt;
        // The recorded parent goes before the form of the key, as a helper agent's key need not
        // begin with its parent's. A missing row, a NULL and an empty parent all fall back to
        // parent_key.
        std::string root = parent && !parent->empty() ? *parent : parent_key(key);
        // Several keys can lead to one root; it is kept where it first came up.
        if (seen.insert(root).second) roots.push_back(root);
    }
    return roots;
}

Json session_record(store::Store& store, const std::string& root, double start, double end) {
    LocalLog log(store);
    // Asks for a number first, since stamp_of would turn a missing stamp into 0, which a window
    // could include.
    auto in_window = [&](const Json& ts) { return ts.is_number() && stamp_of(ts) >= start && stamp_of(ts) < end; };

    Json info = session_info(log, root);
    std::vector<std::string> subs = subkeys(store.db, root);
    // The window is not passed to prompt_rows or action_rows but applied further down, so that an
    // action in the window can still be tied to a prompt given before it.
    Json turns = prompt_rows(log, root);
    std::vector<std::string> keys{root};
    keys.insert(keys.end(), subs.begin(), subs.end());
    // The rows the hook runner wrote on its own for a fail-safe answer carry the session's own id alone.
    if (const std::size_t colon = root.rfind(':'); colon != std::string::npos) keys.push_back(root.substr(colon + 1));
    ActionRows rows = action_rows(log, keys, root);
    Json& actions = rows.entries;

    // Two lists in step: the stamp and the turn number of one prompt share an index.
    std::vector<double> stamps;
    std::vector<Json> numbers;
    for (const Json& entry : turns) {
        stamps.push_back(stamp_of(internal::member(entry, "ts")));
        numbers.push_back(internal::member(entry, "turn"));
    }
    TurnGroups groups;
    for (Json& action : actions) {
        // An action without a turn goes to the latest prompt at or before it. With prompts at 100,
        // 200 and 300, an action at 250 counts 2 and takes numbers[1], the second prompt's turn;
        // one at 50 counts 0 and gets turn 0, the group of actions before the first prompt.
        if (action["turn"].is_null()) {
            std::size_t at = count_at_or_before(stamps, stamp_of(action["ts"]));
            action["turn"] = at > 0 ? numbers[at - 1] : Json(0);
        }
        // The lookup creates a null entry for a turn not met before, which is made a list before
        // the action is added. The action is copied, so its turn must be settled by now.
        Json& group = groups[action["turn"]];
        if (group.is_null()) group = Json::array();
        group.push_back(action);
    }

    // Both calls stand before the turns are copied into shown; a change made to turns after that
    // copying would not reach the record.
    fill_topics(turns, groups);
    fill_negated(turns);

    Json shown = Json::array();
    Json prompts = Json::array();
    for (Json& entry : turns) {
        auto group = groups.find(internal::member(entry, "turn"));
        // The turn gets its whole group, also the actions outside the window.
        entry["actions"] = group == groups.end() ? Json::array() : group->second;
        entry["in_window"] = in_window(internal::member(entry, "ts"));
        // A turn is shown when its prompt or at least one of its actions lies in the window. A
        // prompt just before midnight with an action just after it is shown on the second day with
        // in_window false, and its text stays out of prompts.
        bool show = entry["in_window"].get<bool>();
        for (const Json& action : entry["actions"])
            if (in_window(internal::member(action, "ts"))) show = true;
        if (!show) continue;
        if (entry["in_window"].get<bool>()) prompts.push_back(Json::array({entry["ts"], entry["prompt"]}));
        shown.push_back(entry);
    }
    Json before = Json::array();
    // Actions of turn 0 are filtered one by one, unlike those of a shown turn.
    if (auto group = groups.find(Json(0)); group != groups.end())
        for (const Json& action : group->second)
            if (in_window(internal::member(action, "ts"))) before.push_back(action);

    Json subagents = Json::array();
    for (const std::string& key : subs) subagents.push_back(key);
    const Json& agent = internal::member(info, "agent");
    const Json& cwd = internal::member(info, "cwd");
    Json record = Json::object();
    record["session_key"] = root;
    record["agent"] = present(agent) ? agent : Json("");
    record["cwd"] = present(cwd) ? cwd : Json("");
    record["started"] = internal::member(info, "started");
    record["running"] = support::is_truthy(internal::member(info, "running"));
    record["subagents"] = std::move(subagents);
    // Moved only here, because agent and cwd refer into info, and started and running are read
    // from it too.
    record["info"] = std::move(info);
    record["turns"] = std::move(shown);
    record["before"] = std::move(before);
    record["prompts"] = std::move(prompts);
    record["session_state"] = std::move(rows.session_state);
    return record;
}

}  // namespace

std::vector<std::string> window_keys(sqlite::Connection& db, double start, double end) {
    std::vector<std::string> keys;
    for (const sqlite::Row& row : db.query(WINDOW_KEYS, {start, end, start, end}))
        if (std::optional<std::string> key = row.at(0).text()) keys.push_back(*key);
    // The order matters further on: roots_of_window keeps it, and the stable sort in
    // local_sessions lets it decide between equal starts.
    std::sort(keys.begin(), keys.end());  // the union gives them in no set order
    return keys;
}

Json local_sessions(double start, double end, store::Store* store) {
    // Declared outside the if, so that a store opened here lives until the function returns and
    // the pointer to it stays good.
    std::optional<store::Store> owned;
    if (!store) {
        if (!std::filesystem::exists(paths::db_path())) return Json::array();
        owned.emplace();
        store = &*owned;
    }
    std::vector<Json> records;
    for (const std::string& root : roots_of_window(store->db, start, end))
        records.push_back(session_record(*store, root, start, end));
    // The lookups on const records need the key to exist; session_record sets started even when it
    // is null.
    std::stable_sort(records.begin(), records.end(), [](const Json& left, const Json& right) {
        return stamp_of(left["started"]) < stamp_of(right["started"]);
    });
    Json list = Json::array();
    for (Json& record : records) list.push_back(std::move(record));
    return list;
}

}  // namespace quelt_local::today
