#pragma once
// Ready-made rules that a user switches on by name: 23 presets in three
// groups (twelve plain ones, five starter ones recommended for everyone, six
// for particular platforms and tools), each with a label, a why text and one
// or two rules written without ids.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace contracts::user_rules {

// One rule of a preset, before validation.
struct PresetRule {
    std::string_view name;
    std::string_view effect;
    std::string_view kind;
    std::span<const std::string_view> verbs;
    std::span<const std::string_view> targets;
    bool force = false;             // a force-push rule
    std::string_view unless_asked;  // empty: none
};

struct Preset {
    std::string_view id;
    std::string_view label;
    std::string_view why;
    std::string_view group;  // "starter", "stack", or empty for a plain preset
    bool recommended;        // the starter presets
    std::span<const std::string_view> caught;  // example commands or edits the rules would catch
    std::span<const PresetRule> rules;
};

// The presets in table order (a listing within one group follows it).
extern const std::array<Preset, 23> PRESETS;

// The preset of an id (matched exactly), or nullptr.
const Preset* find_preset(std::string_view id);

// A preset rule as a rule record: name, effect, agents ["*"], kind, verbs,
// targets, then force and unless_asked when set (no id).
support::Json preset_rule_record(const PresetRule& rule);

// The rules of a preset, validated, each with a fresh id; a non-empty effect
// or agent list given here replaces every rule's own. An unknown id throws
// support::ValueError ("no preset 'x'; choose from ..."); so does a rule that
// validation refuses.
std::vector<support::Json> preset_rules(std::string_view preset, std::optional<std::string_view> effect = std::nullopt,
                                        std::optional<std::vector<std::string>> agents = std::nullopt);

}  // namespace contracts::user_rules
