/*
 * Builds and checks the immutable record of one agent action, and derives from it the values used
 * to match reports of the same action. Construction takes a filled set of fields, moves it in and
 * runs each rule in a fixed order, throwing a ValueError at the first one broken, so a constructed
 * Event has passed them all. The methods after that only read the stored fields and need no checks
 * of their own. Correlation joins who, what and a time bucket into a hashed id, while equality and
 * hash compare the record more narrowly in time and by collector. The small helpers at the top
 * carry the text rules that several fields share.
 */
#include "contracts/event.h"

#include <algorithm>
#include <ostream>

#include "contracts/word_lists.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/ip_address.h"
#include "support/json.h"
#include "support/text.h"

namespace contracts {

namespace {

// ---- Enumeration texts ----------------------------------------------------------------

constexpr std::array<std::string_view, 3> SOURCE_TRUST_VALUES = {"out_of_band", "gateway", "self_reported"};
constexpr std::array<std::string_view, 4> GRANULARITY_VALUES = {"agent", "instance", "principal", "inferred"};
constexpr std::array<std::string_view, 4> RESULT_VALUES = {"success", "denied", "error", "unknown"};

using word_lists::is_member;
using word_lists::member_of;
using word_lists::text_of;

// ---- Field rules ------------------------------------------------------------------------

[[noreturn]] void refuse(const std::string& message) { throw support::ValueError(message); }

// Needs a non-empty text, since the size minus one below would wrap round on an empty one;
// check_identifier_field tests for that first.
bool is_padded(std::string_view text) {
    std::size_t position = 0;
    if (support::is_white_space(support::decode_utf8(text, position))) return true;
    // The last code point: step back over continuation bytes.
    std::size_t last = text.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    // Decoding has to start at a lead byte. For "a" followed by U+3000 (bytes E3 80 80), the index
    // starts at 3 and steps back to 1, where the whole ideographic space is read.
    return support::is_white_space(support::decode_utf8(text, last));
}

// White space inside the value is accepted, only the two ends are tested for it: "build agent"
// passes and "build agent " is refused.
void check_identifier_field(std::string_view name, const std::string& value) {
    if (value.empty()) refuse(std::string(name) + " must be a non-empty string");
    if (is_padded(value) || support::holds_control_character(value)) {
        refuse(std::string(name) + " must not be padded or hold control characters or line breaks");
    }
}

// The limit counts code points, not bytes, so a text in a multi-byte script may take more bytes
// than the limit. An empty text passes.
bool is_one_line_within(const std::string& text, std::size_t limit) {
    return support::code_point_length(text) <= limit && !support::holds_control_character(text);
}

// An absent value passes, and so does an empty one; a field that must not be empty needs its own
// test, as request_id has.
void check_line(std::string_view name, const std::optional<std::string>& value, std::size_t limit) {
    if (value && !is_one_line_within(*value, limit)) {
        refuse(std::string(name) + " must be one line of at most " + std::to_string(limit) + " characters");
    }
}

// Gives the permitted flags as they appear in the refusal message: two flags a and b become ['a',
// 'b'].
std::string flag_list() {
    std::string listed;
    for (const std::string_view flag : EVENT_FLAGS) {
        if (!listed.empty()) listed += ", ";
        listed += "'" + std::string(flag) + "'";
    }
    return "[" + listed + "]";
}

void check_time(std::string_view name, const DateTime& time) {
    if (!time.is_aware()) {
        refuse(std::string(name) +
               " must be timezone-aware; naive timestamps cannot be correlated across sensors in different zones");
    }
}

// C++ division cuts towards zero, so the quotient is lowered by one when there is a remainder and
// the signs differ: -7 by 2 gives -3, then -4. Without this, times just before and just after 1970
// would share bucket 0, making it twice as wide as the others. The divisor must not be zero.
std::int64_t floor_divide(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
    return quotient;
}


// The seed is shifted into each step, so the order of the calls matters: the same two texts
// swapped between two fields normally give another hash.
void hash_combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// ---- Enumerations ---------------------------------------------------------------------------

std::string_view value_of(SourceTrust trust) { return text_of(trust, SOURCE_TRUST_VALUES); }
SourceTrust source_trust_from_value(std::string_view value) {
    return member_of<SourceTrust>(value, SOURCE_TRUST_VALUES, "SourceTrust");
}
std::ostream& operator<<(std::ostream& out, SourceTrust trust) { return out << value_of(trust); }

std::string_view value_of(AttributionGranularity granularity) { return text_of(granularity, GRANULARITY_VALUES); }
AttributionGranularity attribution_granularity_from_value(std::string_view value) {
    return member_of<AttributionGranularity>(value, GRANULARITY_VALUES, "AttributionGranularity");
}
std::ostream& operator<<(std::ostream& out, AttributionGranularity granularity) {
    return out << value_of(granularity);
}

std::string_view value_of(Result result) { return text_of(result, RESULT_VALUES); }
Result result_from_value(std::string_view value) { return member_of<Result>(value, RESULT_VALUES, "Result"); }
std::ostream& operator<<(std::ostream& out, Result result) { return out << value_of(result); }

// ---- Addresses ----------------------------------------------------------------------------------

bool is_ip_address(std::string_view text) {
    // A string_view can hold a NUL in its middle. Ruling it out first means an address followed by
    // NUL and further text is refused, however the parser treats that byte.
    return text.find('\0') == std::string_view::npos && support::is_ip_address(text);
}

// ---- Loose values ---------------------------------------------------------------------------------

LooseValue::LooseValue(const support::Json& value) : value_(std::make_shared<const support::Json>(value)) {}
// Takes over the caller's value instead of copying it; the pointer is to a const value, so holders
// can share it without changing it.
LooseValue::LooseValue(support::Json&& value) : value_(std::make_shared<const support::Json>(std::move(value))) {}

// ---- The record ---------------------------------------------------------------------------------------

Event::Event(EventFields fields) : fields_(std::move(fields)) {
    // 1. Identifier fields.
    check_identifier_field("tenant_id", fields_.tenant_id);
    // The first refusal ends construction, so a record with several bad fields reports only the
    // earliest in this order.
    check_identifier_field("agent_id", fields_.agent_id);
    check_identifier_field("collector", fields_.collector);
    // 2-3. native_action and the optional text fields are texts by their type.
    // 4. Kinds: only a member of its enumeration passes.
    if (!is_member(fields_.attribution_granularity, ATTRIBUTION_GRANULARITIES)) {
        refuse("attribution_granularity must be a AttributionGranularity");
    }
    // A cast can put a number outside the enumerators into an enumeration, so the type alone does
    // not prove membership.
    if (!is_member(fields_.source_trust, SOURCE_TRUSTS)) refuse("source_trust must be a SourceTrust");
    if (fields_.verb.index() >= Verb::COUNT) refuse("verb must be a Verb");
    if (!is_member(fields_.result, RESULTS)) refuse("result must be a Result");
    // 5-6. Resolved addresses.
    if (fields_.resolved.size() > MAX_RESOLVED) {
        refuse("resolved must be a tuple of at most " + std::to_string(MAX_RESOLVED) + " addresses");
    }
    for (const std::string& entry : fields_.resolved) {
        if (!is_ip_address(entry)) refuse("resolved holds " + support::quoted(entry) + ", which is not an IP address");
    }
    // 7. Agents behind.
    if (fields_.agents_behind.size() > MAX_BEHIND ||
        std::any_of(fields_.agents_behind.begin(), fields_.agents_behind.end(),
                    [](const std::string& id) { return id.empty(); })) {
        // One message covers both too many ids and an empty id. An empty list passes, and repeated
        // ids are not refused.
        refuse("agents_behind must be a tuple of at most " + std::to_string(MAX_BEHIND) + " agent ids");
    }
    // 8. One-line texts.
    check_line("action_summary", fields_.action_summary, MAX_SUMMARY);
    check_line("outcome", fields_.outcome, MAX_OUTCOME);
    // 9. Flags.
    if (fields_.flags.size() > MAX_FLAGS ||
        std::any_of(fields_.flags.begin(), fields_.flags.end(), [](const std::string& flag) {
            return std::find(EVENT_FLAGS.begin(), EVENT_FLAGS.end(), flag) == EVENT_FLAGS.end();
        })) {
        // The size is tested first, so an overlong list is refused without looking up its flags. A
        // repeated flag passes while the list stays within the limit.
        refuse("flags must be a tuple of at most " + std::to_string(MAX_FLAGS) + " of " + flag_list());
    }
    // 10-12. Open-shaped values.
    if (const support::Json* state = session_state()) check_session_state(*state);
    if (const auto& turn = fields_.turn.get()) check_turn(support::Json(*turn));
    if (const support::Json* rule = rule_outcome()) check_rule_outcome(*rule);
    // 13. Request id.
    if (const auto& request_id = fields_.request_id;
        request_id && (request_id->empty() || !is_one_line_within(*request_id, MAX_REQUEST_ID))) {
        // An absent id is accepted, but an empty one is refused, unlike an empty action_summary or
        // outcome.
        refuse("request_id must be one line of 1 to " + std::to_string(MAX_REQUEST_ID) + " characters");
    }
    // 14. Bytes transferred.
    if (const auto& bytes = fields_.bytes_transferred.get(); bytes && *bytes < 0) {
        // Zero is a valid count and differs from an absent one, which means that no count was
        // given.
        refuse("bytes_transferred must be a non-negative int or None");
    }
    // 15. Times.
    check_time("event_time", fields_.event_time);
    check_time("observed_time", fields_.observed_time);
}

namespace {

// A JSON null stands for an absent value.
const support::Json* present(const std::optional<LooseValue>& value) {
    // Callers get one null pointer for both kinds of absence. Otherwise the pointer leads into the
    // stored value and must not be used after it is gone.
    return value && !value->json().is_null() ? &value->json() : nullptr;
}

}  // namespace

const support::Json* Event::session_state() const { return present(fields_.session_state); }

const support::Json* Event::rule_outcome() const { return present(fields_.rule_outcome); }

// The width is widened to 64 bits before it is multiplied into microseconds. With a width of 300
// seconds, for example, 899 seconds falls in bucket 2 and 900 in bucket 3, so two close events can
// still land in different buckets.
std::int64_t Event::correlation_bucket() const {
    return floor_divide(fields_.event_time.unix_microseconds(),
                        static_cast<std::int64_t>(CORRELATION_BUCKET_SECONDS) * 1'000'000);
}

// Collector, source trust and observed time are left out, so two sensors reporting the same action
// within one bucket get the same id. The separators keep "ab" and "c" apart from "a" and "bc".
// Changing the order, a separator or the bucket width changes the ids, which then no longer match
// those computed before.
std::string Event::correlation_id() const {
    std::string joined = fields_.tenant_id;
    joined += '|';
    joined += fields_.agent_id;
    joined += '|';
    joined += fields_.resource.to_string();
    joined += '|';
    joined += fields_.verb.word();
    joined += '|';
    joined += std::to_string(correlation_bucket());
    return support::sha256_hex(joined);
}

// Subtracts as integers first, so no microsecond is lost before the division: 1,500,000 gives 1.5.
// The result is negative when the observed time is the earlier one, which the constructor does not
// refuse.
double Event::observation_latency_seconds() const {
    return static_cast<double>(fields_.observed_time.unix_microseconds() - fields_.event_time.unix_microseconds()) /
           1e6;
}

// Written as an exclusion, so a trust level added to the enumeration would be allowed to authorise
// enforcement unless it is named here.
bool Event::may_authorise_enforcement() const { return fields_.source_trust != SourceTrust::SELF_REPORTED; }

std::string Event::describe_attribution() const {
    switch (fields_.attribution_granularity) {
        case AttributionGranularity::AGENT:
            return "agent " + fields_.agent_id;
        case AttributionGranularity::INSTANCE:
            return "instance " + fields_.agent_id + " (hosts several agents)";
        case AttributionGranularity::PRINCIPAL:
            return "principal " + fields_.agent_id + " (may be shared)";
        // Leaves the switch for the shared return below, which also gives the function a result on
        // every path.
        case AttributionGranularity::INFERRED:
            break;
    }
    return fields_.agent_id + " (inferred, not confirmed)";
}

// Summary, outcome, flags, resolved addresses, agents behind, session state, turn, rule outcome
// and request id are not compared, so events differing only in those are equal.
bool operator==(const Event& left, const Event& right) {
    const EventFields& a = left.fields_;
    const EventFields& b = right.fields_;
    return a.tenant_id == b.tenant_id && a.agent_id == b.agent_id &&
           a.attribution_granularity == b.attribution_granularity && a.source_trust == b.source_trust &&
           a.resource == b.resource && a.verb == b.verb && a.event_time == b.event_time &&
           a.observed_time == b.observed_time && a.collector == b.collector && a.native_action == b.native_action &&
           a.content_hash == b.content_hash && a.result == b.result &&
           a.bytes_transferred.get() == b.bytes_transferred.get();
}

// Mixes in exactly the fields that operator== compares. A field added here but not there could
// give equal events different hashes, which breaks lookup in hashed containers.
std::size_t Event::hash() const {
    std::size_t seed = 0;
    const std::hash<std::string> text_hash;
    hash_combine(seed, text_hash(fields_.tenant_id));
    hash_combine(seed, text_hash(fields_.agent_id));
    hash_combine(seed, static_cast<std::size_t>(fields_.attribution_granularity));
    hash_combine(seed, static_cast<std::size_t>(fields_.source_trust));
    hash_combine(seed, std::hash<ResourceURI>{}(fields_.resource));
    hash_combine(seed, std::hash<Verb>{}(fields_.verb));
    hash_combine(seed, fields_.event_time.hash());
    hash_combine(seed, fields_.observed_time.hash());
    hash_combine(seed, text_hash(fields_.collector));
    hash_combine(seed, text_hash(fields_.native_action));
    // An absent hash mixes in a fixed number, so the step is never skipped and absence normally
    // hashes differently from an empty text.
    hash_combine(seed, fields_.content_hash ? text_hash(*fields_.content_hash) : 0x51ed);
    hash_combine(seed, static_cast<std::size_t>(fields_.result));
    hash_combine(seed, fields_.bytes_transferred.get() ? std::hash<std::int64_t>{}(*fields_.bytes_transferred.get())
                                                       : 0x51ed);
    return seed;
}

}  // namespace contracts
