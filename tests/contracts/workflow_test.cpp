/*
 * Pins down what constructing a WorkflowEvent or EvidenceRef accepts and refuses, and how accepted
 * events describe, compare and hash themselves. A test takes fields from a builder (assignment,
 * of_kind or pipeline), changes a few of them and passes the result to refusal, which turns the
 * constructor's ValueError into text. Tables of such changes run through expect_cases, where an
 * empty message stands for acceptance. Messages are compared in full, so a row that breaks several
 * rules also fixes which rule speaks first. The last test compares the hand-written text matchers
 * with regular expressions on pseudo-random strings.
 */
#include "contracts/workflow.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "support/errors.h"
#include "support/regex.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

using contracts::AttributionGranularity;
using contracts::EvidenceRef;
using contracts::parse_datetime;
using contracts::SourceTrust;
using contracts::WorkflowEvent;
using contracts::WorkflowEventFields;
using contracts::WorkflowKind;
using contracts::WorkflowSource;

// A task assignment as the wire-event builder makes it.
WorkflowEventFields assignment() {
    // Rows that change one field rely on this base being accepted as it stands, which the
    // "assignment" row confirms; otherwise its own refusal would hide the rule under test. Fields
    // left out here, such as sender and label, keep their defaults. Designated initializers must
    // follow the order in which WorkflowEventFields declares its members.
    return WorkflowEventFields{
        .event_id = "local:claude-code:h:s1:prompt:1",
        .tenant_id = "local",
        .kind = WorkflowKind::ASSIGNMENT,
        .time = parse_datetime("2024-01-01T10:00:05Z"),
        .observed_time = parse_datetime("2024-01-01T10:00:05Z"),
        .actor = "local-user",
        .actor_granularity = AttributionGranularity::INFERRED,
        .source = WorkflowSource::COLLECTOR,
        .source_trust = SourceTrust::SELF_REPORTED,
        .subject = "local:claude-code:h:s1",
        .subject_granularity = AttributionGranularity::AGENT,
        .task_id = "objective:sha256:0123abcd",
        .artifacts = {"repo:main"},
    };
}

// Keeps the ids, times, actor and source of assignment() and strips what is particular to an
// assignment, so that a kind rule is not met or broken by leftovers. The result need not be a
// valid event: ESCALATE is accepted in this form, while APPROVE is refused until a subject is
// added.
WorkflowEventFields of_kind(WorkflowKind kind) {
    WorkflowEventFields fields = assignment();
    fields.kind = kind;
    // Subject and granularity must be cleared together, because either one alone is refused by the
    // pairing rule before the kind rule is reached.
    fields.subject.reset();
    fields.subject_granularity.reset();
    fields.artifacts.clear();
    fields.task_id.reset();
    return fields;
}

// The event is built only for the checks in its constructor and then dropped. Acceptance gives "",
// the same form that Case::message uses, so both outcomes can be compared with one EXPECT_EQ.
std::string refusal(const WorkflowEventFields& fields) {
    return test_support::value_error_message([&] { WorkflowEvent event(fields); });
}

using test_support::repeated;

// One table row. The fields come from a function rather than a stored value, so they are built
// when the row runs.
struct Case {
    // Printed on failure. It is what tells rows apart, since they all fail at the same line of
    // expect_cases.
    const char* what;
    std::function<WorkflowEventFields()> make;
    std::string message;  // "" when the event is accepted
};

// Uses EXPECT_EQ rather than ASSERT_EQ, so a failing row does not keep the later rows from
// running.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& test : cases) {
        EXPECT_EQ(refusal(test.make()), test.message) << test.what;
    }
}

// Turns a small edit into a row's make function. For example, an edit that sets label to "Needs"
// gives a complete assignment whose only fault is that label. The template parameter lets generic
// lambdas taking auto& be passed without naming the field type.
template <class Change>
std::function<WorkflowEventFields()> changed(Change change, WorkflowEventFields (*base)() = assignment) {
    // Both captures are copies, because the lambda passed in is a temporary that is gone by the
    // time the row runs. Calling base() inside gives each call fresh fields, so no edit leaks into
    // another row.
    return [change, base] {
        WorkflowEventFields fields = base();
        change(fields);
        return fields;
    };
}

// Each listed kind and source must survive the trip to its value and back, so two members sharing
// one value would fail here. The two literal values below fix the spelling itself, which a round
// trip alone would not notice if it changed.
TEST(WorkflowEnumerations, ConvertBetweenMembersAndValues) {
    for (const WorkflowKind kind : contracts::WORKFLOW_KINDS) {
        EXPECT_EQ(contracts::workflow_kind_from_value(contracts::value_of(kind)), kind);
    }
    for (const WorkflowSource source : contracts::WORKFLOW_SOURCES) {
        EXPECT_EQ(contracts::workflow_source_from_value(contracts::value_of(source)), source);
    }
    EXPECT_EQ(contracts::value_of(WorkflowKind::TOOL_CALL), "tool_call");
    EXPECT_EQ(contracts::value_of(WorkflowSource::APPROVAL_SERVICE), "approval_service");
    // The lookup does not fold case: a capitalised spelling raises ValueError instead of finding a
    // member.
    EXPECT_THROW(contracts::workflow_kind_from_value("Assignment"), support::ValueError);
    EXPECT_TRUE(contracts::in_group(contracts::PIPELINE_KINDS, WorkflowKind::FEED_WATERMARK));
    EXPECT_FALSE(contracts::in_group(contracts::PIPELINE_KINDS, WorkflowKind::ESCALATE));
    // Draft and case kinds must be subsets of the pipeline kinds. A kind added to either group but
    // not to PIPELINE_KINDS fails in these two loops.
    for (const WorkflowKind kind : contracts::DRAFT_KINDS) {
        EXPECT_TRUE(contracts::in_group(contracts::PIPELINE_KINDS, kind));
    }
    for (const WorkflowKind kind : contracts::CASE_KINDS) {
        EXPECT_TRUE(contracts::in_group(contracts::PIPELINE_KINDS, kind));
    }
}

