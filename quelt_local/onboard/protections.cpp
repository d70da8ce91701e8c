// The starter protections and the mode line of the guided setup.
#include "quelt_local/onboard/protections.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "contracts/user_rules.h"
#include "quelt_local/account/account_internal.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rules_file.h"
#include "support/errors.h"
#include "support/json.h"

namespace quelt_local::onboard {

namespace {

using support::Json;

// Works out which starter presets still lack a live rule, offers them in a single question and, on
// a yes, stores and pushes their rules. protections() filters STARTER through live_names() and
// preset_on(), appends the new rules in one update, and calls sync_now() only once that update has
// succeeded, so a failed sync leaves the rules stored. mode_line() shares nothing with this: it
// reads only the settings file and words its modes as a phrase.
constexpr std::string_view ALREADY_ON =
    "     Already on: Quelt asks before production deploys, publishes, public uploads and CI edits.";
constexpr std::string_view NOT_SYNCED_LATER = "     (Not synced yet: they stay queued and sync with the next upload.)";

// The names of the stored rules that are not deletions kept for the sync.
std::set<std::string, std::less<>> live_names(const std::vector<Json>& stored) {
    std::set<std::string, std::less<>> names;
    for (const Json& rule : stored) {
        // The object test must come first, since the later calls expect a rule object. A rule kept
        // only as a deletion adds no name, so its preset is offered again.
        if (rule.is_object() && user_rules::is_live(rule)) names.insert(account::detail::text_member(rule, "name"));
    }
    return names;
}

// Whether every rule of the preset has a live rule of its name.
bool preset_on(const contracts::user_rules::Preset& preset, const std::set<std::string, std::less<>>& names) {
    // Names alone are compared. One missing name is enough to offer the preset again, and a preset
    // without rules would count as on.
    return std::all_of(preset.rules.begin(), preset.rules.end(),
                       [&](const contracts::user_rules::PresetRule& rule) { return names.contains(rule.name); });
}

// Pushes the new rules to the account at once; a sync that cannot happen now
// leaves them queued and says so.
void sync_now(const Out& out, const RuleTools& tools) {
    try {
        auto [result, reason] = rules_sync::push_now(tools.decide);
        // A sync can fail without an exception: then the reason is reported here, and an absent or
        // empty reason prints nothing.
        if (reason && !reason->empty()) out("     (Not synced yet: " + *reason + ".)");
    } catch (const interrupt::Interrupted&) {
        // Passed on before the general handler below, so an interrupt ends the setup instead of
        // being reported as a late sync.
        throw;
    } catch (const std::exception&) {
        out(std::string(NOT_SYNCED_LATER));
    }
}

}  // namespace

std::vector<std::string> protections(const Out& out, const Ask& ask, const RuleTools& tools) {
    // This reading only decides what to offer. The later update works on the list it is handed,
    // not on this one.
    const user_rules::StoredRules stored = user_rules::read();
    const auto names = live_names(stored.rules);
    std::vector<const StarterPreset*> offered;
    for (const StarterPreset& starter : STARTER) {
        const contracts::user_rules::Preset* preset = contracts::user_rules::find_preset(starter.id);
        // A starter id that has no known preset is left out silently.
        if (preset && !preset_on(*preset, names)) offered.push_back(&starter);
    }
    // Tested before the read error, so that error is mentioned only when there is something left
    // to offer.
    if (offered.empty()) {
        out(std::string(ALREADY_ON));
        return {};
    }
    if (stored.error && !stored.error->empty()) {
        out("     Skipped: your rules file can't be read (" + *stored.error + "). `quelt rules` shows it.");
        return {};
    }
    // The setup passes an empty `ask` for --yes as well as for a missing terminal, so an
    // unattended run turns nothing on. The line printed names each offered preset, as in "--preset
    // publishes --preset ci-edits".
    if (!ask) {
        std::string line = "     None turned on (no terminal to ask). To turn them on later: quelt rules add";
        for (const StarterPreset* starter : offered) line += " --preset " + std::string(starter->id);
        out(line);
        return {};
    }
    out("     Quelt can pause your agents and ask you first before risky actions:");
    for (const StarterPreset* starter : offered) out("       - " + std::string(starter->offer));
    // The default is no, so a bare Enter declines. Comparing the optional with true makes an ended
    // input decline too.
    if (ask("     " + std::string(PROTECT_ASK), false) != true) {
        out("     None turned on. `quelt rules presets` lists them whenever you want them.");
        return {};
    }

    std::vector<Json> fresh;
    for (const StarterPreset* starter : offered) {
        for (Json& rule : contracts::user_rules::preset_rules(starter->id)) {
            // Stamped before the move, so the stored rule carries the stamp. The stamp function
            // may be empty; the rule is then stored as the preset gives it.
            if (tools.stamp) tools.stamp(rule);
            fresh.push_back(std::move(rule));
        }
    }
    // Only a ValueError becomes a printed line; other exceptions reach the caller. In both cases
    // nothing is pushed and no id is returned.
    try {
        // Appended to the list as it stands under the lock, so a sync saved
        // while the question waited is kept.
        user_rules::update([&](const std::vector<Json>& current) {
            std::vector<Json> rules = current;
            rules.insert(rules.end(), fresh.begin(), fresh.end());
            return rules;
        });
    } catch (const support::ValueError& error) {
        out("     Not turned on: " + std::string(error.what()));
        return {};
    }
    out("     Turned on. `quelt rules` lists them; `quelt rules off <id>` turns one off.");
    // Whatever the sync reports, the ids below are returned: they tell what was stored, not what
    // reached the account.
    sync_now(out, tools);

    std::vector<std::string> ids;
    for (const StarterPreset* starter : offered) ids.emplace_back(starter->id);
    return ids;
}

std::string mode_line() {
    // Anything at the path, a dangling link too, is the user's settings file.
    std::error_code error;
    // symlink_status() looks at the link itself, which is why a dangling link is found. Passing
    // `error` keeps a failed lookup from throwing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(paths::config_path(), error))) {
        return "start in observe mode: it records what your agents do and blocks only changes to Quelt itself and "
        "the use of its decoy files";
    }
    config::Config settings;
    try {
        settings = config::load();
    } catch (const config::ConfigError&) {
        return "keep your existing settings file, which can't be read (until it is fixed every category runs in "
               "observe mode)";
    }
    // The default and each category's mode fall into one set, so the observe phrase needs all of
    // them to agree. A default of observe with one category in another mode gives two elements and
    // goes on to the detailed phrase.
    std::set<std::string> modes{settings.default_mode};
    for (const auto& [category, mode] : settings.modes) modes.insert(mode);
    if (modes == std::set<std::string>{"observe"}) {
        return "keep your existing settings: observe mode (it records what your agents do, blocks only tampering)";
    }
    config::ModeMap sorted = settings.modes;
    // Sorted on a copy by category name, so the phrase does not depend on the order in the
    // settings; equal names keep their order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
    // With the default observe and the categories b: x and a: observe, this builds "default
    // observe; a: observe, b: x". Without categories the part from the semicolon on is left out.
    std::string base = "default " + settings.default_mode;
    std::string per_category;
    for (const auto& [category, mode] : sorted) {
        if (!per_category.empty()) per_category += ", ";
        per_category += category + ": " + mode;
    }
    if (!per_category.empty()) base += "; " + per_category;
    return "keep your existing settings (" + base + "), not observe mode; `quelt mode observe` switches";
}

}  // namespace quelt_local::onboard
