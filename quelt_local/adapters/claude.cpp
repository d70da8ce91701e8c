// The Claude Code adapter.
#include "quelt_local/adapters/claude.h"

#include "support/json.h"
#include "support/text.h"

namespace quelt_local::adapters::claude {
namespace {

// The error record of a failed tool call: the error text (cut), whether the
// person interrupted the call, and how long it ran.
support::Json error_record(const support::Json& payload) {
    const support::Json* error = support::find_member(payload, "error");
    const support::Json* interrupt = support::find_member(payload, "is_interrupt");
    const support::Json* duration = support::find_member(payload, "duration_ms");
    support::Json record = support::Json::object();
    record["error"] = error && error->is_string() ? support::cut_code_points(error->get_ref<const std::string&>(),
                                                                              ERROR_LIMIT)
                                                   : std::string();
    record["is_interrupt"] = interrupt && interrupt->is_boolean() && interrupt->get<bool>();
    record["duration_ms"] = duration && duration->is_number() ? *duration : support::Json(nullptr);
    return record;
}

}  // namespace

std::string_view kind_of(std::string_view event) {
    for (const EventKind& row : KINDS)
        if (row.event == event) return row.kind;
    return hook::OTHER;
}

bool client_made(std::string_view prompt) {
    const std::string whole = support::trim(prompt);
    return whole.size() >= NOTIFICATION_OPEN.size() + NOTIFICATION_CLOSE.size() &&
           whole.starts_with(NOTIFICATION_OPEN) && whole.ends_with(NOTIFICATION_CLOSE);
}

hook::HookCall head(const support::Json& payload) { return read_head(AGENT, payload, kind_of); }

void fill(hook::HookCall& call, const support::Json& payload, const ContextFor& context_for) {
    if (call.kind == hook::PROMPT) {
        call.prompt = s(support::find_member(payload, "prompt"));
        return;
    }
    if (call.kind != hook::PRE && call.kind != hook::POST) return;

    const support::Json* given = support::find_member(payload, "tool_input");
    if (given && support::is_truthy(*given)) {
        call.tool_input = support::JsonBox(*given);
    } else {
        call.tool_input = support::JsonBox(support::Json::object());
    }
    const support::Json& tool_input = *call.tool_input;
    call.command = summary(call.tool, &tool_input);
    fill_actions(call, &tool_input, context_for(call.cwd));

    if (call.kind != hook::POST) return;
    if (call.hook == FAILURE_EVENT) {
        call.response = kept_value(support::find_member(payload, "error"));
        call.result = "error";
        call.tool_error = support::JsonBox(error_record(payload));
        return;
    }
    call.response = kept_value(support::find_member(payload, "tool_response"));
    call.result = response_failed(call.response.get()) ? "error" : "success";
}

Reply render(const hook::HookCall* call, const hook::Outcome& outcome, const config::Config*) {
    if (!call || call->kind != hook::PRE || outcome.decision == "allow") return {};
    return {pre_tool_reply(outcome.decision, outcome.reason), 0};
}

}  // namespace quelt_local::adapters::claude

namespace quelt_local::adapters {

const Adapter& claude_adapter() {
    static constexpr Adapter ADAPTER{claude::AGENT, claude::HOOKS, claude::head, claude::fill, claude::render};
    return ADAPTER;
}

}  // namespace quelt_local::adapters
