// Checking the settings document and turning it into a Config. Every refusal
// names the key by its path (llm.timeout_ms, modes.egress, protected[2].mode).

#include <algorithm>

#include "quelt_local/config/config.h"
#include "support/text.h"

namespace quelt_local::config {

namespace {

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& words) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        out += words[i];
    }
    return out;
}

template <std::size_t N>
bool is_member(const Value& value, const std::array<std::string_view, N>& words) {
    if (!value.is_string()) return false;
    return std::find(words.begin(), words.end(), value.as_string()) != words.end();
}

[[noreturn]] void refuse(const std::string& message) { throw ConfigError(message); }

bool is_blank(const std::string& text) { return support::trim(text).empty(); }

// Sort order for unknown keys: by kind first, then by value (strings by code
// point, which is the byte order of UTF-8).
bool key_before(const Value& left, const Value& right) {
    auto rank = [](const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Null: return 0;
            case Value::Kind::Bool:
            case Value::Kind::Int:
            case Value::Kind::Float: return 1;
            case Value::Kind::String: return 2;
            default: return 3;
        }
    };
    if (rank(left) != rank(right)) return rank(left) < rank(right);
    if (rank(left) == 1) {
        auto number = [](const Value& value) {
            if (value.is_bool()) return value.as_bool() ? 1.0L : 0.0L;
            if (value.is_int()) return static_cast<long double>(value.as_int());
            return static_cast<long double>(value.as_float());
        };
        return number(left) < number(right);
    }
    return left.text() < right.text();
}

// The first unknown key of `map` in sorted order, if any.
const Value* first_unknown_key(const Value& map, std::initializer_list<std::string_view> known) {
    const Value* first = nullptr;
    for (const Value& key : map.keys()) {
        bool is_known = key.is_string() && std::find(known.begin(), known.end(), key.as_string()) != known.end();
        if (!is_known && (!first || key_before(key, *first))) first = &key;
    }
    return first;
}

bool is_whole_number(const Value& value) { return value.is_int(); }

std::string mode_of(const Value& value, const std::string& where) {
    if (value.is_bool()) {
        bool truth = value.as_bool();
        refuse(where + " must be one of " + joined(MODES) + "; YAML reads a bare " +
               (truth ? "on/yes/true" : "off/no/false") + " as " + (truth ? "True" : "False") +
               ". There is no off mode: use observe to only record (and quote any word YAML might read as a "
               "boolean)");
    }
    if (is_member(value, MODES)) return value.as_string();
    refuse(where + " must be one of " + joined(MODES) + " (got " + value.literal() + ")");
}

std::vector<std::string> strings_of(const Value* value, const std::string& where) {
    std::vector<std::string> result;
    if (!value || value->is_null()) return result;
    if (!value->is_list()) refuse(where + " must be a list of strings");
    for (const Value& item : value->items()) {
        if (!item.is_string()) refuse(where + " must be a list of strings");
    }
    for (const Value& item : value->items()) {
        if (!is_blank(item.as_string())) result.push_back(item.as_string());
    }
    return result;
}

const Value& empty_map() {
    static const Value empty = Value::map();
    return empty;
}

const Value& section_of(const Value& data, const std::string& key) {
    const Value* value = data.find(key);
    if (!value || !value->truthy()) return empty_map();
    if (!value->is_map()) refuse(key + " must be a mapping");
    return *value;
}

bool bool_of(const Value* value, const std::string& where) {
    if (!value || value->is_null()) return false;
    if (value->is_bool()) return value->as_bool();
    refuse(where + " must be true or false (got " + value->literal() + ")");
}

