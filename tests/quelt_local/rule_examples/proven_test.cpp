// The makers and the check together: the samples proposed for the example
// rules land on the side they were made for when run through the rule-set
// check on the sample computer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/rule_examples/makers.h"
#include "sample_fixture.h"

namespace {

using namespace quelt_local::rule_examples;

// One rule, the maker that suits its kind, and the result expected from running its samples
// through the check.
struct ProvenCase {
    Samples (*maker)(const support::Json&);
    std::string rule;
    std::string effect;                   // what the caught samples must give
    // Listed in the order the samples are visited, caught ones first, because the lists are
    // compared element by element.
    std::vector<std::string> wrong_side;  // the `what` of proposals the check must drop
};

TEST(RuleExamplesProven, ProposalsLandOnTheirSide) {
    // Rules without an effect are expected to give block. The last row is off and still expects
    // block, since outcome tries such a rule as if it blocked.
    const std::vector<ProvenCase> cases = {
        {file_samples, R"("kind": "files", "targets": ["~/.ssh/**"], "effect": "ask")", "ask", {}},
        // The first near miss lies inside the folder the target names.
        {file_samples, R"("kind": "files", "targets": ["~/.ssh"])", "block", {"~/.ssh/ssh-notes.md"}},
        {file_samples, R"("kind": "files", "targets": ["**/.env"], "verbs": ["read"], "agents": ["claude"])", "block",
         {}},
        {file_samples,
         R"("kind": "files", "targets": ["**/*.pem", "~/.aws/config.json"], "verbs": ["write", "read"],
            "agents": ["cursor", "codex"], "effect": "alert")",
         "alert", {}},
        {file_samples, R"("kind": "files", "targets": ["/etc/*.conf"], "verbs": ["read", "delete", "write"])", "block",
         {}},
        {file_samples,
         R"("kind": "files", "targets": ["~/tests", "/b", "/c", "/d", "/e", "~/spec"], "verbs": ["write"])", "block",
         {}},
        {web_samples, R"("kind": "web", "targets": ["*.example.com"])", "block", {}},
        {web_samples, R"("kind": "web", "targets": ["example.com"], "verbs": ["egress"])", "block", {}},
        {web_samples, R"("kind": "web", "targets": ["localhost:8080"])", "block", {}},
        {web_samples, R"("kind": "web", "targets": ["*.example.com:8443"], "verbs": ["read"])", "block", {}},
        {web_samples, R"("kind": "web", "targets": ["www.example.com"], "agents": ["codex"])", "block", {}},
        {cloud_samples, R"("kind": "cloud", "targets": ["aws"])", "block", {}},
        {cloud_samples,
         R"("kind": "cloud", "targets": ["k8s:prod/default/deployment/web"], "verbs": ["write", "delete"],
            "agents": ["codex"])",
         "block", {}},
        {cloud_samples, R"("kind": "cloud", "targets": ["terraform:*/prod"], "verbs": ["write"])", "block", {}},
        {cloud_samples, R"("kind": "cloud", "targets": ["gcp:gcs:my-project/**"], "effect": "off")", "block", {}},
    };
    for (const ProvenCase& test : cases) {
        // The validated rule goes both to the maker and to the check, so the two work from the
        // same targets and verbs.
        const support::Json rule = rule_examples_test::rule(test.rule);
        const Samples samples = test.maker(rule);
        std::vector<std::string> wrong_side;
        // Pointers let one loop visit both lists without copying them.
        for (const std::vector<Candidate>* side : {&samples.caught, &samples.allowed}) {
            for (const Candidate& sample : *side) {
                // A caught sample must give the rule's effect and a near miss no effect at all.
                // Wrapping the effect in std::optional gives both branches of the conditional a
                // common type.
                const SampleOutcome expected{true, sample.want ? std::optional(test.effect) : std::nullopt};
                const SampleOutcome got = outcome(rule, sample);
                // An unclear outcome differs from both expected values and would otherwise be
                // recorded as a sample on the wrong side. The assertion ends the test at the first
                // one instead.
                ASSERT_TRUE(got.clear) << test.rule << ": " << sample;
                if (got != expected) wrong_side.push_back(sample.what);
            }
        }
        // Works in both directions: a new misplaced sample fails, and so does a listed one that
        // has started to land correctly.
        EXPECT_EQ(wrong_side, test.wrong_side) << test.rule;
    }
}

}  // namespace
