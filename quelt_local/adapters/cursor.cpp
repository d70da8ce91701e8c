/*
 * Turns one Cursor event into a hook call, and the verdict on that call back into the JSON reply
 * for Cursor. head comes first, because fill works from the event name and working folder stored
 * in the call, and render later picks the reply form by that same name. The command text that fill
 * builds is also what ask_key hashes, so a before and an after event pair only while both branches
 * build it alike. edit_alert stands apart from this path: it takes an edit's actions and checks
 * the edited files and the installed hooks. Nothing is remembered here between calls.
 */
#include "quelt_local/adapters/cursor.h"

#include <algorithm>
#include <iterator>

#include "quelt_local/config/config.h"
#include "quelt_local/doctor/checks.h"
#include "quelt_local/install/install.h"
#include "quelt_local/judge/agent_words.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/tool_inputs.h"
#include "support/digest.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::adapters::cursor {

namespace {

// Exact, case-sensitive search of a fixed table such as PERMISSION or READS.
template <class Table>
bool listed(const Table& table, std::string_view word) {
    return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

std::string member_text(const support::Json& payload, std::string_view key) {
    return s(support::find_member(payload, key));
}

// An unlisted event becomes OTHER instead of failing; fill has no branch for it and render gives
// it an empty reply.
std::string kind_of(std::string_view event) {
    for (const EventKind& row : KINDS) {
        if (row.event == event) return std::string(row.kind);
    }
    return std::string(hook::OTHER);
}


// The input is used in two forms: tool_input keeps it as received, while the action gets the
// arguments decoded by mcp_arguments.
void fill_mcp(hook::HookCall& call, const support::Json& payload) {
    const std::string server = member_text(payload, "mcp_server_name");
    const std::string tool = member_text(payload, "tool_name");
    const support::Json* input = support::find_member(payload, "tool_input");
    if (input != nullptr && !input->is_null()) call.tool_input = support::JsonBox(*input);
    call.command = server + "." + tool;
    support::JsonBox args = mcp_arguments(input);
    // Only the action names a missing server "unknown". The command keeps the empty name, so tool
    // "search" without a server gives ".search".
    resources::Action action = resources::mcp_action(server.empty() ? "unknown" : server, tool, args.get());
    std::string url = member_text(payload, "url");
    if (url.empty()) url = member_text(payload, "mcp_server_url");
    if (!url.empty()) {
        std::optional<resources::Action> remote = resources::url_action(url, "mcp");
        // A given URL overrides the host of the action: if no action can be made from the URL, the
        // host is cleared. Without a URL the host stays as mcp_action set it.
        action.host = remote ? remote->host : std::nullopt;
    }
    call.actions = {std::move(action)};
}

// Serves both read events, which differ only in the native name handed to path_actions. The
// content is taken from the payload, not from the disk.
void fill_read(hook::HookCall& call, const support::Json& payload, const resources::Context& context,
               std::string_view native) {
    call.command = member_text(payload, "file_path");
    call.actions = resources::path_actions(call.command, "read", context, native);
    call.content = member_text(payload, "content");
}

}  // namespace

// For example, the text [1] gives an array, while the text hello does not parse and gives
// {"input": "hello"}. An input that is not text is passed on unchanged.
support::JsonBox mcp_arguments(const support::Json* input) {
    if (input == nullptr || input->is_null()) return {};
    if (!input->is_string()) return support::JsonBox(*input);
    const std::string& text = input->get_ref<const std::string&>();
    // A byte-order mark in front of the text is not JSON.
    if (!support::starts_with(text, "\xEF\xBB\xBF")) {
        try {
            return support::JsonBox(support::parse_json(text));
        } catch (const support::JsonError&) {
        }
    }
    support::Json wrapped = support::Json::object();
    wrapped["input"] = text;
    return support::JsonBox(std::move(wrapped));
}

std::vector<std::string> roots(const support::Json& payload) {
    std::vector<std::string> out;
    const support::Json* value = support::find_member(payload, "workspace_roots");
    if (value == nullptr || !value->is_array()) return out;
    for (const support::Json& item : *value) {
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) out.push_back(item.get<std::string>());
    }
    return out;
}

