// The agent-neutral layer of the adapters: text coercion, command lines given
// as arrays, MCP tool names, tool calls to actions, the one-line summary of a
// call, failed responses and the compact reply JSON.
#include "quelt_local/adapters/adapters.h"

#include <initializer_list>
#include <memory>

#include "quelt_local/adapters/claude.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/tool_inputs.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::adapters {
namespace {

constexpr std::string_view MCP_PREFIX = "mcp__";
constexpr std::string_view HELPER_TYPE_DEFAULT = "general-purpose";

// Keys whose value words a tool call, in the order they are tried (command
// and cmd give a command line, the others their value as text).
constexpr std::string_view SUMMARY_ORDER[] = {"command", "cmd",  "file_path", "notebook_path",
                                              "url",     "query", "path",     "pattern"};
// Keys that may name the path of a tool outside the table, in the order tried.
constexpr std::string_view PATH_KEYS[] = {"file_path", "path", "notebook_path"};

// The shell tools and the shell word each names (none for the shell-neutral ones).
struct ShellTool {
    std::string_view tool;
    std::optional<std::string_view> shell;
};
constexpr ShellTool SHELL_TOOLS[] = {
    {"Bash", "bash"},           {"PowerShell", "powershell"}, {"shell", std::nullopt},
    {"local_shell", std::nullopt}, {"exec_command", std::nullopt}, {"unified_exec", std::nullopt},
};

// The file tools: their names and the verb they give.
struct FileTool {
    std::string_view tool;
    std::string_view verb;
};
constexpr FileTool PATH_TOOLS[] = {
    {"Read", "read"},   {"NotebookRead", "read"},   {"Write", "write"},
    {"Edit", "write"},  {"MultiEdit", "write"},     {"NotebookEdit", "write"},
};
// Kept apart from the file tools because these calls may leave out the path, in which case the
// working folder stands in for it.
constexpr FileTool FOLDER_TOOLS[] = {{"Glob", "list"}, {"Grep", "read"}, {"LS", "list"}};

// Labels whose integer, at the start of a text response, is an exit code.
constinit const support::Regex EXIT_CODE_TEXT{R"(\s*(?:Exit code|exit_code|Process exited with code)[:=]?\s*(-?\d+))"};

// The member under `key`, or null.
const support::Json* member(const support::Json& object, std::string_view key) {
    return support::find_member(object, key);
}

// Python's `a or b or c` over the members under `keys`: the value of the first
// key that is set, else the value of the last key (null when it is missing).
const support::Json* first_set(const support::Json& object, std::initializer_list<std::string_view> keys) {
    const support::Json* value = nullptr;
    for (std::string_view key : keys) {
        value = member(object, key);
        // An empty value does not end the search: with command "" and cmd "ls" the result is "ls".
        // With command "" and no cmd the result is null, because the last key decides when none is
        // set.
        if (value && support::is_truthy(*value)) return value;
    }
    return value;
}

// The value of one decimal digit (Unicode category Nd).
int digit_value(std::string_view text, std::size_t start) {
    std::size_t position = start;
    return support::decimal_value(support::decode_utf8(text, position));
}

// Whether the integer text (an optional minus sign, then decimal digits) is not zero.
bool nonzero_integer(std::string_view digits) {
    // The digits are looked at one by one and never turned into a number, so a very long code
    // cannot overflow. "-0" and "000" count as zero, while "-10" is settled at its first digit.
    std::size_t position = 0;
    if (!digits.empty() && digits.front() == '-') position = 1;
    while (position < digits.size()) {
        // decode_utf8 moves position past one whole code point, which can be several bytes, so the
        // place where the digit began is kept for digit_value.
        std::size_t start = position;
        support::decode_utf8(digits, position);
        if (digit_value(digits, start) != 0) return true;
    }
    return false;
}

bool exit_code_failed(const support::Json* code) {
    // A missing, null or boolean code gives no evidence of failure, so true is not read as the
    // number 1.
    if (!code || code->is_null() || code->is_boolean()) return false;
    if (code->is_number_integer()) return code->get<std::int64_t>() != 0;
    if (code->is_number_unsigned()) return code->get<std::uint64_t>() != 0;
    if (code->is_number_float()) return code->get<double>() != 0.0;
    return true;  // a text (the text 0 among them), an array or an object
}

// Strict on purpose of type: the number 0 or the text "false" does not match, and a missing member
// matches neither flag.
bool exactly(const support::Json* value, bool flag) {
    return value && value->is_boolean() && value->get<bool>() == flag;
}

}  // namespace

