// The read side of the activity log: action and prompt rows, counts over
// them, and the key, root and window helpers the reports share.

#include <ctime>
#include <limits>

#include "quelt_local/store/store.h"
#include "quelt_local/store/store_internal.h"
#include "quelt_local/wire/events.h"
#include "support/errors.h"
#include "support/json.h"

namespace quelt_local::store {

using sqlite::escape_like;

// ---- Windows ------------------------------------------------------------------------------

double epoch_seconds(const contracts::DateTime& time) {
    // An aware time already names one instant, so the local zone plays no part.
    if (time.is_aware()) return time.unix_seconds();
    // A naive time is a reading of the local wall clock.
    std::int64_t micros = time.unix_microseconds();
    std::int64_t whole = micros / 1'000'000;
    std::int64_t rest = micros % 1'000'000;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder. For
    // -1,500,000 microseconds, whole is -1 and rest -500,000; the step below makes them -2 and
    // 500,000, which is the same instant with a fraction counted forward.
    if (rest < 0) {
        rest += 1'000'000;
        whole -= 1;
    }
    std::time_t wall = static_cast<std::time_t>(whole);
    std::tm fields{};
    // gmtime_r only splits the count into calendar fields without shifting them; mktime then reads
    // those same fields as local time, and that is where the zone is applied.
    gmtime_r(&wall, &fields);
    // A negative value lets mktime work out whether daylight saving applies on that date. The zero
    // left by initialisation would claim standard time all year.
    fields.tm_isdst = -1;
    std::time_t local = std::mktime(&fields);
    return static_cast<double>(local) + static_cast<double>(rest) / 1e6;
}

double Bound::seconds(double fallback) const {
    // An unset bound takes the caller's fallback, so the same type serves as an open start or an
    // open end.
    if (std::holds_alternative<std::monostate>(value_)) return fallback;
    if (const auto* number = std::get_if<double>(&value_)) return *number;
    if (const auto* time = std::get_if<contracts::DateTime>(&value_)) return epoch_seconds(*time);
    const auto& text = std::get<std::string>(value_);
    // A value built from a string is text and not NULL, so `strict_real` either yields a number to
    // dereference or throws. No column is named, so the message has no suffix.
    return *internal::strict_real(Value(text), "");
}

std::pair<double, double> bounds(const Bound& start, const Bound& end) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Open ends become infinities, so a window can be compared on both sides without special
    // cases.
    return {start.seconds(-infinity), end.seconds(infinity)};
}

// ---- Keys ---------------------------------------------------------------------------------

std::string Store::resolve_key(const std::string& session_key) {
    // An exact key wins before any pattern is tried, so a full key is not redirected to a more
    // recently updated session.
    if (read("SELECT 1 FROM sessions WHERE session_key=?", {session_key})) return session_key;
    // A bare id is matched as the part after a colon: "abc" finds "x:abc". When several sessions
    // match, the latest updated one is taken, and escaping keeps % and _ in the id literal.
    auto row = read(
        "SELECT session_key FROM sessions WHERE session_key LIKE ? ESCAPE '\\' ORDER BY updated DESC LIMIT 1",
        {"%:" + escape_like(session_key)});
    if (row) return row->at("session_key").as_text();
    // An unmatched key comes back unchanged, so the result does not show whether a session was
    // found.
    return session_key;
}

std::string Store::root(const std::string& key) {
    // Follows a single parent link and does not climb further. A missing session or an empty
    // parent makes the key its own root.
    auto row = read("SELECT parent FROM sessions WHERE session_key=?", {key});
    if (row) {
        auto parent = row->text("parent");
        if (parent && !parent->empty()) return *parent;
    }
    return key;
}

// ---- Rows ---------------------------------------------------------------------------------

