/*
 * Turns a set of workflow fields into a checked event, and compares, hashes and describes such
 * events. The WorkflowEvent constructor moves the fields into the object, runs the numbered checks
 * from top to bottom and throws support::ValueError at the first one that fails; check_pipeline
 * comes last and may rely on all earlier checks. The other methods read the stored fields without
 * checking them again, so a check loosened here can break a dereference further down. Equality and
 * hash walk the same fields and have to be changed together.
 */
#include "contracts/workflow.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "contracts/word_lists.h"
#include "support/errors.h"
#include "support/text.h"

namespace contracts {

namespace {

// The words stand in the order of the WorkflowKind enumerators. The lookups are given only the
// enum and this table, so position is the one link between them: a new kind needs its word at the
// same place as its enumerator.
constexpr std::array<std::string_view, 15> KIND_VALUES = {
    "assignment", "review_requested", "approve",       "reject",     "escalate",
    "feedback",   "reward",           "policy_change", "llm_call",   "tool_call",
    "draft_created", "draft_sent",    "draft_discarded", "state_change", "feed_watermark"};
// Same order as the WorkflowSource enumerators, for the same reason.
constexpr std::array<std::string_view, 3> SOURCE_VALUES = {"collector", "orchestrator", "approval_service"};

using word_lists::is_member;
using word_lists::member_of;
using word_lists::text_of;

// Never returns, so code after a failed check can count on the condition it tested.
[[noreturn]] void refuse(const std::string& message) { throw support::ValueError(message); }

// Runs of non-white-space characters joined by single blanks.
bool is_identifier(std::string_view text) {
    // The empty test must come first, because front() and back() are undefined on an empty text.
    // Comparing single bytes is enough here, since a blank is one byte in UTF-8.
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    bool after_blank = false;
    std::size_t position = 0;
    while (position < text.size()) {
        // The loop has no increment of its own and relies on decode_utf8 to move position past the
        // character it read.
        const char32_t code_point = support::decode_utf8(text, position);
        if (code_point == U' ') {
            // A second blank in a row ends the check: "a b" passes, while "a" and "b" with two
            // blanks between them do not.
            if (after_blank) return false;
            after_blank = true;
        } else if (support::is_white_space(code_point)) {
            // Tabs, newlines and other white space are refused even once. The plain blank is
            // tested before this branch because it is the one separator allowed.
            return false;
        } else {
            after_blank = false;
        }
    }
    return true;
}

// The shifted copies of the seed make the result depend on the order of the calls. A value of 0
// still counts: with seed 0 it leaves the added constant, not 0. Unsigned overflow wraps, which is
// well defined.
void hash_combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
std::size_t hash_optional(const std::optional<T>& value) {
    // An absent value adds a fixed number. A present value that happens to hash to the same number
    // only causes a collision, which equality then settles.
    return value ? std::hash<T>{}(*value) : 0x51ed;
}

}  // namespace

// ---- Enumerations -------------------------------------------------------------------

std::string_view value_of(WorkflowKind kind) { return text_of(kind, KIND_VALUES); }
WorkflowKind workflow_kind_from_value(std::string_view value) {
    return member_of<WorkflowKind>(value, KIND_VALUES, "WorkflowKind");
}
std::ostream& operator<<(std::ostream& out, WorkflowKind kind) { return out << value_of(kind); }

std::string_view value_of(WorkflowSource source) { return text_of(source, SOURCE_VALUES); }
WorkflowSource workflow_source_from_value(std::string_view value) {
    return member_of<WorkflowSource>(value, SOURCE_VALUES, "WorkflowSource");
}
std::ostream& operator<<(std::ostream& out, WorkflowSource source) { return out << value_of(source); }

// ---- Field rules ------------------------------------------------------------------------

namespace workflow_detail {

// Absence is settled first, so the later steps can dereference value. A present but empty string
// is refused even for an optional identifier.
void check_id(std::string_view name, const std::optional<std::string>& value, bool required) {
    if (!value) {
        if (required) refuse(std::string(name) + " must not be empty");
        return;
    }
    if (value->empty()) refuse(std::string(name) + " must be a non-empty string");
    // The limit counts code points, not bytes: 1024 letters of two bytes each take 2048 bytes and
    // still pass.
    if (support::code_point_length(*value) > MAX_REF) {
        refuse(std::string(name) + " is longer than " + std::to_string(MAX_REF) + " characters");
    }
    if (!is_identifier(*value)) {
        refuse(std::string(name) + " must be an identifier (no newlines, tabs or repeated spaces)");
    }
}

bool is_label(std::string_view text) {
    // size() counts bytes, which equals characters for a text that passes, since the loop admits
    // ASCII only. 64 characters pass, 65 do not.
    if (text.empty() || text.size() > 64) return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        const bool letter_or_digit = (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9');
        if (letter_or_digit) continue;
        // Punctuation may not lead: "_a" fails here at index 0, while "a_" passes.
        if (index == 0) return false;
        if (character != '_' && character != '.' && character != ':' && character != '-') return false;
    }
    return true;
}

}  // namespace workflow_detail

// ---- Evidence reference --------------------------------------------------------------------

EvidenceRef::EvidenceRef(std::optional<std::string> ref, StrictOptional<bool> provided)
    : provided_(provided.get()) {
    // Must run before the dereference below, as ref may be absent. This is also why ref_ is
    // assigned in the body and not in the initializer list.
    workflow_detail::check_id("evidence ref", ref, true);
    ref_ = std::move(*ref);
}

// Mixes in both members that the defaulted equality compares, so equal references hash alike.
std::size_t EvidenceRef::hash() const {
    std::size_t seed = std::hash<std::string>{}(ref_);
    hash_combine(seed, hash_optional(provided_));
    return seed;
}

// ---- The record ---------------------------------------------------------------------------------

WorkflowEvent::WorkflowEvent(WorkflowEventFields fields) : fields_(std::move(fields)) {
    using workflow_detail::check_id;
    // Refers to the stored member, because the parameter has been moved from by now.
    const WorkflowEventFields& f = fields_;
    // 1-4. Enumeration members.
    if (!is_member(f.kind, WORKFLOW_KINDS)) refuse("kind must be a WorkflowKind");
    // An enum class variable can hold a number that matches no enumerator, for instance after a
    // cast, so its type alone does not prove membership.
    if (!is_member(f.source, WORKFLOW_SOURCES)) refuse("source must be a WorkflowSource");
    if (!is_member(f.source_trust, SOURCE_TRUSTS)) refuse("source_trust must be a SourceTrust");
    if (!is_member(f.actor_granularity, ATTRIBUTION_GRANULARITIES)) {
        refuse("actor_granularity must be an AttributionGranularity");
    }
    // 5. Required identifiers.
    check_id("event_id", f.event_id, true);
    // The required flag is what lets the accessors, key() and hash() dereference these identifiers
    // without a test.
    check_id("tenant_id", f.tenant_id, true);
    check_id("actor", f.actor, true);
    // 6. Optional identifiers.
    check_id("subject", f.subject);
    check_id("task_id", f.task_id);
    check_id("run_id", f.run_id);
    check_id("episode_id", f.episode_id);
    check_id("policy_id", f.policy_id);
    check_id("policy_version", f.policy_version);
    check_id("objective_id", f.objective_id);
    check_id("exception_ref", f.exception_ref);
    check_id("sender", f.sender);
    // 7. Times carry their offset.
    if (!f.time.is_aware()) refuse("time must be a timezone-aware datetime");
    // Each time is checked by itself; no order between time and observed_time is demanded.
    if (!f.observed_time.is_aware()) refuse("observed_time must be a timezone-aware datetime");
    // 8-9. Subject and its granularity.
    if (f.subject.has_value() != f.subject_granularity.has_value()) {
        refuse("a subject comes with its attribution granularity, and only with one");
    }
    // Here subject and granularity are both present or both absent, so an absent granularity
    // simply passes.
    if (f.subject_granularity && !is_member(*f.subject_granularity, ATTRIBUTION_GRANULARITIES)) {
        refuse("subject_granularity must be an AttributionGranularity");
    }
    // 10-15. Artifacts and evidence (sequences by their type).
    if (f.artifacts.size() > MAX_ARTIFACTS) refuse("at most " + std::to_string(MAX_ARTIFACTS) + " artifacts");
    for (const std::string& artifact : f.artifacts) check_id("artifact", artifact, true);
    // Only the count is checked, since each EvidenceRef applied the identifier rule in its own
    // constructor. 32 entries pass, 33 do not.
    if (f.evidence.size() > MAX_EVIDENCE) {
        refuse("at most " + std::to_string(MAX_EVIDENCE) + " evidence references");
    }
    // 16. Label.
    if (f.label && !workflow_detail::is_label(*f.label)) {
        refuse("label must be a short lowercase token (an enumerated value, never text)");
    }
    // 17. Value (integers were taken as floats on the way in).
    if (const auto& value = f.value.get(); value && !std::isfinite(*value)) refuse("value must be a finite number");
    // 18. Kind rules.
    const std::string kind(value_of(f.kind));
    const bool feedback_or_reward = f.kind == WorkflowKind::FEEDBACK || f.kind == WorkflowKind::REWARD;
    // ESCALATE is not in this condition, so an escalation may come without a subject.
    if ((in_group(VERDICTS, f.kind) || f.kind == WorkflowKind::REVIEW_REQUESTED ||
         f.kind == WorkflowKind::ASSIGNMENT) &&
        !f.subject) {
        refuse("a " + kind + " names whose work it is about (subject)");
    }
    if (feedback_or_reward && !f.subject) refuse("a " + kind + " names who received it (subject)");
    // Tests presence, not size: a value of 0.0 counts as given.
    if (feedback_or_reward && !f.value.get() && !f.label) refuse("a " + kind + " carries a value or a label");
    if (!feedback_or_reward && (f.value.get() || f.objective_id)) {
        refuse("only feedback and rewards carry a value or an objective");
    }
    // Stricter than the shared rule above: feedback with only a label passes, a reward with only a
    // label gets this far and is refused.
    if (f.kind == WorkflowKind::REWARD && !f.value.get()) refuse("a reward carries a numeric value");
    if (f.kind == WorkflowKind::POLICY_CHANGE && (!f.policy_id || !f.policy_version)) {
        refuse("a policy change names the policy and its new version");
    }
    // One direction only: an approval without an exception_ref is accepted.
    if (f.exception_ref && f.kind != WorkflowKind::APPROVE) refuse("only an approval can rest on an exception");
    // 19. AI-pipeline rules.
    workflow_detail::check_pipeline(f);
}

// An absent sender becomes "". That cannot clash with a present sender, because check_id refuses
// empty strings.
std::pair<std::string, std::string> WorkflowEvent::key() const {
    return {fields_.sender.value_or(""), *fields_.event_id};
}

// Compares with one value only, so an enumerator added to SourceTrust would give true here unless
// this line changes.
bool WorkflowEvent::trusted() const { return fields_.source_trust != SourceTrust::SELF_REPORTED; }

// The subject's granularity can stand for the subject itself, because the constructor admits both
// or neither.
bool WorkflowEvent::per_agent() const {
    return fields_.actor_granularity == AttributionGranularity::AGENT &&
           (!fields_.subject_granularity || *fields_.subject_granularity == AttributionGranularity::AGENT);
}

// For example, COLLECTOR with SELF_REPORTED gives "self-reported by the agent via the collector
// (unverified)".
std::string WorkflowEvent::describe_source() const {
    const std::string source(value_of(fields_.source));
    if (fields_.source_trust == SourceTrust::SELF_REPORTED) {
        return "self-reported by the agent via the " + source + " (unverified)";
    }
    return "recorded by the " + source + " (" + std::string(value_of(fields_.source_trust)) + ")";
}

// A field added to WorkflowEventFields must be added here by hand, and to hash() as well. Since
// the constructor refuses NaN, comparing value with == cannot make an event unequal to itself.
bool operator==(const WorkflowEvent& left, const WorkflowEvent& right) {
    const WorkflowEventFields& a = left.fields_;
    const WorkflowEventFields& b = right.fields_;
    return a.event_id == b.event_id && a.tenant_id == b.tenant_id && a.kind == b.kind && a.time == b.time &&
           a.observed_time == b.observed_time && a.actor == b.actor && a.actor_granularity == b.actor_granularity &&
           a.source == b.source && a.source_trust == b.source_trust && a.subject == b.subject &&
           a.subject_granularity == b.subject_granularity && a.task_id == b.task_id && a.run_id == b.run_id &&
           a.episode_id == b.episode_id && a.artifacts == b.artifacts && a.evidence == b.evidence &&
           a.policy_id == b.policy_id && a.policy_version == b.policy_version && a.objective_id == b.objective_id &&
           a.value.get() == b.value.get() && a.label == b.label && a.exception_ref == b.exception_ref &&
           a.sender == b.sender && a.edited.get() == b.edited.get() &&
           a.dwell_seconds.get() == b.dwell_seconds.get() && a.customer == b.customer && a.check == b.check &&
           a.model == b.model && a.prompt_version == b.prompt_version && a.tool == b.tool && a.case_ == b.case_ &&
           a.stance == b.stance && a.source_version == b.source_version && a.feed_since == b.feed_since;
}

// Every field mixed in here must also take part in operator==, or equal events could get different
// hashes and be lost in unordered containers.
std::size_t WorkflowEvent::hash() const {
    const WorkflowEventFields& f = fields_;
    const std::hash<std::string> text_hash;
    std::size_t seed = 0;
    hash_combine(seed, text_hash(*f.event_id));
    hash_combine(seed, text_hash(*f.tenant_id));
    hash_combine(seed, static_cast<std::size_t>(f.kind));
    // Times compare as instants, so this relies on DateTime giving equal instants the same hash
    // even when their offsets differ.
    hash_combine(seed, f.time.hash());
    hash_combine(seed, f.observed_time.hash());
    hash_combine(seed, text_hash(*f.actor));
    hash_combine(seed, static_cast<std::size_t>(f.actor_granularity));
    hash_combine(seed, static_cast<std::size_t>(f.source));
    hash_combine(seed, static_cast<std::size_t>(f.source_trust));
    hash_combine(seed, hash_optional(f.subject));
    // The + 1 keeps an enumerator numbered 0 apart from an absent granularity, which adds 0.
    hash_combine(seed, f.subject_granularity ? static_cast<std::size_t>(*f.subject_granularity) + 1 : 0);
    hash_combine(seed, hash_optional(f.task_id));
    hash_combine(seed, hash_optional(f.run_id));
    hash_combine(seed, hash_optional(f.episode_id));
    for (const std::string& artifact : f.artifacts) hash_combine(seed, text_hash(artifact));
    // The count closes the list, so even an empty list changes the seed before the evidence
    // follows.
    hash_combine(seed, f.artifacts.size());
    for (const EvidenceRef& entry : f.evidence) hash_combine(seed, entry.hash());
    hash_combine(seed, f.evidence.size());
    hash_combine(seed, hash_optional(f.policy_id));
    hash_combine(seed, hash_optional(f.policy_version));
    hash_combine(seed, hash_optional(f.objective_id));
    hash_combine(seed, hash_optional(f.value.get()));
    hash_combine(seed, hash_optional(f.label));
    hash_combine(seed, hash_optional(f.exception_ref));
    hash_combine(seed, hash_optional(f.sender));
    hash_combine(seed, hash_optional(f.edited.get()));
    hash_combine(seed, hash_optional(f.dwell_seconds.get()));
    hash_combine(seed, hash_optional(f.customer));
    hash_combine(seed, hash_optional(f.check));
    hash_combine(seed, hash_optional(f.model));
    hash_combine(seed, hash_optional(f.prompt_version));
    hash_combine(seed, hash_optional(f.tool));
    hash_combine(seed, hash_optional(f.case_));
    hash_combine(seed, hash_optional(f.stance));
    hash_combine(seed, hash_optional(f.source_version));
    hash_combine(seed, hash_optional(f.feed_since));
    return seed;
}

}  // namespace contracts
