// The Codex adapter.
#include "quelt_local/adapters/codex.h"

#include "quelt_local/config/config.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::adapters::codex {
namespace {

// The tool input as the call keeps it: an empty mapping when not set, a text
// as the command of a mapping, any other value unchanged.
support::Json tool_input_of(const support::Json& payload) {
    const support::Json* given = support::find_member(payload, "tool_input");
    if (!given || !support::is_truthy(*given)) return support::Json::object();
    if (given->is_string()) {
        support::Json wrapped = support::Json::object();
        wrapped["command"] = *given;
        return wrapped;
    }
    return *given;
}

}  // namespace

std::string_view kind_of(std::string_view event) {
    for (const EventKind& row : KINDS)
        if (row.event == event) return row.kind;
    return hook::OTHER;
}

std::vector<std::string> patch_files(const support::Json& tool_input) {
    std::string patch;
    if (tool_input.is_object())
        patch = s(support::find_member(tool_input, "command"));
    else if (tool_input.is_string())
        patch = tool_input.get<std::string>();
    std::vector<std::string> files;
    for (const std::string& line : support::split_lines(patch)) {
        for (std::string_view marker : PATCH_FILE_LINES) {
            if (!support::starts_with(line, marker)) continue;
            files.push_back(support::trim(std::string_view(line).substr(line.find(':') + 1)));
            break;
        }
    }
    return files;
}

hook::HookCall head(const support::Json& payload) { return read_head(AGENT, payload, kind_of); }

void fill(hook::HookCall& call, const support::Json& payload, const ContextFor& context_for) {
    if (call.kind == hook::PROMPT) {
        call.prompt = s(support::find_member(payload, "prompt"));
        return;
    }
    if (call.kind != hook::PRE && call.kind != hook::POST) return;

    call.tool_input = support::JsonBox(tool_input_of(payload));
    const support::Json& tool_input = *call.tool_input;
    call.command = summary(call.tool, &tool_input);
    if (call.tool == "apply_patch")
        call.command = std::string(PATCH_COMMAND) + support::join(patch_files(tool_input), ", ");
    fill_actions(call, &tool_input, context_for(call.cwd));

    if (call.kind != hook::POST) return;
    call.response = kept_value(support::find_member(payload, "tool_response"));
    // Codex sends a shell command's bare output, without its exit code: such
    // a call's result is not known, whatever the output says.
    call.result = response_result(call.response.get());
}

Reply render(const hook::HookCall* call, const hook::Outcome& outcome, const config::Config* settings) {
    if (!call || call->kind != hook::PRE || outcome.decision == "allow") return {};
    std::string reason = outcome.reason;
    if (outcome.decision == "ask") {
        if (outcome.strict_ask) {
            reason += strict_note(STRICT_ASK_NOTES, outcome.strict_by, STRICT_ASK_FALLBACK);
        } else {
            std::string fallback = settings ? settings->ask_fallback : "allow";
            if (fallback == "allow") return {};
            reason += FALLBACK_NOTE;
        }
    }
    // Codex shows the reason as it stands ("Command blocked by PreToolUse hook: <reason>"), so it keeps its full stop.
    return {pre_tool_reply("deny", reason), 0};
}

}  // namespace quelt_local::adapters::codex

namespace quelt_local::adapters {

const Adapter& codex_adapter() {
    static constexpr Adapter ADAPTER{codex::AGENT, codex::HOOKS, codex::head, codex::fill, codex::render};
    return ADAPTER;
}

}  // namespace quelt_local::adapters
