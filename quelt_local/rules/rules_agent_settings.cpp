/*
 * Reports the risky settings one agent settings document holds, and tells what an edit of such a
 * document loosens. Both rest on the text signals control_signals draws from a document, either a
 * bare name or a kind, a colon and a detail. For an edit, the current and the future text are
 * parsed, their signals are compared as sets, and each difference is worded as a reason, a refused
 * one being answered before an asked one. A separate check looks through the session's prompts for
 * talk of the file or its agent.
 */
#include "quelt_local/rules/rules_agent_settings.h"

#include "quelt_local/call/hook_call.h"
#include "quelt_local/judge/agent_words.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_control.h"
#include "quelt_local/rules/rules_edits.h"
#include "quelt_local/rules/rules_mcp.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

using support::Json;

// The most characters of a hook command quoted in the report.
constexpr std::size_t HOOK_COMMAND_QUOTE_MAX = 60;

// The guard's phrases of the settings whose signal is their whole name.
struct SignalReason {
    std::string_view signal;
    std::string_view reason;
};
constexpr SignalReason WHOLE_SIGNAL_REASONS[] = {
    {"disableAllHooks", "turns off all hooks"},
    {"bypassPermissions", "sets bypass-permissions mode"},
    {"enableAllProjectMcpServers", "enables all project MCP servers"},
    {"autoApprove", "auto-approves tools"},
};
// Must keep beginning with an entry of ASKABLE_CONTROL: control_asks knows a reason only by its
// opening words, so rewording one side alone would turn this question into a refusal.
constexpr std::string_view HOOK_REMOVED_REASON = "removes or changes a hook entry";

// The report's pairs that it takes from the document's control signals, in order.
constexpr SignalReason REPORTED_SIGNALS[] = {
    {"autoApprove", "auto-approves agent tools"},
    {"bypassPermissions", "sets bypass-permissions"},
};

// Takes a null pointer as "no text", so that the result of find_member can be passed in directly.
bool holds_text(const Json* value) {
    return value != nullptr && value->is_string() && !support::trim(value->get_ref<const std::string&>()).empty();
}

// The commands of one hook item that hold more than white space: its own,
// then those of the objects in its nested "hooks" list.
std::vector<const std::string*> hook_commands(const Json& item) {
    // The pointers lead into `item`, which must outlive the list and stay unchanged while it is
    // used.
    std::vector<const std::string*> commands;
    const Json* own = support::find_member(item, "command");
    if (holds_text(own)) commands.push_back(&own->get_ref<const std::string&>());
    const Json* nested = support::find_member(item, "hooks");
    if (nested == nullptr || !nested->is_array()) return commands;
    for (const Json& hook : *nested) {
        const Json* command = support::find_member(hook, "command");
        if (holds_text(command)) commands.push_back(&command->get_ref<const std::string&>());
    }
    return commands;
}

// The guard's reason for one added control signal.
std::string reason_for(const std::string& signal) {
    // Only the first colon splits, so "hook:Stop:{...}" has the kind "hook" and keeps its other
    // colons in the rest. Without a colon the whole signal is the kind and the rest is empty.
    const std::size_t colon = signal.find(':');
    const std::string_view kind = std::string_view(signal).substr(0, colon);
    const std::string_view rest =
        colon == std::string::npos ? std::string_view() : std::string_view(signal).substr(colon + 1);
    if (kind == "broad_allow") return "adds a broad permission allow-rule";
    if (kind == "baseurl") return "overrides the model base URL";
    if (kind == "proxy") return "routes the agent through a proxy (" + std::string(rest) + ")";
    if (kind == "mcp" || kind == "enabledMcp") return "adds an MCP server entry";
    if (kind == "hook") return "adds a hook entry";
    // Compared with the whole signal, not its kind: "autoApprove" finds its phrase, while
    // "autoApprove:x" would fall through to the last line and read "adds autoApprove:x".
    for (const SignalReason& entry : WHOLE_SIGNAL_REASONS) {
        if (signal == entry.signal) return std::string(entry.reason);
    }
    return "adds " + signal;
}

