/*
 * Tests how an Event is built from an EventFields record: what the constructor accepts, which
 * message the first failing check gives, and what the finished event derives from its fields.
 * Tests take a valid record from required_fields(), change what they are about and build the
 * event, so a result can be put down to that change. refusal() turns construction into its error
 * text, "" when it succeeds. Expected buckets and hashes depend on the values in the base record,
 * so changing those breaks tests further down.
 */
#include "contracts/event.h"

#include <functional>
#include <string>
#include <type_traits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "support/errors.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using contracts::AttributionGranularity;
using contracts::DateTime;
using contracts::Event;
using contracts::EventFields;
using contracts::parse_datetime;
using contracts::Result;
using contracts::SourceTrust;
using contracts::Verb;

EventFields required_fields() {
    // Fields not named here keep the defaults of EventFields, and designated initialisers must
    // follow its declaration order. Both times carry a zone, since a naive one is refused. The
    // event time lies in the middle of a ten-second bucket, which leaves room on both sides for
    // the correlation tests.
    return EventFields{
        .tenant_id = "t1",
        .agent_id = "local:claude-code:h:s1",
        .attribution_granularity = AttributionGranularity::AGENT,
        .source_trust = SourceTrust::SELF_REPORTED,
        .resource = contracts::parse_resource("file:h/src/main.cpp"),
        .verb = Verb::WRITE,
        .event_time = parse_datetime("2024-01-01T10:00:05Z"),
        .observed_time = parse_datetime("2024-01-01T10:00:06Z"),
        .collector = "quelt-local",
    };
}

std::string refusal(const EventFields& fields) {
    // The event is built only for the exception its constructor may throw and is dropped at once.
    return test_support::value_error_message([&] { Event event(fields); });
}

using test_support::repeated;

TEST(EventEnumerations, ConvertBetweenMembersAndValues) {
    // The three loops check that turning a member into its text and back gives the same member,
    // for each one listed in the tables.
    for (const SourceTrust trust : contracts::SOURCE_TRUSTS) {
        EXPECT_EQ(contracts::source_trust_from_value(contracts::value_of(trust)), trust);
    }
    for (const AttributionGranularity granularity : contracts::ATTRIBUTION_GRANULARITIES) {
        EXPECT_EQ(contracts::attribution_granularity_from_value(contracts::value_of(granularity)), granularity);
    }
    for (const Result result : contracts::RESULTS) {
        EXPECT_EQ(contracts::result_from_value(contracts::value_of(result)), result);
    }
    // The round trips alone would still pass if a text changed in both directions at once, so a
    // few texts are fixed literally.
    EXPECT_EQ(contracts::value_of(SourceTrust::OUT_OF_BAND), "out_of_band");
    EXPECT_EQ(contracts::value_of(AttributionGranularity::INFERRED), "inferred");
    EXPECT_EQ(contracts::value_of(Result::UNKNOWN), "unknown");
    // Texts must match exactly: a capital letter, a trailing blank or an empty text throws instead
    // of falling back to a default such as UNKNOWN.
    EXPECT_THROW(contracts::result_from_value("Success"), support::ValueError);
    EXPECT_THROW(contracts::source_trust_from_value("gateway "), support::ValueError);
    EXPECT_THROW(contracts::attribution_granularity_from_value(""), support::ValueError);
}

TEST(Event, RequiredFieldsAloneGiveTheDefaults) {
    const Event event(required_fields());
    EXPECT_EQ(event.native_action(), "");
    EXPECT_EQ(event.result(), Result::UNKNOWN);
    EXPECT_TRUE(event.resolved().empty());
    EXPECT_TRUE(event.agents_behind().empty());
    EXPECT_TRUE(event.flags().empty());
    // Optional fields that were not given stay unset, unlike native_action, which becomes an empty
    // string. One set field is enough to make the whole expression true and fail the test.
    EXPECT_FALSE(event.content_hash() || event.bytes_transferred() || event.authorization_context() ||
                 event.invoked_by() || event.decided_by() || event.action_summary() || event.outcome() ||
                 event.turn() || event.request_id());
    EXPECT_EQ(event.session_state(), nullptr);
    EXPECT_EQ(event.rule_outcome(), nullptr);

    // The fields are set here, but to a JSON null. The event reports them as nullptr just like
    // fields never given, so readers have a single test for absence.
    EventFields with_nulls = required_fields();
    with_nulls.session_state = support::Json();
    with_nulls.rule_outcome = support::Json();
    const Event null_as_absent(with_nulls);
    EXPECT_EQ(null_as_absent.session_state(), nullptr);
    EXPECT_EQ(null_as_absent.rule_outcome(), nullptr);
}