// The subject is attributed at AGENT level, yet per_agent() is false because the actor is only
// INFERRED: a precise subject does not make up for an imprecise actor.
TEST(WorkflowEvent, TaskAssignmentPassesAndDescribesItself) {
    const WorkflowEvent event(assignment());
    EXPECT_FALSE(event.trusted());
    EXPECT_FALSE(event.per_agent());
    EXPECT_EQ(event.describe_source(), "self-reported by the agent via the collector (unverified)");
    // The key pairs sender with event id, and an absent sender is given as an empty string.
    EXPECT_EQ(event.key(), std::make_pair(std::string(), std::string("local:claude-code:h:s1:prompt:1")));
}

// ESCALATE is used because it is accepted with or without a subject, which lets per_agent() be
// checked in both situations on otherwise equal fields.
TEST(WorkflowEvent, DerivedViews) {
    WorkflowEventFields fields = of_kind(WorkflowKind::ESCALATE);
    fields.source = WorkflowSource::APPROVAL_SERVICE;
    fields.source_trust = SourceTrust::GATEWAY;
    fields.actor_granularity = AttributionGranularity::AGENT;
    fields.sender = "svc-1";
    const WorkflowEvent event(fields);
    EXPECT_EQ(event.describe_source(), "recorded by the approval_service (gateway)");
    EXPECT_TRUE(event.trusted());
    EXPECT_TRUE(event.per_agent());
    // With a sender set, it becomes the first half of the key, so the same event id from two
    // senders gives two different keys.
    EXPECT_EQ(event.key(), std::make_pair(std::string("svc-1"), *fields.event_id));

    // Once a subject is present its granularity counts too. The actor stays at AGENT throughout,
    // so PRINCIPAL on the subject alone turns the answer to false, and AGENT turns it back to
    // true.
    fields.subject = "someone";
    fields.subject_granularity = AttributionGranularity::PRINCIPAL;
    EXPECT_FALSE(WorkflowEvent(fields).per_agent());
    fields.subject_granularity = AttributionGranularity::AGENT;
    EXPECT_TRUE(WorkflowEvent(fields).per_agent());
}