hook::HookCall head(const support::Json& payload) {
    const std::string event = member_text(payload, "hook_event_name");
    std::vector<std::string> folders = roots(payload);
    std::string cwd = member_text(payload, "cwd");
    // The first workspace root stands in for a missing cwd. This has to be read before folders is
    // moved into the call below.
    if (cwd.empty() && !folders.empty()) cwd = folders.front();
    std::string session = member_text(payload, "conversation_id");
    if (session.empty()) session = "unknown";
    hook::HookCall call(std::string(AGENT), event, kind_of(event), session, cwd);
    // The tool is the event name itself, except before an MCP call, where server "db" gives
    // "mcp:db".
    call.tool = event == "beforeMCPExecution" ? "mcp:" + member_text(payload, "mcp_server_name") : event;
    call.roots = std::move(folders);
    return call;
}

// Events without a branch, such as stop and subagentStart, leave the call as head built it.
void fill(hook::HookCall& call, const support::Json& payload, const ContextFor& context_for) {
    const resources::Context context = context_for(call.cwd);
    const std::string& event = call.hook;
    if (event == "beforeSubmitPrompt") {
        call.prompt = member_text(payload, "prompt");
    } else if (event == "beforeShellExecution") {
        call.command = member_text(payload, "command");
        // shell_actions gets a plain pointer to this reading while it walks the command; the call
        // takes shared ownership afterwards, and only if the reading's command text is not empty.
        auto reading = std::make_shared<resources::ShellReading>();
        reading->command = call.command;
        call.actions = resources::shell_actions(call.command, context, 0, std::nullopt, reading.get());
        if (!reading->command.empty()) call.reading = std::move(reading);
    } else if (event == "beforeReadFile") {
        fill_read(call, payload, context, "read_file");
    } else if (event == "beforeTabFileRead") {
        fill_read(call, payload, context, "tab_read");
    } else if (event == "afterFileEdit") {
        call.command = member_text(payload, "file_path");
        const support::Json* edits = support::find_member(payload, "edits");
        // The edits are wrapped as {"edits": ...} so that tool_input is a mapping; with missing or
        // null edits it is left unset.
        if (edits != nullptr && !edits->is_null()) {
            support::Json input = support::Json::object();
            input["edits"] = *edits;
            call.tool_input = support::JsonBox(std::move(input));
        } else {
            call.tool_input.reset();
        }
        call.actions = resources::path_actions(call.command, "write", context, "file_edit");
        // The arrival of this event is itself taken as success; no field of the payload is
        // consulted.
        call.result = "success";
    } else if (event == "afterShellExecution") {
        call.command = member_text(payload, "command");
        // Cursor sends the command's output without its exit code: the result
        // is known only when the event carries an exit code or a status.
        call.result = response_result(&payload);
    } else if (event == "afterMCPExecution") {
        // Must match the command fill_mcp builds, server, dot, tool, or ask_key gives the two
        // events different keys.
        call.command = member_text(payload, "mcp_server_name") + "." + member_text(payload, "tool_name");
        call.result = "success";
    } else if (event == "beforeMCPExecution") {
        fill_mcp(call, payload);
    }
}

