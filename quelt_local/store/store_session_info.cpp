// Session info: one agent session summed up for the terminal reports.

#include <algorithm>

#include "quelt_local/store/store.h"
#include "quelt_local/store/store_internal.h"
#include "quelt_local/wire/events.h"

namespace quelt_local::store {

namespace {

// An absent time loses to a present one, and only two absent times give nullopt.
std::optional<double> larger(std::optional<double> left, std::optional<double> right) {
    if (!left) return right;
    if (!right) return left;
    return std::max(*left, *right);
}

// Column 0 is read by position because MAX(ts) has no plain name; the column argument is only
// handed to strict_real. An aggregate over no rows still returns one row, holding NULL.
std::optional<double> first_real(const std::optional<Row>& row, std::string_view column) {
    if (!row) return std::nullopt;
    return internal::strict_real(row->at(std::size_t{0}), column);
}

}  // namespace

Json to_json(const SessionInfo& info) {
    Json result = Json::object();
    result["agent"] = info.agent;
    result["session_id"] = info.session_id;
    // Absent values are written as null, so the keys are the same for every session.
    result["cwd"] = info.cwd ? Json(*info.cwd) : Json();
    result["parent"] = info.parent ? Json(*info.parent) : Json();
    result["running"] = info.running;
    result["started"] = info.started;
    result["last"] = info.last;
    return result;
}

std::optional<SessionInfo> Store::session_info(const std::string& session_key) {
    double time = now();
    std::string key = resolve_key(session_key);
    auto row = read("SELECT * FROM sessions WHERE session_key=?", {key});
    if (!row) return std::nullopt;

    SessionInfo info;
    info.agent = std::string(events::wire_agent(row->at("agent").as_text()));
    info.cwd = row->text("cwd");
    auto parent = row->text("parent");
    // An empty parent counts as none, so the checks below need only test info.parent.
    if (parent && !parent->empty()) info.parent = parent;

    info.session_id = row->at("session").as_text();
    // A child session reports its parent's session id. If that row is gone or its id is empty, the
    // part before the first dot is used: "abc.7" gives "abc", and an id without a dot stays whole.
    if (info.parent) {
        auto parent_row = read("SELECT session FROM sessions WHERE session_key=?", {*info.parent});
        std::string parent_session = parent_row ? parent_row->at("session").as_text() : std::string();
        if (!parent_session.empty())
            info.session_id = parent_session;
        else
            info.session_id = info.session_id.substr(0, info.session_id.find('.'));
    }

    info.started = internal::strict_real(row->at("started"), "started").value_or(0.0);
    auto last_action = first_real(
        read("SELECT MAX(ts) FROM actions WHERE session_key=? AND hook IS NOT 'quelt-state'", {key}), "ts");
    auto last_prompt = first_real(read("SELECT MAX(ts) FROM prompts WHERE session_key=?", {key}), "ts");
    double activity = larger(last_action, last_prompt).value_or(info.started);
    double updated = internal::strict_real(row->at("updated"), "updated").value_or(0.0);
    info.last = std::max(activity, updated);

    std::optional<double> stop;
    // The column comes from ADDED_COLUMNS, so a row may lack it.
    if (row->has("stopped")) stop = internal::strict_real(row->at("stopped"), "stopped");
    if (info.parent) {
        auto agent_row = read("SELECT stopped FROM agents WHERE agent_key=?", {key});
        if (agent_row) stop = larger(stop, internal::strict_real(agent_row->at("stopped"), "stopped"));
    }
    // The stop is compared with activity, not with info.last, so a mere touch does not revive a
    // stopped session. With an action at 100, a stop at 105 and updated at 110, the session has
    // ended; an action at 120 would undo that.
    bool ended = stop && *stop >= activity;
    info.running = time - info.last < RUNNING_FOR && !ended;
    return info;
}

}  // namespace quelt_local::store
