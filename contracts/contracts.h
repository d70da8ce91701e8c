#pragma once
// The shared contracts in one include: the verbs, resource addresses, the event
// record and its field checks, the workflow event and the inventory check.
// The install texts are a unit of their own (contracts/install.h).
//
// Exported names: CORRELATION_BUCKET_SECONDS, EMPTY_SEGMENT, MAX_BEHIND,
// DEV_TOOLS, EVENT_FLAGS, MAX_FLAGS, MAX_RUNNING, check_session_state,
// check_rule_outcome, check_turn, MAX_RULE_NAME, MAX_TZ, RULE_ANSWERS,
// RULE_ANSWERS_FOR, RULE_EFFECTS, MAX_OUTCOME, MAX_SUMMARY, MAX_RESOLVED,
// AttributionGranularity, Event, EvidenceRef, READING_VERBS, Result,
// ResourceURI, ResourceURIError, SourceTrust, Verb, WRITING_VERBS,
// WorkflowEvent, WorkflowKind, WorkflowSource, decode_key, encode_key,
// parse_resource, parse_verb, validate_inventory.

#include "contracts/event.h"
#include "contracts/event_checks.h"
#include "contracts/inventory.h"
#include "contracts/resource.h"
#include "contracts/verb.h"
#include "contracts/workflow.h"

namespace contracts {

// The contracts' version; it equals the program's own version, and the doctor
// reports a build in which the two differ.
inline constexpr const char VERSION[] = "0.1.19";

}  // namespace contracts
