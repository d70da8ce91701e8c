/*
 * Checks how the name in a rule target is varied into related spellings, and which of these are
 * offered for a list of targets. The tests go from the outside in: full lists for whole targets,
 * then the cap on their length, then the helpers that split words, join them, switch between
 * singular and plural and look up abbreviations. The last test covers what is offered. Lists are
 * compared in order, so a change of ranking fails as well as a missing entry.
 */
#include "contracts/user_rules_variants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "contracts/user_rules_vocabulary.h"

namespace {

using namespace contracts::user_rules;
using Texts = std::vector<std::string>;

TEST(NameVariants, WorkedTable) {
    struct Case {
        std::string target;
        // The target itself comes first, and stands alone if there is nothing to vary.
        Texts variants;
    };
    // The prod-db row shows how the list fills up. Each word has a short and a long form, which
    // makes four combinations. They are joined by blanks, then by underscores, then in camel case:
    // 1 + 4 + 4 entries leave room for three, so the list ends at productionDb and never reaches
    // productionDatabase. In paths, the slashes and wildcards around the varied name are kept.
    const std::vector<Case> cases = {
        {"docs/", {"docs/", "documents/", "doc/", "document/"}},
        {"**/secrets/**", {"**/secrets/**", "**/secret/**", "**/credentials/**", "**/creds/**"}},
        {"~/.kube/config", {"~/.kube/config", "~/.kube/configuration"}},
        {"tests", {"tests", "test", "testing", "__tests__", "spec", "specs"}},
        {"tmp", {"tmp", "temporary", "temp"}},
        {"dir", {"dir", "directory", "dirs", "directories"}},
        {"**/.github/workflows/**", {"**/.github/workflows/**", "**/.github/workflow/**"}},
        {"node_modules", {"node_modules", "node modules", "nodeModules", "NodeModules", "node-modules", "nodemodules"}},
        {"prod-db",
         {"prod-db", "prod db", "prod database", "production db", "production database", "prod_db", "prod_database",
          "production_db", "production_database", "prodDb", "prodDatabase", "productionDb"}},
        {"~/.aws", {"~/.aws"}},
        {"src/*.py", {"src/*.py"}},
        {"status", {"status"}},
        {"*", {"*"}},
        {"**/*/**", {"**/*/**"}},
        {"", {""}},
        // Names with a dot, a digit or a leading underscore get none.
        {"config.json", {"config.json"}},
        {"config2", {"config2"}},
        {"__tests__", {"__tests__"}},
        // Capitals give lower-case variants, never the name's own lower-case form.
        {"Secrets", {"Secrets", "secret", "credentials", "creds"}},
        {"ab", {"ab"}},
        {"db", {"db", "database", "databases"}},
        {"policy", {"policy", "policies"}},
        {"MyConfig", {"MyConfig", "my config", "my configuration", "my_config", "my_configuration", "myConfig",
                      "myConfiguration", "MyConfiguration", "my-config", "my-configuration", "myconfig", "myconfiguration"}},
    };
    for (const Case& c : cases) EXPECT_EQ(name_variants(c.target), c.variants) << c.target;
}

// Many abbreviable words: the combinations double with each, the list stops
// at twelve entries made in order.
TEST(NameVariants, LongNamesStopAtTwelve) {
    // With 71 words of two forms or more there are at least 2 to the power of 71 combinations, so
    // the test can only finish if they are made one at a time and not collected first.
    std::string name = "prod";
    for (int index = 0; index < 70; ++index) name += "-db";
    const Texts variants = name_variants(name);
    // Stops the test on a wrong size, because entries 0 and 1 are read next.
    ASSERT_EQ(variants.size(), MAX_VARIANTS);
    EXPECT_EQ(variants[0], name);
    std::string first = "prod";
    for (int index = 0; index < 70; ++index) first += " db";
    EXPECT_EQ(variants[1], first);
    // Starts at 1, since entry 0 is the hyphenated target. The combinations joined by blanks fill
    // the other eleven places by themselves.
    for (std::size_t index = 1; index < variants.size(); ++index) {
        EXPECT_NE(variants[index].find(' '), std::string::npos) << "every variant is a blank-joined spelling";
    }
    EXPECT_EQ(std::set<std::string>(variants.begin(), variants.end()).size(), variants.size());
}

TEST(NameVariants, WordsSpellingsAndNumbers) {
    // A run of capitals is one word, up to the capital that starts the next: api and keys.
    EXPECT_EQ(words_of("APIKeys"), (Texts{"api", "keys"}));
    EXPECT_EQ(words_of("XMLParser"), (Texts{"xml", "parser"}));
    EXPECT_EQ(words_of("my_Config-File"), (Texts{"my", "config", "file"}));
    // A change from letter to digit splits a word too.
    EXPECT_EQ(words_of("v2 beta"), (Texts{"v", "2", "beta"}));
    // The order matters: name_variants goes through the spellings in this order, so the cap cuts
    // from the end.
    const std::array<std::string, 6> expected = {"api keys", "api_keys", "apiKeys", "ApiKeys", "api-keys", "apikeys"};
    EXPECT_EQ(spellings(Texts{"api", "keys"}), expected);
    struct Number {
        const char* word;
        // Empty if the word gets no other form.
        const char* other;
    };
    // policies swaps ies for y, while ties just drops its s. bus, status and analysis end in s
    // without being plurals, so they give nothing.
    for (const Number& n : {Number{"policies", "policy"}, Number{"ties", "tie"}, Number{"classes", "class"},
                            Number{"boxes", "box"}, Number{"keys", "key"}, Number{"policy", "policies"},
                            Number{"day", "days"}, Number{"class", "classes"}, Number{"box", "boxes"},
                            Number{"watch", "watches"}, Number{"bus", ""}, Number{"status", ""},
                            Number{"analysis", ""}, Number{"go", ""}, Number{"Config", ""}, Number{"Dish", "dishes"},
                            Number{"file", "files"}}) {
        EXPECT_EQ(other_number(n.word), n.other) << n.word;
    }
    // The word asked for leads, followed by the long word and then the other short forms.
    EXPECT_EQ(word_alternatives("tmp"), (std::vector<std::string_view>{"tmp", "temporary", "temp"}));
    EXPECT_EQ(word_alternatives("temp"), (std::vector<std::string_view>{"temp", "temporary", "tmp"}));
    EXPECT_EQ(word_alternatives("info"), (std::vector<std::string_view>{"info", "information"}));
    EXPECT_EQ(word_alternatives("temporary"), (std::vector<std::string_view>{"temporary", "tmp", "temp"}));
    EXPECT_EQ(word_alternatives("file"), (std::vector<std::string_view>{"file"}));
    std::set<std::string_view> words;
    for (const Abbreviation& row : ABBREVIATIONS) {
        words.insert(row.long_word);
        words.insert(row.short_forms.begin(), row.short_forms.end());
    }
    // Counts distinct words, so a word put into two rows counts once. Adding an abbreviation means
    // raising this number.
    EXPECT_EQ(words.size(), 33u);
}

TEST(NameVariants, VariantOfAndOffered) {
    // The relation has a direction: credentials is a variant of secret, but not the reverse, and
    // no word here is a variant of itself.
    EXPECT_TRUE(is_variant_of("credentials", "secret"));
    EXPECT_FALSE(is_variant_of("secret", "credentials"));
    EXPECT_FALSE(is_variant_of("secret", "secret"));

    using Offered = std::vector<std::pair<std::string, Texts>>;
    // Variants already among the targets are left out. secrets would also give secret, which is in
    // the list, and the target secret has nothing new to add, so it gets no entry.
    EXPECT_EQ(offered_variants(Texts{"**/secrets/**", "**/secret/**", "config"}),
              (Offered{{"**/secrets/**", {"**/credentials/**", "**/creds/**"}}, {"config", {"configuration"}}}));
    // Each of the two covers the other, so neither order leaves anything to offer.
    EXPECT_TRUE(offered_variants(Texts{"config", "configuration"}).empty());
    EXPECT_TRUE(offered_variants(Texts{"configuration", "config"}).empty());
    EXPECT_TRUE(offered_variants(Texts{"~/.aws", "status"}).empty());
}

}  // namespace