// The order of the checks matters: the fixed replies come first, then events that take no
// permission leave with empty output, and only the rest look at the decision.
Reply render(const hook::HookCall* call, const hook::Outcome& outcome, const config::Config* settings) {
    if (call == nullptr) return {std::string(NEUTRAL_REPLY), 0};
    const std::string& event = call->hook;
    if (event == "beforeSubmitPrompt") return {std::string(PROMPT_REPLY), 0};
    if (!listed(PERMISSION, event)) return {"", 0};
    std::string decision = outcome.decision;
    std::string reason = outcome.reason;
    if (event == "subagentStart") {
        // There is no ask for a helper agent start: anything other than allow, an ask included, is
        // sent as deny with the reason.
        if (decision == "allow") return {std::string(ALLOW_REPLY), 0};
        support::Json out = support::Json::object();
        out["permission"] = "deny";
        out["user_message"] = reason;
        return {dumps(out), 0};
    }
    const bool read = listed(READS, event);
    // Allowed reads do not leave here; they go on to the general reply below.
    if (decision == "allow" && !read && EXPLICIT_ALLOW) return {std::string(ALLOW_REPLY), 0};
    if (read && decision == "ask") {
        // A strict ask becomes deny whatever ask_fallback says; only the other asks follow the
        // setting.
        if (outcome.strict_ask) {
            decision = "deny";
            reason += strict_note(STRICT_READ_NOTES, outcome.strict_by, STRICT_READ_FALLBACK);
        } else {
            // With ask_fallback set to deny, the reason ends in "ask_fallback=deny.)" and the
            // permission is deny. With allow, also used when there are no settings, the extended
            // reason is not sent, since messages go out only with other decisions.
            std::string fallback = settings == nullptr ? "allow" : settings->ask_fallback;
            reason += std::string(FALLBACK_READ_NOTE) + fallback + ".)";
            decision = fallback;
        }
    }
    support::Json out = support::Json::object();
    out["permission"] = decision;
    if (decision != "allow") {
        out["user_message"] = reason;
        out["agent_message"] = reason;
    }
    // A refused beforeReadFile thus carries the permission and user_message, and a refused
    // beforeTabFileRead the permission alone. Erasing a member that was not set does nothing.
    if (read) out.erase("agent_message");
    if (event == "beforeTabFileRead") out.erase("user_message");
    return {dumps(out), 0};
}

// The key holds the first 24 hex digits of the command's SHA-256, as in "cursor-shell:" plus 24
// digits. MCP arguments are not part of the command, so calls of one tool on one server share a
// key.
std::optional<std::string> ask_key(const hook::HookCall& call) {
    for (const AskPair& row : ASK_PAIRS) {
        if (row.event != call.hook) continue;
        if (call.command.empty()) return std::nullopt;
        return "cursor-" + std::string(row.kind) + ":" + support::sha256_hex(call.command).substr(0, 24);
    }
    return std::nullopt;
}

// Returns at the first action that gives a reason, so one edit raises at most one alert. Actions
// without a path, or whose path no agent's configuration owns, are passed over.
std::optional<rules::Hit> edit_alert(const hook::HookCall&, const std::vector<resources::Action>& actions,
                                     std::string_view home) {
    const std::string home_normal = judge::norm(home);
    for (const resources::Action& action : actions) {
        const std::string path = judge::norm(action.path.value_or(""));
        if (path.empty()) continue;
        const std::optional<std::string> owner = judge::config_owner(path, home_normal);
        if (!owner) continue;
        // A file that is no longer valid UTF-8 cannot be read as text; its
        // hook entries are still checked below.
        std::optional<std::string> text;
        try {
            text = rules::read_text(path);
        } catch (const rules::TextDecodeError&) {
            text = std::nullopt;
        }
        const std::string shown = rules::home_relative(path, home_normal);
        std::string reason;
        if (text && rules::disabled(*text, path)) {
            reason = "an edit in Cursor turned off hooks in " + shown + ", which switches Quelt off";
        } else {
            // Coverage is checked only for an agent that the install state lists, so a
            // configuration file of an agent without installed hooks raises no alert about missing
            // ones.
            const support::Json state = install::load_state();
            const support::Json* agents = support::find_member(state, "agents");
            const bool installed = agents != nullptr && agents->is_object() && agents->contains(*owner);
            if (installed && checks::check_coverage(*owner)) {
                reason = "an edit in Cursor removed or changed Quelt's hooks in " + shown +
                         "; run `quelt init` to put them back";
            }
        }
        if (!reason.empty()) {
            return rules::Hit(std::string(rules::L1), reason, action.resource, false, false, false);
        }
    }
    return std::nullopt;
}

}  // namespace quelt_local::adapters::cursor

namespace quelt_local::adapters {

namespace {
// A constant with static storage, so the reference cursor_adapter returns stays valid for the
// whole run.
constexpr Adapter CURSOR_ADAPTER{cursor::AGENT, cursor::HOOKS, cursor::head, cursor::fill, cursor::render};
}  // namespace

const Adapter& cursor_adapter() { return CURSOR_ADAPTER; }

}  // namespace quelt_local::adapters