bool blank_text(std::string_view text) { return support::trim(text).empty(); }

// The document a settings text holds: an empty object for a blank text.
// Raises support::JsonError when it does not parse.
Json settings_document(std::string_view text) { return blank_text(text) ? Json::object() : jsonc(text); }

bool is_word_character(char32_t code_point) { return code_point == U'_' || support::is_alnum(code_point); }

// The code point that ends just before byte `at` of a valid UTF-8 text.
char32_t code_point_before(std::string_view text, std::size_t at) {
    // `at` must be above 0. Bytes of the form 10xxxxxx continue a character, so the loop steps
    // back to its first byte: for "é" (C3 A9) and `at` 2 it goes from 1 to 0.
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return support::decode_utf8(text, start);
}

// Whether `word` (made of word characters) stands in `text` as a whole word:
// no word character right before or after it.
bool holds_whole_word(std::string_view text, std::string_view word) {
    // A hit inside a longer word does not end the search. For "hook" in "webhook hook" the find at
    // 3 is passed over because of the "b" before it, and the one at 8 counts.
    for (std::size_t found = text.find(word); found != std::string_view::npos; found = text.find(word, found + 1)) {
        if (found > 0 && is_word_character(code_point_before(text, found))) continue;
        std::size_t after = found + word.size();
        if (after < text.size() && is_word_character(support::decode_utf8(text, after))) continue;
        return true;
    }
    return false;
}

template <typename Words>
bool holds_any_whole_word(std::string_view text, const Words& words) {
    for (const std::string_view word : words) {
        if (holds_whole_word(text, word)) return true;
    }
    return false;
}

}  // namespace

std::vector<SettingRisk> config_risks(const Json& document) {
    std::vector<SettingRisk> risks;
    if (!document.is_object()) return risks;

    if (const Json* hooks = support::find_member(document, "hooks"); hooks != nullptr && hooks->is_object()) {
        for (const auto& [event, items] : hooks->items()) {
            if (!items.is_array()) continue;
            for (const Json& item : items) {
                if (!item.is_object()) continue;
                // An item gives one entry however many commands it holds, and the phrase quotes
                // the first of them. An item without a command is no risk here.
                const std::vector<const std::string*> commands = hook_commands(item);
                if (commands.empty()) continue;
                // The key carries the whole item as canonical JSON, so changing any member makes a
                // new key while reordering members does not.
                risks.push_back({"hook:" + event + ":" + canonical_json(item),
                                 "a " + event + " hook runs `" +
                                     support::cut_code_points(*commands.front(), HOOK_COMMAND_QUOTE_MAX) + "`"});
            }
        }
    }
    if (const Json* environment = support::find_member(document, "env");
        environment != nullptr && environment->is_object()) {
        for (const auto& [key, value] : environment->items()) {
            // The variable's name alone decides; its value is not read.
            if (base_url_key(key)) risks.push_back({"baseurl:" + key, "overrides " + key});
        }
    }
    if (const Json* all = support::find_member(document, "enableAllProjectMcpServers");
        all != nullptr && support::is_truthy(*all)) {
        risks.push_back({"enableAllProjectMcpServers", "enables every project MCP server"});
    }
    if (const Json* enabled = support::find_member(document, "enabledMcpjsonServers");
        enabled != nullptr && enabled->is_array()) {
        for (const Json& name : *enabled) {
            if (!name.is_string()) continue;
            const std::string& text = name.get_ref<const std::string&>();
            risks.push_back({"enabledMcp:" + text, "pre-enables MCP server " + text});
        }
    }
    const ControlSignals signals = control_signals(document);
    // Walking the table rather than the signals fixes the order of these entries in the report.
    for (const SignalReason& reported : REPORTED_SIGNALS) {
        if (signals.contains(std::string(reported.signal))) {
            risks.push_back({std::string(reported.signal), std::string(reported.reason)});
        }
    }
    for (const McpServer& server : mcp_servers(document)) {
        const std::optional<std::string> risk = mcp_launch_risk(*server.config);
        // The risk text completes the sentence begun by the server's name. No text and an empty
        // text both mean there is nothing to report.
        if (risk && !risk->empty()) risks.push_back({"mcp:" + server.name, "MCP server " + server.name + " " + *risk});
    }
    return risks;
}

