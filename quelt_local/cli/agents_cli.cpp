// `quelt agents` and `quelt agents --details`: recorded helper-agent trees.

#include "quelt_local/cli/agents_cli.h"

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quelt_local/cli/log_cli.h"
#include "quelt_local/cli/status_cli.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today_report/line_writer.h"
#include "quelt_local/today/day_view.h"
#include "quelt_local/today/folder_words.h"
#include "quelt_local/today/keys.h"
#include "quelt_local/today/local_sessions.h"
#include "quelt_local/today/log_words.h"
#include "quelt_local/today/numbering.h"
#include "quelt_local/today/session_info.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

using support::Json;
using today::WordPair;

// Words for how a helper agent's starter is known (tree view).
constexpr std::array<WordPair, 2> CONFIDENCE_WORDS{{
    {"exact", "started by"},
    {"inferred", "probably started by"},
}};
// The parent labels of the detail view.
constexpr std::array<WordPair, 3> PARENT_LABELS{{
    {"exact", "parent exact"},
    {"inferred", "parent inferred (best guess)"},
    {"unknown", "parent unknown (shown under the session)"},
}};
// The notes under the detail view's closing heading.
constexpr std::array<std::string_view, 3> TREE_COVERAGE{
    "Claude Code: each helper agent is matched to the Agent/Task call that started it. exact = one caller had a waiting "
    "call of that type; inferred = several callers did (parallel spawns), so the oldest was taken; unknown = no "
    "spawn call was seen, shown under the session.",
    "Codex: the same matching, when its PreToolUse reports the spawn_agent call (not documented); otherwise unknown.",
    "Cursor: its hooks do not say which helper agent made a call, so Cursor's helper agents are not shown.",
};
// How many sessions a --session search looks through when the newest ones miss.
constexpr int SESSION_SEARCH_DEPTH = 10000;
// Seconds allowed for the day view that numbers the sessions.
constexpr double REFS_TIMEOUT = 2.0;

// A stored time column is set when it is neither NULL nor zero.
bool time_set(const sqlite::Row& row, std::string_view name) { return row.has(name) && row[name].as_real() != 0; }

std::optional<std::string> asked_session(const AgentsOptions& options) { return non_empty(options.session); }

bool names_session(const std::string& key, const std::string& session) {
    return key == session || support::ends_with(key, ":" + session);
}

// The root sessions to show: the `limit` most recently active, or those of
// them that the session names; when it names none of them, those it names
// among the most recent SESSION_SEARCH_DEPTH.
std::vector<std::string> shown_roots(store::Store& store, const AgentsOptions& options) {
    const int limit = static_cast<int>(std::clamp<std::int64_t>(options.limit, 1, INT_MAX));
    std::vector<std::string> roots = store.tree_roots(limit);
    const auto session = asked_session(options);
    if (!session) return roots;
    const auto keep_named = [&](std::vector<std::string> keys) {
        std::erase_if(keys, [&](const std::string& key) { return !names_session(key, *session); });
        return keys;
    };
    roots = keep_named(std::move(roots));
    if (roots.empty()) roots = keep_named(store.tree_roots(SESSION_SEARCH_DEPTH));
    return roots;
}

// The helper-agent rows of one root session, with the rows each key started.
struct Tree {
    std::vector<sqlite::Row> rows;
    std::unordered_map<std::string, std::size_t> by_key;
    std::unordered_map<std::string, std::vector<std::size_t>> kids;

    explicit Tree(std::vector<sqlite::Row> all) : rows(std::move(all)) {
        for (std::size_t index = 0; index < rows.size(); ++index) {
            by_key.emplace(key(index), index);
            kids[parent(index)].push_back(index);
        }
    }
    std::string key(std::size_t index) const { return column_text(rows[index], "agent_key"); }
    std::string parent(std::size_t index) const { return column_text(rows[index], "parent_key"); }
    const std::vector<std::size_t>& children(const std::string& of) const {
        static const std::vector<std::size_t> none;
        const auto found = kids.find(of);
        return found == kids.end() ? none : found->second;
    }
};

// Calls `under` with the starter of each helper, in row order, that is not
// yet shown and whose starter was never recorded; `under` shows that helper
// and its siblings, so a starter comes once.
template <typename Under>
void each_unrecorded_starter(const Tree& tree, const std::set<std::string>& seen, Under under) {
    for (std::size_t index = 0; index < tree.rows.size(); ++index) {
        const std::string parent = tree.parent(index);
        if (seen.contains(tree.key(index)) || tree.by_key.contains(parent)) continue;
        under(parent);
    }
}

