/*
 * Turns one tool call into a single summary line, choosing the form by tool name or hook event.
 * for_call is the way in: it runs call_line, tidies the result, and gives no summary for an
 * exception or an empty line. call_line picks the input object, or a shared empty one, and passes
 * it to the shell, patch, file or MCP builder; the simpler tools are worded in place. Patch, file
 * and MCP builders collect targets and facts in a Sentence and return its text, while shell
 * commands go to shell() or to the short Windows form.
 */
#include "quelt_local/summary/call_summary.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "quelt_local/base/input_limits.h"
#include "quelt_local/resources/mcp_actions.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_test_files.h"
#include "quelt_local/summary/ci_facts.h"
#include "quelt_local/summary/command_line.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/sentence.h"
#include "quelt_local/summary/statements.h"
#include "quelt_local/summary/tables.h"
#include "quelt_local/summary/where.h"
#include "support/json.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

using support::Json;

// Events for which file_call may take the path from call.command even though the input has other
// members.
inline constexpr std::string_view FILE_EVENTS[] = {"afterFileEdit", "beforeReadFile", "beforeTabFileRead"};
// These are summary heads, not tool names: MultiEdit reaches the check in file_call as "Edit" and
// so counts as writing.
inline constexpr std::string_view WRITING_HEADS[] = {"Write", "Edit", "NotebookEdit"};
inline constexpr std::string_view WRITTEN_KEYS[] = {"content", "new_string", "new_source"};
inline constexpr std::string_view SEARCH_TOOLS[] = {"Glob", "Grep", "LS"};
inline constexpr std::string_view AGENT_TOOLS[] = {"Agent", "Task", "spawn_agent"};
inline constexpr std::string_view URL_KEYS[] = {"url", "uri", "href", "endpoint", "page_url", "link"};
inline constexpr std::string_view NUMBER_KEYS[] = {"issue_number", "pull_number", "number", "pr_number"};
inline constexpr std::string_view PATCH_KEYS[] = {"command", "input", "patch"};
inline constexpr std::string_view DEFAULT_AGENT = "general-purpose";

// A static object, because call_line binds a reference to it that has to stay valid while the
// builders run.
const Json& empty_map() {
    static const Json value = Json::object();
    return value;
}

// A member of a map, or nullptr.
const Json* member(const Json& map, std::string_view key) {
    // A value that is not a map has no members, so callers can pass any JSON without checking it
    // first. The returned pointer refers into the map and is valid only while that map lives
    // unchanged.
    if (!map.is_object()) return nullptr;
    const auto found = map.find(std::string(key));
    return found == map.end() ? nullptr : &*found;
}

// Python's truth of a JSON value; false for none.
bool truthy(const Json* value) { return value != nullptr && support::is_truthy(*value); }

// A member as text: a text as it stands, another value in its printed form,
// the empty text for an absent or false one.
// The text of a member, at most its first `most` characters of a text.
std::string text_member(const Json& map, std::string_view key, std::size_t most = std::string::npos) {
    // Falsy values such as 0, null or an empty list read as empty text, the same as a missing key.
    // The limit applies to strings only; other values are printed in full.
    const Json* value = member(map, key);
    if (!truthy(value)) return {};
    if (!value->is_string()) return support::python_str(*value);
    const std::string& text = value->get_ref<const std::string&>();
    return most == std::string::npos ? text : std::string(input_head(text, most));
}

// Returns a pointer into the constexpr table, so it never dangles, and nullptr for an unknown key.
// call_line looks up the tool first and the hook event second.
const std::string_view* file_head(std::string_view key) {
    for (const FileTool& tool : FILE_TOOLS) {
        if (tool.key == key) return &tool.head;
    }
    return nullptr;
}

// Appends whatever ci_facts finds. Repeats are dropped within one ci_facts call only, so two edits
// with the same effect add the fact twice to the sentence.
void add_ci_facts(Sentence& sentence, std::string_view path, const std::optional<std::string>& old_text,
                  const std::optional<std::string>& new_text) {
    for (std::string& fact : ci_facts(path, old_text, new_text)) sentence.facts.push_back(std::move(fact));
}