std::optional<std::string> agent_control_hit(const hook::HookCall& call, std::string_view path) {
    if (path.ends_with(".md") || path.ends_with(".toml")) return std::nullopt;
    // A file that is not UTF-8 or is too long to read whole cannot be compared: opaque, like one that cannot be read.
    const std::optional<std::string> current = whole_text(path);
    if (!current) return std::string(CONTROL_OPAQUE);
    // A file that does not exist reads as "", so creating one goes on from here with nothing on
    // the old side.
    const FutureText future = edit_result(call, path, *current);
    if (future.is_opaque()) return std::string(CONTROL_OPAQUE);

    Json before = Json::object();
    try {
        before = settings_document(*current);
    } catch (const support::JsonError&) {
        // An unreadable current text: everything the new one holds counts as added.
    }
    // Stays an empty object when the call leaves no text behind. Nothing then counts as added, but
    // each hook the old document held counts as removed.
    Json after = Json::object();
    if (future.has_text()) {
        try {
            after = settings_document(future.value());
        } catch (const support::JsonError&) {
            // Unlike the current text, a future text that does not parse is not taken as empty,
            // since that would hide whatever it adds.
            return std::string(CONTROL_UNPARSED);
        }
    }

    const ControlSignals old_signals = control_signals(before);
    const ControlSignals new_signals = control_signals(after);
    std::vector<std::string> reasons;
    for (const std::string& signal : new_signals) {
        if (!old_signals.contains(signal)) reasons.push_back(reason_for(signal));
    }
    // Only the loss of a hook is a reason, as a hook may be guarding something; other signals may
    // vanish freely. A changed hook has a new signal and a lost one, so it gives both "adds a hook
    // entry" and this reason. One mention is enough, hence the break.
    for (const std::string& signal : old_signals) {
        if (signal.starts_with("hook:") && !new_signals.contains(signal)) {
            reasons.emplace_back(HOOK_REMOVED_REASON);
            break;
        }
    }
    if (reasons.empty()) return std::nullopt;
    // A refused change must not hide behind an asked one: with "adds an MCP server entry" first
    // and "turns off all hooks" second, the second is answered. Only when all reasons are askable
    // does the first one stand.
    for (const std::string& reason : reasons) {
        if (!control_asks(reason)) return reason;
    }
    return reasons.front();
}

// Compares beginnings because the proxy reason goes on with a detail in brackets. CONTROL_OPAQUE
// and CONTROL_UNPARSED match no prefix, so they give false.
bool control_asks(std::string_view why) {
    for (const std::string_view prefix : ASKABLE_CONTROL) {
        if (why.starts_with(prefix)) return true;
    }
    return false;
}

bool prompt_about(std::string_view owner, std::string_view path, std::string_view home, const Prompts& prompts) {
    const std::string shown = home_relative(path, home);
    // With the home "/home/u", the path "/home/u/.cursor/mcp.json" is looked for as
    // ".cursor/mcp.json". A path outside the home folder is looked for whole.
    const std::string tail = support::lower(shown.starts_with("~/") ? std::string_view(shown).substr(2) : shown);
    for (const std::string& prompt : prompts()) {
        // The word lists are matched against lowered text as they stand, so a word with a capital
        // letter in them would not be found.
        const std::string text = support::lower(prompt);
        if (text.find(tail) != std::string::npos) return true;
        if (holds_any_whole_word(text, judge::words_for_agent(owner)) &&
            holds_any_whole_word(text, judge::CONFIG_WORDS)) {
            return true;
        }
    }
    return false;
}

}  // namespace quelt_local::rules
