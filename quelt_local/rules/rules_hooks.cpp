/*
 * Compares the hook entries an agent's configuration holds now with those it would hold after a
 * tool call, and reports the effect as one short word or nothing. Both JSON texts pass through the
 * same parser into sets, so reordering or reformatting entries makes no difference, while an edit
 * to an entry makes it vanish from the later set. The data folder setting is compared next, for
 * JSON files alone. The switch that turns hooks off is tested last, for JSON and TOML alike.
 */
#include "quelt_local/rules/rules_hooks.h"

#include "quelt_local/call/hook_call.h"
#include "quelt_local/install/install.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_edits.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

using support::Json;

bool ours(const Json& entry) { return install::is_ours(install::entry_command(entry)); }

// The JSON text of the data folder an agent's settings would hand the hook
// commands through their environment block ("env": {"QUELT_HOME": ...}), or
// none when they set none (or the text is no JSON object).
std::optional<std::string> data_folder_setting(std::string_view text) {
    if (support::trim(text).empty() || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Json document;
    try {
        document = support::parse_json(text);
    } catch (const support::JsonError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const Json* environment = support::find_member(document, "env");
    if (environment == nullptr || !environment->is_object()) return std::nullopt;
    const Json* folder = support::find_member(*environment, DATA_FOLDER_VARIABLE);
    if (folder == nullptr) return std::nullopt;
    // The value is kept as JSON text, so one that is not a string still counts as a setting and
    // can be compared.
    return canonical_json(*folder);
}

}  // namespace

std::optional<OwnedEntries> owned_entries(std::string_view text) {
    // Starting from an empty object lets a blank text yield an empty set, which callers tell apart
    // from none, the answer for unreadable text.
    Json document = Json::object();
    if (!support::trim(text).empty()) {
        // The shared reader would skip a byte-order mark; a configuration file that starts with one does not parse.
        if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
        try {
            document = support::parse_json(text);
        } catch (const support::JsonError&) {
            return std::nullopt;
        }
    }
    if (!document.is_object()) return std::nullopt;
    OwnedEntries entries;
    const Json* hooks = support::find_member(document, "hooks");
    if (hooks == nullptr || !hooks->is_object()) return entries;
    for (const auto& [event, items] : hooks->items()) {
        if (!items.is_array()) continue;
        for (const Json& item : items) {
            if (!item.is_object()) continue;
            // The two forms are tested independently: an item with its own command and a "hooks"
            // list can yield entries of both kinds.
            if (support::find_member(item, "command") != nullptr && ours(item)) {
                entries.insert({event, std::nullopt, canonical_json(item)});
            }
            const Json* group = support::find_member(item, "hooks");
            if (group == nullptr || !group->is_array()) continue;
            const Json* matcher = support::find_member(item, "matcher");
            for (const Json& element : *group) {
                if (element.is_object() && ours(element)) {
                    // The matcher is part of the identity, so moving an entry from matcher "A" to
                    // "B" counts as removing it.
                    entries.insert({event, matcher == nullptr ? std::string("null") : canonical_json(*matcher),
                                    canonical_json(element)});
                }
            }
        }
    }
    return entries;
}

std::optional<std::string> config_change(const hook::HookCall& call, std::string_view path, std::string_view verb) {
    const std::optional<std::string> current = whole_text(path);
    if (!current) return std::string(HOOKS_OPAQUE);
    const bool toml = path.ends_with(".toml");
    // A current text that does not parse counts as holding no entries, so the call has none to
    // remove.
    const OwnedEntries before = toml ? OwnedEntries() : owned_entries(*current).value_or(OwnedEntries());
    const auto removes_if_held = [&]() -> std::optional<std::string> {
        if (before.empty()) return std::nullopt;
        return std::string(HOOKS_REMOVED);
    };
    if (verb == "delete") return removes_if_held();
    const FutureText future = edit_result(call, path, *current);
    if (future.is_opaque()) return std::string(HOOKS_OPAQUE);
    if (future.is_deleted()) return removes_if_held();
    if (!toml) {
        const std::optional<OwnedEntries> after = owned_entries(future.value());
        if (!after) return removes_if_held();
        // The test runs one way: with {A, B} before and {A, C} after, B is missing and the call
        // removes, while going from {A} to {A, C} passes.
        for (const OwnedEntry& entry : before) {
            if (!after->contains(entry)) return std::string(HOOKS_REMOVED);
        }
        // A data folder set for the agent's commands would move where the hooks keep their state.
        if (data_folder_setting(future.value()) != data_folder_setting(*current)) return std::string(HOOKS_REMOVED);
    }
    // Only the change from on to off is reported; a file already switched off stays quiet.
    if (disabled(future.value(), path) && !disabled(*current, path)) return std::string(HOOKS_DISABLED);
    return std::nullopt;
}

}  // namespace quelt_local::rules