TEST(Event, KeepsEveryOptionalField) {
    EventFields fields = required_fields();
    fields.native_action = "Write";
    fields.content_hash = "sha256:ab";
    fields.result = Result::SUCCESS;
    // Zero is a value and not the same as unset; the comparison below fails if the event drops it.
    fields.bytes_transferred = 0;
    // One address of each accepted form: IPv4, IPv6, IPv6 with a zone after "%", and IPv6 with an
    // IPv4 tail.
    fields.resolved = {"10.0.0.1", "::1", "fe80::1%eth0", "::ffff:192.0.2.1"};
    fields.agents_behind = {"a b", "c"};
    fields.action_summary = "";
    // A repeated flag is accepted. The limit of 8 counts entries, not distinct flags, as the nine
    // equal flags refused in the next test show.
    fields.flags = {"test_deleted", "test_deleted"};
    fields.session_state = support::parse_json(R"({"branch": "main", "uncommitted": 2})");
    fields.turn = 3;
    fields.rule_outcome = support::parse_json(R"({"rule": "no-push", "effect": "ask", "answer": "denied"})");
    // 256 is the longest request id accepted; the next test refuses 257.
    fields.request_id = repeated("r", 256);
    const Event event(fields);
    EXPECT_EQ(event.bytes_transferred(), 0);
    EXPECT_EQ(event.turn(), 3);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer and must not run
    // when it is null.
    ASSERT_NE(event.session_state(), nullptr);
    EXPECT_EQ((*event.session_state())["uncommitted"], 2);
    ASSERT_NE(event.rule_outcome(), nullptr);
    EXPECT_EQ((*event.rule_outcome())["answer"], "denied");
    EXPECT_EQ(event.resolved().size(), 4u);
}