// Covers the rules that hold whatever the kind, each tried as an edit of an assignment. An absent
// field and an empty one are told apart: a reset tenant_id "must not be empty", while "" "must be
// a non-empty string". The observed time may lie before the event time, but both need a zone, and
// a bare date such as 2024-01-01 counts as having none.
TEST(WorkflowEvent, IdentifierAndFieldRules) {
    // Single blanks inside an identifier are allowed; blanks at either end, two in a row, and
    // other white space are not. The no-break space U+00A0 counts as white space here, while the
    // zero-width space U+200B does not.
    const std::string actor_rule = "actor must be an identifier (no newlines, tabs or repeated spaces)";
    const std::string label_rule = "label must be a short lowercase token (an enumerated value, never text)";
    // Limits are tried on both sides: 1024 and 1025 characters for event_id, 32 and 33 artifacts,
    // 64 and 65 characters for a label. The row with 1024 copies of U+00E9 holds 2048 bytes in
    // UTF-8 and passes, so the length counts characters, not bytes. The row with a two-word
    // customer shows that a field's format is checked before the question whether this kind may
    // carry it.
    expect_cases({
        {"assignment", assignment, ""},
        {"event id of 1024", changed([](auto& f) { f.event_id = repeated("e", 1024); }), ""},
        {"event id of 1024 wide characters", changed([](auto& f) { f.event_id = repeated("\u00e9", 1024); }), ""},
        {"event id of 1025", changed([](auto& f) { f.event_id = repeated("e", 1025); }),
         "event_id is longer than 1024 characters"},
        {"empty tenant", changed([](auto& f) { f.tenant_id = ""; }), "tenant_id must be a non-empty string"},
        {"absent tenant", changed([](auto& f) { f.tenant_id.reset(); }), "tenant_id must not be empty"},
        {"absent actor", changed([](auto& f) { f.actor.reset(); }), "actor must not be empty"},
        {"two words", changed([](auto& f) { f.actor = "ann smith"; }), ""},
        {"two blanks", changed([](auto& f) { f.actor = "ann  smith"; }), actor_rule},
        {"tab", changed([](auto& f) { f.actor = "ann\tsmith"; }), actor_rule},
        {"leading blank", changed([](auto& f) { f.actor = " ann"; }), actor_rule},
        {"trailing blank", changed([](auto& f) { f.actor = "ann "; }), actor_rule},
        {"trailing line feed", changed([](auto& f) { f.actor = "ann\n"; }), actor_rule},
        {"no-break space", changed([](auto& f) { f.actor = "ann\u00a0smith"; }), actor_rule},
        {"zero-width space is no white space", changed([](auto& f) { f.actor = "ann\u200bsmith"; }), ""},
        {"bad sender", changed([](auto& f) { f.sender = "a\rb"; }),
         "sender must be an identifier (no newlines, tabs or repeated spaces)"},
        {"empty task id", changed([](auto& f) { f.task_id = ""; }), "task_id must be a non-empty string"},
        {"naive time", changed([](auto& f) { f.time = parse_datetime("2024-01-01T10:00:05"); }),
         "time must be a timezone-aware datetime"},
        {"naive observed time", changed([](auto& f) { f.observed_time = parse_datetime("2024-01-01"); }),
         "observed_time must be a timezone-aware datetime"},
        {"offset +05:30", changed([](auto& f) { f.time = parse_datetime("2024-01-01T10:00:05+05:30"); }), ""},
        {"observed before the time", changed([](auto& f) { f.observed_time = parse_datetime("2000-01-01T00:00Z"); }),
         ""},
        {"subject alone", changed([](auto& f) { f.subject_granularity.reset(); }),
         "a subject comes with its attribution granularity, and only with one"},
        {"granularity alone", changed([](auto& f) { f.subject.reset(); }),
         "a subject comes with its attribution granularity, and only with one"},
        {"neither", changed([](auto& f) {
             // Clearing both halves satisfies the pairing rule, so the refusal comes from the
             // assignment's own need for a subject. The message puts "a" before the kind's value
             // without adapting the article, hence "a assignment".
             f.subject.reset();
             f.subject_granularity.reset();
         }),
         "a assignment names whose work it is about (subject)"},
        {"subject granularity out of range",
         changed([](auto& f) { f.subject_granularity = static_cast<AttributionGranularity>(7); }),
         "subject_granularity must be an AttributionGranularity"},
        {"32 artifacts", changed([](auto& f) { f.artifacts.assign(32, "a"); }), ""},
        {"33 artifacts", changed([](auto& f) { f.artifacts.assign(33, "a"); }), "at most 32 artifacts"},
        {"empty artifact", changed([](auto& f) { f.artifacts = {"a", ""}; }), "artifact must be a non-empty string"},
        {"33 evidence", changed([](auto& f) { f.evidence.assign(33, EvidenceRef("e")); }),
         "at most 32 evidence references"},
        {"label", changed([](auto& f) { f.label = "needs_review"; }), ""},
        {"label of 64", changed([](auto& f) { f.label = repeated("l", 64); }), ""},
        {"label of 65", changed([](auto& f) { f.label = repeated("l", 65); }), label_rule},
        {"label with capital", changed([](auto& f) { f.label = "Needs"; }), label_rule},
        {"label with underscore first", changed([](auto& f) { f.label = "_x"; }), label_rule},
        {"label with line feed", changed([](auto& f) { f.label = "x\n"; }), label_rule},
        {"value on assignment", changed([](auto& f) { f.value = 1; }),
         "only feedback and rewards carry a value or an objective"},
        {"exception ref on assignment", changed([](auto& f) { f.exception_ref = "exc-1"; }),
         "only an approval can rest on an exception"},
        {"model on assignment", changed([](auto& f) { f.model = "claude-x"; }), "only AI-pipeline events carry model"},
        {"case on assignment", changed([](auto& f) { f.case_ = "c1"; }), "only AI-pipeline events carry case"},
        {"feed_since on assignment", changed([](auto& f) { f.feed_since = parse_datetime("2024-01-01T00:00Z"); }),
         "only AI-pipeline events carry feed_since"},
        {"customer of two words on assignment", changed([](auto& f) { f.customer = "two words"; }),
         "customer must be a single token of at most 128 characters (letters, digits and _.:/+=-; never text)"},
        {"kind out of range first",
         changed([](auto& f) {
             // The cast produces a value that names no member. The event id is removed as well,
             // and the message still speaks of the kind, which fixes that the kind is checked
             // before the identifiers.
             f.kind = static_cast<WorkflowKind>(40);
             f.event_id.reset();
         }),
         "kind must be a WorkflowKind"},
        {"source out of range", changed([](auto& f) { f.source = static_cast<WorkflowSource>(5); }),
         "source must be a WorkflowSource"},
        {"trust out of range", changed([](auto& f) { f.source_trust = static_cast<SourceTrust>(5); }),
         "source_trust must be a SourceTrust"},
        {"actor granularity out of range",
         changed([](auto& f) { f.actor_granularity = static_cast<AttributionGranularity>(5); }),
         "actor_granularity must be an AttributionGranularity"},
    });
}

