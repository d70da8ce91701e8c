#pragma once
// The workflow event: one step in the workflow of a task (assignment, review,
// verdict, feedback, policy change, or a step of an AI pipeline), checked
// completely when it is built and never changed afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/event.h"
#include "contracts/time.h"

namespace contracts {

// ---- Enumerations ------------------------------------------------------------------

enum class WorkflowKind {
    ASSIGNMENT,
    REVIEW_REQUESTED,
    APPROVE,
    REJECT,
    ESCALATE,
    FEEDBACK,
    REWARD,
    POLICY_CHANGE,
    LLM_CALL,
    TOOL_CALL,
    DRAFT_CREATED,
    DRAFT_SENT,
    DRAFT_DISCARDED,
    STATE_CHANGE,
    FEED_WATERMARK,
};
inline constexpr std::array<WorkflowKind, 15> WORKFLOW_KINDS = {
    WorkflowKind::ASSIGNMENT,    WorkflowKind::REVIEW_REQUESTED, WorkflowKind::APPROVE,
    WorkflowKind::REJECT,        WorkflowKind::ESCALATE,         WorkflowKind::FEEDBACK,
    WorkflowKind::REWARD,        WorkflowKind::POLICY_CHANGE,    WorkflowKind::LLM_CALL,
    WorkflowKind::TOOL_CALL,     WorkflowKind::DRAFT_CREATED,    WorkflowKind::DRAFT_SENT,
    WorkflowKind::DRAFT_DISCARDED, WorkflowKind::STATE_CHANGE,   WorkflowKind::FEED_WATERMARK};
std::string_view value_of(WorkflowKind kind);
WorkflowKind workflow_kind_from_value(std::string_view value);
std::ostream& operator<<(std::ostream& out, WorkflowKind kind);

enum class WorkflowSource { COLLECTOR, ORCHESTRATOR, APPROVAL_SERVICE };
inline constexpr std::array<WorkflowSource, 3> WORKFLOW_SOURCES = {
    WorkflowSource::COLLECTOR, WorkflowSource::ORCHESTRATOR, WorkflowSource::APPROVAL_SERVICE};
std::string_view value_of(WorkflowSource source);
WorkflowSource workflow_source_from_value(std::string_view value);
std::ostream& operator<<(std::ostream& out, WorkflowSource source);

// ---- Kind groups ----------------------------------------------------------------------

inline constexpr std::array<WorkflowKind, 2> VERDICTS = {WorkflowKind::APPROVE, WorkflowKind::REJECT};
inline constexpr std::array<WorkflowKind, 7> PIPELINE_KINDS = {
    WorkflowKind::LLM_CALL,        WorkflowKind::TOOL_CALL,    WorkflowKind::DRAFT_CREATED, WorkflowKind::DRAFT_SENT,
    WorkflowKind::DRAFT_DISCARDED, WorkflowKind::STATE_CHANGE, WorkflowKind::FEED_WATERMARK};
inline constexpr std::array<WorkflowKind, 3> DRAFT_KINDS = {WorkflowKind::DRAFT_CREATED, WorkflowKind::DRAFT_SENT,
                                                            WorkflowKind::DRAFT_DISCARDED};
inline constexpr std::array<WorkflowKind, 2> CASE_KINDS = {WorkflowKind::STATE_CHANGE, WorkflowKind::FEED_WATERMARK};

template <std::size_t Count>
constexpr bool in_group(const std::array<WorkflowKind, Count>& group, WorkflowKind kind) {
    for (const WorkflowKind member : group) {
        if (member == kind) return true;
    }
    return false;
}

// ---- Limits and vocabularies -------------------------------------------------------------

inline constexpr std::size_t MAX_REF = 1024;       // characters of one identifier
inline constexpr std::size_t MAX_ARTIFACTS = 32;
inline constexpr std::size_t MAX_EVIDENCE = 32;
inline constexpr std::size_t MAX_TOKEN = 128;      // characters of one token
inline constexpr std::int64_t MAX_DWELL_SECONDS = 31'622'400;  // 366 days
inline constexpr std::string_view CHECK_OK = "ok";
inline constexpr std::string_view CHECK_UNSUPPORTED_FACT = "unsupported_fact";
inline constexpr std::string_view CHECK_CROSS_CUSTOMER_LEAK = "cross_customer_leak";
// The stances a draft may take (sorted).
inline constexpr std::array<std::string_view, 7> STANCES = {"acknowledge_payment", "confirm_balance",
                                                            "demand_payment",      "dispute_ack",
                                                            "escalate",            "offer_extension",
                                                            "request_documents"};
// The new states a case state change may carry (sorted).
inline constexpr std::array<std::string_view, 7> STATE_LABELS = {"dispute_opened",   "dispute_resolved",
                                                                 "document_received", "extension_expired",
                                                                 "invoice_updated",  "partial_payment",
                                                                 "payment_received"};

// ---- Evidence reference ----------------------------------------------------------------------

// One piece of evidence a step rests on: an identifier, and whether it was
// provided (absent when that is open).
class EvidenceRef {
public:
    EvidenceRef(std::optional<std::string> ref, StrictOptional<bool> provided = {});

    const std::string& ref() const { return ref_; }
    const std::optional<bool>& provided() const { return provided_; }

