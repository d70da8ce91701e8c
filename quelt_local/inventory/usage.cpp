// Project folders, MCP tool usage and shadowed tools, read from the local log.
#include "quelt_local/inventory/usage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "contracts/inventory.h"
#include "contracts/mcp_tool.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/install/install.h"
#include "quelt_local/inventory/hook_states.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::inventory {
namespace fs = std::filesystem;
namespace {

// Folders looked at for a repository marker: the working folder and 11 ancestors.
constexpr int ROOT_WALK = 12;
// Counted in code points, not bytes.
constexpr std::size_t MAX_SHADOWED_TOOL = 64;
constexpr std::size_t MAX_SHADOWING_SERVERS = 10;
constexpr double DAY_SECONDS = 86400.0;

// One row per folder with its latest update, newest first, which gives projects() its order. The
// limit bounds how many folders are then looked up on disk.
constexpr std::string_view SESSIONS_SQL =
    "SELECT cwd, MAX(updated) AS u FROM sessions WHERE cwd IS NOT NULL AND updated >= ? "
    "GROUP BY cwd ORDER BY u DESC LIMIT 500";
// The row with the lowest id, which need not hold the smallest time.
constexpr std::string_view FIRST_ACTION_SQL = "SELECT ts FROM actions ORDER BY id LIMIT 1";
// The id order matters: mcp_used() remembers the highest id it has read, so an unordered batch cut
// by the limit could pass over rows for good.
constexpr std::string_view NEW_ACTIONS_SQL = "SELECT id, agent, tool, ts FROM actions WHERE id > ? ORDER BY id LIMIT ?";
// The underscores are escaped because a bare one in LIKE matches any single character.
constexpr std::string_view MCP_TOOLS_SQL =
    "SELECT DISTINCT tool FROM actions WHERE tool LIKE 'mcp\\_\\_%' ESCAPE '\\' AND ts >= ? LIMIT 5000";

bool is_mcp_named(std::string_view agent) {
    return std::find(std::begin(MCP_NAMED), std::end(MCP_NAMED), agent) != std::end(MCP_NAMED);
}

// The working folder's text as a path without trailing separators.
fs::path folder_path(std::string_view cwd) {
    std::string text(cwd);
    // The last remaining character is kept, so "/" stays the root, while "/work/app//" becomes
    // "/work/app". A backslash is stripped on Windows alone, since elsewhere it can be part of a
    // name.
    while (text.size() > 1 && (text.back() == '/' || (paths::sys_platform() == "win32" && text.back() == '\\')))
        text.pop_back();
    return fs::path(text);
}

double number_or_zero(const support::Json& value) {
    return value.is_number() && !value.is_boolean() ? value.get<double>() : 0.0;
}

}  // namespace

std::optional<std::string> project_root(std::string_view cwd) {
    const fs::path folder = folder_path(cwd);
    const fs::path home = paths::home();
    std::error_code error;
    if (!fs::is_directory(folder, error) || error) return std::nullopt;
    fs::path candidate = folder;
    for (int looked = 0; looked < ROOT_WALK; ++looked) {
        // Tested before the marker, so a repository at the home folder or at the filesystem root
        // is never the answer. A path equal to its own parent is the top, where going up would not
        // move any further.
        if (candidate == home || candidate == candidate.parent_path()) break;
        // Existence is enough: in worktrees and submodules ".git" is a file, not a folder.
        if (fs::exists(candidate / ".git")) return candidate.string();
        candidate = candidate.parent_path();
    }
    // Reached when the walk found no marker. A session started right in the home folder is no
    // project.
    if (folder == home) return std::nullopt;
    return folder.string();
}

std::vector<std::string> projects(store::Store* store, double now) {
    std::vector<std::string> found;
    if (!store) return found;
    std::vector<sqlite::Row> rows;
    try {
        rows = store->read_all(SESSIONS_SQL, {now - PROJECT_DAYS * DAY_SECONDS});
    } catch (const std::exception&) {
        return found;
    }
    for (const sqlite::Row& row : rows) {
        std::optional<std::string> root = project_root(row.at(0).as_text());
        // Two working folders of one repository give the same root. The first one found stays,
        // which keeps the order by most recent session.
        if (root && std::find(found.begin(), found.end(), *root) == found.end()) found.push_back(*root);
        if (found.size() >= MAX_PROJECTS) break;
    }
    return found;
}

