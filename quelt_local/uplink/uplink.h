#pragma once
// The signed client of the product's server for one enrolled device. Every
// request passes through send(): fixed headers, an optional gzip body, the
// signature under the device secret with a clock-corrected timestamp, the
// HTTPS client, and the refusal protocol of a 401 reply: a revoked device
// raises Revoked (with the server's farewell), a stale clock is repaired and
// the request sent again (three sends at most), any other refusal raises
// AuthFailing, and any other status outside 200-299 UplinkError.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quelt_local/base/net.h"
#include "quelt_local/base/redactor.h"
#include "support/json.h"

namespace quelt_local::uplink {

// A call that failed; whatever it was sending stays queued.
class UplinkError : public std::runtime_error {
public:
    explicit UplinkError(const std::string& message) : std::runtime_error(message) {}
};

// The server refused the device's credentials without saying it is revoked.
class AuthFailing : public UplinkError {
public:
    AuthFailing(const std::string& message, std::optional<std::string> reason)
        : UplinkError(message), reason_(std::move(reason)) {}
    const std::optional<std::string>& reason() const { return reason_; }

private:
    std::optional<std::string> reason_;
};

// The removal instructions of a revocation.
struct Farewell {
    bool remove = false;       // take the product off this computer
    bool delete_logs = false;  // delete the local logs as well
    bool operator==(const Farewell&) const = default;
};

// The server says that this device is revoked. Not an UplinkError, so no
// handler of failed calls catches it.
class Revoked : public std::runtime_error {
public:
    Revoked(const std::string& message, std::optional<Farewell> farewell)
        : std::runtime_error(message), farewell_(farewell) {}
    const std::optional<Farewell>& farewell() const { return farewell_; }

private:
    std::optional<Farewell> farewell_;
};

// How many times one request is sent again after a stale-clock refusal.
inline constexpr int STALE_RETRIES = 2;
// The largest clock offset, in seconds either way, repaired without asking anyone.
inline constexpr double MAX_CLOCK_OFFSET = 604800;

// Seconds to add to the local clock to get the server's: one value per
// process, 0 at start, replaced by each repair, never stored.
double clock_offset();
void set_clock_offset(double seconds);

// The sending collaborators; by default the HTTPS client's.
using Post = std::function<net::Reply(std::string_view url, std::string_view body, const net::Headers& headers)>;
using Get = std::function<net::Reply(std::string_view url, const net::Headers& headers)>;

// What a refusal says: its reason word (trimmed, lower case) and the server's clock.
struct Refusal {
    std::optional<std::string> reason;
    std::optional<double> server_time;
};

// Reads a 401 reply: the reason from the X-Quelt-Auth-Reason header (when not
// empty) or the body's "reason"; the server time from X-Quelt-Server-Time,
// the body's "server_time", or else the Date header. Never fails.
Refusal refusal_of(const net::Headers& headers, std::string_view body);

// The farewell object of a refusal's body: none unless the body is an object
// whose "farewell" is an object; each flag true only for the JSON value true.
std::optional<Farewell> farewell_of(std::string_view body);

// An HTTP date (IMF-fixdate, RFC 850 or asctime form, or a numeric zone) as
// seconds since the epoch; none for anything else.
std::optional<double> http_date(std::string_view text);

// `bytes` compressed with gzip (header and trailer) at level 9.
std::string gzip(std::string_view bytes);

// The label of a signed call that is not an upload batch:
// "<kind>-<collector_id>-<nanoseconds since the epoch>".
std::string batch_label(std::string_view kind, std::string_view collector);

// The JSON that the client sends: compact, keys in their order, every
// character outside ASCII as a \u escape.
std::string wire_json(const support::Json& value);

class Uplink {
public:
    // A client of the device `dev` (its record) signing with `secret`.
    // Throws support::ValueError when the record has no "ingest_url".
    Uplink(support::Json dev, std::string secret, Post post = {}, Get get = {});

    // Whether the client's owner key is not empty and the device file still names it.
    bool current() const;

    // Sends one request (POST with `body`, or GET with an empty body, signed
    // with its method and path) and returns a reply with a 2xx status.
    // Throws Revoked, AuthFailing, UplinkError, or the HTTPS client's
    // NetError and BadURL unchanged.
    net::Reply send(std::string_view path, std::string_view body, std::string_view batch, bool gz,
                    std::string_view method = "POST");

    // POSTs `payload` as wire JSON under the label of `kind`; the reply's JSON
    // object, or an empty object for an empty, non-JSON or non-object reply.
    support::Json call(std::string_view path, const support::Json& payload, std::string_view kind);

    const support::Json& dev() const { return dev_; }
    const std::string& base() const { return base_; }
    const redact::Redactor& redactor() const { return redactor_; }
    const std::string& owner() const { return owner_; }
    // Whether any reply of this client had a 2xx status.
    bool authenticated() const { return authenticated_; }

    // The version of the rule pack the server announced in its alerts reply.
    std::optional<std::string> pack_version;

private:
    support::Json dev_;
    std::string secret_;
    std::string base_;
    Post post_;
    Get get_;
    redact::Redactor redactor_;
    std::string owner_;
    bool authenticated_ = false;
};

}  // namespace quelt_local::uplink
