// The program's hook entries in an agent's document: building one, merging the
// current ones in, taking every one out again, and telling whether an agent's
// file holds any. Foreign entries and groups keep their places.
#include <string>
#include <vector>

#include "quelt_local/install/hook_entries.h"
#include "quelt_local/install/install.h"

namespace quelt_local::install {

namespace {

using support::Json;

// Seconds an agent waits for one hook command.
constexpr int CURSOR_TIMEOUT = 10;
// Used by entry() for the agents other than cursor.
constexpr int TIMEOUT = 30;

// The object test comes first, so a string or number in a list counts as foreign and doesn't reach
// entry_command().
bool own_entry(const Json& item) { return item.is_object() && is_ours(entry_command(item)); }

// The items of one event's list without the program's entries; groups keep
// their other entries, a group left with none goes.
Json remaining_items(std::string_view agent, const Json& items) {
    // Builds a new list in the old order, so anything not recognised as the program's is copied
    // through as it stands, odd kinds included.
    Json remaining = Json::array();
    for (const Json& item : items) {
        if (!item.is_object()) {
            remaining.push_back(item);
            continue;
        }
        // Cursor's lists hold entries directly; for other agents a "command" member marks an item
        // as an entry and not a group.
        if (agent == "cursor" || item.contains("command")) {
            if (!own_entry(item)) remaining.push_back(item);
            continue;
        }
        const Json* inner = support::find_member(item, "hooks");
        if (inner == nullptr || !inner->is_array()) {
            remaining.push_back(item);
            continue;
        }
        Json kept = Json::array();
        for (const Json& handler : *inner) {
            if (!own_entry(handler)) kept.push_back(handler);
        }
        // A group [ours, foreign] becomes [foreign] with its matcher and other members kept, and
        // [ours] disappears. A group whose list was empty from the start is kept by the branch
        // below, since nothing of the program's was in it.
        if (!kept.empty()) {
            Json group = item;
            group["hooks"] = std::move(kept);
            remaining.push_back(std::move(group));
        } else if (inner->empty()) {
            remaining.push_back(item);
        }
    }
    return remaining;
}

}  // namespace

Json entry(std::string_view agent, std::string_view command, std::string_view plain) {
    Json result = Json::object();
    if (agent == "cursor") {
        result["command"] = std::string(command);
        result["timeout"] = CURSOR_TIMEOUT;
        return result;
    }
    // Stays empty except for claude on Windows; when the split gives no words, the entry falls
    // back to the single command string.
    const std::vector<std::string> words = win() && agent == "claude" ? win_split(plain) : std::vector<std::string>{};
    result["type"] = "command";
    if (!words.empty()) {
        // Claude Code on Windows runs the program itself, with no guard.
        result["command"] = words.front();
        result["args"] = std::vector<std::string>(words.begin() + 1, words.end());
    } else {
        result["command"] = std::string(command);
        if (win() && agent == "codex") result["commandWindows"] = std::string(command);
    }
    result["timeout"] = TIMEOUT;
    return result;
}

// Starts from the document without the program's entries, so merging again replaces them and adds
// no duplicates. Works on a copy: a throw halfway leaves the caller's document as it was, and
// plan_install() turns the error into that agent's own result.
Json merged_config(std::string_view agent, const Json& document, std::string_view plain) {
    Json merged = remove_ours(agent, document);
    if (agent == "cursor" && !merged.contains("version")) merged["version"] = 1;
    if (!merged.contains("hooks")) merged["hooks"] = Json::object();
    Json& hooks = merged["hooks"];
    if (!hooks.is_object()) {
        throw ConfigFileError("'hooks' in the " + std::string(agent) + " config is not an object; left untouched");
    }
    for (const HookEntry& hook : hook_table(agent)) {
        const std::string event(hook.event);
        if (!hooks.contains(event)) hooks[event] = Json::array();
        Json& items = hooks[event];
        if (!items.is_array()) {
            throw ConfigFileError("hooks." + event + " in the " + std::string(agent) +
                                  " config is not a list; left untouched");
        }
        // The command is built per event, since hook_command() takes the event's name.
        Json item = entry(agent, hook_command(agent, hook.event, plain), plain);
        if (agent != "cursor") {
            Json group = Json::object();
            if (hook.matcher) group["matcher"] = std::string(*hook.matcher);
            group["hooks"] = Json::array({std::move(item)});
            item = std::move(group);
        }
        // Appended last, so foreign entries keep their positions ahead of it.
        items.push_back(std::move(item));
    }
    return merged;
}

// Returns a changed copy, which lets uninstall() compare it with the original to see whether
// anything was removed. An emptied "hooks" object stays; uninstall() decides whether it goes.
Json remove_ours(std::string_view agent, const Json& document) {
    Json copy = document;
    Json* hooks = copy.is_object() && copy.contains("hooks") ? &copy["hooks"] : nullptr;
    if (hooks == nullptr || !hooks->is_object()) return copy;
    // The names are gathered first because erasing an event while iterating over the object would
    // invalidate the iterator.
    std::vector<std::string> events;
    for (auto member = hooks->begin(); member != hooks->end(); ++member) events.push_back(member.key());
    for (const std::string& event : events) {
        Json& items = (*hooks)[event];
        if (!items.is_array()) continue;
        Json remaining = remaining_items(agent, items);
        // An event's list goes when removal emptied it; a list that was already empty was not the
        // program's doing and stays.
        if (!remaining.empty() || items.empty()) {
            items = std::move(remaining);
        } else {
            hooks->erase(event);
        }
    }
    return copy;
}

bool installed(std::string_view agent) {
    Json document;
    try {
        document = read_config(config_file(agent)).first;
    } catch (const ConfigFileError&) {
        // A file that can't be read or parsed counts as holding no hooks, so every_hooked_agent()
        // then relies on the recorded state alone.
        return false;
    }
    const Json* hooks = support::find_member(document, "hooks");
    if (hooks == nullptr || !hooks->is_object()) return false;
    for (const Json& items : *hooks) {
        if (!items.is_array()) continue;
        for (const Json& item : items) {
            if (!item.is_object()) continue;
            // Both shapes are tried for every agent: the item as an entry, then the entries of its
            // group.
            if (own_entry(item)) return true;
            const Json* inner = support::find_member(item, "hooks");
            if (inner == nullptr || !inner->is_array()) continue;
            for (const Json& handler : *inner) {
                if (own_entry(handler)) return true;
            }
        }
    }
    return false;
}

}  // namespace quelt_local::install