std::vector<ProtectedPath> protected_of(const Value* value) {
    std::vector<ProtectedPath> result;
    if (!value || value->is_null()) return result;
    if (!value->is_list()) refuse("protected must be a list of path globs, or of {path, mode, reason} mappings");
    for (std::size_t index = 0; index < value->items().size(); ++index) {
        const std::string where = "protected[" + std::to_string(index) + "]";
        Value entry = value->items()[index];
        if (entry.is_string()) {
            Value map = Value::map();
            map.set("path", entry);
            entry = map;
        }
        if (!entry.is_map()) refuse(where + " must be a path glob or a mapping with path, mode and reason");
        if (const Value* unknown = first_unknown_key(entry, {"path", "glob", "mode", "reason"})) {
            refuse(where + ": unknown key " + unknown->literal() + "; expected path, mode, reason");
        }
        const Value* path = entry.find("path");
        if (!path) path = entry.find("glob");
        if (!path || !path->is_string() || is_blank(path->as_string())) {
            refuse(where + ".path must be a non-empty path glob");
        }
        std::string mode = "ask";
        if (const Value* given = entry.find("mode")) {
            if (!is_member(*given, PROTECTED_MODES)) {
                refuse(where + ".mode must be one of " + joined(PROTECTED_MODES) + " (got " + given->literal() + ")");
            }
            mode = given->as_string();
        }
        std::string reason;
        if (const Value* given = entry.find("reason"); given && given->truthy()) {
            if (!given->is_string()) refuse(where + ".reason must be text");
            reason = support::trim(given->as_string());
        }
        result.emplace_back(support::trim(path->as_string()), mode, reason);
    }
    return result;
}

std::optional<std::int64_t> limit_of(const Value& limits, const std::string& key, std::int64_t fallback) {
    const Value* value = limits.find(key);
    if (!value) return fallback;
    if (value->is_null() || (value->is_bool() && !value->as_bool())) return std::nullopt;
    if (is_whole_number(*value) && value->as_int() >= 1) return value->as_int();
    refuse("subagents." + key + " must be a whole number of at least 1, or null for no limit");
}

SubagentLimits subagents_of(const Value* value) {
    SubagentLimits limits;
    if (!value || value->is_null()) return limits;
    if (!value->is_map()) {
        refuse("subagents must be a mapping (effect, max_depth, max_live, allowed_types, denied_types)");
    }
    if (const Value* unknown =
            first_unknown_key(*value, {"effect", "max_depth", "max_live", "allowed_types", "denied_types"})) {
        refuse("subagents: unknown key " + unknown->literal() +
               "; expected effect, max_depth, max_live, allowed_types, denied_types");
    }
    if (const Value* effect = value->find("effect")) {
        Value word = effect->is_bool() && !effect->as_bool() ? Value::string("off") : *effect;
        if (!is_member(word, SUBAGENT_EFFECTS)) {
            refuse("subagents.effect must be one of " + joined(SUBAGENT_EFFECTS) + " (got " + word.literal() + ")");
        }
        limits.effect = word.as_string();
    }
    limits.max_depth = limit_of(*value, "max_depth", 3);
    limits.max_live = limit_of(*value, "max_live", 40);
    limits.allowed_types = strings_of(value->find("allowed_types"), "subagents.allowed_types");
    limits.denied_types = strings_of(value->find("denied_types"), "subagents.denied_types");
    return limits;
}

// An absent key or a false value: empty text; otherwise the text form.
std::string text_or_empty(const Value& section, std::string_view key) {
    const Value* value = section.find(key);
    if (!value || !value->truthy()) return "";
    return value->text();
}

// The AWS account: a bare number keeps the digits as written (an account such
// as 012345670123 would otherwise read as an octal number and lose them).
std::string account_of(const Value& section) {
    const Value* value = section.find("account");
    if (!value || !value->truthy()) return "";
    if (value->is_int() && !value->source().empty()) return value->source();
    return value->text();
}

// A word setting that YAML may have read as a boolean.
std::string word_of(const Value& data, std::string_view key, std::string_view when_true, std::string_view when_false) {
    const Value* value = data.find(key);
    if (value && value->is_bool()) return std::string(value->as_bool() ? when_true : when_false);
    if (!value || !value->truthy()) return "";
    return value->text();
}

}  // namespace

