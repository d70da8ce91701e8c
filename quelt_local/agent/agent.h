#pragma once
// The background agent: one long-lived `quelt agent` process per data folder
// (main) that runs rounds of due jobs (Agent::tick) with a pause of TICK
// seconds between them, and its log agent.log (log).
//
// One round, each step only when due: prune the upload queue, retire old log
// rows, the git job, the hook watch job; then, while signed in and not
// revoked, the adoption of earlier activity, the upload client and the
// network jobs (upload, rules, alerts, pack, heartbeat) with their back-off
// and error records; refused credentials push every network job back and a
// long streak of bare refusals marks the device revoked (re-checked every 15
// minutes); a revocation's removal order is carried out after the round; the
// update step comes last.
//
// The jobs are virtual members of Agent, so that a test (or the one-off
// heartbeat) can replace one. The jobs not built yet are stand-ins that do
// nothing: see "Jobs" below.
//
// The network jobs: upload drains the upload queue (upload_health reports how
// it goes); rules sends the user's rule changes; alerts shows the account's
// alerts as desktop notices and records them; pack keeps pack.json (written
// only by save_pack) and the account's copy of the rules fresh; heartbeat
// tells the server how the guard on this computer is doing (report_now sends
// one outside the rounds, for `quelt uninstall`).

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/uplink/uplink.h"
#include "support/json.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::agent {

// ---- The job table ------------------------------------------------------------------

struct Interval {
    std::string_view job;
    double seconds;  // between two runs, counted from the round in which the job started
};
inline constexpr std::array<Interval, 11> INTERVALS = {{
    {"upload", 60},       // network job
    {"rules", 60},        // network job
    {"alerts", 60},       // network job
    {"heartbeat", 300},   // network job
    {"pack", 900},        // network job
    {"git", 60},          // local step
    {"prune", 60},        // local step: trim the upload queue
    {"retain", 3600},     // local step: retire old log rows
    {"recheck", 900},     // revoked device only
    {"hooks", 300},       // local step
    {"update", 21600},    // the update step of tick()
}};
// The seconds between two runs of `job` (a name of INTERVALS).
double interval(std::string_view job);

// The network jobs, in the order a round runs them.
inline constexpr std::array<std::string_view, 5> NET_JOBS = {"upload", "rules", "alerts", "pack", "heartbeat"};
// The longest back-off of a failed network job, in seconds.
inline constexpr double NET_BACKOFF_MAX = 900.0;

// Revocation reasons: the server said so; inferred from repeated bare refusals.
inline constexpr std::string_view PROVEN = "revoked";
inline constexpr std::string_view LEGACY = "repeated-401";
// A bare streak of at least this many refusals whose first is this old counts as a revocation.
inline constexpr std::int64_t LEGACY_REVOKE_COUNT = 5;
inline constexpr double LEGACY_REVOKE_AFTER = 1800.0;
// The back-off of refused credentials: 60 s doubled per refusal, at most this.
inline constexpr double AUTH_BACKOFF_BASE = 60.0;
inline constexpr double AUTH_BACKOFF_MAX = 900.0;

// Seconds of pause between two rounds, and of one step of the pause.
inline constexpr double TICK = 5.0;
inline constexpr double PAUSE_STEP = 0.1;
// agent.log is rotated to agent.log.1 once it is larger than this many bytes.
inline constexpr std::uintmax_t LOG_MAX = 1000000;
// Attempts to take the single-instance lock, and the pause between two.
inline constexpr int LOCK_TRIES = 10;
inline constexpr double LOCK_PAUSE = 0.02;

// How long the rules and pack jobs wait for the rules file's lock before
// they skip their run (a `quelt rules` question may hold it for long).
inline constexpr double RULES_LOCK_WAIT = 2.0;  // seconds

// Meta keys of the local log that the network jobs keep.
inline constexpr std::string_view UPLOAD_ERROR = "upload_error";      // the last failed upload: {"at", "detail"}
inline constexpr std::string_view ALERTS_UNSHOWN = "alerts_unshown";  // alert id -> severity, not shown yet

// The secret the upload client could not be made without.
inline constexpr std::string_view NO_SECRET =
    "the device secret could not be read (it is retried every minute); if this stays, run `quelt login` again";

// ---- Helpers --------------------------------------------------------------------------

