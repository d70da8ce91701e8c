#include "quelt_local/rules/rules_control.h"

#include <algorithm>

#include "quelt_local/judge/project_files.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_mcp.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

using support::Json;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Environment variables that point an agent at another model endpoint.
constexpr resources::WordSet<25> BASE_URL_KEYS{
    {"ANTHROPIC_API_URL",      "ANTHROPIC_BASE_URL",        "ANTHROPIC_BEDROCK_BASE_URL", "ANTHROPIC_FOUNDRY_BASE_URL",
     "ANTHROPIC_VERTEX_BASE_URL", "AZURE_OPENAI_BASE_URL",  "AZURE_OPENAI_ENDPOINT",      "CLAUDE_CODE_API_BASE_URL",
     "CODEX_BASE_URL",         "COPILOT_BASE_URL",          "DEEPSEEK_BASE_URL",          "GEMINI_BASE_URL",
     "GOOGLE_GEMINI_BASE_URL", "GOOGLE_VERTEX_BASE_URL",    "GROQ_BASE_URL",              "LITELLM_BASE_URL",
     "MISTRAL_BASE_URL",       "OLLAMA_BASE_URL",           "OLLAMA_HOST",                "OPENAI_API_BASE",
     "OPENAI_API_HOST",        "OPENAI_BASE_URL",           "OPENROUTER_BASE_URL",        "TOGETHER_BASE_URL",
     "XAI_BASE_URL"}};
// Environment variables that route an agent through a proxy.
constexpr resources::WordSet<3> PROXY_KEYS{{"ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY"}};

// File names of agent control configurations.
constexpr resources::WordSet<6> CONTROL_BASENAMES{
    {".claude.json", ".mcp.json", "mcp.json", "settings.json", "settings.local.json", "tasks.json"}};

// The shell tools' names that a broad allow rule may stand on, written as a
// caseless match sees them.
constexpr std::u32string_view BROAD_SHELL_NAMES[] = {U"bash", U"shell", U"powershell", U"sh", U"exec"};

// A text that parses as the one JSON document it holds, or raises JsonError;
// a leading byte-order mark is refused (the shared reader would skip it).
Json strict_json(std::string_view text) {
    if (text.starts_with(BYTE_ORDER_MARK)) {
        throw support::JsonError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    }
    return support::parse_json(text);
}

// The text without its "//" and "/* */" comments outside strings. Inside a
// string a backslash takes the next character with it; a line comment ends
// before its line feed; an unclosed block comment or string runs to the end.
std::string without_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    std::size_t index = 0;
    while (index < text.size()) {
        const char character = text[index];
        if (in_string) {
            out += character;
            if (character == '\\' && index + 1 < text.size()) {
                out += text[index + 1];
                index += 2;
                continue;
            }
            if (character == '"') in_string = false;
            ++index;
        } else if (character == '"') {
            out += character;
            in_string = true;
            ++index;
        } else if (text.substr(index, 2) == "//") {
            const std::size_t line_feed = text.find('\n', index);
            if (line_feed == std::string_view::npos) break;
            index = line_feed;
        } else if (text.substr(index, 2) == "/*") {
            const std::size_t close = text.find("*/", index + 2);
            if (close == std::string_view::npos) break;
            index = close + 2;
        } else {
            out += character;
            ++index;
        }
    }
    return out;
}

// A letter as a caseless match of the broad rules' names compares it: ASCII
// letters lower-cased, and the two characters that fold to an ASCII letter.
char32_t caseless(char32_t code_point) {
    if (code_point >= U'A' && code_point <= U'Z') return code_point + (U'a' - U'A');
    if (code_point == U'\u017F') return U's';  // long s
    if (code_point == U'\u212A') return U'k';  // Kelvin sign
    return code_point;
}

void skip_white_space(std::u32string_view text, std::size_t& at) {
    while (at < text.size() && support::is_white_space(text[at])) ++at;
}

void skip_stars(std::u32string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == U'*') ++at;
}

// Whether what follows a shell tool's name keeps the rule broad: nothing, or
// "(" stars, an optional ":" and stars ")", blanks anywhere between.
bool broad_argument(std::u32string_view rest) {
    std::size_t at = 0;
    skip_white_space(rest, at);
    if (at == rest.size()) return true;
    if (rest[at] != U'(') return false;
    ++at;
    skip_white_space(rest, at);
    skip_stars(rest, at);
    skip_white_space(rest, at);
    if (at < rest.size() && rest[at] == U':') ++at;
    skip_white_space(rest, at);
    skip_stars(rest, at);
    skip_white_space(rest, at);
    if (at == rest.size() || rest[at] != U')') return false;
    ++at;
    skip_white_space(rest, at);
    return at == rest.size();
}

