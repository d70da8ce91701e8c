/*
 * Carries the device's requests to the server: it signs them, sends them through a replaceable
 * transport and turns refusals into typed errors. `call` wraps a JSON payload and hands it to
 * `send`, which does the signing, the handling of 401 and the status check. A refusal for a stale
 * timestamp teaches the process the server's clock, and that offset then shifts the timestamps of
 * later requests from any Uplink in the process. The helpers read what a refusal says, parse HTTP
 * dates, compress bodies and build batch labels.
 */
#include "quelt_local/uplink/uplink.h"

#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <date/date.h>

#include "quelt_local/uplink/signing.h"
#include "quelt_local/wire/device.h"
#include "support/errors.h"
#include "support/json_box.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::uplink {

using support::Json;

namespace {

// Seconds to add to this computer's clock to get the server's; positive when the local clock is
// behind. `send` replaces it after a stale refusal.
double process_clock_offset = 0.0;


// A reply body as JSON: an empty body is {}; none when it is not JSON.
std::optional<Json> body_json(std::string_view body) {
    if (body.empty()) return Json::object();
    if (!support::is_valid_utf8(body)) return std::nullopt;
    try {
        return support::parse_json(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A server time given as a JSON value: a number, or a number in text; none
// for null, true, false, other values and text that is no number.
std::optional<double> time_value(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return support::python_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Seconds with no decimal places, ties to the even number.
std::string whole_seconds(double seconds) {
    char text[64];
    // An exact half goes to the even neighbour: 2.5 gives "2" and 3.5 gives "4".
    std::snprintf(text, sizeof text, "%.0f", seconds);
    return text;
}

}  // namespace

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double clock_offset() { return process_clock_offset; }
void set_clock_offset(double seconds) { process_clock_offset = seconds; }

// Collects the reason and the server's time from a 401 reply, each from the first source that
// offers it: the product's header, then the JSON body, and for the time also the standard Date
// header. Header names are lower-cased first, so their case does not matter. A fact found nowhere
// stays unset.
Refusal refusal_of(const net::Headers& headers, std::string_view body) {
    net::Headers lower;
    for (const auto& [name, value] : headers) lower[support::ascii_lower(name)] = value;
    auto header = [&](std::string_view name) -> const std::string* {
        auto found = lower.find(support::ascii_lower(name));
        return found == lower.end() ? nullptr : &found->second;
    };
    std::optional<Json> parsed = body_json(body);
    const Json data = parsed && parsed->is_object() ? *parsed : Json::object();

    Refusal refusal;
    Json reason;
    // A non-empty header decides alone: if it holds only blanks, the reason stays unset and the
    // body is not consulted.
    if (const std::string* given = header(signing::HEADER_AUTH_REASON); given && !given->empty()) {
        reason = *given;
    } else if (const Json* in_body = support::find_member(data, "reason")) {
        reason = *in_body;
    }
    if (reason.is_string()) {
        std::string word = support::trim(reason.get_ref<const std::string&>());
        if (!word.empty()) refusal.reason = support::lower(word);
    }

    if (const std::string* given = header(signing::HEADER_SERVER_TIME)) {
        refusal.server_time = support::python_float(*given);
    }
    // A header that is present but unreadable as a number also falls through to the body, and from
    // there to Date.
    if (!refusal.server_time) {
        if (const Json* in_body = support::find_member(data, "server_time")) refusal.server_time = time_value(*in_body);
    }
    if (!refusal.server_time) {
        if (const std::string* date = header("Date"); date && !date->empty()) refusal.server_time = http_date(*date);
    }
    return refusal;
}

std::optional<Farewell> farewell_of(std::string_view body) {
    std::optional<Json> parsed = body_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json* farewell = support::find_member(*parsed, "farewell");
    if (farewell == nullptr || !farewell->is_object()) return std::nullopt;
    auto is_true = [&](std::string_view key) {
        const Json* value = support::find_member(*farewell, key);
        // Only a JSON true counts. A missing member, 1 or the text "true" reads as false, so
        // neither removal nor log deletion follows from a loosely typed reply.
        return value != nullptr && value->is_boolean() && value->get<bool>();
    };
    return Farewell{is_true("remove"), is_true("delete_logs")};
}

// date.h's parser reads the seconds field through a local it fills only when the
// form has seconds; g++ 12 cannot see that when it inlines the parser here and
// reports the local as possibly unset (a false report inside the library).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<double> http_date(std::string_view text) {
    const std::string trimmed = support::trim(text);
    // IMF-fixdate, RFC 850, asctime, and the numeric zone of RFC 5322.
    static constexpr const char* FORMS[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                            "%a %b %e %H:%M:%S %Y", "%a, %d %b %Y %H:%M:%S %z"};
    for (const char* form : FORMS) {
        // Each form gets a fresh stream, because a failed attempt consumes text and leaves the
        // stream in its failed state.
        std::istringstream stream(trimmed);
        date::sys_seconds instant;
        stream >> date::parse(form, instant);
        if (stream.fail()) continue;
        // Nothing may follow the date.
        if (stream.peek() != std::char_traits<char>::eof()) continue;
        // Whole seconds since 1970 in UTC: "Thu, 01 Jan 1970 00:01:40 GMT" gives 100. A numeric
        // zone is already taken off, so 02:00:00 +0200 on that day gives 0.
        return static_cast<double>(instant.time_since_epoch().count());
    }
    return std::nullopt;
}
#pragma GCC diagnostic pop

std::string gzip(std::string_view bytes) {
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer around the deflate data.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("could not start gzip compression");
    }
    // deflateBound gives the largest possible output for this input and these settings, so a
    // single deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    // total_out must be read before deflateEnd, and deflateEnd runs before the result is tested so
    // that the zlib state is released on failure too.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    return out;
}

// The nanosecond clock sets apart labels of the same kind and collector. Kind "today" and
// collector "c7" give "today-c7-" followed by the count.
std::string batch_label(std::string_view kind, std::string_view collector) {
    auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::string(kind) + "-" + std::string(collector) + "-" + std::to_string(nanoseconds.count());
}

std::string wire_json(const Json& value) {
    support::JsonDumpOptions options;
    options.separators = support::JsonSeparators::compact;
    options.ensure_ascii = true;
    return support::dump_json(value, options);
}

// An empty `post` or `get` selects the real network functions, so a caller can put its own
// transport in their place. `redactor_` and `owner_` are computed from `dev_`, not from the
// moved-from parameter, so `dev_` has to be initialised before them.
Uplink::Uplink(Json dev, std::string secret, Post post, Get get)
    : dev_(std::move(dev)),
      secret_(std::move(secret)),
      post_(post ? std::move(post)
                 : Post([](std::string_view url, std::string_view body, const net::Headers& headers) {
                       return net::post(url, body, headers);
                   })),
      get_(get ? std::move(get)
               : Get([](std::string_view url, const net::Headers& headers) { return net::get(url, headers); })),
      redactor_(device::fingerprint_key(dev_)),
      owner_(device::owner_key(dev_)) {
    const Json* url = support::find_member(dev_, "ingest_url");
    if (url == nullptr) throw support::ValueError("the device record has no ingest_url");
    // Trailing slashes are removed after this because the request paths begin with one.
    base_ = url->is_string() ? url->get<std::string>() : support::python_str(*url);
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

// A device record without an owner key is never current, even when the computer has no current
// owner either.
bool Uplink::current() const { return !owner_.empty() && device::current_owner() == owner_; }

// Sends one request and returns only a 2xx reply; other outcomes throw. A 401 becomes Revoked or
// AuthFailing, except that a stale timestamp may first correct the clock offset and try again, and
// other statuses become UplinkError.
net::Reply Uplink::send(std::string_view path, std::string_view body, std::string_view batch, bool gz,
                        std::string_view method) {
    net::Headers fixed = {{"Content-Type", "application/json"},
                          {"User-Agent", std::string(net::USER_AGENT)},
                          {std::string(signing::HEADER_AUTH_REASONS), "1"}};
    std::string compressed;
    if (gz) {
        compressed = gzip(body);
        // The signature below therefore covers the compressed bytes, the ones that travel. `body`
        // now points into `compressed`, which must outlive the loop.
        body = compressed;
        fixed["Content-Encoding"] = "gzip";
    }
    const bool get = method == "GET";
    const std::string tenant = support::string_member(dev_, "tenant_id");
    const std::string collector = support::string_member(dev_, "collector_id");
    const std::string url = base_ + std::string(path);

    net::Reply reply;
    // Each attempt takes a new timestamp and signature but keeps the batch label and the body, so
    // the server sees the same batch again.
    for (int attempt = 0; attempt <= STALE_RETRIES; ++attempt) {
        const auto timestamp = static_cast<std::int64_t>(std::trunc(wall_seconds() + process_clock_offset));
        net::Headers headers = fixed;
        // A GET has no body to sign, so its path, with the query but without the base address, is
        // signed instead.
        const signing::SignatureHeaders signature =
            get ? signing::sign(secret_, tenant, collector, batch, "", timestamp, "GET", path)
                : signing::sign(secret_, tenant, collector, batch, body, timestamp);
        for (const auto& [name, value] : signature) headers[name] = value;
        reply = get ? get_(url, headers) : post_(url, body, headers);
        if (reply.status != 401) break;

        const Refusal refusal = refusal_of(reply.headers, reply.body);
        if (refusal.reason == signing::REASON_REVOKED) {
            throw Revoked(std::string(path) + ": 401 revoked", farewell_of(reply.body));
        }
        const bool stale = refusal.reason == signing::REASON_STALE;
        if (stale && refusal.server_time && attempt < STALE_RETRIES) {
            // Measured against the uncorrected clock, so it replaces the old offset instead of
            // adding to it. With the server at 1300 and this computer at 1000 the offset is 300,
            // and the next timestamp is about 1300.
            double offset = *refusal.server_time - wall_seconds();
            // A larger offset is not adopted; the refusal is then reported below together with the
            // clock difference.
            if (std::fabs(offset) <= MAX_CLOCK_OFFSET) {
                process_clock_offset = offset;
                continue;
            }
        }
        std::string text = refusal.reason ? "401 " + *refusal.reason : "401 (this server gives no reason)";
        if (stale) {
            const double local = wall_seconds();
            // Without a usable server time the local time stands in, and the message says 0 s.
            const double server = refusal.server_time && *refusal.server_time != 0 ? *refusal.server_time : local;
            text += "; this computer's clock is " + whole_seconds(std::fabs(server - local)) + " s off";
        }
        throw AuthFailing(std::string(path) + ": " + text, refusal.reason);
    }
    if (reply.status >= 200 && reply.status <= 299) {
        authenticated_ = true;
        return reply;
    }
    // Cutting at 200 bytes can split a multi-byte character, so the text is repaired after the
    // cut. `today` looks for the " returned <status>" wording of the message below.
    const std::string excerpt = support::make_valid_utf8(std::string_view(reply.body).substr(0, 200));
    throw UplinkError(std::string(path) + " returned " + std::to_string(reply.status) + ": " + excerpt);
}

// Posts the payload uncompressed and accepts any successful reply: an empty, unreadable or
// non-object body comes back as {}. Callers that must tell these apart use `send` directly.
Json Uplink::call(std::string_view path, const Json& payload, std::string_view kind) {
    const std::string label = batch_label(kind, support::string_member(dev_, "collector_id"));
    net::Reply reply = send(path, wire_json(payload), label, false);
    std::optional<Json> parsed = body_json(reply.body);
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

}  // namespace quelt_local::uplink
