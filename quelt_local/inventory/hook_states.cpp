/*
 * Works out, for each hookable agent, one word for the state of its hooks from the agent's files,
 * the install record and the local log. hook_states reads the install record and the stand-down
 * marker once, then gives each agent the first state that applies. For Codex an extra rule weighs
 * the install time, the last logged hook call and the newest session file against each other. Its
 * verdict is kept as a mark in the log, because the session files that proved it drop out of the
 * searched days. The readers of settings, sessions and the log turn what they cannot read into
 * "absent" or "not disabled" instead of failing.
 */
#include "quelt_local/inventory/hook_states.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "contracts/inventory.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "quelt_local/inventory/config_files.h"
#include "quelt_local/store/store.h"
#include "support/files.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::inventory {

namespace fs = std::filesystem;
using support::Json;

namespace {

// Used to step back through the day folders of Codex sessions.
constexpr double SECONDS_PER_DAY = 86400;

// The JSON document of an agent's settings file; absent when the file is
// missing, no regular file, too large, not UTF-8 or not valid JSON (a text
// that begins with a byte-order mark is not).
std::optional<Json> settings_document(const std::string& path) {
    const std::optional<support::BoundedRead> read = support::read_regular_file(path, MAX_CONFIG_BYTES);
    if (!read || read->over || !support::is_valid_utf8(read->bytes)) return std::nullopt;
    if (support::starts_with(read->bytes, "\xEF\xBB\xBF")) return std::nullopt;
    try {
        return support::parse_json(read->bytes);
    } catch (const support::JsonError&) {
        return std::nullopt;
    }
}

// Only a real JSON boolean matches. A missing key, a null, the text "true" or the number 1 equals
// neither wanted value, so an unset switch never counts as switched off.
bool exactly(const Json* value, bool wanted) {
    return value != nullptr && value->is_boolean() && value->get<bool>() == wanted;
}

// The modification time of a path (links followed), in seconds.
std::optional<double> modified(const fs::path& path) {
#ifdef _WIN32
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    // The file clock may count from another epoch than the system clock; without the cast the
    // result could not be compared with install times and log times.
    const auto since_epoch = std::chrono::clock_cast<std::chrono::system_clock>(time).time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // The nanoseconds become the fraction: 5 s and 500000000 ns give 5.5.
    return static_cast<double>(status.st_mtim.tv_sec) + 1e-9 * static_cast<double>(status.st_mtim.tv_nsec);
#endif
}

// The folder of one day of Codex sessions: base / YYYY / MM / DD of the local calendar.
fs::path day_folder(const fs::path& base, double when) {
    // Rounding down keeps a fractional time within its own second, also before the epoch: -0.5
    // becomes -1, where a plain cast would give 0.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(when));
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char year[16];
    char month[16];
    char day[16];
    // tm_year counts from 1900 and tm_mon from 0, so 5 March 2025 arrives as 125, 2 and 5 and
    // gives 2025/03/05. The zero padding is part of the folder names.
    std::snprintf(year, sizeof year, "%04d", local.tm_year + 1900);
    std::snprintf(month, sizeof month, "%02d", local.tm_mon + 1);
    std::snprintf(day, sizeof day, "%02d", local.tm_mday);
    return base / year / month / day;
}

double current_time() { return store::wall_clock(); }

// The install time of the agent's record under the install record's agents: a
// number, else 0.
double installed_at(const Json& recorded, std::string_view agent) {
    // The 0 stands for "no known install": codex_untrusted gives no untrusted verdict for it.
    const Json* record = support::find_member(recorded, agent);
    if (record == nullptr) return 0;
    const Json* value = support::find_member(*record, "installed_at");
    if (value == nullptr || !value->is_number()) return 0;
    return value->get<double>();
}

// The object under `key` of the install record, else an empty object.
Json member_map(const Json& state, std::string_view key) {
    const Json* value = support::find_member(state, key);
    return value != nullptr && value->is_object() ? *value : Json::object();
}

// The untrusted rules for Codex hooks that are in place and in force: true
// when they are taken as never trusted. Keeps the mark in the local log.
bool codex_untrusted(store::Store* store, const Json& recorded, double now) {
    const double since = installed_at(recorded, "codex");
    const std::optional<double> last = store != nullptr ? last_call(*store, "codex") : std::nullopt;
    const double last_time = last.value_or(0);
    // Codex use counts only when it is later than both the install and the last call by more than
    // GRACE. With an install at 10000 and a last call at 4000, a session file at 10700 counts
    // (limit 10600) and one at 10500 does not.
    const std::optional<double> used = codex_used_since(std::max(since, last_time) + GRACE);
    // A call from before the install came from earlier hooks and says nothing about the present
    // ones.
    const bool no_call = !last.has_value() || last_time < since;
    // `now` may be given by the caller, while the session files carry real times, so the age of
    // the install is checked on its own.
    const bool untrusted = since != 0 && used && no_call && now - since >= GRACE;
    if (store == nullptr) return untrusted;
    const std::optional<double> seen = untrusted_mark(*store);
    if (untrusted) {
        // The mark holds the install time, not the time of the finding, so a later install no
        // longer matches it.
        set_untrusted_mark(*store, since);
        return true;
    }
    // The session files may have left the searched days by now; a mark for this same install keeps
    // the verdict until a hook call is logged.
    if (seen && *seen != 0 && *seen == since && no_call) return true;
    // The mark is for another install, or a call has come since: it is deleted.
    if (seen && *seen != 0) set_untrusted_mark(*store, 0);
    return false;
}

}  // namespace