// Walks, depth first, the helpers started by `key` that are not yet in `seen`,
// marking each seen: `line(index, indent, last)` prints one (`last`: the last
// of its group), and `deeper(indent, last)` gives the indent of the helpers it
// started. Walks with its own stack, so that no chain of recorded helpers can
// exhaust the call stack.
template <typename Line, typename Deeper>
void walk_helpers(const Tree& tree, const std::string& key, const std::string& indent, std::set<std::string>& seen,
                  Line line, Deeper deeper) {
    struct Level {
        std::vector<std::size_t> group;
        std::size_t next = 0;
        std::string indent;
    };
    const auto level_of = [&](const std::string& of, std::string level_indent) {
        Level level{.group = {}, .next = 0, .indent = std::move(level_indent)};
        for (std::size_t index : tree.children(of))
            if (!seen.contains(tree.key(index))) level.group.push_back(index);
        return level;
    };
    std::vector<Level> stack;
    stack.push_back(level_of(key, indent));
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next >= level.group.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t position = level.next++;
        const std::size_t index = level.group[position];
        const std::string agent_key = tree.key(index);
        if (!seen.insert(agent_key).second) continue;
        const bool last = position + 1 == level.group.size();
        line(index, level.indent, last);
        std::string inner = deeper(level.indent, last);
        stack.push_back(level_of(agent_key, std::move(inner)));
    }
}

// ---- The tree view ------------------------------------------------------------------------

std::string helper_word(const sqlite::Row& row) {
    const std::string type = support::trim(column_text(row, "agent_type"));
    return type.empty() ? std::string("a helper (type unknown)") : "a " + type + " helper";
}

std::string helper_line(const Tree& tree, std::size_t index) {
    const sqlite::Row& row = tree.rows[index];
    std::vector<std::string> parts{helper_word(row)};
    parts.push_back(time_set(row, "stopped") ? "stopped " + clock_time(row["stopped"].as_real())
                                             : std::string("running"));
    const std::int64_t calls = row.has("tool_calls") ? row["tool_calls"].as_integer() : 0;
    parts.push_back(calls == 0 ? std::string("no tool calls")
                               : std::to_string(calls) + " tool call" + (calls == 1 ? "" : "s"));
    if (const auto words = today::word_of(CONFIDENCE_WORDS, column_text(row, "confidence"))) {
        std::string starter = "this session";
        if (const auto found = tree.by_key.find(tree.parent(index)); found != tree.by_key.end()) {
            const std::string type = column_text(tree.rows[found->second], "agent_type");
            starter = type.empty() ? std::string("another helper") : "the " + type + " helper";
        }
        parts.push_back(std::string(*words) + " " + starter);
    } else {
        parts.emplace_back("who started it was not seen");
    }
    return support::join(parts, " \u00b7 ");
}

// Prints the helpers started by `key` that are not yet in `seen`, each after
// `indent` and its branch mark, and under each the helpers it started.
void show_tree(const Tree& tree, const std::string& key, const std::string& indent, std::set<std::string>& seen,
               const checks::LineWriter& out) {
    walk_helpers(
        tree, key, indent, seen,
        [&](std::size_t index, const std::string& at, bool last) {
            out(at + (last ? "\u2514" : "\u251c") + " " + helper_line(tree, index));
        },
        [](const std::string& at, bool last) { return at + (last ? "  " : "\u2502 "); });
}

std::string session_header(store::Store& store, const std::string& key,
                           const std::map<std::string, std::string>& refs) {
    const Json info = today::session_info(today::LocalLog(store), key);
    std::string head = today::agent_of(key) + " session";
    if (const auto ref = refs.find(key); ref != refs.end() && !ref->second.empty()) head += " " + ref->second;
    const Json* cwd = support::find_member(info, "cwd");
    head += " in " + today::where_words(cwd ? *cwd : Json());
    std::vector<std::string> parts{head};
    const Json* started = support::find_member(info, "started");
    const Json* last = support::find_member(info, "last");
    const bool has_start = started && support::is_truthy(*started) && started->is_number();
    if (has_start) parts.push_back("started " + clock_time(started->get<double>()));
    if (has_start || (last && support::is_truthy(*last))) {
        const Json* running = support::find_member(info, "running");
        parts.emplace_back(running && support::is_truthy(*running) ? "still running" : "ended");
    }
    return support::join(parts, " \u00b7 ");
}

// ---- The detail view ----------------------------------------------------------------------

std::string detail_line(const Tree& tree, std::size_t index, const std::string& root, const std::string& indent) {
    const sqlite::Row& row = tree.rows[index];
    const std::string key = tree.key(index);
    const std::string own_id = key.size() > root.size() + 1 ? key.substr(root.size() + 1) : std::string();
    const std::string type = column_text(row, "agent_type");
    const std::string state = time_set(row, "stopped") ? "stopped " + when(row["stopped"].as_real()) : "live";
    const std::int64_t depth = row.has("depth") ? row["depth"].as_integer() : 0;
    const std::int64_t calls = row.has("tool_calls") ? row["tool_calls"].as_integer() : 0;
    const auto label = today::word_of(PARENT_LABELS, column_text(row, "confidence"));
    return indent + "- " + own_id + "  " + (type.empty() ? "?" : type) + "  depth " + std::to_string(depth) + "  " +
           state + "  " + std::to_string(calls) + " calls  " + std::string(label.value_or(""));
}

