#pragma once
// The event record: one agent action as reported to the server, checked
// completely when it is built and never changed afterwards.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "contracts/event_checks.h"
#include "contracts/resource.h"
#include "contracts/time.h"
#include "contracts/verb.h"
#include "support/json_fwd.h"

namespace contracts {

// ---- Enumerations ------------------------------------------------------------------
// Text-valued: a member's text form is its value, and value_of / *_from_value
// convert both ways (an unknown value throws support::ValueError).

// How the collector learnt of the action.
enum class SourceTrust { OUT_OF_BAND, GATEWAY, SELF_REPORTED };
inline constexpr std::array<SourceTrust, 3> SOURCE_TRUSTS = {SourceTrust::OUT_OF_BAND, SourceTrust::GATEWAY,
                                                             SourceTrust::SELF_REPORTED};
std::string_view value_of(SourceTrust trust);
SourceTrust source_trust_from_value(std::string_view value);
std::ostream& operator<<(std::ostream& out, SourceTrust trust);

// What an agent id names.
enum class AttributionGranularity { AGENT, INSTANCE, PRINCIPAL, INFERRED };
inline constexpr std::array<AttributionGranularity, 4> ATTRIBUTION_GRANULARITIES = {
    AttributionGranularity::AGENT, AttributionGranularity::INSTANCE, AttributionGranularity::PRINCIPAL,
    AttributionGranularity::INFERRED};
std::string_view value_of(AttributionGranularity granularity);
AttributionGranularity attribution_granularity_from_value(std::string_view value);
std::ostream& operator<<(std::ostream& out, AttributionGranularity granularity);

// How the action ended.
enum class Result { SUCCESS, DENIED, ERROR, UNKNOWN };
inline constexpr std::array<Result, 4> RESULTS = {Result::SUCCESS, Result::DENIED, Result::ERROR, Result::UNKNOWN};
std::string_view value_of(Result result);
Result result_from_value(std::string_view value);
std::ostream& operator<<(std::ostream& out, Result result);

// ---- Limits and tables ---------------------------------------------------------------

inline constexpr int CORRELATION_BUCKET_SECONDS = 10;
inline constexpr std::size_t MAX_RESOLVED = 16;
inline constexpr std::size_t MAX_BEHIND = 16;
inline constexpr std::size_t MAX_SUMMARY = 240;
inline constexpr std::size_t MAX_OUTCOME = 160;
inline constexpr std::size_t MAX_REQUEST_ID = 256;
// The only flag names an event may carry (ascending code-point order).
inline constexpr std::array<std::string_view, 5> EVENT_FLAGS = {
    "coverage_lowered", "headless_run", "test_deleted", "test_expectation_changed", "test_skipped"};
// Most entries in `flags`; repeats are not refused.
inline constexpr std::size_t MAX_FLAGS = 8;

// True when `text` is an IPv4 or IPv6 address (support/ip_address.h) holding
// no NUL character.
bool is_ip_address(std::string_view text);

// ---- Argument helpers ---------------------------------------------------------------

// An optional argument that takes only values of its own kind: a boolean never
// passes for a number or a number for a boolean, and a floating-point number
// never passes for an integer (a float field takes integers and floats).
template <class T, class U>
concept AcceptedAs =
    std::same_as<T, U> ||
    (std::same_as<T, bool> ? std::same_as<U, bool>
     : std::is_integral_v<T> ? (std::is_integral_v<U> && !std::same_as<U, bool>)
     : std::is_floating_point_v<T> ? (std::is_arithmetic_v<U> && !std::same_as<U, bool>)
                                   : false);

template <class T>
class StrictOptional {
public:
    StrictOptional() = default;
    StrictOptional(std::nullopt_t) {}
    template <class U>
        requires AcceptedAs<T, U>
    StrictOptional(U value) : value_(static_cast<T>(value)) {}
    template <class Optional>
        requires std::same_as<std::remove_cvref_t<Optional>, std::optional<T>>
    StrictOptional(Optional&& value) : value_(std::forward<Optional>(value)) {}