// A true in either file is enough; a false in one does not cancel a true in the other.
bool claude_disabled() {
    const std::string settings = install::config_file("claude");
    const std::string local = (fs::path(settings).parent_path() / "settings.local.json").string();
    for (const std::string& path : {settings, local}) {
        const std::optional<Json> document = settings_document(path);
        if (document && exactly(support::find_member(*document, "disableAllHooks"), true)) return true;
    }
    return false;
}

// A missing or unreadable configuration, or one without [features], counts as not disabled, so the
// caller goes on to the untrusted rule.
bool codex_disabled() {
    ConfigDocument document;
    try {
        document = load_config(paths::home() / ".codex" / "config.toml", ConfigKind::toml);
    } catch (const BadFile&) {
        return false;
    }
    if (!document) return false;
    const Json* features = support::find_member(*document, "features");
    if (features == nullptr || !features->is_object()) return false;
    return exactly(support::find_member(*features, "hooks"), false) ||
           exactly(support::find_member(*features, "codex_hooks"), false);
}

std::optional<double> codex_used_since(double since, int days) {
    const fs::path base = paths::home() / ".codex" / "sessions";
    const double now = current_time();
    std::optional<double> newest;
    for (int back = 0; back < days; ++back) {
        // The calendar conversion takes care of month ends: on 1 March 2025 the three folders are
        // 03/01, 02/28 and 02/27.
        const fs::path folder = day_folder(base, now - back * SECONDS_PER_DAY);
        std::error_code error;
        // A day without a folder sets `error` and is passed over. The listing has no fixed order,
        // so each entry is compared with the newest so far.
        for (fs::directory_iterator listing(folder, error); !error && listing != fs::directory_iterator();
             listing.increment(error)) {
            const std::optional<double> time = modified(listing->path());
            if (!time) break;
            if (*time > since && (!newest || *time > *newest)) newest = time;
        }
    }
    return newest;
}

std::optional<double> last_call(store::Store& store, std::string_view agent) {
    try {
        // MAX over no rows still yields one row, holding NULL, hence the null test below. The
        // doctor's sample session is left out, since its calls would otherwise pass for the
        // agent's. The literal repeats PREFLIGHT_SESSION and must change with it.
        const std::optional<sqlite::Row> row = store.db.query_one(
            "SELECT MAX(updated) FROM sessions WHERE agent = ? AND session != 'quelt-preflight'", {agent});
        if (!row || row->at(0).is_null()) return std::nullopt;
        return row->at(0).as_real();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> untrusted_mark(store::Store& store) {
    try {
        const std::optional<std::string> text = store.meta(std::string(UNTRUSTED_MARK));
        if (!text || text->empty()) return std::nullopt;
        return support::python_float(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void set_untrusted_mark(store::Store& store, double since) {
    try {
        if (since != 0) {
            // The text must read back as the very same number, because codex_untrusted compares
            // the mark with the install time by ==.
            store.set_meta(std::string(UNTRUSTED_MARK), support::float_repr(since));
        } else {
            store.set_meta(std::string(UNTRUSTED_MARK), std::nullopt);
        }
    } catch (const std::exception&) {
        // The mark is a memory only: without it the rule alone decides.
    }
}

HookStates hook_states(store::Store* store, std::optional<double> now) {
    const double at = now && *now != 0 ? *now : current_time();
    const Json state = install::load_state();
    const Json recorded = member_map(state, "agents");
    const Json removed = member_map(state, "uninstalled");
    const bool down = farewell::stood_down();

    HookStates states;
    for (const std::string_view agent : contracts::inventory::HOOKABLE) {
        AgentHooks hooks;
        hooks.agent = std::string(agent);
        hooks.hooked = install::installed(agent);
        if (hooks.hooked) {
            if (agent == "claude") hooks.hooks_disabled = claude_disabled();
            if (agent == "codex") hooks.hooks_disabled = codex_disabled();
        }
        std::string_view chosen;
        // A stand-down outranks the agent's own switch: with both, the state is STOOD_DOWN while
        // hooks_disabled stays true.
        if (hooks.hooked && down) {
            chosen = hook_state::STOOD_DOWN;
        } else if (hooks.hooked) {
            chosen = hooks.hooks_disabled ? hook_state::DISABLED : hook_state::OK;
            // The untrusted rule is asked last because it can write the mark; for hooks that are
            // stood down or disabled the mark stays as it is.
            if (agent == "codex" && chosen == hook_state::OK && codex_untrusted(store, recorded, at)) {
                chosen = hook_state::UNTRUSTED;
            }
        } else if (support::find_member(removed, agent) != nullptr) {
            // An agent in both lists is reported as uninstalled. One that is only recorded has
            // lost its hooks without an uninstall entry, which makes it MISSING.
            chosen = hook_state::UNINSTALLED;
        } else if (support::find_member(recorded, agent) != nullptr) {
            chosen = hook_state::MISSING;
        } else {
            chosen = hook_state::NONE;
        }
        hooks.hook_state = std::string(chosen);
        states.push_back(std::move(hooks));
    }
    return states;
}

Json to_json(const HookStates& states) {
    Json map = Json::object();
    for (const AgentHooks& hooks : states) {
        map[hooks.agent] = {{"hooked", hooks.hooked},
                            {"hooks_disabled", hooks.hooks_disabled},
                            {"hook_state", hooks.hook_state}};
    }
    return map;
}

}  // namespace quelt_local::inventory