// Prints the not yet listed helpers started by `key`, each followed at once
// by its own, two blanks further in per level.
void show_details(const Tree& tree, const std::string& root, const std::string& key, const std::string& indent,
                  std::set<std::string>& seen, const checks::LineWriter& out) {
    walk_helpers(
        tree, key, indent, seen,
        [&](std::size_t index, const std::string& at, bool) { out(detail_line(tree, index, root, at)); },
        [](const std::string& at, bool) { return at + "  "; });
}

using Roots = std::vector<std::string>;

// "Nothing logged yet." without a local log; otherwise opens it and hands
// `show` the root sessions to show. Exit code 0.
int with_roots(const AgentsOptions& options, const checks::LineWriter& given_out,
               const std::function<void(store::Store&, const Roots&, const checks::LineWriter&)>& show) {
    const checks::LineWriter out = today_report::or_standard(given_out);
    if (!paths::local_log_exists()) {
        out(NOTHING_LOGGED);
        return 0;
    }
    store::Store store;
    show(store, shown_roots(store, options), out);
    return 0;
}

}  // namespace

std::map<std::string, std::string> session_refs(store::Store& store) {
    std::map<std::string, std::string> refs;
    try {
        // Not signed in or revoked: no day view, no references.
        const today::DayView day = today::fetch(std::nullopt, nullptr, REFS_TIMEOUT);
        if (!day.view) return {};
        const today::DayWindow window = today::bounds(*day.view, std::nullopt);
        const Json local = today::local_sessions(window.start, window.end, &store);
        for (const auto& entry : today::numbered(*day.view, local)) {
            const Json* session = support::find_member(entry, "local");
            const Json* shared = support::find_member(entry, "shared");
            if (!session || !session->is_object() || (shared && support::is_truthy(*shared))) continue;
            const Json* key = support::find_member(*session, "session_key");
            const Json* ref = support::find_member(entry, "ref");
            if (key && key->is_string())
                refs.emplace(key->get<std::string>(), ref ? today::text_of(*ref) : std::string());
        }
    } catch (const std::exception&) {
        return {};
    }
    return refs;
}

int cmd_agents(const AgentsOptions& options, const checks::LineWriter& given_out) {
    if (options.details) return agents_details(options, given_out);
    return with_roots(options, given_out, [&](store::Store& store, const Roots& roots, const checks::LineWriter& out) {
        if (roots.empty()) {
            out("No helper agents recorded" + for_session_or_yet(asked_session(options)));
            return;
        }
        const auto refs = session_refs(store);
        for (std::size_t position = 0; position < roots.size(); ++position) {
            const std::string& key = roots[position];
            const Tree tree(store.tree(key));
            if (position > 0) out("");
            out(session_header(store, key, refs));
            std::set<std::string> seen;
            show_tree(tree, key, "  ", seen, out);
            each_unrecorded_starter(tree, seen, [&](const std::string& parent) {
                out("  \u2514 (under a helper that was not recorded)");
                show_tree(tree, parent, "    ", seen, out);
            });
        }
        out("");
        out("Which helper started which, and their ids: quelt agents --details");
    });
}

int agents_details(const AgentsOptions& options, const checks::LineWriter& given_out) {
    return with_roots(options, given_out, [&](store::Store& store, const Roots& roots, const checks::LineWriter& out) {
        if (roots.empty()) out("No helper agents recorded" + for_session_or_yet(asked_session(options)));
        for (const auto& root : roots) {
            const Tree tree(store.tree(root));
            out(root);
            std::set<std::string> seen;
            show_details(tree, root, root, "  ", seen, out);
            each_unrecorded_starter(tree, seen, [&](const std::string& parent) {
                const std::string short_id = parent.size() > root.size() + 1 ? parent.substr(root.size() + 1) : parent;
                out("  (under " + short_id + ", not recorded)");
                show_details(tree, root, parent, "    ", seen, out);
            });
        }
        out("");
        out("How the parent is known:");
        for (const auto note : TREE_COVERAGE) out("  " + std::string(note));
    });
}

int cmd_agents(const ParsedArgs& args) {
    AgentsOptions options;
    options.session = args.text("session");
    options.limit = args.number("limit").value_or(10);
    options.details = args.flag("details");
    return cmd_agents(options);
}

}  // namespace quelt_local::cli