// Only the first non-empty piece is considered, and it is shown only if the whole of it is a
// program word; otherwise the tool name stands alone. The closing trim removes the space left when
// there is no such word.
std::string windows_summary(std::string_view tool, std::string_view command) {
    std::string first;
    for (std::string& piece : WINDOWS_SPLIT.split(support::trim(command))) {
        if (piece.empty()) continue;
        if (PROGRAM_WORD.fullmatch(piece)) first = std::move(piece);
        break;
    }
    const std::string name = tool.empty() ? std::string("shell") : std::string(tool);
    return support::trim(name + " " + first);
}

// Takes the command from "command", then "cmd", then the call itself, each only when the one
// before gives nothing. The Windows test comes before the walker's reading is looked up, so a
// Windows command is never passed to shell().
std::string shell_call(const hook::HookCall& call, const Json& input, const resources::Context& context) {
    const Json* given = member(input, "command");
    if (!truthy(given)) given = member(input, "cmd");
    std::string command = support::command_text(given);
    if (command.empty()) command = call.command;
    if (call.tool == "PowerShell" || resources::use_windows(command, std::nullopt)) {
        return windows_summary(call.tool, command);
    }
    // The call's own directory comes first; the context's is used only when the call has none.
    const std::string cwd = call.cwd.empty() ? context.cwd() : call.cwd;
    // The walker's reading of this very line, when the call has one.
    if (const resources::ShellReading* reading = call.reading_of(command)) return shell(*reading, context, cwd);
    return shell(command, context, cwd);
}

// Targets and the deletion mark come from the call's actions, while the CI facts come from the
// patch text itself. A patch whose text can't be found therefore still gets its paths.
std::string patch_call(const hook::HookCall& call, const Json& input, const Where& where) {
    const bool deletes = std::any_of(call.actions.begin(), call.actions.end(),
                                     [](const resources::Action& action) { return action.verb == "delete"; });
    Sentence sentence(deletes ? "apply_patch (deletes)" : "apply_patch");
    std::vector<std::string> paths;
    for (const resources::Action& action : call.actions) {
        if (!action.path || action.path->empty()) continue;
        // Several actions may touch one file; the path is listed once, at its first place.
        if (std::find(paths.begin(), paths.end(), *action.path) != paths.end()) continue;
        paths.push_back(*action.path);
        sentence.target.push_back(where.path(*action.path));
    }
    std::string patch;
    // The first truthy key ends the search even when its value is not a string, and then no patch
    // text is read. A call whose input is a bare string arrives here with the empty map, which is
    // what leads to the other branch.
    if (!input.empty()) {
        for (const std::string_view key : PATCH_KEYS) {
            const Json* value = member(input, key);
            if (!truthy(value)) continue;
            if (value->is_string()) patch = value->get<std::string>();
            break;
        }
    } else if (call.tool_input.has_value() && call.tool_input->is_string()) {
        patch = call.tool_input->get<std::string>();
    }
    if (!patch.empty()) {
        for (const auto& [path, texts] : rules::patch_files(patch)) add_ci_facts(sentence, path, texts.old_text, texts.new_text);
    }
    return sentence.text();
}