TEST(Event, RefusesBadFieldsWithTheFirstFailingMessage) {
    const std::string padded = "tenant_id must not be padded or hold control characters or line breaks";
    const std::string not_ip = ", which is not an IP address";
    // Too many flags and an unknown flag give the same text.
    const std::string flags_message =
        "flags must be a tuple of at most 8 of ['coverage_lowered', 'headless_run', 'test_deleted', "
        "'test_expectation_changed', 'test_skipped']";
    struct Case {
        const char* what;
        std::function<void(EventFields&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"empty tenant", [](EventFields& f) { f.tenant_id = ""; }, "tenant_id must be a non-empty string"},
        {"leading blank", [](EventFields& f) { f.tenant_id = " t1"; }, padded},
        {"trailing blank", [](EventFields& f) { f.tenant_id = "t1 "; }, padded},
        {"trailing no-break space", [](EventFields& f) { f.tenant_id = "t1\u00a0"; }, padded},
        {"leading ideographic space", [](EventFields& f) { f.tenant_id = "\u3000t1"; }, padded},
        {"line feed inside", [](EventFields& f) { f.tenant_id = "t\n1"; }, padded},
        {"C1 control inside", [](EventFields& f) { f.tenant_id = "t\u00851"; }, padded},
        {"agent padded", [](EventFields& f) { f.agent_id = "a\t"; },
         "agent_id must not be padded or hold control characters or line breaks"},
        {"empty collector before bad flag",
         [](EventFields& f) {
             // Two fields are bad at once, and the message shows that collector is checked before
             // flags.
             f.collector = "";
             f.flags = {"nope"};
         },
         "collector must be a non-empty string"},
        {"verb out of range", [](EventFields& f) { f.verb = Verb(static_cast<Verb::Member>(99)); },
         "verb must be a Verb"},
        {"granularity out of range",
         [](EventFields& f) { f.attribution_granularity = static_cast<AttributionGranularity>(9); },
         "attribution_granularity must be a AttributionGranularity"},
        {"result out of range", [](EventFields& f) { f.result = static_cast<Result>(9); }, "result must be a Result"},
        {"seventeen addresses", [](EventFields& f) { f.resolved.assign(17, "10.0.0.1"); },
         "resolved must be a tuple of at most 16 addresses"},
        {"leading zero", [](EventFields& f) { f.resolved = {"10.0.0.1", "010.0.0.1"}; },
         "resolved holds '010.0.0.1'" + not_ip},
        {"three parts", [](EventFields& f) { f.resolved = {"1.2.3"}; }, "resolved holds '1.2.3'" + not_ip},
        {"part above 255", [](EventFields& f) { f.resolved = {"256.1.1.1"}; },
         "resolved holds '256.1.1.1'" + not_ip},
        {"blank in front", [](EventFields& f) { f.resolved = {" 10.0.0.1"}; }, "resolved holds ' 10.0.0.1'" + not_ip},
        {"empty zone", [](EventFields& f) { f.resolved = {"fe80::1%"}; }, "resolved holds 'fe80::1%'" + not_ip},
        {"percent in zone", [](EventFields& f) { f.resolved = {"fe80::1%a%b"}; },
         "resolved holds 'fe80::1%a%b'" + not_ip},
        {"zone on IPv4", [](EventFields& f) { f.resolved = {"10.0.0.1%eth0"}; },
         "resolved holds '10.0.0.1%eth0'" + not_ip},
        {"two double colons", [](EventFields& f) { f.resolved = {"1::2::3"}; }, "resolved holds '1::2::3'" + not_ip},
        {"host name", [](EventFields& f) { f.resolved = {"example.com"}; },
         "resolved holds 'example.com'" + not_ip},
        {"seventeen agents", [](EventFields& f) { f.agents_behind.assign(17, "a"); },
         "agents_behind must be a tuple of at most 16 agent ids"},
        {"empty agent", [](EventFields& f) { f.agents_behind = {"a", ""}; },
         "agents_behind must be a tuple of at most 16 agent ids"},
        {"summary of 241", [](EventFields& f) { f.action_summary = repeated("s", 241); },
         "action_summary must be one line of at most 240 characters"},
        {"summary with line feed", [](EventFields& f) { f.action_summary = "a\nb"; },
         "action_summary must be one line of at most 240 characters"},
        {"outcome of 161", [](EventFields& f) { f.outcome = repeated("o", 161); },
         "outcome must be one line of at most 160 characters"},
        {"outcome with line separator", [](EventFields& f) { f.outcome = "a\u2028b"; },
         "outcome must be one line of at most 160 characters"},
        {"nine flags", [](EventFields& f) { f.flags.assign(9, "test_deleted"); }, flags_message},
        {"capitalised flag", [](EventFields& f) { f.flags = {"Test_Deleted"}; }, flags_message},
        {"bad session state", [](EventFields& f) { f.session_state = support::parse_json(R"({"unpushed": -1})"); },
         "session_state.unpushed must be a non-negative int"},
        {"session state not a map", [](EventFields& f) { f.session_state = support::parse_json("[]"); },
         "session_state must be an object with keys from ['branch', 'running', 'tz', 'uncommitted', 'unpushed']"},
        {"turn 0", [](EventFields& f) { f.turn = 0; }, "turn must be an int >= 1"},
        {"bad rule outcome", [](EventFields& f) { f.rule_outcome = support::parse_json(R"({"rule": "x"})"); },
         "rule_outcome must be an object with exactly rule, effect and answer"},
        {"empty request id", [](EventFields& f) { f.request_id = ""; },
         "request_id must be one line of 1 to 256 characters"},
        {"request id of 257", [](EventFields& f) { f.request_id = repeated("r", 257); },
         "request_id must be one line of 1 to 256 characters"},
        {"request id with line feed", [](EventFields& f) { f.request_id = "r\n"; },
         "request_id must be one line of 1 to 256 characters"},
        {"negative bytes", [](EventFields& f) { f.bytes_transferred = -1; },
         "bytes_transferred must be a non-negative int or None"},
        {"naive observed time", [](EventFields& f) { f.observed_time = parse_datetime("2024-01-01T10:00:06"); },
         "observed_time must be timezone-aware; naive timestamps cannot be correlated across sensors in different "
         "zones"},
        {"both times naive",
         [](EventFields& f) {
             // With both times naive the message names event_time, so it is checked before
             // observed_time. The case above leaves event_time valid to reach the other message.
             f.event_time = parse_datetime("2024-01-01T10:00:05");
             f.observed_time = parse_datetime("2024-01-01T10:00:06");
         },
         "event_time must be timezone-aware; naive timestamps cannot be correlated across sensors in different "
         "zones"},
    };
    for (const Case& test : cases) {
        // A fresh record for each case, so no change carries over into the next one.
        EventFields fields = required_fields();
        test.change(fields);
        EXPECT_EQ(refusal(fields), test.message) << test.what;
    }
}

