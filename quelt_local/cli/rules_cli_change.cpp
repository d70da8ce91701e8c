// `quelt rules block|ask|alert|off <id>...` and `quelt rules rm <id>...`:
// rules named by their ids get a new effect or leave the rules file. Each
// change is worked out on the rules as stored under the rules lock, so a
// change saved meanwhile by another process is kept.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "quelt_local/cli/rules_cli.h"
#include "support/text.h"

namespace quelt_local::rules_cli {

namespace {

// Ends a change that has nothing to save, before anything is written.
struct NothingToSave {};

// The id of a live rule; none for a deletion marker or a rule without a text id.
std::optional<std::string> live_id(const Json& rule) {
    if (live({rule}).empty()) return std::nullopt;
    const Json* id = support::find_member(rule, "id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

void say_missing(const std::vector<std::string>& missing) {
    if (!missing.empty()) out("No rule " + support::join(missing, ", ") + ". See `quelt rules`.");
}

std::vector<std::string> not_found(const std::vector<std::string>& ids, const std::set<std::string>& found) {
    std::vector<std::string> missing;
    for (const std::string& id : ids)
        if (!found.contains(id)) missing.push_back(id);
    return missing;
}

}  // namespace

int set_effect(const std::vector<std::string>& ids, std::string_view effect) {
    const std::set<std::string> named(ids.begin(), ids.end());
    std::set<std::string> found;
    std::vector<std::string> missing;
    std::vector<Json> saved;
    try {
        save([&](const std::vector<Json>& stored) {
            found.clear();
            user_rules::RuleChange change{stored, {}};
            std::map<std::string, std::string> skip = skipped(live(stored));
            for (Json& rule : change.rules) {
                std::optional<std::string> id = live_id(rule);
                if (!id || !named.contains(*id)) continue;
                auto skip_entry = skip.find(*id);
                if (skip_entry != skip.end() && effect != "off")
                    throw cli::ExitRequest("quelt: " + *id + " is not checked (" + skip_entry->second + "). " +
                                           fix(*id, skip_entry->second));
                if (support::string_member(rule, "effect") != effect) {
                    rule["effect"] = std::string(effect);
                    stamp(rule);
                    if (skip_entry != skip.end()) change.carry.push_back(rule);
                }
                found.insert(*id);
            }
            missing = not_found(ids, found);
            say_missing(missing);
            if (found.empty()) throw NothingToSave{};
            saved = change.rules;
            return change;
        });
    } catch (const NothingToSave&) {
        return 1;
    }
    for (const Json& rule : saved) {
        std::optional<std::string> id = live_id(rule);
        if (id && found.contains(*id)) out(row(rule));
    }
    return missing.empty() ? 0 : 1;
}

int remove_rules(const cli::ParsedArgs& args) {
    std::vector<std::string> ids = args.texts("ids");
    const std::set<std::string> named(ids.begin(), ids.end());
    std::vector<Json> gone;
    std::set<std::string> gone_ids;
    for (const Json& rule : read_rules()) {
        std::optional<std::string> id = live_id(rule);
        if (!id || !named.contains(*id)) continue;
        gone.push_back(rule);
        gone_ids.insert(*id);
    }
    std::vector<std::string> missing = not_found(ids, gone_ids);
    say_missing(missing);
    if (gone.empty()) return 1;
    for (const Json& rule : gone) out(row(rule));
    if (!confirm("Delete " + std::to_string(gone.size()) + " rule(s)?", args.flag("yes"), "Not removed")) return 1;

    std::size_t removed = 0;
    save([&](const std::vector<Json>& stored) {
        user_rules::RuleChange change;
        removed = 0;
        for (const Json& rule : stored) {
            std::optional<std::string> id = live_id(rule);
            if (id && gone_ids.contains(*id)) {
                ++removed;
            } else {
                change.rules.push_back(rule);
            }
        }
        return change;
    });
    out("Deleted " + std::to_string(removed) + ".");
    return missing.empty() ? 0 : 1;
}

}  // namespace quelt_local::rules_cli