std::vector<Row> Store::actions(const std::optional<std::string>& session, std::int64_t limit,
                               std::optional<std::int64_t> before) {
    // A helper agent's own session id is its root's, a dot and its id; a
    // helper whose root row is gone shows its whole own session id.
    static constexpr std::string_view ROWS =
        "SELECT a.*, CASE WHEN s.parent IS NULL OR s.parent = '' THEN NULL "
        "WHEN p.session IS NOT NULL AND substr(s.session, 1, length(p.session) + 1) = p.session || '.' "
        "THEN substr(s.session, length(p.session) + 2) ELSE s.session END AS helper "
        "FROM actions a LEFT JOIN sessions s ON s.session_key = a.session_key "
        "LEFT JOIN sessions p ON p.session_key = s.parent WHERE a.hook IS NOT 'quelt-state' AND a.id < ? ";
    // The comparison is strict, so passing the lowest id of one page as `before` gives the page
    // just older, with no row repeated.
    const std::int64_t below = before.value_or(std::numeric_limits<std::int64_t>::max());
    std::vector<Row> rows;
    if (session && !session->empty()) {
        const std::string ending = "%:" + escape_like(*session);
        // The session may be the action's own key or its parent's, each in full or as the part
        // after a colon. For a helper, the text may also be what follows a dot in its key, so its
        // short id is enough. The bound values must keep the order of these marks.
        rows = db.query(std::string(ROWS) +
                            "AND (a.session_key = ? OR a.session_key LIKE ? ESCAPE '\\' OR s.parent = ? "
                            "OR s.parent LIKE ? ESCAPE '\\' OR (s.parent != '' AND a.session_key LIKE ? ESCAPE '\\')) "
                            "ORDER BY a.id DESC LIMIT ?",
                        {below, *session, ending, *session, ending, "%." + escape_like(*session), limit});
    } else {
        rows = db.query(std::string(ROWS) + "ORDER BY a.id DESC LIMIT ?", {below, limit});
    }
    // The query runs newest first so that LIMIT keeps the latest rows; reversing hands them back
    // in rising id order.
    return std::vector<Row>(rows.rbegin(), rows.rend());
}

std::optional<Row> Store::action(std::int64_t action_id) {
    return db.query_one("SELECT * FROM actions WHERE id=?", {action_id});
}