TEST(Event, AcceptsTheEdgesOfEachLimit) {
    struct Case {
        const char* what;
        std::function<void(EventFields&)> change;
    };
    // Each case sits on the accepted side of a limit. U+1F600 takes four bytes in UTF-8, so 240 of
    // them are 960 bytes: the summary limit counts characters. An id in agents_behind may hold a
    // tab, while agent_id refuses one at its end. An observed time before the event time is
    // accepted too, so the latency can be negative.
    const Case cases[] = {
        {"blank inside the tenant", [](EventFields& f) { f.tenant_id = "t 1"; }},
        {"summary of 240", [](EventFields& f) { f.action_summary = repeated("s", 240); }},
        {"summary of 240 astral characters", [](EventFields& f) { f.action_summary = repeated("\U0001F600", 240); }},
        {"outcome of 160", [](EventFields& f) { f.outcome = repeated("o", 160); }},
        {"eight repeated flags", [](EventFields& f) { f.flags.assign(8, "test_deleted"); }},
        {"sixteen addresses", [](EventFields& f) { f.resolved.assign(16, "2001:db8::1"); }},
        {"sixteen agents", [](EventFields& f) { f.agents_behind.assign(16, "a\tb"); }},
        {"empty session state", [](EventFields& f) { f.session_state = support::Json::object(); }},
        {"observation before the event", [](EventFields& f) { f.observed_time = parse_datetime("2000-01-01T00:00Z"); }},
        {"empty optional texts",
         [](EventFields& f) {
             // These texts may be empty, whereas an empty request_id is refused.
             f.content_hash = "";
             f.authorization_context = "";
             f.invoked_by = "";
             f.decided_by = "";
             f.native_action = "";
         }},
        {"large turn", [](EventFields& f) { f.turn = 10000; }},
        {"null session state and rule outcome",
         [](EventFields& f) {
             // Null passes although an empty array is refused as a session state: it is treated as
             // no value, not as a value of the wrong type.
             f.session_state = support::Json();
             f.rule_outcome = support::Json();
         }},
    };
    for (const Case& test : cases) {
        EventFields fields = required_fields();
        test.change(fields);
        EXPECT_EQ(refusal(fields), "") << test.what;
    }
}

