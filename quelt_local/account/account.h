#pragma once
// Signing this computer in to the user's account, and the notices and queue
// bookkeeping that go with changing accounts.
//
// - login(): the device-code flow. It asks the server for a one-time code,
//   shows it with the approval link, opens the link, listens on 127.0.0.1 for
//   the browser's approval proof (Handoff), polls until the user approved,
//   declined or the code ran out, checks the upload address and enrols.
// - enroll(): makes an approved identity this computer's under the identity
//   lock (a fresh generation, the secret stored and read back, device.json,
//   the same tenant's queue, the rules file, the rule pack), then tells the
//   previous account that the computer left it.
// - tell_leaving() and the team questions: the signed, time-bounded notice an
//   identity sends when it stops serving its account.
// - next_generation(), forget_old_queue(), flush_quietly(), forget_link():
//   the owner keys of the upload queue across logins.
//
// Every failure shown to the user is a LoginError carrying the message.
// Ctrl-C (interrupt::Interrupted, under an interrupt::Scope) is checked while
// the login sleeps and polls and passes to the caller; only the leaving
// notice inside enrolment turns it into a warning.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

#ifndef QUELT_SUPPORT_EMAIL
#define QUELT_SUPPORT_EMAIL "support@quelt-local.example"
#endif
#ifndef QUELT_REPLACEMENT_PROOF_TAG
#define QUELT_REPLACEMENT_PROOF_TAG "quelt-replaced"
#endif

namespace quelt_local::account {

// A failure of the login or of enrolment, with the message to print.
class LoginError : public std::runtime_error {
public:
    explicit LoginError(const std::string& message) : std::runtime_error(message) {}
};

// Prints one line (the line end is the printer's).
using Out = std::function<void(const std::string& line)>;

// ---- Leaving an account -------------------------------------------------------------

// The whole time of one leaving notice, every attempt included, in seconds.
inline constexpr double LEAVING_TIMEOUT = 5.0;
inline constexpr std::string_view LEAVING_PATH = "/v1/device/leaving";
// The first line of every replacement proof's message, agreed with the
// server (a build setting: define QUELT_REPLACEMENT_PROOF_TAG).
inline constexpr std::string_view REPLACEMENT_PROOF_TAG = QUELT_REPLACEMENT_PROOF_TAG;
static_assert(REPLACEMENT_PROOF_TAG.size() == 14, "the replacement proof's tag has 14 characters");

// HMAC-SHA256 keyed with the new identity's secret over the tag, a line feed,
// the tenant, a line feed and the replaced collector: 64 lower-case hex digits.
std::string replacement_proof(std::string_view new_secret, std::string_view tenant, std::string_view old_collector);

// Tells the account of `record` (signed with `secret`) that this identity
// leaves it for `reason` ("replaced", "moved", "uninstalled", "logged_out").
// True: accepted; none: the server's last answer was 404 or 405 (it does not
// know the notice); false: any other failure. Never throws but Interrupted.
std::optional<bool> tell_leaving(const support::Json& record, const std::string& secret, const std::string& reason,
                                 const std::optional<std::string>& successor = std::nullopt,
                                 const std::optional<std::string>& proof = std::nullopt);

// "the team <name>" or "your team" for a record of a team computer (not
// revoked, tenant id starting with "t-"); none otherwise.
std::optional<std::string> team_of(const std::optional<support::Json>& record);

// Asks a question with a default answer; none counts as no.
using Ask = std::function<std::optional<bool>(const std::string& question, bool default_answer)>;

// Whether this computer may be connected to another account: true for no
// team computer or with `yes`; without a terminal false with a note; else the
// answer to "Continue?".
bool leaving_team_ok(const Ask& ask, const Out& out, bool yes = false, bool tty = true);

// Tells the account that the program was uninstalled and prints the outcome;
// what tell_leaving() gave, or none when nothing was sent.
std::optional<bool> leave_uninstalled(const Out& out);

// ---- Queue generations and forgetting a link ---------------------------------------------

// The meta key of the last generation handed out on this computer.
inline constexpr std::string_view ENROLL_GENERATION = "enroll_gen";

// A generation no earlier enrolment had: one more than the larger of the
// stored counter and the generation of `old`; stored as the new counter.
// Throws when the local log cannot be opened or a number is not an integer.
std::int64_t next_generation(const std::optional<support::Json>& old);

// Hands the queued records of `fresh`'s tenant (every owner key starting with
// its tenant id and "/") to `fresh`'s owner key. Creates no local log.
void forget_old_queue(const std::optional<support::Json>& old, const support::Json& fresh);

// Uploads what is queued under `record`'s owner key when it can; never fails.
void flush_quietly(const support::Json& record);

// Under the identity lock: deletes `record`'s secret and device.json when the
// device file still names `record`'s owner key; else leaves both.
void forget_link(const support::Json& record);

// ---- Enrolment ------------------------------------------------------------------------

// `secret` replaced by "<secret>" in `text`, then cut to 300 characters.
std::string scrub(std::string_view text, std::string_view secret);

// Withdraws the device of `token` (tenant_id, collector_id, secret, and
// ingest_url or else `base`) with its own credential; true when the server
// accepted. Never throws but Interrupted.
bool revoke_quietly(const support::Json& token, const std::string& base);

// Makes the identity `record` (with `secret`) this computer's; `base` is the
// login server, where a half-made device is withdrawn when the record has no
// address. Completes `record` in place (generation, secret_store, and the
// notes "_warning", "_rules_removed", "_told_left"). Throws LoginError when
// the identity cannot be saved.
void enroll(support::Json& record, const std::string& secret, const std::string& base);

// ---- The loopback hand-off -------------------------------------------------------------------

// Seconds each hand-off connection may take to read or write, and that
// close() waits for the serving thread.
inline constexpr double HANDOFF_TIMEOUT = 5.0;
// The path the browser is sent to.
inline constexpr std::string_view HANDOFF_PATH = "/quelt/approved";

// Whether `proof` is 20 to 200 characters, each an ASCII letter, a digit, "_" or "-".
bool valid_proof(std::string_view proof);

// An HTTP server on 127.0.0.1 (a port the system picks) that keeps the first
// valid proof a browser brings to /quelt/approved and sends the browser on to
// done_url. Serves one request per connection, one at a time, on its own thread.
class Handoff {
public:
    // Binds and starts serving; throws std::runtime_error when it cannot.
    Handoff();
    ~Handoff();
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    int port() const { return port_; }
    std::optional<std::string> proof() const;
    std::string done_url() const;
    void set_done_url(const std::string& url);

