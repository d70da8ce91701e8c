// Installing the program's hooks in two steps, and taking them out again. The
// plan reads each agent's file and merges the program's entries in without
// writing; applying writes a planned file only when a second read finds it as
// planned, after a backup, and records the install in the state. Uninstall
// takes the entries out, puts a file back byte for byte from its install-time
// backup or deletes a file the program created where that fits, and records
// the removal.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <system_error>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "support/files.h"
#include "support/text.h"

namespace quelt_local::install {

namespace {

using support::Json;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool path_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Makes the member `key` of `object` an object (a new one when it is missing or of another kind).
void object_member(Json& object, const char* key) {
    Json& member = object[key];
    if (!member.is_object()) member = Json::object();
}

// The install record of one written file; `created_file` and `had_hooks_key`
// come from the earlier record when it holds them.
Json install_record(const Change& change, const Json& earlier) {
    const bool keep = earlier.is_object() && !earlier.empty();
    const auto kept = [&](const char* key, bool fresh) {
        const Json* value = keep ? support::find_member(earlier, key) : nullptr;
        return value != nullptr ? *value : Json(fresh);
    };
    Json record = Json::object();
    record["path"] = change.path;
    record["created_file"] = kept("created_file", !change.existed);
    record["had_hooks_key"] = kept("had_hooks_key", change.before.contains("hooks"));
    record["backup"] = change.backup ? Json(*change.backup) : Json(nullptr);
    record["installed_at"] = now_seconds();
    return record;
}

// A member's value counts as Python's truth of it; a missing member as `absent`.
bool flag(const Json& record, const char* key, bool absent) {
    const Json* value = support::find_member(record, key);
    return value != nullptr ? support::is_truthy(*value) : absent;
}

void forget_uninstalled(Json& state, const std::string& agent) {
    if (Json* uninstalled = state.contains("uninstalled") ? &state["uninstalled"] : nullptr;
        uninstalled != nullptr && uninstalled->is_object()) {
        uninstalled->erase(agent);
    }
}

// Whether a file is at `path` (links followed) whose owner may not write it:
// the user's sign to leave it alone, which the file system would not enforce
// on a replace (nor on root).
bool read_only(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) == 0;
}

void mark_uninstalled(Json& state, const std::string& agent) {
    object_member(state, "uninstalled");
    state["uninstalled"][agent] = now_seconds();
}

// The bytes of the backup at `backup` when its JSON content equals `data`.
std::optional<std::string> matching_backup(const std::optional<std::string>& backup, const Json& data) {
    if (!backup || backup->empty()) return std::nullopt;
    std::optional<support::BoundedRead> read = support::read_regular_file(*backup, SIZE_MAX);
    if (!read) return std::nullopt;
    std::string& bytes = read->bytes;
    // Read strictly: a byte-order mark is no part of JSON text here.
    if (!support::is_valid_utf8(bytes) || support::starts_with(bytes, "\xEF\xBB\xBF")) return std::nullopt;
    try {
        if (support::same_json(support::parse_json(bytes, {.exact_numbers = true}), data)) return std::move(bytes);
    } catch (const support::JsonError&) {
    }
    return std::nullopt;
}

// The agents whose hooks an uninstall without a list takes out: those recorded
// and those whose file holds an entry of the program's, by name.
std::vector<std::string> every_hooked_agent(const Json& recorded) {
    std::set<std::string> names;
    for (std::string_view agent : AGENTS) {
        if (recorded.contains(std::string(agent)) || installed(agent)) names.emplace(agent);
    }
    return {names.begin(), names.end()};
}

}  // namespace

bool unchanged(const Change& change) { return change.existed && support::same_json(change.before, change.after); }

std::vector<Change> plan_install(const std::vector<std::string>& agents, const CommandFor& command_for, bool force) {
    std::vector<Change> changes;
    for (const std::string& agent : agents) {
        const std::string path = config_file(agent);
        try {
            ConfigFile file = read_config_file(path);
            const std::string plain = command_for ? command_for(agent) : quelt_command(agent);
            Change change;
            change.agent = agent;
            change.path = path;
            change.after = merged_config(agent, file.document, plain);
            change.before = std::move(file.document);
            change.existed = file.existed;
            change.before_text = std::move(file.text);
            change.after_text =
                unchanged(change) ? change.before_text : config_bytes(change.before_text, change.after);
            if (!force && !unchanged(change) && read_only(path)) {
                change.after = Json::object();
                change.after_text = change.before_text;
                change.error = path + " is read-only; left untouched (`quelt init --force` writes it all the same)";
            }
            changes.push_back(std::move(change));
        } catch (const ConfigFileError& error) {
            Change change;
            change.agent = agent;
            change.path = path;
            change.before = Json::object();
            change.after = Json::object();
            change.existed = path_exists(path);
            change.error = error.what();
            changes.push_back(std::move(change));
        }
    }
    return changes;
}

