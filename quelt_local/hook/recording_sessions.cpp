// Sessions and the helper-agent tree: the session key of a call, the session
// rows, spawn calls waiting for their helper agents, the lineage, scope and
// assignment of a new helper agent, and the judging scope of one not yet
// recorded.
#include <set>

#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

using store::Row;
using store::Store;

// The text of a column, none for NULL or a missing column.
std::optional<std::string> column_text(const Row& row, std::string_view name) {
    if (!row.has(name)) return std::nullopt;
    return row.text(name);
}

// The scope a scope JSON text reads as, none when it is empty or unreadable.
std::optional<judge::TaskScope> scope_from(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    try {
        return judge::TaskScope::from_json(*text);
    } catch (const support::ValueError&) {
        return std::nullopt;
    }
}

// A text member of a JSON object, none when missing or not a text.
std::optional<std::string> text_member(const support::Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const support::Json* value = support::find_member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

std::string own_session(const HookCall& call) {
    return call.subagent.empty() ? call.session : call.session + "." + call.subagent;
}

SessionPlace session_of(const HookCall& call, Store& store, std::string_view host) {
    SessionPlace place;
    if (call.subagent.empty()) {
        place.aid = events::agent_id(call.agent, host, call.session);
        return place;
    }
    // A root session id of SESSION_PART_MAX characters or more gives its helper
    // agents the root's own key: the id's cut takes the dot and the helper's id.
    // Such a helper shares the root's row and is never new: the root would
    // otherwise become its own parent and spawn.
    place.parent = events::agent_id(call.agent, host, call.session);
    place.aid = events::agent_id(call.agent, host, own_session(call));
    place.is_new = place.aid != *place.parent && !store.session(place.aid).has_value();
    return place;
}

std::string spawn_type(const support::Json& tool_input, std::string_view fallback) {
    std::optional<std::string> type = text_member(tool_input, "subagent_type");
    if (!type || type->empty()) type = text_member(tool_input, "agent_type");
    if (type && !support::trim(*type).empty()) return support::cut_code_points(*type, AGENT_TYPE_MAX);
    return std::string(fallback);
}

std::string spawn_type(const HookCall& call) {
    return spawn_type(call.tool_input ? *call.tool_input : support::Json::object(), default_agent_type(call.agent));
}

std::string helper_type(const HookCall& call) {
    return call.subagent_type.empty() ? std::string(default_agent_type(call.agent)) : call.subagent_type;
}

void remember_spawn(Writer& write, const std::string& root, const std::string& caller, const HookCall& call) {
    const support::Json empty = support::Json::object();
    const support::Json& input = call.tool_input && call.tool_input->is_object() ? *call.tool_input : empty;
    std::optional<std::string> prompt = text_member(input, "prompt");
    if (!prompt) prompt = text_member(input, "message");
    // Kept without its secrets, scrubbed before the cut so that none is left half.
    if (prompt) *prompt = support::cut_code_points(recorded_prompt(call, *prompt), SPAWN_PROMPT_MAX);
    Getter get(write);
    get(&Store::add_spawn, root, caller, call.request_id, spawn_type(call), prompt);
}

Lineage lineage(Getter& get, const std::string& root, std::string_view agent_type) {
    const std::string want = agent_type.empty() ? std::string(DEFAULT_AGENT_TYPE) : std::string(agent_type);
    const std::vector<Row> pending = get(&Store::pending_spawns, root).value_or(std::vector<Row>{});
    Lineage found;
    if (pending.empty()) {
        found.parent = root;
        found.depth = 1;
        found.confidence = "unknown";
        return found;
    }
    std::vector<const Row*> typed;
    for (const Row& row : pending)
        if (column_text(row, "agent_type") == want) typed.push_back(&row);
    std::vector<const Row*> pool = typed;
    if (pool.empty())
        for (const Row& row : pending) pool.push_back(&row);
    std::set<std::optional<std::string>> callers;
    for (const Row* row : pool) callers.insert(column_text(*row, "caller_key"));
    const bool exact = !typed.empty() && callers.size() == 1;

    const Row& oldest = *pool.front();
    const std::string caller = column_text(oldest, "caller_key").value_or("");
    std::int64_t depth = 1;
    if (caller != root) {
        const std::optional<std::optional<Row>> agent = get(&Store::agent, caller);
        const std::int64_t above = agent && *agent ? (*agent)->at("depth").as_integer() : 1;
        depth = std::min<std::int64_t>(above + 1, MAX_DEPTH);
    }
    found.parent = caller;
    found.depth = depth;
    if (typed.empty()) {
        // Spawned by the oldest waiting caller, by a guess: the spawn of another
        // type is not claimed and its prompt is not used.
        found.confidence = "inferred";
        return found;
    }
    found.confidence = exact ? "exact" : "inferred";
    found.call_id = column_text(oldest, "call_id");
    found.spawned = oldest.has("ts") ? oldest.real("ts") : std::nullopt;
    found.prompt = column_text(oldest, "prompt");
    found.spawn_id = oldest.has("id") ? oldest.integer("id") : std::nullopt;
    return found;
}

std::optional<std::string> spawner_scope(Getter& get, const std::string& start, const std::string& root) {
    std::string key = start;
    for (int step = 0; step <= MAX_DEPTH; ++step) {
        const std::optional<std::optional<std::string>> scope = get(&Store::scope_json, key);
        const std::optional<std::string> text = scope ? *scope : std::nullopt;
        if ((text && !text->empty()) || key == root) return text;
        const std::optional<std::optional<Row>> agent = get(&Store::agent, key);
        const std::optional<std::string> parent = agent && *agent ? column_text(**agent, "parent_key") : std::nullopt;
        key = parent.value_or(root);
    }
    const std::optional<std::optional<std::string>> scope = get(&Store::scope_json, root);
    return scope ? *scope : std::nullopt;
}

std::optional<std::string> child_scope(const std::optional<std::string>& parent_json,
                                       const std::optional<std::string>& prompt) {
    if (!prompt) return std::nullopt;
    const judge::TaskScope own = judge::scope_of(*prompt);
    if (std::optional<judge::TaskScope> parent = scope_from(parent_json)) return parent->narrowed_by(own).to_json();
    return own.defanged().to_json();
}

std::optional<std::string> subagent_judge_scope(Store& store, const HookCall& call, const std::string& aid,
                                                const std::string& root, bool is_new) {
    Getter get(store);
    if (const std::optional<std::optional<Row>> agent = get(&Store::agent, aid); agent && *agent)
        return spawner_scope(get, column_text(**agent, "parent_key").value_or(root), root);
    if (!is_new) {
        const std::optional<std::optional<std::string>> scope = get(&Store::scope_json, root);
        return scope ? *scope : std::nullopt;
    }
    const Lineage found = lineage(get, root, helper_type(call));
    const std::optional<std::string> inherited = spawner_scope(get, found.parent, root);
    if (std::optional<std::string> child = child_scope(inherited, found.prompt)) return child;
    return inherited;
}

void record_session(const HookCall& call, Writer& write, Keys& keys, std::string_view host, const SessionPlace& place) {
    const std::string& aid = place.aid;
    if (!place.parent) {
        write(&Store::touch_session, aid, call.agent, call.session, call.cwd);
        return;
    }
    const std::string& parent = *place.parent;
    const std::string own = own_session(call);
    write(&Store::touch_session, parent, call.agent, call.session, call.cwd);
    write(&Store::touch_session, aid, call.agent, own, call.cwd);
    Getter tree(write);
    if (place.is_new) {
        write(&Store::set_parent, aid, parent);
        const Lineage found = lineage(tree, parent, helper_type(call));
        if (found.spawn_id) tree(&Store::take_spawn, *found.spawn_id);
        tree(&Store::add_agent, aid, parent, found.parent, found.depth,
             call.subagent_type.empty() ? std::nullopt : std::optional<std::string>(call.subagent_type),
             found.confidence, found.call_id, found.spawned);
        const std::optional<std::string> inherited = spawner_scope(tree, found.parent, parent);
        if (const std::optional<std::string> child = child_scope(inherited, found.prompt))
            write(&Store::set_scope, aid, *child);
        else if (inherited && !inherited->empty())
            write(&Store::set_scope, aid, *inherited);

        const std::optional<SessionTask> task = write(session_task, parent);
        if (const std::optional<std::int64_t> rev = write(&Store::next_rev, aid)) {
            // The spawner's scope goes with the assignment, not the derived one;
            // a damaged spawner scope only leaves the scope's flags out.
            const std::optional<judge::TaskScope> scope = scope_from(inherited);
            const std::optional<std::optional<store::Turn>> current = write(&Store::latest_turn, parent);
            const std::optional<support::Json> turn =
                current && *current ? std::optional<support::Json>(store::to_json(**current)) : std::nullopt;
            AssignmentFacts facts;
            facts.aid = aid;
            facts.host = std::string(host);
            facts.session = own;
            facts.scope = scope ? &*scope : nullptr;
            facts.rev = *rev;
            facts.prompt = task ? task->text : std::nullopt;
            facts.parent = parent;
            facts.turn = turn ? &*turn : nullptr;
            assignment(write, keys, facts);
        }
    }
    if (call.kind == PRE) tree(&Store::agent_tool_call, aid);
}

}  // namespace quelt_local::hook
