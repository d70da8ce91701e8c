#pragma once
// The user rule model in one include: vocabulary, validation, target patterns
// and their matcher, description, name variants, command facts and presets.
// The compiled rule and the rule-set check over actions live in
// quelt_local/user_rules.
//
// Exported names: AGENTS, AGENT_NAMES, ASK_FLAGS, CASE_INSENSITIVE_PLATFORMS,
// EFFECTS, KINDS, MAX_RULES, MAX_TARGETS, PRESETS, VERBS, action_fact,
// checkable, describe, folds_case, is_default_port, is_selector,
// is_variant_of, name_variants, new_id, offered_variants, preset_rules,
// strongest, validate_rule, validate_rules.

#include "contracts/user_rules_case.h"
#include "contracts/user_rules_description.h"
#include "contracts/user_rules_facts.h"
#include "contracts/user_rules_matcher.h"
#include "contracts/user_rules_patterns.h"
#include "contracts/user_rules_ports.h"
#include "contracts/user_rules_presets.h"
#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_variants.h"
#include "contracts/user_rules_vocabulary.h"