// Non-finite values are refused at construction. NaN is not equal to itself, so an event holding
// one could not equal its own copy.
TEST(WorkflowEvent, ValuesMustBeFiniteAndCompareAsFloats) {
    // A subject is set because feedback without one is refused. Each use below adds a value, which
    // also meets the rule that feedback carries a value or a label.
    const auto feedback = [] {
        WorkflowEventFields fields = of_kind(WorkflowKind::FEEDBACK);
        fields.subject = "agent-1";
        fields.subject_granularity = AttributionGranularity::AGENT;
        return fields;
    };
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        WorkflowEventFields fields = feedback();
        fields.value = bad;
        EXPECT_EQ(refusal(fields), "value must be a finite number");
    }
    // An integer and a floating literal must end as the same double: 3 and 3.0 give equal events,
    // and equal events must have equal hashes to work in an unordered container.
    WorkflowEventFields whole = feedback();
    whole.value = 3;
    WorkflowEventFields floating = feedback();
    floating.value = 3.0;
    const WorkflowEvent first(whole);
    const WorkflowEvent second(floating);
    EXPECT_EQ(first.value(), 3.0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.hash(), second.hash());
    // Checked at compile time: StrictOptional takes an int for a double, as with whole.value = 3,
    // but not the conversions that would change a value's meaning. With a plain optional, true
    // could be stored as 1.0, or a fraction cut to an integer, without notice.
    static_assert(!std::is_assignable_v<contracts::StrictOptional<double>&, bool>);
    static_assert(!std::is_assignable_v<contracts::StrictOptional<bool>&, int>);
    static_assert(!std::is_assignable_v<contracts::StrictOptional<std::int64_t>&, double>);
}

// Covers what each kind outside the AI pipeline requires or forbids. Rows start from of_kind, with
// or without a subject, and the rest of the row is kept valid so that the expected rule is the one
// that speaks. For instance, feedback without a subject still carries a label.
TEST(WorkflowEvent, KindRules) {
    const auto with_subject = [](WorkflowKind kind) {
        WorkflowEventFields fields = of_kind(kind);
        fields.subject = "agent-1";
        fields.subject_granularity = AttributionGranularity::AGENT;
        return fields;
    };
    // The subject flag chooses the starting fields and the optional edit is applied after them, so
    // an edit could also override the subject. The inner lambda captures by copy, since the
    // parameters are gone once make returns.
    const auto make = [&](WorkflowKind kind, bool subject, std::function<void(WorkflowEventFields&)> change = {}) {
        return std::function<WorkflowEventFields()>([=] {
            WorkflowEventFields fields = subject ? with_subject(kind) : of_kind(kind);
            // Rows without an edit pass an empty std::function, and calling that would throw
            // std::bad_function_call.
            if (change) change(fields);
            return fields;
        });
    };
    // Neighbouring rows separate similar kinds. Feedback is content with a label, while a reward
    // needs a number even when it has a label. An approval may carry an exception_ref and a
    // rejection may not. Escalations and policy changes are accepted without a subject.
    expect_cases({
        {"review without subject", make(WorkflowKind::REVIEW_REQUESTED, false),
         "a review_requested names whose work it is about (subject)"},
        {"approve without subject", make(WorkflowKind::APPROVE, false),
         "a approve names whose work it is about (subject)"},
        {"reject without subject", make(WorkflowKind::REJECT, false),
         "a reject names whose work it is about (subject)"},
        {"escalate without subject", make(WorkflowKind::ESCALATE, false), ""},
        {"feedback without subject", make(WorkflowKind::FEEDBACK, false, [](auto& f) { f.label = "good"; }),
         "a feedback names who received it (subject)"},
        {"feedback with label only", make(WorkflowKind::FEEDBACK, true, [](auto& f) { f.label = "good"; }), ""},
        {"feedback with value and objective",
         make(WorkflowKind::FEEDBACK, true,
              [](auto& f) {
                  // A value may be negative, and it may come together with the objective it refers
                  // to.
                  f.value = -0.5;
                  f.objective_id = "objective:1";
              }),
         ""},
        {"feedback with neither", make(WorkflowKind::FEEDBACK, true), "a feedback carries a value or a label"},
        {"reward with label only", make(WorkflowKind::REWARD, true, [](auto& f) { f.label = "good"; }),
         "a reward carries a numeric value"},
        {"reward with value", make(WorkflowKind::REWARD, true, [](auto& f) { f.value = 1; }), ""},
        {"reward without subject", make(WorkflowKind::REWARD, false, [](auto& f) { f.value = 1; }),
         "a reward names who received it (subject)"},
        {"objective on approval", make(WorkflowKind::APPROVE, true, [](auto& f) { f.objective_id = "o"; }),
         "only feedback and rewards carry a value or an objective"},
        {"policy change without version", make(WorkflowKind::POLICY_CHANGE, false, [](auto& f) { f.policy_id = "p"; }),
         "a policy change names the policy and its new version"},
        {"policy change",
         make(WorkflowKind::POLICY_CHANGE, false,
              [](auto& f) {
                  // Both fields are needed: the row above sets the policy id alone and is refused.
                  f.policy_id = "p";
                  f.policy_version = "v2";
              }),
         ""},
        {"approval on an exception", make(WorkflowKind::APPROVE, true, [](auto& f) { f.exception_ref = "exc-9"; }),
         ""},
        {"rejection on an exception", make(WorkflowKind::REJECT, true, [](auto& f) { f.exception_ref = "exc-9"; }),
         "only an approval can rest on an exception"},
    });
}