TEST(Event, NumbersRefuseBooleansAndFloatsAtCompileTime) {
    // C++ converts bool and double to integers implicitly, so a plain std::optional<std::int64_t>
    // could be built from true and hold 1. StrictOptional rules this out in the type, so a wrong
    // argument fails to compile. An int is still accepted for a double, but a bool is not, nor an
    // int for a bool.
    static_assert(std::is_constructible_v<contracts::StrictOptional<std::int64_t>, int>);
    static_assert(!std::is_constructible_v<contracts::StrictOptional<std::int64_t>, bool>);
    static_assert(!std::is_constructible_v<contracts::StrictOptional<std::int64_t>, double>);
    static_assert(std::is_constructible_v<contracts::StrictOptional<double>, int>);
    static_assert(!std::is_constructible_v<contracts::StrictOptional<double>, bool>);
    static_assert(!std::is_constructible_v<contracts::StrictOptional<bool>, int>);
    // The assertions are settled at compile time, so at run time there is only success to report.
    SUCCEED();
}

TEST(Event, EqualityCoversTheFirstThirteenFields) {
    const Event base(required_fields());
    // Five fields that equality leaves out are set here, so two events may compare equal and still
    // differ in their summary, flags, session state, request id or turn.
    EventFields detail = required_fields();
    detail.action_summary = "wrote main.cpp";
    detail.flags = {"headless_run"};
    detail.session_state = support::parse_json(R"({"branch": "x"})");
    detail.request_id = "req-1";
    detail.turn = 4;
    const Event with_detail(detail);
    EXPECT_EQ(base, with_detail);
    // Equal events must have equal hashes, or an unordered_set could keep both. A field added to
    // the hash therefore has to take part in equality as well.
    EXPECT_EQ(base.hash(), with_detail.hash());

    EventFields shifted = required_fields();
    // 12:00:05 at +02:00 is 10:00:05 UTC, the base record's instant: times compare as instants,
    // not by how they were written.
    shifted.event_time = parse_datetime("2024-01-01T12:00:05+02:00");
    const Event with_offset(shifted);
    EXPECT_EQ(base, with_offset);
    // The set shrinks to one element only if the hash and the comparison both treat the three
    // events as equal.
    EXPECT_EQ(std::unordered_set<Event>({base, with_detail, with_offset}).size(), 1u);

    // The record is reset before each further change, so every inequality rests on a single field:
    // the bytes, then the native action, then the verb.
    EventFields different = required_fields();
    different.bytes_transferred = 5;
    EXPECT_NE(base, Event(different));
    different = required_fields();
    different.native_action = "Edit";
    EXPECT_NE(base, Event(different));
    different = required_fields();
    different.verb = Verb::READ;
    EXPECT_NE(base, Event(different));
}

TEST(Event, CorrelationBucketsFloorTowardMinusInfinity) {
    struct Case {
        const char* time;
        std::int64_t bucket;
    };
    // The bucket is the seconds since 1970 divided by 10 and rounded down. One second before the
    // epoch gives floor(-0.1) = -1, where integer division in C++ would cut to 0 and mix it with
    // the first bucket after the epoch. -10 s is still -1, and -10.000001 s falls to -2. The last
    // time is 1704103205 s, hence 170410320.
    const Case cases[] = {
        {"1970-01-01T00:00:09.999999Z", 0},
        {"1970-01-01T00:00:10Z", 1},
        {"1969-12-31T23:59:59Z", -1},
        {"1969-12-31T23:59:50Z", -1},
        {"1969-12-31T23:59:49.999999Z", -2},
        {"2024-01-01T10:00:05Z", 170410320},
    };
    for (const Case& test : cases) {
        EventFields fields = required_fields();
        fields.event_time = parse_datetime(test.time);
        EXPECT_EQ(Event(fields).correlation_bucket(), test.bucket) << test.time;
    }
}

