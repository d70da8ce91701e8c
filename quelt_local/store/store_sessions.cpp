// Per-session state the hook keeps between its calls: the session row (scope,
// parent, revisions, taint, untrusted and stop marks), secret fingerprints,
// spawn calls and the helper-agent tree.

#include "quelt_local/store/store.h"
#include "quelt_local/store/store_internal.h"

namespace quelt_local::store {

// ---- Sessions, scope and taint ------------------------------------------------------

void Store::touch_session(const std::string& key, const std::optional<std::string>& agent,
                          const std::optional<std::string>& session, const std::optional<std::string>& cwd) {
    // A new row gets the same time for started and updated. On an existing row only updated and
    // cwd change, and an empty cwd becomes NULL, so COALESCE keeps the old one. Replacing the row
    // instead would lose its scope, taint and revision.
    double time = now();
    db.execute(
        "INSERT INTO sessions(session_key, agent, session, cwd, started, updated) VALUES (?,?,?,?,?,?) "
        "ON CONFLICT(session_key) DO UPDATE SET updated=excluded.updated, cwd=COALESCE(excluded.cwd, cwd)",
        {key, agent, session, internal::non_empty(cwd), time, time});
}

std::optional<std::string> Store::scope_json(const std::string& key) {
    auto row = read("SELECT scope_json FROM sessions WHERE session_key=?", {key});
    if (!row) return std::nullopt;
    return row->text("scope_json");
}

void Store::set_scope(const std::string& key, const std::string& scope_json) {
    // Like the other updates of a session here, this changes nothing when the row does not exist,
    // so touch_session has to come first.
    db.execute("UPDATE sessions SET scope_json=? WHERE session_key=?", {scope_json, key});
}

std::optional<Row> Store::session(const std::string& key) {
    return read("SELECT * FROM sessions WHERE session_key=?", {key});
}

void Store::set_parent(const std::string& key, const std::string& parent) {
    // The first parent stays: once the column is set, later calls match no row.
    db.execute("UPDATE sessions SET parent=? WHERE session_key=? AND parent IS NULL", {parent, key});
}

std::int64_t Store::next_rev(const std::string& key) {
    // The revision is raised before it is read back, so a new session goes from 0 to 1 and returns
    // 1. Without a row nothing is stored and each call returns 1.
    db.execute("UPDATE sessions SET rev=rev+1 WHERE session_key=?", {key});
    auto row = db.query_one("SELECT rev FROM sessions WHERE session_key=?", {key});
    if (!row) return 1;
    return row->at("rev").as_integer();
}

void Store::taint(const std::string& key) {
    // COALESCE keeps the time of the first taint. Unlike the untrusted mark, taint is read without
    // a time limit.
    db.execute("UPDATE sessions SET tainted=COALESCE(tainted, ?) WHERE session_key=?", {now(), key});
}

bool Store::tainted(const std::string& key) {
    auto row = read("SELECT tainted FROM sessions WHERE session_key=?", {key});
    return row && row->at("tainted").truthy();
}

void Store::mark_untrusted(const std::string& key) {
    // Each call overwrites the time, so the period checked in untrusted() starts afresh.
    db.execute("UPDATE sessions SET untrusted=? WHERE session_key=?", {now(), key});
}

bool Store::untrusted(const std::string& key) {
    double time = now();
    auto row = read("SELECT untrusted FROM sessions WHERE session_key=?", {key});
    if (!row || !row->at("untrusted").truthy()) return false;
    // The mark holds while its age is below UNTRUSTED_FOR; at exactly that age it has lapsed.
    return time - row->at("untrusted").as_real() < UNTRUSTED_FOR;
}

void Store::mark_stopped(const std::string& key) {
    // The latest stop replaces an earlier one. session_info compares it with the last action and
    // prompt, so later activity outweighs it.
    db.execute("UPDATE sessions SET stopped=? WHERE session_key=?", {now(), key});
}

std::vector<Row> Store::sessions(int limit) {
    return db.query("SELECT * FROM sessions ORDER BY updated DESC LIMIT ?", {limit});
}

// ---- Secret fingerprints -----------------------------------------------------------------

void Store::add_secret_fps(const std::string& key, const std::vector<std::pair<std::int64_t, std::string>>& fps) {
    // One time serves the whole batch and both clean-ups below, so all fingerprints of a call have
    // the same age.
    double time = now();
    // A fingerprint stored again is renewed: the session has just read that
    // secret again, so it must not expire as if it were old.
    for (const auto& [length, fingerprint] : fps)
        db.execute(
            "INSERT INTO secret_fps(session_key, fp, n, ts) VALUES (?,?,?,?) "
            "ON CONFLICT(session_key, fp) DO UPDATE SET ts=excluded.ts",
            {key, fingerprint, length, time});
    // Trimming follows the inserts so that the new rows count toward the limit. It keeps the most
    // recently renewed fingerprints of this session and leaves other sessions alone.
    db.execute(
        "DELETE FROM secret_fps WHERE session_key=? AND fp NOT IN "
        "(SELECT fp FROM secret_fps WHERE session_key=? ORDER BY ts DESC LIMIT ?)",
        {key, key, MAX_SECRET_FPS});
    // Expiry by age covers all sessions, so those that store nothing more are cleared too.
    db.execute("DELETE FROM secret_fps WHERE ts < ?", {time - SECRET_FPS_FOR});
}

std::map<std::int64_t, std::set<std::string>> Store::secret_fps(const std::string& key) {
    std::map<std::int64_t, std::set<std::string>> result;
    // The fingerprints are grouped by the length stored with them in n. A session without any
    // gives an empty map.
    for (const auto& row : read_all("SELECT n, fp FROM secret_fps WHERE session_key=?", {key}))
        result[row["n"].as_integer()].insert(row["fp"].as_text());
    return result;
}

// ---- Spawn calls ----------------------------------------------------------------------------

void Store::add_spawn(const std::string& root, const std::string& caller, const std::optional<std::string>& call_id,
                      const std::string& agent_type, const std::optional<std::string>& prompt) {
    double time = now();
    db.execute(
        "INSERT INTO spawns(root_key, caller_key, call_id, agent_type, prompt, ts) VALUES (?,?,?,?,?,?)",
        {root, caller, call_id, agent_type, prompt, time});
    // Expired calls are removed for every root, while the limit below applies to this root only
    // and keeps its highest ids.
    db.execute("DELETE FROM spawns WHERE ts < ?", {time - SPAWN_TTL});
    db.execute(
        "DELETE FROM spawns WHERE root_key=? AND id NOT IN "
        "(SELECT id FROM spawns WHERE root_key=? ORDER BY id DESC LIMIT ?)",
        {root, root, MAX_SPAWNS});
}

std::vector<Row> Store::pending_spawns(const std::string& root) {
    // The age is checked here as well, because expired rows stay in the table until the next
    // add_spawn. A call exactly SPAWN_TTL old is still returned, matching the strict comparison in
    // the delete.
    return read_all("SELECT * FROM spawns WHERE root_key=? AND ts >= ? ORDER BY id", {root, now() - SPAWN_TTL});
}

void Store::take_spawn(std::int64_t spawn_id) { db.execute("DELETE FROM spawns WHERE id=?", {spawn_id}); }

// ---- The helper-agent tree ---------------------------------------------------------------------

std::optional<Row> Store::agent(const std::string& key) {
    return read("SELECT * FROM agents WHERE agent_key=?", {key});
}

bool Store::add_agent(const std::string& key, const std::string& root, const std::string& parent, std::int64_t depth,
                      const std::optional<std::string>& agent_type, const std::string& confidence,
                      const std::optional<std::string>& call_id, std::optional<double> spawned) {
    // A key that already exists is ignored and keeps its depth, parent and start time. The count
    // is then 0 and the result false, so true goes only to the call that created the row.
    int inserted = db.execute(
        "INSERT OR IGNORE INTO agents(agent_key, root_key, parent_key, depth, agent_type, confidence, call_id, "
        "spawned, started) VALUES (?,?,?,?,?,?,?,?,?)",
        {key, root, parent, depth, internal::non_empty(agent_type), confidence, call_id, spawned, now()});
    return inserted == 1;
}

void Store::agent_tool_call(const std::string& key) {
    db.execute("UPDATE agents SET tool_calls=tool_calls+1 WHERE agent_key=?", {key});
}

std::optional<Row> Store::stop_agent(const std::string& key) {
    // Only an agent not yet stopped matches, so the first stop sets the time and returns the row.
    // A second stop or an unknown key gives nullopt, and the caller can act once per agent.
    int stopped = db.execute("UPDATE agents SET stopped=? WHERE agent_key=? AND stopped IS NULL", {now(), key});
    if (stopped != 1) return std::nullopt;
    // Read after the update, so the returned row already holds its stop time.
    return db.query_one("SELECT * FROM agents WHERE agent_key=?", {key});
}

std::int64_t Store::live_agents(const std::string& root) {
    // An agent whose stop was not recorded would count as live forever, so those started more than
    // LIVE_TTL ago are left out.
    auto row = read("SELECT COUNT(*) AS live FROM agents WHERE root_key=? AND stopped IS NULL AND started >= ?",
                    {root, now() - LIVE_TTL});
    return row ? row->at("live").as_integer() : 0;
}

std::vector<Row> Store::tree(const std::string& root) {
    // Stopped agents are included, and the key settles the order of agents that started at the
    // same time.
    return db.query("SELECT * FROM agents WHERE root_key=? ORDER BY started, agent_key", {root});
}

std::vector<std::string> Store::tree_roots(int limit) {
    std::vector<std::string> roots;
    // A root ranks by the latest event of its agents, the stop time if there is one and otherwise
    // the start. A root whose agent ran from 10 to 50 comes before one whose agent started at 40
    // and is still running.
    for (const auto& row : db.query(
             "SELECT root_key FROM agents GROUP BY root_key ORDER BY MAX(COALESCE(stopped, started)) DESC LIMIT ?",
             {limit}))
        roots.push_back(row["root_key"].as_text());
    return roots;
}

}  // namespace quelt_local::store