// The reference follows the same identifier rules as an event's fields, but its messages name it
// "evidence ref". The second argument is a flag that takes part in equality.
TEST(EvidenceRef, ChecksItsReference) {
    // Takes an optional so that an absent reference and an empty one can both be passed, as they
    // get different messages.
    auto message = [](const std::optional<std::string>& ref) {
        try {
            EvidenceRef evidence(ref, true);
        } catch (const support::ValueError& error) {
            return std::string(error.what());
        }
        // Reached only when the constructor did not throw, so "" again means accepted.
        return std::string();
    };
    EXPECT_EQ(message("doc:1"), "");
    EXPECT_EQ(message(std::nullopt), "evidence ref must not be empty");
    EXPECT_EQ(message(""), "evidence ref must be a non-empty string");
    EXPECT_EQ(message("a\tb"), "evidence ref must be an identifier (no newlines, tabs or repeated spaces)");
    // An int in the flag's place must not compile, though C++ would normally convert it to bool
    // without a word.
    static_assert(!std::is_constructible_v<EvidenceRef, std::string, int>);
    EXPECT_EQ(EvidenceRef("x", false), EvidenceRef("x", false));
    // Leaving the flag out is not the same as passing false.
    EXPECT_NE(EvidenceRef("x", false), EvidenceRef("x"));
    // Two equal references collapse into one set element only if std::hash agrees with operator==.
    EXPECT_EQ(std::unordered_set<EvidenceRef>({EvidenceRef("x", true), EvidenceRef("x", true)}).size(), 1u);
}

// Checks equality from both sides: the same instant written differently must compare equal, and a
// change to one listed field must not.
TEST(WorkflowEvent, EqualityCoversEveryField) {
    const WorkflowEvent base(assignment());
    WorkflowEventFields shifted = assignment();
    // 12:00:05 at +02:00 is 10:00:05 UTC, the time of the base event. Equality and hash therefore
    // work on the instant, not on the written offset.
    shifted.time = parse_datetime("2024-01-01T12:00:05+02:00");
    EXPECT_EQ(base, WorkflowEvent(shifted));
    EXPECT_EQ(base.hash(), WorkflowEvent(shifted).hash());
    EXPECT_EQ(std::unordered_set<WorkflowEvent>({base, WorkflowEvent(shifted)}).size(), 1u);

    // Each edit must leave a valid assignment, because the loop constructs the event directly and
    // a refusal would escape as an exception instead of a failed comparison.
    const std::function<void(WorkflowEventFields&)> changes[] = {
        [](auto& f) { f.task_id = "objective:sha256:other"; },
        [](auto& f) { f.artifacts = {"repo:other"}; },
        [](auto& f) { f.evidence = {EvidenceRef("e")}; },
        [](auto& f) { f.label = "x"; },
        [](auto& f) { f.sender = "s"; },
        [](auto& f) { f.episode_id = "ep"; },
        [](auto& f) { f.observed_time = parse_datetime("2024-01-01T10:00:06Z"); },
    };
    for (const auto& change : changes) {
        // Starts again from the base each time, so that one difference alone has to be noticed and
        // earlier edits cannot help.
        WorkflowEventFields fields = assignment();
        change(fields);
        EXPECT_NE(base, WorkflowEvent(fields));
    }
}

// ---- AI-pipeline rules ---------------------------------------------------------------------

WorkflowEventFields pipeline(WorkflowKind kind) {
    // Gives each pipeline kind a form that is accepted as it stands, so later rows can break one
    // rule at a time. A kind newly added to PIPELINE_KINDS that needs a field of its own must get
    // a case here, or EveryPipelineKindHasAWellFormedShape fails.
    WorkflowEventFields fields = of_kind(kind);
    fields.source = WorkflowSource::ORCHESTRATOR;
    fields.actor_granularity = AttributionGranularity::AGENT;
    // Set for every kind first, as model calls and drafts are refused without a run; the two kinds
    // that do not need one remove it again below.
    fields.run_id = "run-1";
    switch (kind) {
        case WorkflowKind::LLM_CALL:
            fields.model = "claude-sonnet-4";
            break;
        case WorkflowKind::TOOL_CALL:
            fields.tool = "search_invoices";
            break;
        case WorkflowKind::DRAFT_CREATED:
        case WorkflowKind::DRAFT_SENT:
        case WorkflowKind::DRAFT_DISCARDED:
            // A draft is named through artifacts, which of_kind has emptied.
            fields.artifacts = {"draft:1"};
            break;
        case WorkflowKind::STATE_CHANGE:
            // A state change is tied to a case instead of a run. Case, source_version and a label
            // from a fixed list are all required, and the StateChanges test removes each in turn.
            fields.run_id.reset();
            fields.case_ = "case-7";
            fields.label = "payment_received";
            fields.source_version = "v12";
            break;
        case WorkflowKind::FEED_WATERMARK:
            fields.run_id.reset();
            // Must not be later than the event's time, which of_kind leaves at 10:00:05Z, so this
            // value passes with about an hour to spare.
            fields.feed_since = parse_datetime("2024-01-01T09:00:00Z");
            break;
        default:
            break;
    }
    return fields;
}