Config from_dict(const Value& data) {
    if (!data.is_map()) refuse("local.yaml must be a mapping");
    Config config;

    if (const Value* value = data.find("default_mode")) config.default_mode = mode_of(*value, "default_mode");

    if (const Value* modes = data.find("modes"); modes && modes->truthy()) {
        if (!modes->is_map()) refuse("modes must be a mapping of category to mode");
        for (std::size_t i = 0; i < modes->size(); ++i) {
            const Value& key = modes->key_at(i);
            if (!is_member(key, CATEGORIES)) {
                refuse("unknown category " + key.literal() + "; expected one of " + joined(CATEGORIES));
            }
            config.set_mode(key.as_string(), mode_of(modes->value_at(i), "modes." + key.as_string()));
        }
    }

    config.fail_closed = bool_of(data.find("fail_closed"), "fail_closed");

    if (const Value* value = data.find("budget_ms")) {
        if (!is_whole_number(*value) || value->as_int() <= 0) refuse("budget_ms must be a positive integer");
        config.budget_ms = std::min(value->as_int(), MAX_BUDGET_MS);
    }

    if (const Value* value = data.find("ask_fallback")) {
        if (!value->is_string() || (value->as_string() != "deny" && value->as_string() != "allow")) {
            refuse("ask_fallback must be deny or allow");
        }
        config.ask_fallback = value->as_string();
    }

    const Value& allow = section_of(data, "allow");
    config.allow_hosts = strings_of(allow.find("hosts"), "allow.hosts");
    for (std::string& host : config.allow_hosts) host = support::lower(host);
    config.allow_paths = strings_of(allow.find("paths"), "allow.paths");
    config.allow_commands = strings_of(allow.find("commands"), "allow.commands");

    config.protected_paths = protected_of(data.find("protected"));
    config.protected_exceptions = strings_of(data.find("protected_exceptions"), "protected_exceptions");

    const Value& aws = section_of(data, "aws");
    config.aws_account = account_of(aws);
    config.aws_region = text_or_empty(aws, "region");

    const Value& llm = section_of(data, "llm");
    std::int64_t timeout_ms = 1500;
    if (const Value* value = llm.find("timeout_ms"); value && value->truthy()) {
        if (!is_whole_number(*value) || value->as_int() <= 0) refuse("llm.timeout_ms must be a positive integer");
        timeout_ms = value->as_int();
    }
    config.llm.api_key = text_or_empty(llm, "api_key");
    std::string model = text_or_empty(llm, "model");
    config.llm.model = model.empty() ? std::string(DEFAULT_LLM_MODEL) : model;
    config.llm.timeout_ms = std::min(timeout_ms, MAX_LLM_TIMEOUT_MS);

    config.upload_earlier = word_of(data, "upload_earlier", "auto", "off");
    if (!config.upload_earlier.empty() && config.upload_earlier != "auto" && config.upload_earlier != "off") {
        refuse("upload_earlier must be auto or off");
    }

    config.auto_update = word_of(data, "auto_update", "on", "off");
    if (!config.auto_update.empty() && config.auto_update != "on" && config.auto_update != "off" &&
        config.auto_update != "dashboard") {
        refuse("auto_update must be on, off or dashboard");
    }
    if (config.auto_update == "dashboard") config.auto_update.clear();

    if (const Value* value = data.find("task_titles")) {
        config.share_task_titles = bool_of(value, "task_titles");
    } else {
        // The older key is still checked, but sharing then stays on.
        if (const Value* older = data.find("share_task_titles")) bool_of(older, "share_task_titles");
        config.share_task_titles = true;
    }

    if (const Value* value = data.find("inventory")) {
        if (!value->is_bool()) refuse("inventory must be true or false");
        config.inventory = value->as_bool();
    }
    if (const Value* value = data.find("injection_taint")) {
        if (!value->is_bool()) refuse("injection_taint must be true or false");
        config.injection_taint = value->as_bool();
    }

    config.subagents = subagents_of(data.find("subagents"));

    if (const Value* value = data.find("retain_days")) {
        if (!is_whole_number(*value) || value->as_int() < 0) {
            refuse("retain_days must be a whole number of days (0 keeps everything)");
        }
        config.retain_days = value->as_int();
    }
    return config;
}

}  // namespace quelt_local::config