std::string s(const support::Json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }
std::string s(const support::Json& value) { return s(&value); }

// Exact tool names are tried first, then the MCP prefix, and last the path keys for a tool none of
// these know. An empty result means that no action could be derived from the call.
std::vector<resources::Action> tool_actions(std::string_view tool, const support::Json* tool_input,
                                            const resources::Context& context, resources::ShellReading* reading) {
    static const support::Json EMPTY = support::Json::object();
    // Input that is missing or not an object is treated as an empty object, so the lookups below
    // need no checks of their own. EMPTY is static, which keeps the reference valid.
    const support::Json& input = tool_input && tool_input->is_object() ? *tool_input : EMPTY;

    for (const ShellTool& shell_tool : SHELL_TOOLS)
        if (tool == shell_tool.tool) {
            const std::string command = command_text(first_set(input, {"command", "cmd"}));
            // Only the shell branch sets the command. fill_actions relies on that to tell whether
            // there is a reading worth keeping.
            if (reading) reading->command = command;
            return resources::shell_actions(command, context, 0, shell_tool.shell, reading);
        }
    if (tool == "apply_patch")
        return resources::apply_patch_actions(command_text(first_set(input, {"command", "input", "patch"})),
                                              context);
    for (const FileTool& file_tool : PATH_TOOLS)
        if (tool == file_tool.tool)
            return resources::path_actions(s(first_set(input, {"file_path", "notebook_path"})), file_tool.verb,
                                           context, tool);
    for (const FileTool& folder_tool : FOLDER_TOOLS)
        if (tool == folder_tool.tool) {
            std::string path = s(member(input, "path"));
            // A search without a path covers the working folder: Grep with just a pattern, run in
            // /work, gives a read of /work.
            if (path.empty()) path = context.cwd();
            return resources::path_actions(path, folder_tool.verb, context, tool);
        }
    if (tool == "WebFetch") {
        auto action = resources::url_action(s(member(input, "url")), tool);
        // No action for the url means no actions for the call, so the optional must be tested
        // before it is moved from.
        if (!action) return {};
        return {std::move(*action)};
    }
    if (tool == "WebSearch") return {resources::search_action(tool)};
    if (support::starts_with(tool, MCP_PREFIX)) {
        auto [server, name] = split_mcp(tool);
        resources::Action action = resources::mcp_action(server, name, &input);
        // The plugin detail is added only when the name yields a plugin; other MCP actions go
        // without it.
        if (std::string plugin = mcp_plugin(tool); !plugin.empty())
            action.detail.set(resources::detail_key::PLUGIN, plugin);
        return {std::move(action)};
    }
    for (std::string_view key : PATH_KEYS)
        if (std::string path = s(member(input, key)); !path.empty())
            return resources::path_actions(path, "read", context, tool);
    return {};
}

void fill_actions(hook::HookCall& call, const support::Json* tool_input, const resources::Context& context) {
    // Shared ownership lets the call hold on to the reading after this function returns.
    // tool_actions only borrows the raw pointer while it runs.
    auto reading = std::make_shared<resources::ShellReading>();
    call.actions = tool_actions(call.tool, tool_input, context, reading.get());
    // Tools that run no command line leave the command empty, and their reading is discarded here.
    if (!reading->command.empty()) call.reading = std::move(reading);
}

std::string summary(std::string_view tool, const support::Json* tool_input) {
    // Without an object to look into, the tool name is the whole summary.
    if (!tool_input || !tool_input->is_object()) return std::string(tool);
    const support::Json& input = *tool_input;
    if (tool == "Agent" || tool == "Task") {
        std::string helper = s(member(input, "subagent_type"));
        if (helper.empty()) helper = HELPER_TYPE_DEFAULT;
        // For Task with no subagent_type and the description "Find tests" this gives
        // "Task(general-purpose): Find tests". Without a description the line ends at the bracket.
        std::string line = std::string(tool) + "(" + helper + ")";
        if (std::string description = s(member(input, "description")); !description.empty())
            line += ": " + description;
        return line;
    }
    for (std::string_view key : SUMMARY_ORDER) {
        const support::Json* value = member(input, key);
        if (!value || !support::is_truthy(*value)) continue;
        // These two may be arrays of words, which command_text joins into one command line.
        if (key == "command" || key == "cmd") return command_text(value);
        return support::python_str(*value);
    }
    return std::string(tool);
}

