#pragma once
// Rules and samples for the rule-example tests.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/user_rules_validation.h"
#include "quelt_local/rule_examples/makers.h"
#include "quelt_local/rule_examples/samples.h"
#include "support/json.h"

namespace rule_examples_test {

using quelt_local::rule_examples::Candidate;

// A rule from the members of a JSON object text; id and name are filled in
// when left out ("r-1a2b3c4d" and "rule").
inline support::Json raw_rule(const std::string& members) {
    support::Json rule = support::parse_json("{" + members + "}");
    if (!rule.contains("id")) rule["id"] = "r-1a2b3c4d";
    if (!rule.contains("name")) rule["name"] = "rule";
    return rule;
}

// The same rule as validation leaves it (what the makers receive).
inline support::Json rule(const std::string& members) {
    return contracts::user_rules::validate_rule(raw_rule(members));
}

inline Candidate covered(std::string verb, std::string what) {
    return Candidate{.verb = std::move(verb), .what = std::move(what), .want = true};
}

inline Candidate near(std::string verb, std::string what, std::optional<std::string> agent = std::nullopt) {
    return Candidate{.verb = std::move(verb), .what = std::move(what), .want = false, .agent = std::move(agent)};
}

// One side of a maker's samples as "<verb> <what>", with " forced" for a
// forced push, " (reads)" for a read-only command and " @<agent>" for a
// sample under another agent. Every sample must be on the side it was made
// for and come from the makers.
inline std::vector<std::string> sample_lines(const std::vector<Candidate>& samples, bool want) {
    std::vector<std::string> out;
    for (const Candidate& sample : samples) {
        EXPECT_EQ(sample.want, want) << sample;
        EXPECT_EQ(sample.source, "code") << sample;
        out.push_back(sample.verb + " " + sample.what + (sample.force ? " forced" : "") +
                      (sample.read_only ? " (reads)" : "") + (sample.agent ? " @" + *sample.agent : ""));
    }
    return out;
}

// A rule (members of its object) and the lines of the samples its maker makes.
struct MakerCase {
    std::string rule;
    std::vector<std::string> caught;
    std::vector<std::string> allowed;
};

inline void expect_maker_samples(quelt_local::rule_examples::Samples (*maker)(const support::Json&),
                                 const std::vector<MakerCase>& cases) {
    for (const MakerCase& test : cases) {
        const quelt_local::rule_examples::Samples samples = maker(rule(test.rule));
        EXPECT_EQ(sample_lines(samples.caught, true), test.caught) << test.rule;
        EXPECT_EQ(sample_lines(samples.allowed, false), test.allowed) << test.rule;
    }
}

}  // namespace rule_examples_test
