// One round of the background agent: the due test, the back-off of failed
// network jobs, the upload client, the order of the steps, the job error
// records, and the update step.
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <date/date.h>

#include "quelt_local/account/earlier.h"
#include "quelt_local/agent/agent.h"
#include "quelt_local/base/net.h"
#include "quelt_local/base/notify.h"
#include "quelt_local/base/sqlite.h"
#include "quelt_local/config/config.h"
#include "quelt_local/farewell/removal.h"
#include "quelt_local/store/store.h"
#include "quelt_local/update/update_step.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/errors.h"
#include "support/json_box.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::agent {

namespace {

using support::Json;

// Most characters of an error kept in a job's record and in "upload_error", and in "last_error".
constexpr std::size_t ERROR_KEEP = 300;
constexpr std::size_t LAST_ERROR_KEEP = 500;
constexpr std::string_view LAST_ERROR = "last_error";
// Joined with the job name to form the meta key, as in "error:upload".
constexpr std::string_view ERROR_PREFIX = "error:";
// The job records that keep "last_error" (the rules sync job's does not).
constexpr std::array<std::string_view, 4> LAST_ERROR_JOBS = {"upload", "alerts", "pack", "heartbeat"};

// The kinds of error log lines name, most specific first.
struct KindRow {
    bool (*matches)(const std::exception&);
    std::string_view name;
};
// The cast works on a pointer, so a mismatch yields null instead of throwing, and derived classes
// match too.
template <class Kind>
bool is_kind(const std::exception& error) {
    return dynamic_cast<const Kind*>(&error) != nullptr;
}
// The first match wins. A std::system_error is also a std::runtime_error, so "OSError" has to
// stand before "RuntimeError" or it would never be reported.
constexpr KindRow KINDS[] = {
    {is_kind<uplink::AuthFailing>, "AuthFailing"},
    {is_kind<uplink::UplinkError>, "UplinkError"},
    {is_kind<uplink::Revoked>, "Revoked"},
    {is_kind<net::NetError>, "NetError"},
    {is_kind<std::system_error>, "OSError"},
    {is_kind<config::ConfigError>, "ConfigError"},
    {is_kind<support::ValueError>, "ValueError"},
    {is_kind<std::runtime_error>, "RuntimeError"},
};

std::string cut(std::string_view text, std::size_t most) {
    return support::cut_code_points(std::string(text), most);
}

bool true_member(const Json& record, std::string_view key) {
    const Json* value = support::find_member(record, key);
    return value && support::is_truthy(*value);
}


// round() reads these two keys back to rebuild the order, so the names must agree there.
Json farewell_json(const uplink::Farewell& order) {
    return Json{{"remove", order.remove}, {"delete_logs", order.delete_logs}};
}

}  // namespace

// Missing and null both give empty text; a value that is not text is converted, so a generation of
// 3 becomes "3".
std::string member_text(const Json& object, std::string_view key) {
    const Json* value = support::find_member(object, key);
    if (!value || value->is_null()) return {};
    return value->is_string() ? value->get<std::string>() : support::python_str(*value);
}

// Unlike member_text, the fallback also replaces a value that is present but not truthy, such as
// an empty string.
std::string member_text_or(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* value = support::find_member(object, key);
    if (!value || !support::is_truthy(*value)) return std::string(fallback);
    return value->is_string() ? value->get<std::string>() : support::python_str(*value);
}

// Database errors are asked first because they name their own kind, which the table could not tell
// apart.
std::string kind_name(const std::exception& error) {
    if (const auto* database = dynamic_cast<const sqlite::Error*>(&error)) return database->kind_name();
    for (const KindRow& row : KINDS)
        if (row.matches(error)) return std::string(row.name);
    return "Exception";
}

// Tells failures that a round may log and survive from those that must leave it. System errors are
// excluded by name because they derive from std::runtime_error; callers rethrow what this rejects.
bool runtime_failure(const std::exception& error) {
    return is_kind<std::runtime_error>(error) && !is_kind<sqlite::Error>(error) && !is_kind<std::system_error>(error);
}

// An unknown name throws, so a misspelt job fails on its first use instead of running with a
// made-up interval.
double interval(std::string_view job) {
    for (const Interval& row : INTERVALS)
        if (row.job == job) return row.seconds;
    throw std::out_of_range("no such job: " + std::string(job));
}