    // Stops serving and waits at most HANDOFF_TIMEOUT for the serving thread.
    // Never throws; a second call does nothing.
    void close() noexcept;

    struct State;

private:
    std::shared_ptr<State> state_;
    int port_ = 0;
};

// A running Handoff, or null when it cannot start.
std::unique_ptr<Handoff> listen();

// ---- The device-code login ----------------------------------------------------------------

inline constexpr std::string_view CLIENT_NAME = "quelt-local";
inline constexpr std::string_view CODE_PATH = "/v1/device/code";
inline constexpr std::string_view TOKEN_PATH = "/v1/device/token";
// The support address named in the hint (a build setting: define QUELT_SUPPORT_EMAIL).
inline constexpr std::string_view SUPPORT_EMAIL = QUELT_SUPPORT_EMAIL;
// The longest extra wait after failures in a row that look passing, in seconds.
inline constexpr double MAX_BACKOFF = 60.0;
// Seconds added to the poll interval on "slow_down".
inline constexpr double SLOW_DOWN_STEP = 5.0;
inline constexpr double DEFAULT_INTERVAL = 5.0;
inline constexpr double DEFAULT_LIFETIME = 900.0;

// Opens `link` in the default browser when it passes net::check_url (https, or
// http to the loopback names); another link counts as not opened. True when
// the opener reported success; false when it failed or there is none.
bool open_browser(const std::string& link);

struct LoginOptions {
    bool open_browser = true;
    Out out;                                    // default: standard output
    std::function<void(double seconds)> sleep;  // default: a sleep that Ctrl-C ends with Interrupted
    double max_wait = 900.0;
    double hint_after = 90.0;
    std::function<double()> clock;                    // monotonic seconds; default: the steady clock
    std::function<bool(const std::string&)> browser;  // opens a link; default: open_browser()
};

// The address with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view url);

// Connects this computer to an account: the server address is `ingest_url`,
// else QUELT_INGEST_URL, else net::DEFAULT_INGEST_URL. Returns the enrolled
// device record with enrolment's notes. Throws LoginError; Interrupted passes.
support::Json login(const std::optional<std::string>& ingest_url = std::nullopt, const LoginOptions& options = {});

// The flow proper, against `base` (already checked), with `handoff` when one
// runs. Every option must be set.
support::Json login_flow(const std::string& base, const std::optional<std::string>& ingest_url, Handoff* handoff,
                         const LoginOptions& options);

// ---- Logging out and the account's status ---------------------------------------------

// Disconnects this computer: uploads what its owner key has queued and tells
// the server while the credential works, then, under the identity lock,
// forgets the link and settles the old owner's queue. False after "Not
// logged in."; true when logged out or when a newer login was left alone.
// `out` defaults to standard output.
bool logout(const Out& out = {});

// Prints the account lines; 0 when logged in, 1 after the "Not logged in" line.
int whoami(const Out& out = {});

// The one-line connection status of `record`.
std::string describe(const std::optional<support::Json>& record);

// The team sign-up address of `record`, or "" when there is none.
std::string team_url(const std::optional<support::Json>& record);

// Prints the team sign-up address and opens it (when `open`); 0 when an
// address was shown, else 1.
int team(const Out& out = {}, bool open = true);

}  // namespace quelt_local::account