// Rounds down twice, to the second and to the day, so times before 1970 also fall on the right
// date: -0.5 becomes second -1 and gives 1969-12-31, while 86400 gives 1970-01-02.
std::string day(double time) {
    using namespace std::chrono;
    auto seconds = sys_seconds(duration_cast<sys_seconds::duration>(duration<double>(std::floor(time))));
    year_month_day date{floor<days>(seconds)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::string tool_server(std::string_view name) {
    std::string result;
    std::size_t position = 0;
    while (position < name.size()) {
        // Moves `position` past the whole character, so a character of several bytes becomes a
        // single underscore: "my srv.é" gives "my_srv__".
        char32_t c = support::decode_utf8(name, position);
        bool kept = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' ||
                    c == U'-';
        result += kept ? static_cast<char>(c) : '_';
    }
    return result;
}

support::Json meta_json(store::Store& store, std::string_view key) {
    return support::parse_json_object(store.meta(std::string(key)).value_or(""));
}

// A readable stored start wins over the action rows, so the date does not move once it has been
// written, even if the oldest rows go away.
std::optional<double> watch_start(store::Store* store, double now) {
    if (!store) return std::nullopt;
    try {
        std::string stored = store->meta(std::string(WATCH_START_KEY)).value_or("");
        if (!stored.empty()) {
            // A stored value that is no number is replaced by a fresh start.
            if (std::optional<double> start = support::python_float(stored)) return start;
        }
        double first = now;
        if (std::optional<sqlite::Row> row = store->read(FIRST_ACTION_SQL); row && !row->at(0).is_null())
            first = row->at(0).as_real();
        // A first action stamped later than `now` must not put the start in the future; without
        // action rows the start is `now`.
        double start = std::min(first, now);
        store->set_meta(std::string(WATCH_START_KEY), support::float_repr(start));
        return start;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Resumes from a memo holding the last row id seen and the latest time for each pair. With 50000
// new rows and a batch of 20000, three calls are needed to catch up, and until then the times can
// lag behind the log.
std::vector<std::pair<std::string, double>> mcp_used(store::Store* store) {
    std::vector<std::pair<std::string, double>> result;
    if (!store) return result;
    support::Json memo = meta_json(*store, USED_MEMO_KEY);
    support::Json used = memo.contains("used") && memo["used"].is_object() ? memo["used"] : support::Json::object();
    std::int64_t after = 0;
    if (memo.contains("after") && memo["after"].is_number_integer()) after = memo["after"].get<std::int64_t>();
    // Drops memo values that are not numbers. It appends to `result`, so it may run just once per
    // call, as each return path here does.
    auto numeric = [&] {
        for (auto& [key, value] : used.items())
            if (value.is_number() && !value.is_boolean()) result.emplace_back(key, value.get<double>());
        return result;
    };
    std::vector<sqlite::Row> rows;
    try {
        rows = store->read_all(NEW_ACTIONS_SQL, {after, USED_BATCH});
    } catch (const std::exception&) {
        // When the log cannot be read, the times remembered so far are still given.
        return numeric();
    }
    for (const sqlite::Row& row : rows) {
        // Advanced before the filters, so rows that are no MCP calls are not read again next time.
        after = std::max(after, row.at(0).as_integer());
        std::optional<std::string> tool = row.at(2).is_text() ? row.at(2).text() : std::nullopt;
        std::string agent = row.at(1).is_text() ? row.at(1).as_text() : "";
        if (!tool || !support::starts_with(*tool, "mcp__") || !is_mcp_named(agent)) continue;
        std::string server = contracts::split_mcp(*tool).first;
        if (server.empty()) continue;
        std::string key = agent + "|" + server;
        double previous = 0;
        if (auto found = used.find(key); found != used.end()) {
            // Read before the erase, which invalidates `found`. The larger time wins below, so
            // rows out of time order do no harm: 200 followed by 150 stays 200.
            previous = number_or_zero(*found);
            used.erase(found);
        }
        // A row without a time counts as 0, which usage() treats as no known use.
        double time = row.at(3).is_null() ? 0.0 : row.at(3).as_real();
        used[key] = std::max(time, previous);
        while (used.size() > MAX_USED) used.erase(used.begin());
    }
    // If the memo cannot be saved, the next call scans the same rows again from the old id. Taking
    // the larger time makes that repeat harmless.
    try {
        support::Json written = support::Json::object();
        written["after"] = after;
        written["used"] = used;
        store->set_meta(std::string(USED_MEMO_KEY), support::dump_json(written));
    } catch (const std::exception&) {
    }
    return numeric();
}

LastCallSource& last_call_source() {
    static LastCallSource source = [](store::Store& store, std::string_view agent) { return last_call(store, agent); };
    return source;
}

// Works in two passes: the agents first, which fills `since`, then the servers, which get days
// just when their agent is in it. Records that do not qualify are left as they are.
void usage(store::Store* store, std::vector<support::Json>& agents, std::vector<support::Json>& servers, double now) {
    std::optional<double> start = watch_start(store, now);
    // Also covers a missing store, so the `*store` further down is valid.
    if (!start) return;
    support::Json state = install::load_state();
    support::Json recorded = state.is_object() && state.contains("agents") && state["agents"].is_object()
                                 ? state["agents"]
                                 : support::Json::object();
    std::map<std::string, double> since;
    for (support::Json& agent_record : agents) {
        if (agent_record.value("hook_state", support::Json()) != "ok") continue;
        std::string agent = agent_record.value("agent", support::Json("")).is_string()
                                ? agent_record["agent"].get<std::string>()
                                : "";
        double installed = 0;
        if (recorded.contains(agent) && recorded[agent].is_object() && recorded[agent].contains("installed_at"))
            installed = number_or_zero(recorded[agent]["installed_at"]);
        // No install time, or one that is not a number, leaves the agent and its servers without
        // days.
        if (installed == 0) continue;
        // Watching needs both the hooks and the log, so the later moment counts: hooks installed
        // at 1000 and a log begun at 2000 give 2000.
        since[agent] = std::max(installed, *start);
        agent_record["watch_since"] = day(since[agent]);
        std::optional<double> last = last_call_source()(*store, agent);
        if (last && *last != 0) agent_record["last_used"] = day(*last);
    }
    std::vector<std::pair<std::string, double>> used = mcp_used(store);
    for (support::Json& server : servers) {
        const support::Json agent_value = server.value("agent", support::Json());
        if (!agent_value.is_string()) continue;
        std::string agent = agent_value.get<std::string>();
        if (!is_mcp_named(agent) || !since.contains(agent) || server.value("scope", support::Json()) == "plugin")
            continue;
        server["watch_since"] = day(since[agent]);
        const support::Json name = server.value("name", support::Json());
        // Brings the configured name into the form the tool names carry, since the memo keys come
        // from tool names: "my server" under claude is looked up as "claude|my_server".
        std::string key = agent + "|" + tool_server(name.is_string() ? name.get<std::string>() : "");
        for (const auto& [pair, time] : used)
            if (pair == key && time != 0) server["last_used"] = day(time);
    }
}

// Groups the recent tool names by their tool part and keeps those with at least two different
// servers. A missing or failing log gives an empty list, not an error.
support::Json shadowed(store::Store* store, double now) {
    support::Json result = support::Json::array();
    if (!store) return result;
    std::vector<sqlite::Row> rows;
    try {
        rows = store->read_all(MCP_TOOLS_SQL, {now - PROJECT_DAYS * DAY_SECONDS});
    } catch (const std::exception&) {
        return result;
    }
    // Keyed by code points so that tools and servers come out in code point order. The set also
    // removes repeats, as two agents calling the same server give one entry.
    std::map<std::u32string, std::pair<std::string, std::set<std::u32string>>> by_tool;
    for (const sqlite::Row& row : rows) {
        auto [server, tool] = contracts::split_mcp(row.at(0).as_text());
        if (server.empty() || tool.empty()) continue;
        auto& entry = by_tool[support::to_code_points(tool)];
        entry.first = tool;
        entry.second.insert(support::to_code_points(server));
    }
    for (const auto& [ordering, entry] : by_tool) {
        if (entry.second.size() < 2) continue;
        support::Json servers = support::Json::array();
        for (const std::u32string& server : entry.second) {
            // Servers past the limit are dropped from the end of the code point order.
            if (servers.size() >= MAX_SHADOWING_SERVERS) break;
            servers.push_back(support::from_code_points(server));
        }
        // Cut after grouping, so two long names that differ just beyond the limit are not merged,
        // though their shown texts can be equal.
        result.push_back(support::Json{{"tool", support::cut_code_points(entry.first, MAX_SHADOWED_TOOL)},
                                       {"servers", servers}});
        if (result.size() >= contracts::inventory::MAX_SHADOWED) break;
    }
    return result;
}

}  // namespace quelt_local::inventory