// Turns stored epoch seconds into UTC text: "0" gives 1970-01-01T00:00:00+00:00 and "1.5" gives
// 1970-01-01T00:00:01.500000+00:00. Missing, empty, unreadable, infinite or out-of-range input
// gives none.
std::optional<std::string> iso(const std::optional<std::string>& stored) {
    if (!stored || stored->empty()) return std::nullopt;
    std::optional<double> seconds = support::python_float(*stored);
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    // As Python's datetime: the fraction rounded half to even to the microsecond.
    double whole = 0;
    const double fraction = std::modf(*seconds, &whole);
    double micro = std::nearbyint(fraction * 1e6);
    // Rounding can fill up a whole second: 1.9999999 gives 1000000 microseconds, which becomes 2
    // seconds and 0.
    if (micro >= 1e6) {
        whole += 1;
        micro -= 1e6;
    } else if (micro < 0) {
        // modf gives the fraction the sign of the value. For -0.25 the parts are 0 and -250000,
        // which become -1 and 750000, a quarter second before 1970.
        whole -= 1;
        micro += 1e6;
    }
    // The check must precede the cast below, since converting a double too large for long long is
    // undefined.
    if (std::fabs(whole) > 253402300799.0) return std::nullopt;  // beyond year 9999
    const date::sys_seconds at{std::chrono::seconds(static_cast<long long>(whole))};
    // floor rounds towards the past, so the time of day is never negative: second -1 falls on
    // 1969-12-31 at 23:59:59.
    const date::sys_days day = date::floor<date::days>(at);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> time{at - day};
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    std::string out = text;
    if (micro != 0) {
        std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(micro));
        out += text;
    }
    return out + "+00:00";
}

// An unusable configuration falls back to the built-in retention, so old data is still retired.
std::int64_t retain_days() {
    try {
        return config::load().retain_days;
    } catch (const config::ConfigError&) {
        const config::Config defaults;
        return defaults.retain_days;
    }
}

// Keeps the start of an unbroken run of failures: failing at 100 and again at 160 stores since 100
// and at 160. job_ok removes the record, so a later failure starts a new run.
void job_failed(store::Store& store, std::string_view job, const std::string& error, double now) {
    const std::string key = std::string(ERROR_PREFIX) + std::string(job);
    double since = now;
    std::optional<std::string> stored = store.meta(key);
    try {
        Json earlier = support::parse_json(stored && !stored->empty() ? *stored : "{}");
        const Json* first = earlier.is_object() ? support::find_member(earlier, "since") : nullptr;
        if (first && support::is_truthy(*first)) {
            if (first->is_number() && !first->is_boolean()) {
                since = first->get<double>();
            } else if (first->is_string()) {
                // The start may also be stored as text; if that is not a number, the run starts
                // now.
                since = support::python_float(first->get<std::string>()).value_or(now);
            }
        }
    } catch (const support::JsonError&) {
        since = now;
    }
    store.set_meta(key, support::dump_json(Json{{"since", since}, {"at", now}, {"error", cut(error, ERROR_KEEP)}}));
    // The jobs share this one entry, so the latest failure replaces that of another job.
    store.set_meta(std::string(LAST_ERROR), cut(std::string(job) + ": " + error, LAST_ERROR_KEEP));
}

void job_ok(store::Store& store, std::string_view job) {
    const std::string key = std::string(ERROR_PREFIX) + std::string(job);
    // Without an error record there is nothing to clear, which spares a healthy job the writes.
    if (!store.meta(key)) return;
    store.set_meta(key, std::nullopt);
    // If upload and pack have both failed and upload recovers, pack's record keeps the shared
    // entry; it goes once pack recovers too.
    for (std::string_view other : LAST_ERROR_JOBS) {
        std::optional<std::string> kept = store.meta(std::string(ERROR_PREFIX) + std::string(other));
        if (kept && !kept->empty()) return;
    }
    store.set_meta(std::string(LAST_ERROR), std::nullopt);
}

// ---- Agent ----------------------------------------------------------------------------

Agent::Agent(uplink::Post post_function, Show show_function)
    : post(std::move(post_function)), show(std::move(show_function)) {
    if (!show) show = [](const std::string& title, const std::string& body) { return notify::show(title, body); };
}

// Asking also books: a true answer sets the next run to one interval from now, before the job has
// run, so a job that throws is not retried at once. Test it last in a condition, or a job that is
// then skipped loses its turn. A job not yet booked counts as due.
bool Agent::due(std::string_view job, double now, bool force) {
    auto found = next.find(job);
    const double at = found == next.end() ? 0.0 : found->second;
    if (!force && now < at) return false;
    next[std::string(job)] = now + interval(job);
    return true;
}