std::vector<Row> Store::call_rows(std::int64_t first_id) {
    // A call's rows follow its first row closely (one transaction, and a
    // failure row right after it), so only the rows within CALL_ROWS_MOST of
    // it are read; the pattern narrows them, the detail record decides.
    std::vector<Row> rows;
    // The text follows the ": " separator that `stored_json` writes. The match is loose, as a
    // first id of 12 also finds 120, so the loop below compares the number itself.
    const std::string named = "%\"" + std::string(CALL_KEY) + "\": " + std::to_string(first_id) + "%";
    for (Row& row : read_all("SELECT * FROM actions WHERE id=? OR (id>? AND id<=? AND detail_json LIKE ?) ORDER BY id",
                             {first_id, first_id, first_id + CALL_ROWS_MOST, named})) {
        // The first row is kept by its id alone, since the key in the detail record is what ties
        // the later rows to it.
        if (row["id"].as_integer() != first_id) {
            const Json detail = support::parse_json_object(row["detail_json"].text().value_or(""));
            const Json& call = support::member_or_null(detail, CALL_KEY);
            // The type is tested before the value is read, so a text or a missing member skips the
            // row instead of failing the conversion.
            if (!call.is_number_integer() || call.get<std::int64_t>() != first_id) continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Row> Store::prompts(const std::string& key) {
    return read_all("SELECT * FROM prompts WHERE session_key=? ORDER BY id", {key});
}

std::optional<Row> Store::last_prompt(const std::string& key) {
    return read("SELECT * FROM prompts WHERE session_key=? ORDER BY id DESC LIMIT 1", {key});
}

std::vector<Row> Store::last_prompts(const std::string& key, std::int64_t limit) {
    // Read newest first for the limit, then reversed into rising id order as in `actions`.
    std::vector<Row> rows = read_all("SELECT * FROM prompts WHERE session_key=? ORDER BY id DESC LIMIT ?", {key, limit});
    return std::vector<Row>(rows.rbegin(), rows.rend());
}

std::int64_t Store::prompt_count(const std::string& key) {
    auto kept = read("SELECT prompt_count FROM sessions WHERE session_key=?", {key});
    // The count kept on the session row takes precedence; the prompts are counted only when there
    // is no such row or its column holds no integer.
    if (kept && kept->at("prompt_count").is_integer()) return kept->at("prompt_count").as_integer();
    auto row = read("SELECT COUNT(*) AS n FROM prompts WHERE session_key=?", {key});
    return row ? row->at("n").as_integer() : 0;
}

std::optional<std::int64_t> Store::turn_number(const std::string& key) {
    // Counting happens on the root, so a helper shares the turn number of the session it belongs
    // to. A count of zero is reported as no turn.
    const std::int64_t count = prompt_count(root(key));
    if (count == 0) return std::nullopt;
    return count;
}

void Store::set_task(const std::string& key, std::int64_t prompt_id) {
    // An id of 0 is a choice too: `task` reports it as kept even when no prompt joins to it. A key
    // without a session row changes nothing.
    db.execute("UPDATE sessions SET task_prompt=? WHERE session_key=?", {prompt_id, key});
}

KeptTask Store::task(const std::string& key) {
    // The join also requires the same session, so an id that belongs to another session's prompt
    // reads as missing.
    auto row = read(
        "SELECT s.task_prompt AS id, p.prompt AS prompt FROM sessions s "
        "LEFT JOIN prompts p ON p.id = s.task_prompt AND p.session_key = s.session_key WHERE s.session_key=?",
        {key});
    KeptTask task;
    if (!row || !row->at("id").is_integer()) return task;
    // A row that names a prompt no longer there keeps nothing.
    if (row->at("id").as_integer() != 0 && row->at("prompt").is_null()) return task;
    task.kept = true;
    task.text = row->text("prompt");
    return task;
}

std::vector<std::string> Store::commits_since(const std::string& key, double since, std::optional<double> until) {
    // Covers the session and its direct children over a window that includes `since` and excludes
    // `until`. IS NOT keeps rows whose decision or hook is NULL, which <> would lose. LIKE is just
    // a coarse filter, and `is_commit` decides.
    auto rows = read_all(
        "SELECT summary FROM actions WHERE (session_key=? OR session_key IN "
        "(SELECT session_key FROM sessions WHERE parent=?)) AND ts>=? AND ts<? AND decision IS NOT 'deny' "
        "AND hook IS NOT 'quelt-state' AND summary LIKE '%commit%' ORDER BY id",
        {key, key, since, until.value_or(std::numeric_limits<double>::infinity())});
    std::vector<std::string> kept;
    for (const auto& row : rows) {
        std::string summary = row["summary"].as_text();
        if (!events::is_commit(summary)) continue;
        bool seen = false;
        // A plain scan drops repeated summaries while keeping the order in which they first
        // appeared.
        for (const auto& earlier : kept) seen = seen || earlier == summary;
        if (!seen) kept.push_back(std::move(summary));
    }
    return kept;
}

std::map<std::string, std::int64_t> Store::counts(double since) {
    std::map<std::string, std::int64_t> result;
    for (const auto& row : db.query(
             "SELECT decision, COUNT(*) AS n FROM actions WHERE ts>=? AND hook IS NOT 'quelt-state' GROUP BY decision",
             {since}))
        result[row["decision"].as_text()] = row["n"].as_integer();
    return result;
}

FailsafeCount Store::failsafes(double since) {
    FailsafeCount result;
    auto count = db.query_one("SELECT COUNT(*) AS n FROM actions WHERE judged_by='failsafe' AND ts>=?", {since});
    result.count = count ? count->at("n").as_integer() : 0;
    auto newest = db.query_one(
        "SELECT detail_json, reason FROM actions WHERE judged_by='failsafe' AND ts>=? ORDER BY id DESC LIMIT 1",
        {since});
    if (!newest) return result;
    Json detail = internal::object_column(newest->at("detail_json"));
    const Json* error = support::find_member(detail, "error");
    // A truthy "error" in the detail record is preferred to the reason column. A text is used as
    // it stands; another kind of value, such as an object, is written out as JSON.
    if (error != nullptr && support::is_truthy(*error))
        result.reason = error->is_string() ? error->get<std::string>() : internal::stored_json(*error, false);
    else
        result.reason = newest->text("reason");
    return result;
}

std::vector<Row> Store::checked_since(double since, std::int64_t limit) {
    // The phase is read here rather than with the engine's JSON functions, so
    // that one row whose detail is not valid JSON cannot fail the report.
    std::vector<Row> result;
    // Returns before the statement is prepared, as no row could be wanted.
    if (limit <= 0) return result;
    // There is no LIMIT in the SQL because some rows are skipped after reading, and a limit there
    // would return too few. The loop stops stepping once enough rows are kept.
    sqlite::Statement statement(
        db,
        "SELECT id, ts, agent, session_key, summary, resource, verb, decision, detail_json FROM actions "
        "WHERE ts>=? AND resource IS NOT NULL AND judged_by IS NOT 'cloud' AND hook IS NOT 'quelt-state' "
        "ORDER BY ts DESC, id DESC");
    statement.bind({since});
    while (static_cast<std::int64_t>(result.size()) < limit && statement.step()) {
        Row row = statement.row();
        const Value& detail = row["detail_json"];
        std::string text = detail.as_text();
        if (text.find("post") != std::string::npos || text.find("\\u") != std::string::npos) {
            Json parsed = internal::object_column(detail);
            const Json* phase = support::find_member(parsed, "phase");
            if (phase != nullptr && phase->is_string() && phase->get<std::string>() == "post") continue;
        }
        // `detail` refers into `row`, so the move comes after its last use.
        result.push_back(std::move(row));
    }
    return result;
}

std::map<std::string, double> Store::last_by_agent() {
    std::map<std::string, double> result;
    // An agent without actions is absent from the result instead of showing a time of zero.
    for (const auto& row : db.query(
             "SELECT agent, MAX(ts) AS last FROM actions WHERE agent IN ('claude', 'codex', 'cursor') GROUP BY agent"))
        result[row["agent"].as_text()] = row["last"].as_real();
    return result;
}

}  // namespace quelt_local::store