TEST(Event, CorrelationIdHashesTheFiveParts) {
    EventFields local = required_fields();
    // This is 10:00:05 UTC and the other event is at 10:00:09, so both fall in the bucket from
    // 10:00:00 up to 10:00:10. Their collector and source trust differ, yet the ids must agree:
    // two sensors that see one action get the same id.
    local.event_time = parse_datetime("2024-01-01T12:00:05+02:00");
    EventFields other = required_fields();
    other.event_time = parse_datetime("2024-01-01T10:00:09Z");
    other.collector = "gateway-7";
    other.source_trust = SourceTrust::GATEWAY;
    const Event first(local);
    const Event second(other);
    EXPECT_EQ(first.correlation_id(), second.correlation_id());
    // SHA-256 of "t1|local:claude-code:h:s1|file:h/src/main.cpp|write|170410320".
    EXPECT_EQ(first.correlation_id(), "aa3a478ea284618d466f615689380eb524b765cdd0dc8cfb771ef12c49528ab6");
    EXPECT_EQ(first.correlation_id().size(), 64u);

    EventFields later = required_fields();
    // The first instant of the next bucket, 170410321. Only five seconds lie between this event
    // and the first, but the bucket is part of the hashed text, so the ids differ.
    later.event_time = parse_datetime("2024-01-01T10:00:10Z");
    EXPECT_NE(Event(later).correlation_id(), first.correlation_id());

    EventFields before_epoch = required_fields();
    // The bucket is -1 here, so this also checks that an id can be built from a negative number.
    before_epoch.event_time = parse_datetime("1969-12-31T23:59:59Z");
    EXPECT_NE(Event(before_epoch).correlation_id(), first.correlation_id());
}

TEST(Event, DerivedValues) {
    EventFields fields = required_fields();
    fields.event_time = parse_datetime("2024-01-01T10:00:05Z");
    // 11:00:02.5 at +01:00 is 10:00:02.5 UTC, 2.5 seconds before the event. The latency keeps its
    // sign and fraction instead of being cut off at zero.
    fields.observed_time = parse_datetime("2024-01-01T11:00:02.5+01:00");
    EXPECT_DOUBLE_EQ(Event(fields).observation_latency_seconds(), -2.5);

    fields = required_fields();
    fields.agent_id = "a7";
    // Every granularity except AGENT adds a remark in brackets on how far the id can be relied on,
    // and INFERRED also drops the leading noun.
    const std::pair<AttributionGranularity, const char*> descriptions[] = {
        {AttributionGranularity::AGENT, "agent a7"},
        {AttributionGranularity::INSTANCE, "instance a7 (hosts several agents)"},
        {AttributionGranularity::PRINCIPAL, "principal a7 (may be shared)"},
        {AttributionGranularity::INFERRED, "a7 (inferred, not confirmed)"},
    };
    for (const auto& [granularity, text] : descriptions) {
        fields.attribution_granularity = granularity;
        EXPECT_EQ(Event(fields).describe_attribution(), text);
    }

    for (const SourceTrust trust : contracts::SOURCE_TRUSTS) {
        fields.source_trust = trust;
        // The expectation is a rule rather than a list: only SELF_REPORTED may not authorise. A
        // trust level added to SOURCE_TRUSTS is expected to authorise unless this line changes.
        EXPECT_EQ(Event(fields).may_authorise_enforcement(), trust != SourceTrust::SELF_REPORTED);
    }
}

TEST(IpAddress, FollowsTheTextForms) {
    // Upper-case hex digits, a bare "::", a numeric zone and an IPv4 tail are all valid.
    for (const char* text : {"0.0.0.0", "255.255.255.255", "::", "::1", "1:2:3:4:5:6:7:8", "FE80::1%eth0",
                             "::ffff:10.0.0.1", "fe80::1%1"}) {
        EXPECT_TRUE(contracts::is_ip_address(text)) << text;
    }
    // The refusals include a leading zero, also in an IPv4 tail, nine groups where IPv6 has eight,
    // a group of five hex digits where four is the most, a trailing blank and a zone without an
    // address.
    for (const char* text : {"", "1.2.3.4.5", "1.2.3.04", "::ffff:10.0.0.01", "1:2:3:4:5:6:7:8:9", "12345::1",
                             "::1 ", "%eth0"}) {
        EXPECT_FALSE(contracts::is_ip_address(text)) << text;
    }
    EXPECT_FALSE(contracts::is_ip_address(std::string_view("1.2.3.4\0", 8)));
}

}  // namespace
