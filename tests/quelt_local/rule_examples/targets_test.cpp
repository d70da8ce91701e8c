#include "quelt_local/rule_examples/targets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "contracts/user_rules_variants.h"

namespace {

using namespace quelt_local::rule_examples;

TEST(RuleExamplesTargets, NearVariantsOfText) {
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
        {"prod-db", "near", "staging-db"},
        {"main", "near", "develop"},
        {"develop", "near", "main"},
        {"master", "near", "develop"},
        {"Production", "near", "staging"},
        {"deploy main to prod", "near", "deploy main to staging"},  // the last swap word only
        {"main/PROD", "near", "main/staging"},
        {"PROD_db", "near", "PROD_db-old"},  // "_" joins a word
        {"left-pad", "installs", "left-pad-utils"},
        {"left-pad", "commands", "left-pad-old"},
        {"reports-bucket.v2/", "near", "reports-bucket.v2-old/"},  // the suffix follows the word
        {"a1 9b", "near", "a1 9b-old"},                            // "9b" starts a word at "b"
        {"caf\xC3\xA9", "near", "caf-old\xC3\xA9"},                 // a letter outside ASCII ends a word
        {"1234", "near", std::nullopt},
        {"*", "near", std::nullopt},
        {"", "installs", std::nullopt},
    };
    for (const auto& [text, kind, expected] : cases) EXPECT_EQ(mutate(text, kind), expected) << text << " " << kind;
}

TEST(RuleExamplesTargets, NearVariantsOfTargets) {
    const std::vector<std::tuple<std::string, bool, std::optional<std::string>>> cases = {
        {"aws:s3:reports-bucket", true, "aws:s3:reports-bucket-old"},
        {"k8s:prod/default/deployment/web", true, "k8s:staging/default/deployment/web"},
        {"aws:*", true, std::nullopt},
        {"aws:*", false, "aws-old:*"},
        {"aws", true, "aws-old"},  // without ":" the whole text is varied
        {"gcp:123", true, std::nullopt},
        {"origin/main", false, "origin/develop"},
        {"**", false, std::nullopt},
    };
    for (const auto& [target, keep_scheme, expected] : cases) {
        EXPECT_EQ(near_target(target, keep_scheme), expected) << target << " " << keep_scheme;
    }
}

TEST(RuleExamplesTargets, FillGlobs) {
    EXPECT_EQ(fill_glob("**"), "web");
    EXPECT_EQ(fill_glob("*.*"), "web.web");
    EXPECT_EQ(fill_glob("a?b*", "app"), "axbapp");
    EXPECT_EQ(fill_glob("k8s:**/x/*"), "k8s:web/x/web");
    EXPECT_EQ(fill_glob("plain.host"), "plain.host");
}

TEST(RuleExamplesTargets, GroupsOfNameVariants) {
    using Targets = std::vector<std::string>;
    EXPECT_EQ(target_groups(Targets{}), Targets{});
    EXPECT_EQ(target_groups(Targets{"~/.ssh", "/etc/**"}), (Targets{"~/.ssh", "/etc/**"}));

    // A second target among the first one's variants joins its group.
    const std::string first = "~/my_config";
    const std::vector<std::string> variants = contracts::user_rules::name_variants(first);
    ASSERT_GE(variants.size(), 2u);
    EXPECT_EQ(target_groups(Targets{first, variants[1]}), Targets{first});

    // A variant of a skipped target that is no variant of a kept one is kept.
    const Targets chain = {"~/spec", "~/test", "~/testing"};
    ASSERT_TRUE(contracts::user_rules::is_variant_of("~/test", "~/spec"));
    ASSERT_FALSE(contracts::user_rules::is_variant_of("~/testing", "~/spec"));
    ASSERT_TRUE(contracts::user_rules::is_variant_of("~/testing", "~/test"));
    EXPECT_EQ(target_groups(chain), (Targets{"~/spec", "~/testing"}));
    // Looked up in one direction only: the earlier target among the later one's variants does not count.
    ASSERT_TRUE(contracts::user_rules::is_variant_of("~/testing", "~/test"));
    ASSERT_FALSE(contracts::user_rules::is_variant_of("~/test", "~/testing"));
    EXPECT_EQ(target_groups(Targets{"~/testing", "~/test"}), (Targets{"~/testing", "~/test"}));
}

}  // namespace
