/*
 * Builds and checks the HMAC-SHA256 signatures that tie a request or a reply to the device secret.
 * Signing and verifying both obtain their bytes from `message`, so a change to its layout changes
 * what both sides of a request must agree on. Replies are simpler: their signature covers the body
 * alone. Nothing is kept between calls; the only outside input is the system clock, read when the
 * caller gives no time.
 */
#include "quelt_local/uplink/signing.h"

#include <chrono>
#include <cmath>

#include "quelt_local/base/hk.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::signing {

namespace {

double clock_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string message(std::string_view timestamp, std::string_view tenant, std::string_view collector,
                    std::string_view batch, std::string_view body, std::optional<std::string_view> method,
                    std::optional<std::string_view> path) {
    std::string out;
    if (method) {
        out += VERSION_2_TAG;
        out += '\n';
        out += support::upper(*method);
        out += '\n';
        // A missing path would be signed as an empty line; `sign` rules that out by refusing a
        // method without a path.
        out += path.value_or("");
        out += '\n';
    }
    for (std::string_view line : {timestamp, tenant, collector, batch}) {
        out += line;
        out += '\n';
    }
    // The body enters only as its digest, and this last line has no LF after it. An empty body
    // still contributes the digest of zero bytes.
    out += support::sha256_hex(body);
    return out;
}

SignatureHeaders sign(std::string_view secret, std::string_view tenant, std::string_view collector,
                      std::string_view batch, std::string_view body, std::optional<std::int64_t> ts,
                      std::optional<std::string_view> method, std::optional<std::string_view> path) {
    // With a path but no method, `message` would fall back to version 1 and leave the path
    // unsigned without a word, so the mismatch is an error.
    if (method.has_value() != path.has_value()) {
        throw support::ValueError("a v2 signature needs both the method and the path");
    }
    const std::string timestamp =
        std::to_string(ts ? *ts : static_cast<std::int64_t>(std::floor(clock_seconds())));
    // The same timestamp text goes into the signed message and into the header. The receiver
    // rebuilds the message from the header, so the two must not be formatted separately.
    const std::string signature =
        hk::hmac_sha256_hex(secret, message(timestamp, tenant, collector, batch, body, method, path));
    SignatureHeaders headers = {{std::string(HEADER_TENANT), std::string(tenant)},
                                {std::string(HEADER_COLLECTOR), std::string(collector)},
                                {std::string(HEADER_TIMESTAMP), timestamp},
                                {std::string(HEADER_BATCH), std::string(batch)},
                                {std::string(HEADER_SIGNATURE), signature}};
    if (method) headers.emplace_back(std::string(HEADER_VERSION), "2");
    return headers;
}

bool response_ok(std::string_view secret, std::string_view body, const std::optional<std::string>& signature) {
    if (!signature || signature->empty()) return false;
    // Trimmed and lower-cased so that " AB12 " matches "ab12"; the comparison itself is exact.
    const std::string given = support::ascii_lower(support::trim(*signature));
    return support::same_in_constant_time(given, hk::hmac_sha256_hex(secret, body));
}

std::optional<std::string> verify(std::string_view secret, const std::map<std::string, std::string>& headers,
                                  std::string_view body, std::optional<double> now) {
    std::map<std::string, std::string> lower;
    for (const auto& [name, value] : headers) lower[support::ascii_lower(name)] = value;
    std::vector<const std::string*> values;
    // The order of this list fixes the indices used below: 0 timestamp, 1 tenant, 2 collector, 3
    // batch, 4 signature. The stored pointers stay valid because `lower` is not changed any more.
    for (std::string_view name : {HEADER_TIMESTAMP, HEADER_TENANT, HEADER_COLLECTOR, HEADER_BATCH, HEADER_SIGNATURE}) {
        auto found = lower.find(support::ascii_lower(name));
        if (found == lower.end()) return "missing header " + support::ascii_lower(name);
        values.push_back(&found->second);
    }
    const std::string& timestamp = *values[0];
    std::optional<std::int64_t> stamped = support::python_int(timestamp);
    if (!stamped) return std::string("bad timestamp");
    // The distance counts in both directions and the limit itself passes: for a stamp of 1000, a
    // clock of 1300 is accepted and 1301 is stale.
    const double skew = std::fabs(now.value_or(clock_seconds()) - static_cast<double>(*stamped));
    if (skew > static_cast<double>(MAX_SKEW_SECONDS)) return std::string(STALE);
    // Uses the timestamp as it was sent, not the parsed number, because that text is what was
    // signed. No method is passed, so this is the version 1 layout.
    const std::string expected =
        hk::hmac_sha256_hex(secret, message(timestamp, *values[1], *values[2], *values[3], body));
    if (!support::same_in_constant_time(expected, *values[4])) return std::string("bad signature");
    return std::nullopt;
}

}  // namespace quelt_local::signing