    const std::optional<T>& get() const { return value_; }

private:
    std::optional<T> value_;
};

// A loosely typed JSON-like value held by an immutable record; copies share it.
class LooseValue {
public:
    LooseValue(const support::Json& value);
    LooseValue(support::Json&& value);
    const support::Json& json() const { return *value_; }

private:
    std::shared_ptr<const support::Json> value_;
};

// ---- The record -----------------------------------------------------------------------

// The fields of an event, in declaration order. Build with designated
// initializers; the first nine have no default and must be given.
struct EventFields {
    std::string tenant_id;
    std::string agent_id;
    AttributionGranularity attribution_granularity;
    SourceTrust source_trust;
    ResourceURI resource;
    Verb verb;
    DateTime event_time;
    DateTime observed_time;
    std::string collector;
    std::string native_action{};  // "" when the source gave none
    std::optional<std::string> content_hash{};
    Result result = Result::UNKNOWN;
    StrictOptional<std::int64_t> bytes_transferred{};
    // Not compared from here on.
    std::optional<std::string> authorization_context{};
    std::optional<std::string> invoked_by{};
    std::vector<std::string> resolved{};
    std::vector<std::string> agents_behind{};
    std::optional<std::string> decided_by{};
    std::optional<std::string> action_summary{};
    std::optional<std::string> outcome{};
    std::vector<std::string> flags{};
    std::optional<LooseValue> session_state{};  // a JSON null counts as absent
    StrictOptional<std::int64_t> turn{};
    std::optional<LooseValue> rule_outcome{};  // a JSON null counts as absent
    std::optional<std::string> request_id{};
};

// One agent action. Construction runs every check in a fixed order and throws
// support::ValueError with the first failing check's message; an Event that
// exists is valid. Equality and hash cover the first thirteen fields.
class Event {
public:
    explicit Event(EventFields fields);

    const std::string& tenant_id() const { return fields_.tenant_id; }
    const std::string& agent_id() const { return fields_.agent_id; }
    AttributionGranularity attribution_granularity() const { return fields_.attribution_granularity; }
    SourceTrust source_trust() const { return fields_.source_trust; }
    const ResourceURI& resource() const { return fields_.resource; }
    Verb verb() const { return fields_.verb; }
    const DateTime& event_time() const { return fields_.event_time; }
    const DateTime& observed_time() const { return fields_.observed_time; }
    const std::string& collector() const { return fields_.collector; }
    const std::string& native_action() const { return fields_.native_action; }
    const std::optional<std::string>& content_hash() const { return fields_.content_hash; }
    Result result() const { return fields_.result; }
    const std::optional<std::int64_t>& bytes_transferred() const { return fields_.bytes_transferred.get(); }
    const std::optional<std::string>& authorization_context() const { return fields_.authorization_context; }
    const std::optional<std::string>& invoked_by() const { return fields_.invoked_by; }
    const std::vector<std::string>& resolved() const { return fields_.resolved; }
    const std::vector<std::string>& agents_behind() const { return fields_.agents_behind; }
    const std::optional<std::string>& decided_by() const { return fields_.decided_by; }
    const std::optional<std::string>& action_summary() const { return fields_.action_summary; }
    const std::optional<std::string>& outcome() const { return fields_.outcome; }
    const std::vector<std::string>& flags() const { return fields_.flags; }
    // Absent (nullptr) or the checked value.
    const support::Json* session_state() const;
    const std::optional<std::int64_t>& turn() const { return fields_.turn.get(); }
    const support::Json* rule_outcome() const;
    const std::optional<std::string>& request_id() const { return fields_.request_id; }

    // floor(event time in seconds since the epoch / CORRELATION_BUCKET_SECONDS).
    std::int64_t correlation_bucket() const;
    // SHA-256 (lowercase hex) of tenant|agent|resource|verb|bucket.
    std::string correlation_id() const;
    // observed_time - event_time, in seconds.
    double observation_latency_seconds() const;
    // False only for a self-reported event.
    bool may_authorise_enforcement() const;
    // The actor in words, by attribution granularity.
    std::string describe_attribution() const;

    friend bool operator==(const Event& left, const Event& right);
    std::size_t hash() const;

private:
    EventFields fields_;
};

}  // namespace contracts

template <>
struct std::hash<contracts::Event> {
    std::size_t operator()(const contracts::Event& event) const noexcept { return event.hash(); }
};