// Does for pipeline() what changed() does for assignment(): the edit is applied to fresh, valid
// fields of the given kind each time the row runs.
template <class Change>
std::function<WorkflowEventFields()> pipeline_with(WorkflowKind kind, Change change) {
    return [kind, change] {
        WorkflowEventFields fields = pipeline(kind);
        change(fields);
        return fields;
    };
}

// Begins with a blank because each use puts the field's name in front. That name is wrapped in
// std::string at each use, as two C strings cannot be added.
const char* const TOKEN_RULE =
    " must be a single token of at most 128 characters (letters, digits and _.:/+=-; never text)";

// Guards the tables that follow: if a base shape were refused, rows built on it would report that
// refusal in place of the one they are about.
TEST(WorkflowPipeline, EveryPipelineKindHasAWellFormedShape) {
    for (const WorkflowKind kind : contracts::PIPELINE_KINDS) {
        EXPECT_EQ(refusal(pipeline(kind)), "") << contracts::value_of(kind);
    }
}

// Covers the shape of single pipeline fields. The dwell range includes both ends, 0 and 31622400.
// A stance must come from a closed list, whereas a check may be any token in label form, so
// "style:tone-1" passes although it is not a listed constant. The member case_ has its underscore
// because case is a C++ keyword; messages call it "case".
TEST(WorkflowPipeline, FormatsOfThePipelineFields) {
    const auto sent = WorkflowKind::DRAFT_SENT;
    const auto llm = WorkflowKind::LLM_CALL;
    const std::string dwell_rule = "dwell_seconds must be a whole number of seconds between 0 and 31622400";
    const std::string check_rule = "check must be a short lowercase token (a verdict label, never text)";
    // Tokens are stricter than identifiers: 128 characters pass and 129 do not, the first may not
    // be a hyphen, and blanks, line feeds and letters outside ASCII are refused. An empty token
    // gets this same message, unlike an empty identifier, which has one of its own.
    expect_cases({
        {"dwell 0", pipeline_with(sent, [](auto& f) { f.dwell_seconds = 0; }), ""},
        {"dwell at the limit", pipeline_with(sent, [](auto& f) { f.dwell_seconds = 31622400; }), ""},
        {"dwell above the limit", pipeline_with(sent, [](auto& f) { f.dwell_seconds = 31622401; }), dwell_rule},
        {"dwell -1", pipeline_with(sent, [](auto& f) { f.dwell_seconds = -1; }), dwell_rule},
        {"dwell on a created draft",
         pipeline_with(WorkflowKind::DRAFT_CREATED, [](auto& f) { f.dwell_seconds = 10; }),
         "only a sent or discarded draft carries edited and dwell_seconds"},
        {"edited on a discarded draft",
         pipeline_with(WorkflowKind::DRAFT_DISCARDED, [](auto& f) { f.edited = false; }), ""},
        {"token of 128", pipeline_with(llm, [](auto& f) { f.model = repeated("m", 128); }), ""},
        {"token of 129", pipeline_with(llm, [](auto& f) { f.model = repeated("m", 129); }),
         std::string("model") + TOKEN_RULE},
        {"token starting with a hyphen", pipeline_with(llm, [](auto& f) { f.customer = "-acme"; }),
         std::string("customer") + TOKEN_RULE},
        {"token with a blank", pipeline_with(llm, [](auto& f) { f.prompt_version = "v 1"; }),
         std::string("prompt_version") + TOKEN_RULE},
        {"token ending in a line feed", pipeline_with(llm, [](auto& f) { f.case_ = "c1\n"; }),
         std::string("case") + TOKEN_RULE},
        {"empty token", pipeline_with(llm, [](auto& f) { f.customer = ""; }), std::string("customer") + TOKEN_RULE},
        {"token with marks", pipeline_with(llm, [](auto& f) { f.customer = "acme/eu+1=x:y.z_w-v"; }), ""},
        {"bad source version on a tool call",
         pipeline_with(WorkflowKind::TOOL_CALL, [](auto& f) { f.source_version = "é"; }),
         std::string("source_version") + TOKEN_RULE},
        {"unknown stance", pipeline_with(WorkflowKind::DRAFT_CREATED, [](auto& f) { f.stance = "threaten"; }),
         "stance must be one of: acknowledge_payment, confirm_balance, demand_payment, dispute_ack, escalate, "
         "offer_extension, request_documents"},
        {"check cross_customer_leak",
         pipeline_with(llm, [](auto& f) { f.check = std::string(contracts::CHECK_CROSS_CUSTOMER_LEAK); }), ""},
        {"any label-form check", pipeline_with(llm, [](auto& f) { f.check = "style:tone-1"; }), ""},
        {"check with capitals", pipeline_with(llm, [](auto& f) { f.check = "Ok"; }), check_rule},
        {"check with blanks", pipeline_with(llm, [](auto& f) { f.check = "looks fine"; }), check_rule},
    });
}