// Runs after due() has booked the normal time and moves it further out. With an interval of 60
// seconds the waits are 120, 240, 480 and so on up to NET_BACKOFF_MAX. The maximum keeps the
// booked time if the cap is shorter than the interval.
void Agent::back_off(std::string_view job, double now) {
    std::int64_t& count = fails[std::string(job)];
    count += 1;
    const double wait = std::min(interval(job) * std::pow(2.0, static_cast<double>(std::min<std::int64_t>(count, 10))),
                                 NET_BACKOFF_MAX);
    double& at = next[std::string(job)];
    at = std::max(at, now + wait);
}

uplink::Uplink Agent::uplink_for(const Json& record) {
    // The generation is part of the key, so a record with a new generation does not pick up the
    // secret cached for the old one.
    const std::string key = member_text(record, "collector_id") + "#" + member_text(record, "generation");
    std::string secret;
    auto cached = secret_cache.find(key);
    if (cached != secret_cache.end()) secret = cached->second;
    if (secret.empty()) {
        secret = device::get_secret(record).value_or("");
        // Clearing first keeps at most one secret in memory. An empty one is not stored, so the
        // next call looks again.
        secret_cache.clear();
        if (!secret.empty()) secret_cache[key] = secret;
    }
    // Thrown as a plain runtime error, which runtime_failure accepts: the callers report it and
    // the round goes on.
    if (secret.empty()) throw std::runtime_error(std::string(NO_SECRET));
    return uplink::Uplink(record, secret, post);
}

// Runs the local steps first, since they need no login, then the network jobs if a device record
// exists and is not revoked. The result has an entry for each step that had something to report.
Json Agent::round(std::optional<double> given_now, bool force) {
    // One time serves the whole round, so a slow step does not shift the bookings of those after
    // it.
    const double now = given_now ? *given_now : store::wall_clock();
    Json result = Json::object();
    std::optional<uplink::Farewell> order;
    {
        store::Store st;
        struct Closer {
            store::Store& opened;
            // Closes the store on each way out, early returns and exceptions included. Errors are
            // swallowed because an exception leaving a destructor ends the process.
            ~Closer() {
                try {
                    opened.close();
                } catch (...) {
                }
            }
        } closer{st};

        if (due("prune", now, force)) result["pruned"] = st.prune();
        if (due("retain", now, force)) {
            try {
                result["retired"] = st.retire(retain_days());
            } catch (const std::exception& error) {
                log("retain: " + kind_name(error) + ": " + error.what());
            }
        }
        if (due("git", now, force)) result["git"] = git(st);
        if (due("hooks", now, force)) {
            try {
                if (std::optional<Json> states = hooks(st, now)) result["hooks"] = *states;
            } catch (const std::exception& error) {
                log("hooks: " + kind_name(error) + ": " + error.what());
            }
        }
        std::optional<Json> record = device::load();
        if (!record) return result;
        if (true_member(*record, "revoked")) {
            // The reason is tested before due(), so a proven revocation neither books nor runs a
            // re-check.
            if (member_text(*record, "revoked_reason") != PROVEN && due("recheck", now, force))
                result["recheck"] = recheck(*record, st);
            return result;
        }
        try {
            // Comes before the network jobs, so the events are adopted before this round's upload.
            // A failure is logged and does not hold up the jobs.
            if (std::int64_t adopted = adopt(st)) {
                result["adopted"] = adopted;
                log("adopted " + std::to_string(adopted) + " event(s) recorded while signed out");
            }
        } catch (const std::exception& error) {
            log("adopting earlier events: " + std::string(error.what()));
        }
        network_jobs(*record, st, now, force, result);
        if (const Json* sent = support::find_member(result, "farewell"))
            order = uplink::Farewell{true_member(*sent, "remove"), true_member(*sent, "delete_logs")};
    }
    // After the store is closed: the removal may delete the local log itself.
    if (order) farewell(*order);
    return result;
}