    friend bool operator==(const EvidenceRef&, const EvidenceRef&) = default;
    std::size_t hash() const;

private:
    std::string ref_;
    std::optional<bool> provided_;
};

// ---- The record ----------------------------------------------------------------------------------

// The fields of a workflow event, in declaration order. Build with designated
// initializers; the first nine have no default and must be given.
struct WorkflowEventFields {
    // Required identifiers; an absent one is refused ("<name> must not be empty").
    std::optional<std::string> event_id;
    std::optional<std::string> tenant_id;
    WorkflowKind kind;
    DateTime time;
    DateTime observed_time;
    std::optional<std::string> actor;
    AttributionGranularity actor_granularity;
    WorkflowSource source;
    SourceTrust source_trust;
    std::optional<std::string> subject{};
    std::optional<AttributionGranularity> subject_granularity{};
    std::optional<std::string> task_id{};
    std::optional<std::string> run_id{};
    std::optional<std::string> episode_id{};
    std::vector<std::string> artifacts{};
    std::vector<EvidenceRef> evidence{};
    std::optional<std::string> policy_id{};
    std::optional<std::string> policy_version{};
    std::optional<std::string> objective_id{};
    StrictOptional<double> value{};  // integers are taken as floats
    std::optional<std::string> label{};
    std::optional<std::string> exception_ref{};
    std::optional<std::string> sender{};
    // AI-pipeline fields.
    StrictOptional<bool> edited{};
    StrictOptional<std::int64_t> dwell_seconds{};
    std::optional<std::string> customer{};
    std::optional<std::string> check{};
    std::optional<std::string> model{};
    std::optional<std::string> prompt_version{};
    std::optional<std::string> tool{};
    std::optional<std::string> case_{};  // "case" on the wire and in messages
    std::optional<std::string> stance{};
    std::optional<std::string> source_version{};
    std::optional<DateTime> feed_since{};
};

// One workflow step. Construction runs every check in a fixed order and throws
// support::ValueError with the first failing check's message. Equality and
// hash cover all 34 fields; times compare as instants.
class WorkflowEvent {
public:
    explicit WorkflowEvent(WorkflowEventFields fields);

    // The required identifiers are present once the event exists.
    const std::string& event_id() const { return *fields_.event_id; }
    const std::string& tenant_id() const { return *fields_.tenant_id; }
    WorkflowKind kind() const { return fields_.kind; }
    const DateTime& time() const { return fields_.time; }
    const DateTime& observed_time() const { return fields_.observed_time; }
    const std::string& actor() const { return *fields_.actor; }
    AttributionGranularity actor_granularity() const { return fields_.actor_granularity; }
    WorkflowSource source() const { return fields_.source; }
    SourceTrust source_trust() const { return fields_.source_trust; }
    const std::optional<std::string>& subject() const { return fields_.subject; }
    const std::optional<AttributionGranularity>& subject_granularity() const { return fields_.subject_granularity; }
    const std::optional<std::string>& task_id() const { return fields_.task_id; }
    const std::optional<std::string>& run_id() const { return fields_.run_id; }
    const std::optional<std::string>& episode_id() const { return fields_.episode_id; }
    const std::vector<std::string>& artifacts() const { return fields_.artifacts; }
    const std::vector<EvidenceRef>& evidence() const { return fields_.evidence; }
    const std::optional<std::string>& policy_id() const { return fields_.policy_id; }
    const std::optional<std::string>& policy_version() const { return fields_.policy_version; }
    const std::optional<std::string>& objective_id() const { return fields_.objective_id; }
    const std::optional<double>& value() const { return fields_.value.get(); }
    const std::optional<std::string>& label() const { return fields_.label; }
    const std::optional<std::string>& exception_ref() const { return fields_.exception_ref; }
    const std::optional<std::string>& sender() const { return fields_.sender; }
    const std::optional<bool>& edited() const { return fields_.edited.get(); }
    const std::optional<std::int64_t>& dwell_seconds() const { return fields_.dwell_seconds.get(); }
    const std::optional<std::string>& customer() const { return fields_.customer; }
    const std::optional<std::string>& check() const { return fields_.check; }
    const std::optional<std::string>& model() const { return fields_.model; }
    const std::optional<std::string>& prompt_version() const { return fields_.prompt_version; }
    const std::optional<std::string>& tool() const { return fields_.tool; }
    const std::optional<std::string>& case_() const { return fields_.case_; }
    const std::optional<std::string>& stance() const { return fields_.stance; }
    const std::optional<std::string>& source_version() const { return fields_.source_version; }
    const std::optional<DateTime>& feed_since() const { return fields_.feed_since; }

    // (sender or "", event_id).
    std::pair<std::string, std::string> key() const;
    // False only for a self-reported step.
    bool trusted() const;
    // True when the actor, and the subject if any, are attributed to one agent.
    bool per_agent() const;
    // Where the event came from, in words.
    std::string describe_source() const;

    friend bool operator==(const WorkflowEvent& left, const WorkflowEvent& right);
    std::size_t hash() const;

private:
    WorkflowEventFields fields_;
};

namespace workflow_detail {

// The identifier rule: absent passes unless required ("<name> must not be
// empty"); otherwise a non-empty text of at most MAX_REF characters made of
// runs of non-white-space characters joined by single blanks.
void check_id(std::string_view name, const std::optional<std::string>& value, bool required = false);
// True when `text` matches the label form [a-z0-9][a-z0-9_.:-]{0,63} as a whole.
bool is_label(std::string_view text);
// The token rule: absent passes; otherwise [A-Za-z0-9][A-Za-z0-9_.:/+=-]{0,127} as a whole.
void check_token(std::string_view name, const std::optional<std::string>& value);
// The AI-pipeline rules, the last construction step.
void check_pipeline(const WorkflowEventFields& fields);

}  // namespace workflow_detail

}  // namespace contracts

template <>
struct std::hash<contracts::EvidenceRef> {
    std::size_t operator()(const contracts::EvidenceRef& evidence) const noexcept { return evidence.hash(); }
};
template <>
struct std::hash<contracts::WorkflowEvent> {
    std::size_t operator()(const contracts::WorkflowEvent& event) const noexcept { return event.hash(); }
};