// The start of a watermark is compared with its time as an instant, and equality is allowed.
// Against a time of 10:00:05Z, 11:00:05+01:00 is the same moment and passes, 11:00:06+01:00 is a
// second late and fails, and a single microsecond is enough to be refused.
TEST(WorkflowPipeline, FeedWatermarks) {
    const auto mark = WorkflowKind::FEED_WATERMARK;
    // The first row copies f.time, which works because the edit runs after pipeline() has filled
    // the fields. The last two rows test one rule in both directions: a watermark must have
    // feed_since, and no other pipeline kind may.
    expect_cases({
        {"since equal to time", pipeline_with(mark, [](auto& f) { f.feed_since = f.time; }), ""},
        {"since one microsecond later",
         pipeline_with(mark, [](auto& f) { f.feed_since = parse_datetime("2024-01-01T10:00:05.000001Z"); }),
         "feed_since must not be after the watermark's time"},
        {"since in another zone, same instant",
         pipeline_with(mark, [](auto& f) { f.feed_since = parse_datetime("2024-01-01T11:00:05+01:00"); }), ""},
        {"since in another zone, later",
         pipeline_with(mark, [](auto& f) { f.feed_since = parse_datetime("2024-01-01T11:00:06+01:00"); }),
         "feed_since must not be after the watermark's time"},
        {"naive since", pipeline_with(mark, [](auto& f) { f.feed_since = parse_datetime("2024-01-01T09:00:00"); }),
         "feed_since must be a timezone-aware datetime"},
        {"customer and case without run",
         pipeline_with(mark,
                       [](auto& f) {
                           // The base watermark has no run_id, so this shows that customer and
                           // case do not bring in a need for one.
                           f.customer = "acme";
                           f.case_ = "c1";
                       }),
         ""},
        {"label", pipeline_with(mark, [](auto& f) { f.label = "x"; }), "a feed_watermark does not carry label"},
        {"check", pipeline_with(mark, [](auto& f) { f.check = "ok"; }), "a feed_watermark does not carry check"},
        {"artifact", pipeline_with(mark, [](auto& f) { f.artifacts = {"a"}; }),
         "a feed_watermark does not carry artifacts"},
        {"without since", pipeline_with(mark, [](auto& f) { f.feed_since.reset(); }),
         "a feed_watermark names feed_since, and only a feed_watermark does"},
        {"tool call with since",
         pipeline_with(WorkflowKind::TOOL_CALL, [](auto& f) { f.feed_since = parse_datetime("2024-01-01T00:00Z"); }),
         "a feed_watermark names feed_since, and only a feed_watermark does"},
    });
}

// Unlike the free labels of other kinds, a state change's label comes from a closed list. A
// missing label and an unknown one get the same message.
TEST(WorkflowPipeline, StateChanges) {
    const auto change = WorkflowKind::STATE_CHANGE;
    // The message spells out the whole list in alphabetical order, so adding a label to the
    // contract means changing this text as well.
    const std::string labels =
        "a state_change's label is one of: dispute_opened, dispute_resolved, document_received, extension_expired, "
        "invoice_updated, partial_payment, payment_received";
    // The forbidden fields are given well-formed values, such as stance "escalate" and check "ok",
    // so the refusal is about the kind and not about the field's format.
    expect_cases({
        {"without case", pipeline_with(change, [](auto& f) { f.case_.reset(); }), "a state_change names its case"},
        {"unknown label", pipeline_with(change, [](auto& f) { f.label = "refund_issued"; }), labels},
        {"without label", pipeline_with(change, [](auto& f) { f.label.reset(); }), labels},
        {"without source version", pipeline_with(change, [](auto& f) { f.source_version.reset(); }),
         "a state_change names the record's new source_version"},
        {"with a stance", pipeline_with(change, [](auto& f) { f.stance = "escalate"; }),
         "only a draft_created, draft_sent or draft_discarded carries a stance"},
        {"with a check", pipeline_with(change, [](auto& f) { f.check = "ok"; }), "a state_change does not carry check"},
        {"with a tool", pipeline_with(change, [](auto& f) { f.tool = "t"; }), "a state_change does not carry tool"},
        {"with a run", pipeline_with(change, [](auto& f) { f.run_id = "run-2"; }), ""},
    });
}