// Builds the line in steps: the path for every head, then for writing heads a secret check on the
// new text, then CI facts when the path is a CI configuration.
std::string file_call(const hook::HookCall& call, const Json& input, std::string_view head, const Where& where) {
    std::string path = text_member(input, "file_path");
    if (path.empty()) path = text_member(input, "notebook_path");
    // When the input has members but no path, call.command is used only for the listed file
    // events; for other calls the sentence simply has no target.
    if (path.empty() &&
        (input.empty() || std::find(std::begin(FILE_EVENTS), std::end(FILE_EVENTS), call.hook) != std::end(FILE_EVENTS))) {
        path = call.command;
    }
    Sentence sentence{std::string(head)};
    if (!path.empty()) sentence.target.push_back(where.path(path));
    // Reads end here, so the secret and CI checks below run only for heads that write.
    if (!is_one_of(WRITING_HEADS, head)) return sentence.text();

    const Json* edits = member(input, "edits");
    std::vector<std::string> written;
    // What is written is searched for secrets as far as the checks read it.
    for (const std::string_view key : WRITTEN_KEYS) written.push_back(text_member(input, key, INPUT_SCAN_MAX));
    std::string text = support::join(written, " ");
    // The pieces are tested one by one because joining three empty ones still gives two spaces, so
    // the joined text would not look empty. Only when all three are empty do the entries of
    // "edits" supply the text.
    if (std::all_of(written.begin(), written.end(), [](const std::string& piece) { return piece.empty(); }) &&
        edits != nullptr && edits->is_array()) {
        std::vector<std::string> pieces;
        for (const Json& edit : *edits) {
            if (edit.is_object()) pieces.push_back(text_member(edit, "new_string", INPUT_SCAN_MAX));
        }
        text = support::join(pieces, " ");
    }
    if (!text.empty() && resources::has_secret(text)) sentence.facts.emplace_back(SECRET_WRITTEN);

    // A failed search counts as a CI path, so the comparison below is still tried; ci_facts then
    // tests the path again by its own rule.
    bool ci_path = false;
    try {
        ci_path = !path.empty() && CI_CONFIG.search(path).has_value();
    } catch (const support::RegexError&) {
        ci_path = true;
    }
    if (ci_path) {
        if (head == "Edit" && edits != nullptr && edits->is_array()) {
            // Each edit is compared on its own, old text against new, so a line removed by one
            // edit and restored by another is not cancelled out.
            for (const Json& edit : *edits) {
                if (edit.is_object()) add_ci_facts(sentence, path, text_member(edit, "old_string"), text_member(edit, "new_string"));
            }
        } else if (head == "Edit") {
            add_ci_facts(sentence, path, text_member(input, "old_string"), text_member(input, "new_string"));
        } else {
            // A whole-file write carries no old text, so the file on disk supplies it. Only an
            // absolute path is read, as a relative one would depend on this process's directory.
            // Without old text everything counts as added, and ci_facts reports neither removed
            // steps nor lowered coverage.
            std::optional<std::string> present;
            if (path.starts_with("/")) present = rules::read_text(path);
            add_ci_facts(sentence, path, present.value_or(""), text_member(input, "content"));
        }
    }
    return sentence.text();
}

// Gives empty text for a missing action, a missing key and a detail of another type alike, so the
// caller can join the results without checks.
std::string detail_text(const resources::Action* action, std::string_view key) {
    if (action == nullptr) return {};
    const resources::DetailValue* value = action->detail.find(key);
    if (value == nullptr) return {};
    if (const auto* text = std::get_if<std::string>(value)) return *text;
    return {};
}

// Server and tool names come from the first action of kind "mcp"; hosts, numbers and statements
// come from the arguments, which may be an object or JSON held in a string.
std::string mcp_call(const hook::HookCall& call, const Json& input) {
    const auto found = std::find_if(call.actions.begin(), call.actions.end(),
                                    [](const resources::Action& action) { return action.kind == "mcp"; });
    const resources::Action* action = found == call.actions.end() ? nullptr : &*found;

    // Declared outside the branch because `arguments` may point to it for the rest of the
    // function. Broken JSON becomes an empty object, so the server and tool are still named.
    Json parsed;
    const Json* arguments = &input;
    if (call.tool_input.has_value() && call.tool_input->is_string()) {
        try {
            parsed = support::parse_json(call.tool_input->get<std::string>());
        } catch (const support::JsonError&) {
            parsed = Json::object();
        }
        arguments = &parsed;
    }
    Sentence sentence("mcp " + detail_text(action, "server") + "." + detail_text(action, "tool"));
    std::vector<std::string> strings;
    // Stops at MAX_MCP_STRINGS, which also bounds the number of SQL searches below.
    resources::collect_strings(*arguments, strings, MAX_MCP_STRINGS);

    if (arguments->is_object()) {
        for (const std::string_view key : URL_KEYS) {
            const Json* value = member(*arguments, key);
            if (value == nullptr || !value->is_string()) continue;
            if (std::optional<std::string> name = host(value->get<std::string>()); name && !name->empty()) {
                sentence.target.push_back(std::move(*name));
            }
        }
        // Places already recorded on the action are preferred; they are worked out from the
        // arguments only when that list is absent, empty or of another type.
        const resources::DetailValue* places = action != nullptr ? action->detail.find("places") : nullptr;
        const auto* listed = places != nullptr ? std::get_if<std::vector<std::string>>(places) : nullptr;
        if (listed != nullptr && !listed->empty()) {
            sentence.target.insert(sentence.target.end(), listed->begin(), listed->end());
        } else {
            for (std::string& place : resources::mcp_places(*arguments)) sentence.target.push_back(std::move(place));
        }
        for (const std::string_view key : NUMBER_KEYS) {
            const Json* value = member(*arguments, key);
            // Only JSON integers count: 42 gives "#42", while the text "42" and 42.0 are passed
            // over. Unsigned values are read as such, since one above the signed range would come
            // out wrong as int64_t.
            if (value == nullptr || !value->is_number_integer()) continue;
            sentence.target.push_back("#" + (value->is_number_unsigned() ? std::to_string(value->get<std::uint64_t>())
                                                                         : std::to_string(value->get<std::int64_t>())));
        }
    }
    std::vector<std::string> statements;
    for (const std::string& text : strings) {
        bool found_statement = false;
        try {
            // A search that hits its limit keeps the string as a possible statement and leaves the
            // decision to sql_kind, so a costly text is not silently dropped.
            found_statement = SQL.search(text).has_value();
        } catch (const support::RegexLimitError&) {
            found_statement = true;
        }
        if (found_statement) statements.push_back(text);
    }
    const std::string statement_text = support::join(statements, " ");
    if (!statement_text.empty()) {
        if (std::optional<std::string> kinds = sql_kind(statement_text)) sentence.facts.push_back(std::move(*kinds));
    }
    if (action != nullptr) {
        const resources::DetailValue* secret = action->detail.find("secret_args");
        if (secret != nullptr) {
            // The detail may hold any of several types, so each is reduced to a yes or no: a bool
            // as it is, an integer when not zero, a text or list when not empty.
            const bool set = std::visit(
                [](const auto& held) {
                    using Held = std::decay_t<decltype(held)>;
                    if constexpr (std::is_same_v<Held, bool>) return held;
                    else if constexpr (std::is_same_v<Held, std::int64_t>) return held != 0;
                    else return !held.empty();
                },
                *secret);
            if (set) sentence.facts.emplace_back(SECRET_IN_ARGUMENTS);
        }
    }
    return sentence.text();
}