void apply_install(std::vector<Change>& changes) {
    Json state = load_state();
    object_member(state, "agents");
    for (Change& change : changes) {
        if (change.error && !change.error->empty()) continue;
        const std::string path = resolved(change.path);
        ConfigFile file;
        try {
            file = read_config_file(path);
        } catch (const ConfigFileError& error) {
            change.error = error.what();
            continue;
        }
        if (file.existed != change.existed || !support::same_json(file.document, change.before)) {
            change.error = path + " changed after Quelt read it; left untouched. Run `quelt init` again.";
            continue;
        }
        const Json* recorded = support::find_member(state["agents"], change.agent);
        const Json earlier = recorded != nullptr ? *recorded : Json::object();
        if (unchanged(change) && earlier.is_object() && !earlier.empty()) {
            forget_uninstalled(state, change.agent);
            continue;
        }
        if (!unchanged(change)) {
            try {
                change.backup = backup_config(change.agent, path);
            } catch (const std::system_error& error) {
                change.error = path + " can't be backed up into " + paths::backups_dir().string() + " (" +
                               error.code().message() + "); left untouched";
                continue;
            }
            try {
                // Written over the text read now: a layout changed since the plan stays.
                change.after_text = config_bytes(file.text, change.after);
                replace_config(path, change.after_text);
            } catch (const std::system_error& error) {
                change.error = path + " can't be written (" + error.code().message() + "); left untouched";
                continue;
            }
        }
        forget_uninstalled(state, change.agent);
        state["agents"][change.agent] = install_record(change, earlier);
        // Recorded at once, so that a failure with a later file loses no record of this one.
        save_state(state);
    }
    save_state(state);
    const bool any_applied = std::any_of(changes.begin(), changes.end(), [](const Change& change) {
        return !change.error || change.error->empty();
    });
    if (any_applied) farewell::clear_stand_down();
}

bool same_as(const std::optional<std::string>& backup, const Json& data) {
    return matching_backup(backup, data).has_value();
}

std::vector<Change> uninstall(const std::vector<std::string>& agents) {
    Json state = load_state();
    object_member(state, "agents");
    Json recorded = state["agents"];
    const std::vector<std::string> targets = agents.empty() ? every_hooked_agent(recorded) : agents;
    std::vector<Change> changes;
    for (const std::string& agent : targets) {
        const std::string path = resolved(config_file(agent));
        const Json* found = support::find_member(recorded, agent);
        const Json record = found != nullptr && found->is_object() ? *found : Json::object();
        ConfigFile file;
        try {
            file = read_config_file(path);
        } catch (const ConfigFileError& error) {
            Change change;
            change.agent = agent;
            change.path = path;
            change.before = Json::object();
            change.after = Json::object();
            change.existed = true;
            change.error = error.what();
            changes.push_back(std::move(change));
            continue;
        }
        const Json& before = file.document;
        if (!file.existed) {
            if (found != nullptr) mark_uninstalled(state, agent);
            recorded.erase(agent);
            continue;
        }
        Json after = remove_ours(agent, before);
        const Json* hooks = support::find_member(after, "hooks");
        if (hooks != nullptr && hooks->is_object() && hooks->empty() && !flag(record, "had_hooks_key", true)) {
            after.erase("hooks");
        }
        const bool created = flag(record, "created_file", false);
        if (agent == "cursor" && created) {
            bool only_ours = true;
            for (auto member = after.begin(); member != after.end(); ++member) {
                only_ours = only_ours && (member.key() == "version" || member.key() == "hooks");
            }
            const Json* left = support::find_member(after, "hooks");
            if (only_ours && (left == nullptr || !support::is_truthy(*left))) after = Json::object();
        }
        Change change;
        change.agent = agent;
        change.path = path;
        change.before = before;
        change.after = after;
        change.existed = true;
        change.before_text = file.text;
        change.after_text = file.text;
        const bool changed = !support::same_json(after, before);
        if (changed) {
            change.backup = backup_config(agent, path);
            const Json* backup = support::find_member(record, "backup");
            const std::optional<std::string> original =
                backup != nullptr && backup->is_string() ? matching_backup(backup->get<std::string>(), after)
                                                         : std::nullopt;
            if (after.empty() && created) {
                change.after_text.clear();
                std::filesystem::remove(path);
            } else {
                // The install-time copy when it says the same; else the file as
                // it stands now, the user's later layout kept, less the hooks.
                change.after_text = original ? *original : config_bytes(file.text, after);
                replace_config(path, change.after_text);
            }
        }
        changes.push_back(std::move(change));
        if (found != nullptr || changed) mark_uninstalled(state, agent);
        recorded.erase(agent);
    }
    state["agents"] = std::move(recorded);
    save_state(state);
    const bool codex = std::find(targets.begin(), targets.end(), "codex") != targets.end();
    if (codex && !path_exists(config_file("codex"))) drop_codex_trust(config_file("codex"));
    return changes;
}

}  // namespace quelt_local::install