// Ties fields to the kinds that may carry them. Some ties run both ways: a tool call needs a tool,
// and a model call with a tool is refused by the same message. Others only permit: a tool call may
// have a source_version, and the base shape passes without it.
TEST(WorkflowPipeline, ModelCallsToolCallsAndDrafts) {
    const auto llm = WorkflowKind::LLM_CALL;
    const auto tool = WorkflowKind::TOOL_CALL;
    const auto created = WorkflowKind::DRAFT_CREATED;
    // The first row's edit does nothing, which leaves the base model call and its missing
    // prompt_version to be accepted. Messages that insert the kind's value read "a llm_call",
    // while the fixed sentence about the model reads "an llm_call"; both are compared literally.
    expect_cases({
        {"model call without prompt version", pipeline_with(llm, [](auto&) {}), ""},
        {"model call without model", pipeline_with(llm, [](auto& f) { f.model.reset(); }),
         "an llm_call names its model"},
        {"tool call with prompt version", pipeline_with(tool, [](auto& f) { f.prompt_version = "p1"; }),
         "only an llm_call names a model and prompt_version"},
        {"tool call without tool", pipeline_with(tool, [](auto& f) { f.tool.reset(); }),
         "a tool_call names its tool, and only a tool_call does"},
        {"model call with a tool", pipeline_with(llm, [](auto& f) { f.tool = "t"; }),
         "a tool_call names its tool, and only a tool_call does"},
        {"model call with source version", pipeline_with(llm, [](auto& f) { f.source_version = "v1"; }),
         "only a tool_call, a draft or a state_change carries a source_version"},
        {"tool call with source version", pipeline_with(tool, [](auto& f) { f.source_version = "v1"; }), ""},
        {"model call with stance", pipeline_with(llm, [](auto& f) { f.stance = "escalate"; }),
         "only a draft_created, draft_sent or draft_discarded carries a stance"},
        {"model call edited", pipeline_with(llm, [](auto& f) { f.edited = true; }),
         "only a sent or discarded draft carries edited and dwell_seconds"},
        {"created draft with stance escalate", pipeline_with(created, [](auto& f) { f.stance = "escalate"; }), ""},
        {"created draft without artifacts", pipeline_with(created, [](auto& f) { f.artifacts.clear(); }),
         "a draft_created names its draft (artifacts)"},
        {"sent draft without artifacts",
         pipeline_with(WorkflowKind::DRAFT_SENT, [](auto& f) { f.artifacts.clear(); }),
         "a draft_sent names its draft (artifacts)"},
        {"created draft without run", pipeline_with(created, [](auto& f) { f.run_id.reset(); }),
         "a draft_created names its pipeline run (run_id)"},
        {"model call without run", pipeline_with(llm, [](auto& f) { f.run_id.reset(); }),
         "a llm_call names its pipeline run (run_id)"},
        {"labelled model call", pipeline_with(llm, [](auto& f) { f.label = "positive"; }), ""},
    });
}

// The matchers are compared with the patterns they stand for, so a difference in either direction
// fails: accepting too much or refusing too much.
TEST(WorkflowPatterns, AgreeWithTheirRegularExpressions) {
    // Turns a check that throws into a yes or no. Only ValueError counts as a refusal; another
    // exception would still fail the test.
    auto passes = [](void (*check)(std::string_view, const std::optional<std::string>&), const std::string& text) {
        try {
            check("field", text);
        } catch (const support::ValueError&) {
            return false;
        }
        return true;
    };
    // passes takes a plain function pointer with exactly these two parameters. A lambda without
    // captures converts to one, so check_id can be handed over through it.
    auto identifier = [](std::string_view name, const std::optional<std::string>& value) {
        contracts::workflow_detail::check_id(name, value);
    };
    struct Pattern {
        const char* regex;
        std::function<bool(const std::string&)> matches;
    };
    // The anchors and counts fix the lengths: one first character plus up to 63 more for a label,
    // and one plus up to 127 for a token. The identifier pattern has no length limit and allows
    // one blank between runs of non-space characters.
    const Pattern patterns[] = {
        {"^[a-z0-9][a-z0-9_.:-]{0,63}$",
         [](const std::string& text) { return contracts::workflow_detail::is_label(text); }},
        {"^[A-Za-z0-9][A-Za-z0-9_.:/+=-]{0,127}$",
         [&](const std::string& text) { return passes(contracts::workflow_detail::check_token, text); }},
        {"^\\S+(?: \\S+)*$", [&](const std::string& text) { return passes(identifier, text); }},
    };
    // Mixes characters that some pattern accepts with near misses: a double blank, control
    // characters, and Unicode spaces next to U+200B, which is not one. Each piece holds whole
    // characters, so the joined text is never cut inside a UTF-8 sequence.
    const std::vector<std::string> pieces = {"a", "Z", "0", "_", ".", ":", "-", "/", "+", "=", " ", "  ", "\t",
                                             "\n", "\u00a0", "\u3000", "\u200b", "\u001c", "\xc3\xa9", "#"};
    // The fixed seed gives the same texts in every run, so a failure can be repeated. The
    // generator is shared by the patterns, which therefore see different texts.
    std::mt19937 random(1216);
    for (const Pattern& pattern : patterns) {
        const support::Regex regex{std::string(pattern.regex)};
        for (int round = 0; round < 3000; ++round) {
            std::string text;
            // Joins zero to six pieces, so the empty string is tried as well. Taking remainders
            // instead of using a standard distribution keeps the sequence the same across standard
            // libraries.
            for (std::size_t count = random() % 7; count > 0; --count) text += pieces[random() % pieces.size()];
            EXPECT_EQ(pattern.matches(text), regex.fullmatch(text).has_value())
                << pattern.regex << ": " << support::quoted(text);
        }
        // Random texts have at most 12 characters and never reach a length limit. 64 letters just
        // fit the label pattern (1 + 63) and 65 do not, while the other two patterns accept both.
        const std::string long_text = repeated("a", 64);
        EXPECT_EQ(pattern.matches(long_text), regex.fullmatch(long_text).has_value()) << pattern.regex;
        const std::string longer_text = repeated("a", 65);
        EXPECT_EQ(pattern.matches(longer_text), regex.fullmatch(longer_text).has_value()) << pattern.regex;
    }
}

}  // namespace
