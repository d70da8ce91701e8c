// The device-code login: code, browser, polling with back-off, the upload
// address check and enrolment.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "quelt_local/account/account.h"
#include "quelt_local/account/account_internal.h"
#include "quelt_local/base/browser.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/net.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/version.h"
#include "quelt_local/uplink/uplink.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::account {

namespace {

using detail::text_member;

constexpr double CODE_TIMEOUT = 30.0;
// Keeps the back-off growing when the poll interval is 0: the steps are then 1, 2, 4 seconds
// instead of staying at 0.
constexpr double FIRST_BACKOFF_FLOOR = 1.0;
// This limit and the two below count code points, not bytes, since cut_code_points applies them; a
// longer text is shortened and not refused.
constexpr std::size_t ACCOUNT_MAX = 200;
constexpr std::size_t TEAMS_URL_MAX = 500;
constexpr std::size_t TEAM_NAME_MAX = 80;
// The longest single wait of the default sleep before it looks at Ctrl-C again.
constexpr double SLEEP_SLICE = 0.25;

constexpr std::string_view EXPIRED = "the code expired before it was approved; run `quelt login` again";

// Status 0 stands for a request that got no reply; login_flow sets it when a poll fails on the
// network. Codes not listed, such as 501, are handled as real answers and can end the login.
bool is_transient(int status) { return status == 0 || status == 500 || status == 502 || status == 503 || status == 504; }

// A number of seconds from a reply: a number or numeric text; `fallback`
// when absent, or when it is neither (or not finite).
double seconds_member(const support::Json& reply, std::string_view key, double fallback) {
    const support::Json* value = support::find_member(reply, key);
    if (!value || value->is_null()) return fallback;
    std::optional<double> number;
    if (value->is_number()) number = value->get<double>();
    if (value->is_string()) number = support::python_float(value->get_ref<const std::string&>());
    // An infinite or NaN value must not reach the deadline arithmetic, where a comparison with NaN
    // is always false and the wait would never count as over.
    if (!number || !std::isfinite(*number)) return fallback;
    return *number;
}

// The reply's detail when non-empty, else its error.
std::string detail_or_error(const support::Json& reply) {
    std::string detail = text_member(reply, "detail");
    return detail.empty() ? text_member(reply, "error") : detail;
}

// The end is fixed once and the remainder is measured again on each pass, so slices do not add up
// to drift. A wait of 0.6 seconds sleeps about 0.25, 0.25 and 0.1, with an interrupt check before
// each. Zero or a negative value returns after a single check.
void interruptible_sleep(double seconds) {
    const double end = detail::steady_seconds() + std::max(0.0, seconds);
    while (true) {
        interrupt::check();
        const double left = end - detail::steady_seconds();
        if (left <= 0) return;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, SLEEP_SLICE)));
    }
}

double steady_clock_seconds() { return detail::steady_seconds(); }

// The device record built from a successful poll reply.
support::Json device_record(const support::Json& reply, const std::string& ingest) {
    // The secret is not put into the record; login_flow hands it to enroll separately. Tenant and
    // collector keep the JSON value from the reply, or null when absent.
    support::Json record = support::Json::object();
    const support::Json* tenant = support::find_member(reply, "tenant_id");
    const support::Json* collector = support::find_member(reply, "collector_id");
    record["tenant_id"] = tenant ? *tenant : support::Json();
    record["collector_id"] = collector ? *collector : support::Json();
    record["ingest_url"] = ingest;
    record["dashboard_url"] = text_member(reply, "dashboard_url");
    record["fingerprint_key"] = text_member(reply, "fingerprint_key");
    record["account"] = support::cut_code_points(text_member(reply, "account"), ACCOUNT_MAX);
    record["host"] = paths::hostname();
    record["logged_in_at"] = uplink::wall_seconds();
    if (support::find_member(reply, "teams_url")) {
        std::string teams = text_member(reply, "teams_url");
        // The query is cut before the slashes, since a slash in front of "?" is only at the end
        // afterwards: "/teams/?tab=1" becomes "/teams". Without a "?" the whole text is kept.
        teams = teams.substr(0, teams.find('?'));
        while (!teams.empty() && teams.back() == '/') teams.pop_back();
        record["teams_url"] = support::cut_code_points(teams, TEAMS_URL_MAX);
    }
    std::string team_name = text_member(reply, "team_name");
    if (!team_name.empty()) record["team_name"] = support::cut_code_points(team_name, TEAM_NAME_MAX);
    return record;
}

}  // namespace

// Further paths are appended to the result as plain text, as "/done" is, so a slash left at the
// end would be doubled. Several slashes are removed, and a text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

// True means that the address passed the check and the opener's exit status was 0.
bool open_browser(const std::string& link) {
    try {
        net::check_url(link);
    } catch (const net::BadURL&) {
        // Only web addresses are handed on: an opener would start any handler
        // for a file: or custom-scheme link.
        return false;
    }
    int status = 0;
    try {
        browser::open_url(link, [&status](const std::vector<std::string>& words) {
            status = browser::run_process(words);
            return status;
        });
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return false;  // no opener on this machine
        // Other system errors travel on; login_flow catches them and tells the person to open the
        // link by hand.
        throw;
    }
    return status == 0;
}