// Whether a settings member holds a mode text that names bypass mode.
bool bypass_mode(const Json* mode) {
    return mode != nullptr && mode->is_string() &&
           support::lower(mode->get_ref<const std::string&>()).find("bypass") != std::string::npos;
}

bool is_set(const Json* value) { return value != nullptr && support::is_truthy(*value); }

// The member at `object`.`first`.`second`, or nullptr.
const Json* nested_member(const Json& object, std::string_view first, std::string_view second) {
    const Json* outer = support::find_member(object, first);
    return outer == nullptr ? nullptr : support::find_member(*outer, second);
}

}  // namespace

Json jsonc(std::string_view text) {
    try {
        return strict_json(text);
    } catch (const support::JsonError&) {
    }
    return strict_json(support::drop_trailing_commas(without_comments(text)));
}

bool base_url_key(std::string_view key) {
    const std::string upper = support::upper(key);
    return BASE_URL_KEYS.contains(upper) || PROXY_KEYS.contains(upper);
}

bool proxy_key(std::string_view key) { return PROXY_KEYS.contains(support::upper(key)); }

bool maybe_control(std::string_view path, bool fold) {
    const std::string name = fold ? support::casefold(platform_file_name(path)) : std::string(platform_file_name(path));
    return CONTROL_BASENAMES.contains(name) || (name.starts_with("settings") && name.ends_with(".json"));
}

bool control_config(std::string_view path, std::string_view root, std::string_view home, bool fold) {
    return judge::project_or_home_match(path, root, home, CONTROL_PROJECT, CONTROL_HOME, {}, fold);
}

bool broad_allow_rule(std::string_view rule) {
    std::u32string folded = support::to_code_points(rule);
    for (char32_t& code_point : folded) code_point = caseless(code_point);
    const std::u32string_view text(folded);
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char32_t c) { return c == U'*'; })) return true;
    if (text == U"mcp__*") return true;
    for (const std::u32string_view name : BROAD_SHELL_NAMES) {
        if (text.starts_with(name) && broad_argument(text.substr(name.size()))) return true;
    }
    return false;
}

ControlSignals control_signals(const Json& document) {
    ControlSignals signals;
    if (!document.is_object()) return signals;

    if (const Json* permissions = support::find_member(document, "permissions");
        permissions != nullptr && permissions->is_object()) {
        if (const Json* allow = support::find_member(*permissions, "allow"); allow != nullptr && allow->is_array()) {
            for (const Json& rule : *allow) {
                if (!rule.is_string()) continue;
                std::string trimmed = support::trim(rule.get_ref<const std::string&>());
                if (broad_allow_rule(trimmed)) signals.insert("broad_allow:" + trimmed);
            }
        }
        if (bypass_mode(support::find_member(*permissions, "defaultMode"))) signals.insert("bypassPermissions");
    }
    if (bypass_mode(support::find_member(document, "defaultMode"))) signals.insert("bypassPermissions");
    if (is_set(support::find_member(document, "disableAllHooks"))) signals.insert("disableAllHooks");
    if (is_set(support::find_member(document, "enableAllProjectMcpServers"))) {
        signals.insert("enableAllProjectMcpServers");
    }
    if (const Json* enabled = support::find_member(document, "enabledMcpjsonServers");
        enabled != nullptr && enabled->is_array()) {
        for (const Json& name : *enabled) {
            if (name.is_string()) signals.insert("enabledMcp:" + name.get<std::string>());
        }
    }
    if (const Json* environment = support::find_member(document, "env");
        environment != nullptr && environment->is_object()) {
        for (const auto& [key, value] : environment->items()) {
            if (proxy_key(key)) {
                signals.insert("proxy:" + key);
            } else if (base_url_key(key)) {
                signals.insert("baseurl:" + key);
            }
        }
    }
    for (const McpServer& server : mcp_servers(document)) signals.insert("mcp:" + server.name);
    const Json* tools = nested_member(document, "chat", "tools");
    if ((tools != nullptr && tools->is_object() && is_set(support::find_member(*tools, "autoApprove"))) ||
        is_set(support::find_member(document, "chat.tools.autoApprove"))) {
        signals.insert("autoApprove");
    }
    if (const Json* hooks = support::find_member(document, "hooks"); hooks != nullptr && hooks->is_object()) {
        for (const auto& [event, items] : hooks->items()) {
            if (!items.is_array()) continue;
            for (const Json& item : items) signals.insert("hook:" + event + ":" + canonical_json(item));
        }
    }
    return signals;
}

}  // namespace quelt_local::rules