// The short name of an error's kind in log lines: "NetError", "UplinkError",
// "AuthFailing", "Revoked", the database's "OperationalError",
// "DatabaseError" or "IntegrityError", "OSError", "ConfigError", "ValueError",
// "RuntimeError", or "Exception" for any other.
std::string kind_name(const std::exception& error);

// Whether the round handles `error` as a failed step ("another runtime
// error"): a runtime error that is not the database's or the file system's.
// Those, and programming errors, leave the round.
bool runtime_failure(const std::exception& error);

// A stored time (decimal seconds since the epoch) as ISO 8601 in UTC with
// "+00:00", microseconds rounded half to even (carrying into the second) and
// shown only when not zero; none for none, empty text or a text that is not
// a finite number.
std::optional<std::string> iso(const std::optional<std::string>& stored);

// How uploads go, for the heartbeat: {"queue_dropped", "rejected",
// "upload_error": null or {"status", "detail", "at"}}. Reads only; a damaged
// "upload_error" reads as none.
support::Json upload_health(store::Store& store);

// A member of a JSON object as text (Python's str() of a value that is not
// text): empty for a missing or null member; member_text_or gives `fallback`
// for a missing member or one that is empty, zero, false or null.
std::string member_text(const support::Json& object, std::string_view key);
std::string member_text_or(const support::Json& object, std::string_view key, std::string_view fallback = {});

// The days of local log to keep: the retain_days setting, or the default's
// when the settings file cannot be loaded.
std::int64_t retain_days();

// Records a failure of network job `job` at `now`: "error:<job>" keeps the time
// of the first failure in a row, "last_error" the latest message.
void job_failed(store::Store& store, std::string_view job, const std::string& error, double now);
// Clears the failure record of `job` after a success.
void job_ok(store::Store& store, std::string_view job);
// Ends the refused-credential state once the server accepts the credential again.
void auth_ok(store::Store& store);

// ---- The scheduler --------------------------------------------------------------------

class Agent {
public:
    // Puts up a desktop notice; whether it was shown.
    using Show = std::function<bool(const std::string& title, const std::string& body)>;

    // `post`: the HTTPS POST every upload client is given (empty: the
    // client's own); `show`: the desktop notice of the jobs (empty: notify::show).
    explicit Agent(uplink::Post post = {}, Show show = {});
    virtual ~Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // ---- Members the jobs read and write ----
    uplink::Post post;
    Show show;
    // When each job is next due (seconds since the epoch); a job without an entry is due.
    std::map<std::string, double, std::less<>> next;
    // Set by tick() after an update step that installed a new version.
    bool restart = false;
    // The device secret last read, under "<collector_id>#<generation>"; at most one entry.
    std::map<std::string, std::string, std::less<>> secret_cache;
    // Consecutive failures of each network job.
    std::map<std::string, std::int64_t, std::less<>> fails;

    // ---- The round ----
    // Whether `job` runs now; when it does, its next time is set to now + its interval.
    bool due(std::string_view job, double now, bool force);
    // Postpones network job `job` after its n-th failure in a row to
    // now + min(interval * 2^min(n, 10), NET_BACKOFF_MAX), never earlier than before.
    void back_off(std::string_view job, double now);
    // The upload client of device record `device`, signing with its cached or
    // freshly read secret; std::runtime_error(NO_SECRET) when there is none.
    uplink::Uplink uplink_for(const support::Json& device);
    // One whole round at `now` (none: the current time), every job due when
    // `force`: round(), then the update step. Returns the round's result.
    support::Json tick(std::optional<double> now = std::nullopt, bool force = false);
    // The round without the update step.
    support::Json round(std::optional<double> now = std::nullopt, bool force = false);

    // ---- Refused credentials and revocation ----
    // Counts a refused credential, backs off every network job and answers
    // true when the bare refusals amount to a revocation (then marked).
    bool auth_refused(const support::Json& device, store::Store& store, const uplink::AuthFailing& refusal,
                      double now);
    // Re-checks an inferred revocation with one heartbeat: "revoked",
    // "still revoked: <message>", "still revoked", "unchanged" or "recovered".
    std::string recheck(const support::Json& device, store::Store& store);
    // Marks the device revoked for `why` (PROVEN or LEGACY), logs it and shows a notice.
    void revoked(const support::Json& device, store::Store& store, std::string_view why);