// Settles the address and the callbacks, then runs login_flow with the loopback server open around
// it. An empty `ingest_url` or environment variable counts as absent, so the next source is tried,
// ending with the built-in default.
support::Json login(const std::optional<std::string>& ingest_url, const LoginOptions& options) {
    std::string address = ingest_url.value_or("");
    if (address.empty()) {
        const char* variable = std::getenv("QUELT_INGEST_URL");
        if (variable) address = variable;
    }
    if (address.empty()) address = std::string(net::DEFAULT_INGEST_URL);
    const std::string base = without_trailing_slashes(address);
    try {
        net::check_url(base);
    } catch (const net::BadURL& refusal) {
        throw LoginError("invalid --ingest-url: " + std::string(refusal.what()));
    }

    // The caller's options are const, so the gaps are filled in a copy. login_flow calls these
    // functions without testing them and relies on each being set.
    LoginOptions filled = options;
    if (!filled.out) filled.out = detail::print_line;
    if (!filled.sleep) filled.sleep = interruptible_sleep;
    if (!filled.clock) filled.clock = steady_clock_seconds;
    if (!filled.browser) filled.browser = open_browser;

    // listen() gives null when the server cannot start. The login then goes on without a port or a
    // proof, so every later use of the pointer is guarded.
    std::unique_ptr<Handoff> handoff = filled.open_browser ? listen() : nullptr;
    try {
        support::Json record = login_flow(base, ingest_url, handoff.get(), filled);
        // Closed on success and on failure alike, before the caller gets control back. The
        // destructor calls close() again, which returns at once.
        if (handoff) handoff->close();
        return record;
    } catch (...) {
        if (handoff) handoff->close();
        throw;
    }
}

