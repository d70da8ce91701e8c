// The rules for the steps of an AI pipeline: which of the pipeline fields
// (and of label, artifacts and run_id) each kind may or must carry. They run
// last, after every other check of a workflow event has passed.

#include <algorithm>
#include <string>

#include "contracts/workflow.h"
#include "contracts/word_lists.h"
#include "support/errors.h"

namespace contracts::workflow_detail {

namespace {

[[noreturn]] void refuse(const std::string& message) { throw support::ValueError(message); }

// Explicit ranges do not depend on the locale, and bytes outside ASCII match none of them, so
// accented letters are refused.
bool is_token_character(char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
           (character >= '0' && character <= '9') || character == '_' || character == '.' || character == ':' ||
           character == '/' || character == '+' || character == '=' || character == '-';
}

bool is_token(std::string_view text) {
    // The empty test guards front() below. Bytes equal characters here, as only ASCII passes: 128
    // are accepted, 129 are not.
    if (text.empty() || text.size() > MAX_TOKEN) return false;
    const char first = text.front();
    // The first character is held to a narrower set: "-x" fails, "x-" passes.
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9'))) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), is_token_character);
}

using word_lists::is_one_of;
using word_lists::joined;

// The pipeline fields (and label) with whether each is present, in rule order.
struct Presence {
    // Views a string literal from the tables below, so it stays valid while a message is built.
    std::string_view name;
    bool present;
};

}  // namespace

// Has no required flag, unlike check_id: whether a token must be present depends on the kind and
// is decided in check_pipeline. A present but empty token is refused.
void check_token(std::string_view name, const std::optional<std::string>& value) {
    if (value && !is_token(*value)) {
        refuse(std::string(name) + " must be a single token of at most " + std::to_string(MAX_TOKEN) +
               " characters (letters, digits and _.:/+=-; never text)");
    }
}

// Formats are checked first for every kind. Kinds outside the pipeline, watermarks and state
// changes then each return from their own block, so the last rules see only model calls, tool
// calls and the three draft kinds. The order of the blocks decides which message a faulty event
// gets.
void check_pipeline(const WorkflowEventFields& f) {
    // 1-5. Formats, for every kind.
    check_token("customer", f.customer);
    check_token("model", f.model);
    check_token("prompt_version", f.prompt_version);
    check_token("tool", f.tool);
    check_token("case", f.case_);
    check_token("source_version", f.source_version);
    if (f.stance && !is_one_of(STANCES, *f.stance)) refuse("stance must be one of: " + joined(STANCES));
    // Uses the label form, not the token form, so "ok" passes and "OK" does not. The word itself
    // is not compared with the CHECK_ constants.
    if (f.check && !is_label(*f.check)) refuse("check must be a short lowercase token (a verdict label, never text)");
    // `edited` is a boolean by its type.
    if (const auto& dwell = f.dwell_seconds.get(); dwell && (*dwell < 0 || *dwell > MAX_DWELL_SECONDS)) {
        // Both ends are allowed: 0 passes, and so does 366 * 86400 = 31622400.
        refuse("dwell_seconds must be a whole number of seconds between 0 and " +
               std::to_string(MAX_DWELL_SECONDS));
    }

    // Presence is what counts: edited set to false is still carried.
    const bool has_edited = f.edited.get().has_value();
    const bool has_dwell = f.dwell_seconds.get().has_value();
    const std::string kind(value_of(f.kind));

    // 6. Kinds outside the pipeline carry none of the pipeline fields.
    if (!in_group(PIPELINE_KINDS, f.kind)) {
        // Label, artifacts and run_id are left out because these kinds may carry them. The first
        // present entry is the one named: with both model and tool set, the message says model.
        const Presence pipeline_fields[] = {
            {"edited", has_edited},
            {"dwell_seconds", has_dwell},
            {"customer", f.customer.has_value()},
            {"check", f.check.has_value()},
            {"model", f.model.has_value()},
            {"prompt_version", f.prompt_version.has_value()},
            {"tool", f.tool.has_value()},
            {"case", f.case_.has_value()},
            {"stance", f.stance.has_value()},
            {"source_version", f.source_version.has_value()},
            {"feed_since", f.feed_since.has_value()},
        };
        for (const Presence& field : pipeline_fields) {
            if (field.present) refuse("only AI-pipeline events carry " + std::string(field.name));
        }
        // Without this return, an assignment lacking a run_id would be refused by the last rule.
        return;
    }

    // 7-8. Feed watermarks.
    const bool watermark = f.kind == WorkflowKind::FEED_WATERMARK;
    // Refuses both a watermark without feed_since and another kind with it. Past this point a
    // watermark can dereference feed_since.
    if (watermark != f.feed_since.has_value()) {
        refuse("a feed_watermark names feed_since, and only a feed_watermark does");
    }
    if (watermark) {
        // The constructor has already found f.time aware, so after this line two aware times are
        // compared. Equal times pass.
        if (!f.feed_since->is_aware()) refuse("feed_since must be a timezone-aware datetime");
        if (*f.feed_since > f.time) refuse("feed_since must not be after the watermark's time");
        // Customer and case are not in this table, so a watermark may carry them.
        const Presence not_carried[] = {
            {"edited", has_edited},
            {"dwell_seconds", has_dwell},
            {"check", f.check.has_value()},
            {"model", f.model.has_value()},
            {"prompt_version", f.prompt_version.has_value()},
            {"tool", f.tool.has_value()},
            {"stance", f.stance.has_value()},
            {"source_version", f.source_version.has_value()},
            {"label", f.label.has_value()},
        };
        for (const Presence& field : not_carried) {
            if (field.present) refuse("a feed_watermark does not carry " + std::string(field.name));
        }
        if (!f.artifacts.empty()) refuse("a feed_watermark does not carry artifacts");
        // Leaves before the run_id rule, so a watermark needs no pipeline run.
        return;
    }

    // 9-10. Stances and source versions.
    if (f.stance && !in_group(DRAFT_KINDS, f.kind)) {
        refuse("only a draft_created, draft_sent or draft_discarded carries a stance");
    }
    // Of the kinds that get this far, only LLM_CALL is left for this rule to refuse.
    if (f.source_version && !in_group(DRAFT_KINDS, f.kind) && f.kind != WorkflowKind::STATE_CHANGE &&
        f.kind != WorkflowKind::TOOL_CALL) {
        refuse("only a tool_call, a draft or a state_change carries a source_version");
    }

    // 11. Case state changes.
    if (f.kind == WorkflowKind::STATE_CHANGE) {
        if (!f.case_) refuse("a state_change names its case");
        // A missing label and an unlisted one give the same message. A word such as "closed" has a
        // valid label form but still fails here.
        if (!f.label || !is_one_of(STATE_LABELS, *f.label)) {
            refuse("a state_change's label is one of: " + joined(STATE_LABELS));
        }
        if (!f.source_version) refuse("a state_change names the record's new source_version");
        // Stance and feed_since need no entry, since the rules above have already refused them for
        // this kind.
        const Presence not_carried[] = {
            {"edited", has_edited},
            {"dwell_seconds", has_dwell},
            {"check", f.check.has_value()},
            {"model", f.model.has_value()},
            {"prompt_version", f.prompt_version.has_value()},
            {"tool", f.tool.has_value()},
        };
        for (const Presence& field : not_carried) {
            if (field.present) refuse("a state_change does not carry " + std::string(field.name));
        }
        return;
    }

    // 12-17. Model calls, tool calls and drafts.
    if (f.kind != WorkflowKind::LLM_CALL && (f.model || f.prompt_version)) {
        refuse("only an llm_call names a model and prompt_version");
    }
    // Only the model is required; prompt_version may be absent.
    if (f.kind == WorkflowKind::LLM_CALL && !f.model) refuse("an llm_call names its model");
    if ((f.kind == WorkflowKind::TOOL_CALL) != f.tool.has_value()) {
        refuse("a tool_call names its tool, and only a tool_call does");
    }
    // Neither field is required of a sent or discarded draft, and one may come without the other.
    if (f.kind != WorkflowKind::DRAFT_SENT && f.kind != WorkflowKind::DRAFT_DISCARDED && (has_edited || has_dwell)) {
        refuse("only a sent or discarded draft carries edited and dwell_seconds");
    }
    if (in_group(DRAFT_KINDS, f.kind) && f.artifacts.empty()) refuse("a " + kind + " names its draft (artifacts)");
    // Reached only by model calls, tool calls and drafts, the kinds that must name a run.
    if (!f.run_id) refuse("a " + kind + " names its pipeline run (run_id)");
}

}  // namespace contracts::workflow_detail