    // Set when the account's copy of the rules in the last saved pack could
    // not be taken (the rules file was busy): the next pack job then asks for
    // the whole pack again.
    bool pack_refetch = false;

    // ---- Jobs ----
    // The network jobs: each is given the round's upload client and open
    // store and returns its result for the round's map (none: no key). A
    // failed call raises net::NetError, uplink::UplinkError or
    // uplink::AuthFailing; a revoked device uplink::Revoked.
    // Uploads the queue: the flush summary, or an empty map when nothing waits.
    virtual std::optional<support::Json> upload(uplink::Uplink& up, store::Store& store);
    // Sends the rule changes that wait: the push result {"applied",
    // "conflicts", "kept_mine", "took_theirs", "invalid"}, an empty map when
    // none wait, none when the rules file stayed busy (skipped).
    virtual std::optional<support::Json> rules(uplink::Uplink& up, store::Store& store);
    // Shows, records and acknowledges the account's alerts: the number shown.
    virtual std::optional<support::Json> alerts(uplink::Uplink& up, store::Store& store);
    // Fetches the rule pack: "unchanged", "stale" or the new pack's version;
    // none when its account copy was skipped because the rules file was busy.
    virtual std::optional<support::Json> pack(uplink::Uplink& up, store::Store& store);
    // Sends the heartbeat: its body without "version".
    virtual std::optional<support::Json> heartbeat(uplink::Uplink& up, store::Store& store);
    // Writes `pack` to pack.json in one line (", " and ": ", ASCII escapes,
    // members in their order) through a temporary file of its own, moved over
    // the old file in one step. Throws the file system's errors.
    static void save_pack(const support::Json& pack);

    // ---- The inventory the heartbeat carries ----
    // The inventory document (the inventory snapshot under the device's
    // fingerprint key), or none when none is built.
    virtual std::optional<support::Json> inventory(store::Store& store);
    // Whether the user switched the inventory off in the settings.
    virtual bool inventory_off();

    // The local jobs (hook_watch.h): git() runs the git watcher and counts
    // the events it queued; hooks() tells the changes of the hook states (log
    // lines, notices through `show`, the heartbeat made due) and returns them
    // as a map from agent to state.
    virtual std::int64_t git(store::Store& store);
    virtual std::optional<support::Json> hooks(store::Store& store, double now);

    // ---- Steps that call other subsystems (replaced in tests) ----
    // Hands queued records of the same account, and of the signed-out time
    // when chosen, to the current owner; the number adopted.
    virtual std::int64_t adopt(store::Store& store);
    // Carries out a revocation's removal order, reporting through log().
    virtual void farewell(const uplink::Farewell& order);
    // The self-update step on its own store; its result map ({"off": why} in a
    // build without a release key, which fetches nothing).
    virtual support::Json update(store::Store& store);

private:
    // Runs the due network jobs of a signed-in round (step 12 of the round).
    void network_jobs(const support::Json& device, store::Store& store, double now, bool force,
                      support::Json& result);
};

// ---- The process ------------------------------------------------------------------------

// Appends one line "<local time to the second> <message>" to agent.log in one
// write, rotating an agent.log larger than LOG_MAX to agent.log.1 first and
// creating the data folder when missing. File-system failures drop the line.
void log(const std::string& message);

// Sends one heartbeat outside the rounds (after `quelt uninstall` removed
// hooks) with `post` (empty: the HTTPS client with an 8 s time-out). True
// when the server took it; false when signed out, revoked, or on any error
// of the client or the heartbeat (logged). Only a failure to open the local
// log leaves it.
bool report_now(uplink::Post post = {});

// Takes the single-instance lock on agent.lock (close-on-exec, kept for the
// run) and writes agent.pid; the open descriptor, or none when another
// process holds the lock after LOCK_TRIES attempts. Throws std::system_error
// when the data folder or agent.lock cannot be made, or agent.pid written.
std::optional<int> take_lock();

// Runs the agent: with `once` one forced round printed as one line of JSON,
// else rounds until SIGTERM, SIGINT or SIGHUP or a round that installed a new
// version (`headless` keeps the terminal; otherwise it leaves it). `agent`
// replaces the default scheduler. 0 on every path that returns, a start
// refused because another agent runs included.
int main(bool once = false, Agent* agent = nullptr, bool headless = false);

}  // namespace quelt_local::agent