// The original `ingest_url` is passed along with `base` because only an address the caller named
// outranks the one in the server's reply. The browser, sleep, clock and output callbacks must all
// be set.
support::Json login_flow(const std::string& base, const std::optional<std::string>& ingest_url, Handoff* handoff,
                         const LoginOptions& options) {
    const Out& out = options.out;

    support::Json ask = support::Json::object();
    ask["client"] = CLIENT_NAME;
    ask["version"] = VERSION;
    ask["host"] = paths::hostname();
    if (handoff) ask["loopback"] = handoff->port();
    int status = 0;
    support::Json code;
    // Unlike the polls further down, this request is not retried: any failure here ends the login
    // with a message.
    try {
        std::tie(status, code) = net::post_json(base + std::string(CODE_PATH), ask, CODE_TIMEOUT);
    } catch (const net::LocalFailure& error) {
        // Nothing to do with being online: the message says what to mend here.
        throw LoginError(error.what());
    } catch (const net::NetError& error) {
        // The failure may end in brackets of its own ("... (timed out, or the connection closed early)").
        throw LoginError("couldn't reach Quelt: " + std::string(error.what()) +
                         ". Quelt keeps guarding this computer locally; try `quelt login` again when you're online.");
    }
    interrupt::check();
    const std::string device_code = text_member(code, "device_code");
    if (status != 200 || device_code.empty())
        throw LoginError(base + " refused the login request (" + std::to_string(status) + ": " +
                         detail_or_error(code) + ")");

    std::string link = text_member(code, "verification_uri_complete");
    if (link.empty()) link = text_member(code, "verification_uri");
    const std::string user_code = text_member(code, "user_code");
    const std::string page = text_member(code, "verification_uri");
    // Set before the link is shown, so a browser that returns quickly already finds its target.
    // For any other kind of page address it stays empty, and the hand-off redirects to
    // about:blank.
    if (handoff && (support::starts_with(page, "https://") || support::starts_with(page, "http://")))
        handoff->set_done_url(without_trailing_slashes(page) + "/done");

    out("Connect this computer to Quelt. Your code is " + user_code);
    out("");
    out("    " + link);
    out("");
    out("Finish in your browser: sign in, then press Approve. This terminal continues by itself -- there is nothing "
        "to type here.");
    out("Check that the page shows the same code. If you didn't start this, don't approve it.");
    if (options.open_browser && !link.empty()) {
        bool opened = false;
        try {
            opened = options.browser(link);
        } catch (const interrupt::Interrupted&) {
            throw;
        } catch (const std::exception&) {
            opened = false;
        }
        if (opened) {
            out("Opened it in your default browser. If you're signed in to Quelt in another browser, paste the link "
                "there instead.");
        } else {
            out("Couldn't open a browser here: open the link above yourself, in the browser where you're signed in "
                "to Quelt. On another computer, the page asks you to type the code " +
                user_code + ".");
        }
    }
    out("Waiting for your approval (Ctrl-C to stop)...");

    // A negative interval from the server becomes 0, so that it cannot shorten the back-off added
    // to it.
    double interval = std::max(0.0, seconds_member(code, "interval", DEFAULT_INTERVAL));
    const double started = options.clock();
    // The shorter limit wins: a code valid for 600 seconds with `max_wait` at 300 gives up after
    // 300. A lifetime of zero or less fails at the first check in the loop.
    const double deadline = started + std::min(seconds_member(code, "expires_in", DEFAULT_LIFETIME), options.max_wait);
    bool hinted = false;
    bool warned = false;
    double backoff = 0;

    support::Json reply;
    while (true) {
        double left = deadline - options.clock();
        if (left <= 0) throw LoginError(std::string(EXPIRED));
        // The wait comes before the poll, and is cut to the time left so it does not run past the
        // deadline. The clock is read again afterwards, because a code that ran out during the
        // sleep should not be sent.
        options.sleep(std::min(interval + backoff, left));
        interrupt::check();
        if (options.clock() >= deadline) throw LoginError(std::string(EXPIRED));

        support::Json poll = support::Json::object();
        poll["device_code"] = code["device_code"];
        if (handoff) {
            // The proof appears once the browser has called the loopback server; from then on each
            // poll carries it.
            if (std::optional<std::string> proof = handoff->proof()) poll["proof"] = *proof;
        }
        try {
            std::tie(status, reply) = net::post_json(base + std::string(TOKEN_PATH), poll);
        } catch (const net::LocalFailure& error) {
            throw LoginError(error.what());
        } catch (const net::NetError& error) {
            // A network failure is turned into a reply with status 0, which takes the same retry
            // path as a 503. A LocalFailure ends the login instead.
            status = 0;
            reply = support::Json{{"detail", error.what()}};
        }
        interrupt::check();

        if (is_transient(status)) {
            // The back-off is added to the normal interval. With an interval of 5 it goes 5, 10,
            // 20 and so on up to MAX_BACKOFF, so the waits are 10, 15 and 25 seconds until that
            // cap is reached.
            backoff = std::min(MAX_BACKOFF, backoff > 0 ? backoff * 2 : std::max(interval, FIRST_BACKOFF_FLOOR));
            // Never reset, so a connection that comes and goes prints this message only once per
            // login.
            if (!warned) {
                warned = true;
                std::string detail = text_member(reply, "detail");
                out("Can't reach Quelt right now (" + (detail.empty() ? std::to_string(status) : detail) +
                    "); still trying until the code expires.");
            }
            continue;
        }
        // Any answer that is not transient ends the back-off, while an interval raised by
        // slow_down stays raised.
        backoff = 0;
        const std::string error = text_member(reply, "error");
        // Both the collector and the secret must be present, because enrolment needs them. A 200
        // that lacks either falls through to the error checks and, without a known error, ends as
        // an unexpected answer.
        if (status == 200 && !text_member(reply, "collector_id").empty() && !text_member(reply, "secret").empty())
            break;
        if (error == "authorization_pending") {
            if (!hinted && options.clock() - started >= options.hint_after) {
                hinted = true;
                // Rounded down but never below 1: 150 seconds left are shown as 2 minutes, 40
                // seconds as 1.
                const auto minutes = std::max<long long>(
                    1, static_cast<long long>(std::floor((deadline - options.clock()) / 60.0)));
                out("Still waiting. No sign-in email? Check your spam folder, or sign in with GitHub on that page if "
                    "it's offered; if the page said it couldn't send the email, write to " +
                    std::string(SUPPORT_EMAIL) + ". The code stays valid for " + std::to_string(minutes) +
                    " more minute(s).");
            }
            continue;
        }
        if (error == "slow_down") {
            // The longer interval holds for the rest of the login, and each further slow_down adds
            // another step.
            interval += SLOW_DOWN_STEP;
            continue;
        }
        if (error == "expired_token") throw LoginError(std::string(EXPIRED));
        if (error == "access_denied") throw LoginError("the login was declined in the browser");
        throw LoginError("unexpected answer from " + base + " (" + std::to_string(status) + ": " +
                         (error.empty() ? text_member(reply, "detail") : error) + ")");
    }

    // An address given by the caller comes first, then the one in the reply, then `base`. It is
    // checked before enrolment, so no record is stored with an address that would be refused.
    std::string ingest = ingest_url.value_or("");
    if (ingest.empty()) ingest = text_member(reply, "ingest_url");
    if (ingest.empty()) ingest = base;
    ingest = without_trailing_slashes(ingest);
    try {
        net::check_url(ingest);
    } catch (const net::BadURL& refusal) {
        // The credential was issued by `base`: withdraw it there.
        support::Json token = reply;
        token.erase("ingest_url");
        revoke_quietly(token, base);
        throw LoginError(base + " named an upload address Quelt will not use: " + refusal.what());
    }

    support::Json record = device_record(reply, ingest);
    enroll(record, text_member(reply, "secret"), base);
    return record;
}

}  // namespace quelt_local::account