// The order of the tests decides. Shell and patch calls come before the file table, and the MCP
// test comes late, so a call under beforeMCPExecution whose tool is in an earlier group takes that
// group's form. A tool that fits nowhere is shown by its bare name.
std::string call_line(const hook::HookCall& call, const resources::Context& context) {
    const Json& input = call.tool_input.has_value() && call.tool_input->is_object() ? *call.tool_input : empty_map();
    const std::string_view tool = call.tool;
    const Where where(context, call.cwd);

    if (is_shell_tool(tool) || call.hook == "beforeShellExecution") return shell_call(call, input, context);
    if (tool == "apply_patch") return patch_call(call, input, where);
    const std::string_view* head = file_head(tool);
    // An unlisted tool can still be a file call through its event: under afterFileEdit it is
    // summarised as "Edit".
    if (head == nullptr) head = file_head(call.hook);
    if (head != nullptr) return file_call(call, input, *head, where);
    if (is_one_of(SEARCH_TOOLS, tool)) {
        Sentence sentence{std::string(tool)};
        if (const std::string path = text_member(input, "path"); !path.empty()) sentence.target.push_back(where.path(path));
        return sentence.text();
    }
    if (tool == "WebFetch") {
        Sentence sentence("WebFetch");
        if (std::optional<std::string> name = host(text_member(input, "url")); name && !name->empty()) {
            sentence.target.push_back(std::move(*name));
        }
        return sentence.text();
    }
    if (tool == "WebSearch") return "WebSearch";
    if (is_one_of(AGENT_TOOLS, tool)) {
        std::string kind = text_member(input, "subagent_type");
        // An absent or empty type shows the default, so a bare Task call reads
        // "Task(general-purpose)".
        if (kind.empty()) kind = DEFAULT_AGENT;
        return std::string(tool) + "(" + kind + ")";
    }
    if (tool.starts_with("mcp__") || tool.starts_with("mcp:") || call.hook == "beforeMCPExecution") {
        return mcp_call(call, input);
    }
    return std::string(tool);
}

}  // namespace

bool is_shell_tool(std::string_view tool) { return is_one_of(SHELL_TOOLS, tool); }

std::optional<std::string> for_call(const hook::HookCall& call, const resources::Context& context) {
    std::string line;
    // tidy runs inside the try as well, so a failure there also ends in no summary instead of
    // reaching the caller.
    try {
        line = tidy(call_line(call, context));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace quelt_local::summary
