#pragma once
// Request signing: every call to the product's server carries an HMAC-SHA256
// signature under the device secret over the timestamp, the device's tenant
// and collector, the batch label and the digest of the body (version 1); a GET
// also signs its method and path (version 2). A reply the device must trust
// carries the server's signature of its body. `verify` states what the server
// accepts of a version-1 request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt_local::signing {

inline constexpr std::string_view HEADER_TENANT = "X-Quelt-Tenant";
inline constexpr std::string_view HEADER_COLLECTOR = "X-Quelt-Collector";
inline constexpr std::string_view HEADER_TIMESTAMP = "X-Quelt-Timestamp";
inline constexpr std::string_view HEADER_BATCH = "X-Quelt-Batch";
inline constexpr std::string_view HEADER_SIGNATURE = "X-Quelt-Signature";
inline constexpr std::string_view HEADER_VERSION = "X-Quelt-Signature-Version";
// Request header: the client reads the reason of a refusal.
inline constexpr std::string_view HEADER_AUTH_REASONS = "X-Quelt-Auth-Reasons";
// Reply headers of a refusal: its reason word, the server's clock.
inline constexpr std::string_view HEADER_AUTH_REASON = "X-Quelt-Auth-Reason";
inline constexpr std::string_view HEADER_SERVER_TIME = "X-Quelt-Server-Time";

// Reason words of a refusal.
inline constexpr std::string_view REASON_STALE = "stale";
inline constexpr std::string_view REASON_REVOKED = "revoked";
inline constexpr std::string_view REASON_UNAUTHENTICATED = "unauthenticated";
inline constexpr std::string_view REASON_UNAVAILABLE = "unavailable";

// The largest distance in seconds between a request's timestamp and the server's clock.
inline constexpr std::int64_t MAX_SKEW_SECONDS = 300;
inline constexpr std::string_view STALE = "timestamp too far from server time";

// The first line of a version-2 message, which the server holds too.
inline constexpr std::string_view VERSION_2_TAG = "QUELTv2:";

using SignatureHeaders = std::vector<std::pair<std::string, std::string>>;

// The bytes that are signed: version 1 (timestamp, tenant, collector, batch,
// body digest) or, with a method, version 2 (tag, upper-cased method, path,
// then those five lines). Lines are joined by LF; texts enter unchanged.
std::string message(std::string_view timestamp, std::string_view tenant, std::string_view collector,
                    std::string_view batch, std::string_view body, std::optional<std::string_view> method = std::nullopt,
                    std::optional<std::string_view> path = std::nullopt);

// The signature headers of one request, in order: tenant, collector,
// timestamp (`ts`, or the clock's whole seconds), batch, signature, and with a
// method the version header "2". Throws support::ValueError "a v2 signature
// needs both the method and the path" when only one of them is given.
SignatureHeaders sign(std::string_view secret, std::string_view tenant, std::string_view collector,
                      std::string_view batch, std::string_view body, std::optional<std::int64_t> ts = std::nullopt,
                      std::optional<std::string_view> method = std::nullopt,
                      std::optional<std::string_view> path = std::nullopt);

// Whether `signature` (trimmed, any case) is the HMAC-SHA256 of the reply body under the secret.
bool response_ok(std::string_view secret, std::string_view body, const std::optional<std::string>& signature);

// The server's check of a version-1 request: none when it passes, else
// "missing header <name>", "bad timestamp", STALE or "bad signature".
std::optional<std::string> verify(std::string_view secret, const std::map<std::string, std::string>& headers,
                                  std::string_view body, std::optional<double> now = std::nullopt);

}  // namespace quelt_local::signing