bool response_failed(const support::Json* response) {
    if (!response) return false;
    if (response->is_object()) {
        // The flags are tested before the exit code, and either can show a failure: success true
        // together with exit_code 1 still counts as failed.
        if (exactly(member(*response, "success"), false)) return true;
        if (exactly(member(*response, "is_error"), true)) return true;
        if (exactly(member(*response, "isError"), true)) return true;
        const support::Json* code = member(*response, "exit_code");
        // exitCode is consulted only when exit_code is absent. A null exit_code is present, so it
        // is the one judged.
        if (!code) code = member(*response, "exitCode");
        return exit_code_failed(code);
    }
    if (response->is_string()) {
        const std::string& text = response->get_ref<const std::string&>();
        auto found = EXIT_CODE_TEXT.match(text);
        // "Exit code 1" at the start of the text counts as failed and "Exit code: 0" does not. The
        // same words further into the output are not looked at.
        return found && nonzero_integer(found->group(1));
    }
    return false;
}

std::string response_result(const support::Json* response) {
    // Failure is settled first, so the branches below only have to tell a reported good ending
    // from no report at all.
    if (response_failed(response)) return "error";
    if (response == nullptr) return "unknown";
    if (response->is_object()) {
        for (std::string_view key : {"success", "is_error", "isError", "exit_code", "exitCode"})
            if (member(*response, key) != nullptr) return "success";
        return "unknown";
    }
    if (response->is_string() && EXIT_CODE_TEXT.match(response->get_ref<const std::string&>())) return "success";
    return "unknown";
}

hook::HookCall read_head(std::string_view agent, const support::Json& payload,
                         std::string_view (*kind_of)(std::string_view event)) {
    std::string event = s(member(payload, "hook_event_name"));
    std::string session = s(member(payload, "session_id"));
    if (session.empty()) session = "unknown";
    // The kind has to be worked out before the constructor call, where event is moved from.
    std::string kind(kind_of(event));
    hook::HookCall call(std::string(agent), std::move(event), std::move(kind), std::move(session),
                        s(member(payload, "cwd")));
    call.tool = s(member(payload, "tool_name"));
    // request_id stays unset rather than holding an empty text, so a missing id can be told from a
    // real one.
    if (std::string request = s(member(payload, "tool_use_id")); !request.empty()) call.request_id = request;
    call.subagent = s(member(payload, "agent_id"));
    call.subagent_type = s(member(payload, "agent_type"));
    return call;
}

bool client_made_prompt(const hook::HookCall& call) {
    // An unset prompt and an empty one are treated alike. A prompt event where both texts are
    // empty does not qualify, since the client wrote nothing either.
    return call.kind == hook::PROMPT && !call.client_prompt.empty() && call.prompt.value_or("").empty();
}

support::JsonBox kept_value(const support::Json* value) {
    if (!value || value->is_null()) return {};
    return support::JsonBox(*value);
}

std::string pre_tool_reply(std::string_view decision, std::string_view reason) {
    support::Json output = support::Json::object();
    output["hookEventName"] = "PreToolUse";
    output["permissionDecision"] = decision;
    output["permissionDecisionReason"] = reason;
    support::Json reply = support::Json::object();
    reply["hookSpecificOutput"] = std::move(output);
    // Serialising through dumps escapes quotes and line breaks in the reason, so the reply stays
    // one line of valid JSON.
    return dumps(reply);
}

std::string_view strict_note(std::span<const StrictNote> notes, std::string_view by, std::string_view fallback) {
    for (const auto& [maker, note] : notes)
        if (maker == by) return note;
    return fallback;
}

std::string dumps(const support::Json& value) {
    support::JsonDumpOptions options;
    options.separators = support::JsonSeparators::compact;
    options.ensure_ascii = true;
    return support::dump_json(value, options);
}

}  // namespace quelt_local::adapters
