/*
 * Turns the settings records into the plain map that is written to the settings file, and answers
 * which mode applies to a category of action. Config::to_dict builds the whole document, calling
 * to_dict of the nested subagent and protected path records and leaving out some keys that still
 * hold their defaults. The mode queries read default_mode together with the modes list, which
 * set_mode changes; nothing here checks that a category or mode is a known name.
 */
#include "quelt_local/config/config.h"

#include <algorithm>

namespace quelt_local::config {

namespace {

Value string_list(const std::vector<std::string>& strings) {
    Value list = Value::list();
    for (const std::string& text : strings) list.push_back(Value::string(text));
    return list;
}

// An absent limit becomes null, which keeps it apart from a limit of 0: the test asks whether a
// value is present, not whether it is nonzero.
Value optional_integer(const std::optional<std::int64_t>& value) {
    return value ? Value::integer(*value) : Value::null();
}

}  // namespace

// Each line of this text must start with # and end with a newline, or the YAML document after it
// would no longer parse as intended. Some output lines are split over two literals, so the second
// half has no # of its own.
const std::string_view HEADER =
    "# Quelt Local settings. Edit by hand or with `quelt mode`.\n"
    "# Modes: observe (log only), ask (out-of-scope or unclear actions need your OK), block (out-of-scope is "
    "denied).\n"
    "# Categories: repo_file, outside_repo_file, credential, cloud_cli, infra_ci, destructive, package_install, "
    "egress,\n"
    "#   agent_config.\n"
    "# upload_earlier: auto uploads events recorded while signed out once you sign in; off keeps them on this "
    "laptop.\n"
    "# protected: paths agents may not touch without asking you (or at all): [{path: \"matters/x/**\", mode: "
    "ask|block,\n"
    "#   reason: \"ethical wall\"}]. Beats allow.paths and every mode; protected_exceptions lists the only holes in "
    "it.\n"
    "#   Manage with `quelt protect add|rm|list`.\n"
    "# subagents: limits on spawning subagents (effect off|alert|ask|block, max_depth, max_live, allowed_types,\n"
    "#   denied_types). The default only alerts (depth past 3, more than 40 at once); ask and block are opt-in.\n"
    "# llm.api_key: your own Anthropic key turns on a second opinion for unclear actions (sends the task and the "
    "action).\n";

Value SubagentLimits::to_dict() const {
    Value map = Value::map();
    map.set("effect", Value::string(effect));
    map.set("max_depth", optional_integer(max_depth));
    map.set("max_live", optional_integer(max_live));
    map.set("allowed_types", string_list(allowed_types));
    map.set("denied_types", string_list(denied_types));
    return map;
}

Value ProtectedPath::to_dict() const {
    Value map = Value::map();
    map.set("path", Value::string(path));
    map.set("mode", Value::string(mode));
    if (!reason.empty()) map.set("reason", Value::string(reason));
    return map;
}

// Takes the first entry with this name, the same one set_mode changes. With default_mode ask and
// the single entry egress: block, egress gives block and credential gives ask.
std::string Config::mode_for(std::string_view category) const {
    for (const auto& [name, mode] : modes) {
        if (name == category) return mode;
    }
    return default_mode;
}

// Asks mode_for about the fixed CATEGORIES table, so default_mode matters only while some category
// lacks an entry, and entries under other names have no effect.
bool Config::observes_only() const {
    return std::all_of(CATEGORIES.begin(), CATEGORIES.end(),
                       [this](std::string_view category) { return mode_for(category) == "observe"; });
}

bool Config::any_block() const {
    // A default of block counts even when every category has an entry of its own that overrides
    // it.
    if (default_mode == "block") return true;
    return std::any_of(modes.begin(), modes.end(), [](const auto& entry) { return entry.second == "block"; });
}

void Config::set_mode(std::string_view category, std::string_view mode) {
    for (auto& entry : modes) {
        if (entry.first == category) {
            entry.second = std::string(mode);
            return;
        }
    }
    modes.emplace_back(std::string(category), std::string(mode));
}

// Keys are set in the order they should have in the file. The API key goes in unmasked, unlike in
// the record's printed form, so this map is as secret as the key.
Value Config::to_dict() const {
    Value map = Value::map();
    map.set("version", Value::integer(1));
    map.set("default_mode", Value::string(default_mode));
    Value mode_map = Value::map();
    for (const auto& [category, mode] : modes) mode_map.set(category, Value::string(mode));
    map.set("modes", std::move(mode_map));
    map.set("fail_closed", Value::boolean(fail_closed));
    map.set("budget_ms", Value::integer(budget_ms));
    map.set("ask_fallback", Value::string(ask_fallback));
    Value allow = Value::map();
    allow.set("hosts", string_list(allow_hosts));
    allow.set("paths", string_list(allow_paths));
    allow.set("commands", string_list(allow_commands));
    map.set("allow", std::move(allow));
    Value protected_list = Value::list();
    for (const ProtectedPath& entry : protected_paths) protected_list.push_back(entry.to_dict());
    map.set("protected", std::move(protected_list));
    map.set("protected_exceptions", string_list(protected_exceptions));
    Value aws = Value::map();
    aws.set("account", Value::string(aws_account));
    aws.set("region", Value::string(aws_region));
    map.set("aws", std::move(aws));
    Value model = Value::map();
    model.set("api_key", Value::string(llm.api_key));
    model.set("model", Value::string(llm.model));
    model.set("timeout_ms", Value::integer(llm.timeout_ms));
    map.set("llm", std::move(model));
    // One field fills both this key and the next, so the two must be kept equal.
    map.set("task_titles", Value::boolean(share_task_titles));
    map.set("share_task_titles", Value::boolean(share_task_titles));

    // From here on a key is written only when it differs from its default, so a changed default in
    // Config needs the matching test changed here.
    if (!upload_earlier.empty()) map.set("upload_earlier", Value::string(upload_earlier));
    if (!auto_update.empty()) map.set("auto_update", Value::string(auto_update));
    if (!inventory) map.set("inventory", Value::boolean(false));
    if (!injection_taint) map.set("injection_taint", Value::boolean(false));
    Value limits = subagents.to_dict();
    // Compared as whole maps: max_depth 5 alone is enough to write all five keys, the unchanged
    // ones included.
    if (!(limits == SubagentLimits().to_dict())) map.set("subagents", std::move(limits));
    if (retain_days != 90) map.set("retain_days", Value::integer(retain_days));
    return map;
}

}  // namespace quelt_local::config
