// Session info: one session of the local log summed up.

#include "quelt_local/today/session_info.h"

#include <optional>
#include <vector>

#include "quelt_local/store/store.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/resume_plan.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

// The record of a key without a session row.
Json unknown_session() {
    Json info = Json::object();
    info["agent"] = "";
    info["session_id"] = "";
    info["cwd"] = "";
    info["parent"] = nullptr;
    info["running"] = false;
    info["started"] = nullptr;
    info["last"] = nullptr;
    return info;
}

// The store's own answer when it gives a non-empty map; none when it fails or
// gives anything else.
std::optional<Json> own_answer(const LocalLog& log, const std::string& key) {
    if (!log.session_info) return std::nullopt;
    try {
        Json answer = log.session_info(key);
        if (answer.is_object() && !answer.empty()) return answer;
    } catch (const std::exception&) {
        // The direct reading below stands in.
    }
    return std::nullopt;
}

// A text column, or the empty text when it is NULL or empty.
Json text_or_empty(const sqlite::Value& value) {
    Json column = internal::column_json(value);
    return present(column) ? column : Json("");
}

}  // namespace

Json session_info(const LocalLog& log, const std::string& key, double now) {
    if (auto answer = own_answer(log, key)) return *answer;

    sqlite::Connection& db = log.db();
    auto row = db.query_one("SELECT agent, session, cwd, parent, started FROM sessions WHERE session_key=?", {key});
    if (!row) return unknown_session();

    Json parent;
    if (auto recorded = row->text("parent"); recorded && !recorded->empty()) {
        parent = *recorded;
    } else if (std::string root = parent_key(key); root != key) {
        parent = root;
    }

    std::vector<std::string> keys{key};
    if (parent.is_null())
        for (std::string& helper : subkeys(db, key)) keys.push_back(std::move(helper));
    const std::string marks = internal::marks(keys.size());
    const sqlite::Values values(keys.begin(), keys.end());

    auto latest = db.query_one(
        "SELECT ts, hook FROM actions WHERE session_key IN (" + marks + ") ORDER BY ts DESC, id DESC LIMIT 1", values);
    auto prompted = db.query_one("SELECT MAX(ts) FROM prompts WHERE session_key IN (" + marks + ")", values);
    const sqlite::Value last_prompt = prompted ? prompted->at(std::size_t{0}) : sqlite::Value();

    // The later of the two times, kept as stored.
    sqlite::Value last;
    if (latest) last = latest->at(std::size_t{0});
    if (!last_prompt.is_null() && (last.is_null() || last_prompt.as_real() > last.as_real())) last = last_prompt;

    const bool ended = latest && latest->at(std::size_t{1}).as_text() == store::STATE_HOOK &&
                       (last_prompt.is_null() || latest->at(std::size_t{0}).as_real() >= last_prompt.as_real());
    const double clock = now != 0 ? now : log.store->now();
    const bool running = !last.is_null() && clock - last.as_real() < resume::RUNNING_S && !ended;

    Json info = Json::object();
    info["agent"] = text_or_empty(row->at("agent"));
    info["session_id"] = text_or_empty(row->at("session"));
    info["cwd"] = text_or_empty(row->at("cwd"));
    info["parent"] = parent;
    info["running"] = running;
    info["started"] = internal::column_json(row->at("started"));
    info["last"] = internal::column_json(last);
    return info;
}

}  // namespace quelt_local::today