// Runs the due jobs in table order over one client. An ordinary network failure costs just that
// job its turn, a refused credential ends the pass, and a proven revocation leaves through the
// outer handler.
void Agent::network_jobs(const Json& record, store::Store& store, double now, bool force, Json& result) {
    try {
        uplink::Uplink up = uplink_for(record);
        std::optional<uplink::AuthFailing> refused;
        using Job = std::optional<Json> (Agent::*)(uplink::Uplink&, store::Store&);
        constexpr std::pair<std::string_view, Job> JOBS[] = {
            {"upload", &Agent::upload}, {"rules", &Agent::rules},         {"alerts", &Agent::alerts},
            {"pack", &Agent::pack},     {"heartbeat", &Agent::heartbeat},
        };
        // auth_refused delays the jobs by NET_JOBS, so a job added to one list belongs in the
        // other. The check compares the lengths, not the names.
        static_assert(std::size(JOBS) == NET_JOBS.size());
        for (const auto& [name, job] : JOBS) {
            if (!due(name, now, force)) continue;
            const std::string job_name(name);
            std::string message;
            bool auth = false;
            try {
                std::optional<Json> done = (this->*job)(up, store);
                if (done) result[job_name] = *done;
                job_ok(store, name);
                // Forgetting the failures makes the next back-off start again at twice the
                // interval.
                fails.erase(job_name);
                continue;
            } catch (const uplink::AuthFailing& error) {
                message = error.what();
                // The caught object ends with its handler, so a copy is kept for auth_refused
                // after the loop.
                refused.emplace(error);
                auth = true;
            } catch (const uplink::UplinkError& error) {
                message = error.what();
            } catch (const net::NetError& error) {
                message = error.what();
            }
            result[job_name] = "error: " + message;
            job_failed(store, name, message, now);
            // A refused credential gets its wait from auth_refused, which delays the jobs
            // together, so it does not count as this job's own failure.
            if (!auth) back_off(name, now);
            if (name == "upload") {
                store.set_meta(std::string(UPLOAD_ERROR),
                               support::dump_json(Json{{"at", now}, {"detail", cut(message, ERROR_KEEP)}}));
            }
            log(job_name + ": " + message);
            // The remaining jobs would present the same credential and add nothing but more
            // refusals.
            if (auth) break;
        }
        if (refused) {
            if (auth_refused(record, store, *refused, now)) result["revoked"] = true;
        } else if (up.authenticated()) {
            auth_ok(store);
        }
    } catch (const uplink::Revoked& error) {
        secret_cache.clear();
        revoked(record, store, PROVEN);
        result["revoked"] = true;
        // The order is only passed on here, because the caller's store is still open; round()
        // carries it out after closing it.
        if (error.farewell()) result["farewell"] = farewell_json(*error.farewell());
    } catch (const std::exception& error) {
        // A missing secret, for example, ends up in the result as "error". Database and system
        // errors leave the round, and the agent's loop logs them.
        if (!runtime_failure(error)) throw;
        log(error.what());
        result["error"] = error.what();
    }
}

// A full turn of the agent: the round, then the update step. The loop reads `restart` afterwards
// and stops when it is set.
Json Agent::tick(std::optional<double> now, bool force) {
    Json result = round(now, force);
    const Json* order = support::find_member(result, "farewell");
    // After an order to leave there is no point in fetching an update, so the step is skipped.
    if (order && !order->is_null()) return result;
    const char* check = std::getenv("QUELT_UPDATE_CHECK");
    if (check && std::string_view(check) == "off") return result;
    // Asked after the environment switch, so a switched-off check books nothing. Without a given
    // time the clock is read again, as the round may have taken long.
    if (!due("update", now ? *now : store::wall_clock(), force)) return result;
    {
        // round() has closed its own store by now, so the update step opens another.
        store::Store st;
        try {
            result["update"] = update(st);
        } catch (const std::exception& error) {
            log("update: " + kind_name(error) + ": " + error.what());
        }
        st.close();
    }
    const Json* done = support::find_member(result, "update");
    // Only a boolean true counts, not a truthy text or number. The order of the tests matters:
    // true_member has shown that the member exists before it is dereferenced.
    restart = done && done->is_object() && true_member(*done, "restart") &&
              support::find_member(*done, "restart")->is_boolean();
    return result;
}

// ---- Steps that call other subsystems ----

std::int64_t Agent::adopt(store::Store& store) { return account::earlier::maybe_adopt(store); }

void Agent::farewell(const uplink::Farewell& order) { quelt_local::farewell::act(order, log); }

Json Agent::update(store::Store& store) {
    // A build without a release key can verify no release: nothing is fetched or installed.
    if (quelt_local::update::PUBLIC_KEY.empty()) return Json{{"off", std::string(quelt_local::update::NO_KEY)}};
    // The returned object becomes the "update" entry, in which tick() looks for "restart".
    return quelt_local::update::scheduled(
        store, [](const std::string& title, const std::string& body) { notify::show(title, body); }, log);
}

}  // namespace quelt_local::agent
