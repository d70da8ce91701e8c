/*
 * Hands the makers rules written as JSON members and compares the samples they propose, line by
 * line, with expected text. Most rules pass through validation first, and then one maker fills in
 * the targets to get samples the rule should catch and alters them to get near misses it should
 * leave alone. The small rule readers tested at the top explain the choice of verbs and agents in
 * the later tables: the first used verb leads, and a missing verb or agent gives a near miss.
 * Whole lists are compared, so the order and number of samples count as much as their text.
 */
#include "quelt_local/rule_examples/makers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_fixture.h"
#include "support/json.h"

namespace {

using namespace quelt_local::rule_examples;
using rule_examples_test::rule;
using support::Json;
using Lines = std::vector<std::string>;
using rule_examples_test::expect_maker_samples;
using rule_examples_test::sample_lines;

// ---- Rule readers ------------------------------------------------------------------------------

TEST(RuleExamplesMakers, RuleReaders) {
    // An mcp rule names no verb here, and the samples for it are made with execute.
    EXPECT_EQ(verbs_used(rule(R"("kind": "mcp", "targets": ["github"])")), Lines{"execute"});
    // A cloud rule without verbs falls back to write alone, although CloudRules below shows such a
    // rule also getting a delete sample.
    EXPECT_EQ(verbs_used(rule(R"("kind": "cloud", "targets": ["aws"])")), Lines{"write"});
    // The verbs go in as write, delete and come out as delete, write, so the written order of a
    // rule does not decide which verb leads its samples.
    EXPECT_EQ(verbs_used(rule(R"("kind": "files", "targets": ["~"], "verbs": ["write", "delete"])")),
              (Lines{"delete", "write"}));
    // Parsed without validation, so the unknown kind reaches verbs_used unchanged and gets the
    // fallback, read.
    EXPECT_EQ(verbs_used(support::parse_json(R"({"kind": "other"})")), Lines{"read"});

    // The argument is the JSON text of an array and is appended to the members as it stands, so it
    // must bring its own brackets and quotes.
    const auto file_rule = [](const std::string& verbs) {
        return rule(R"("kind": "files", "targets": ["~"], "verbs": )" + verbs);
    };
    // Both read and delete are missing from this rule, and just one verb comes back. It is the one
    // a maker puts on a near miss that keeps the target and changes the verb.
    EXPECT_EQ(left_out(file_rule(R"(["write"])"), FILE_VERBS), "read");
    EXPECT_EQ(left_out(file_rule(R"(["read"])"), FILE_VERBS), "write");
    EXPECT_EQ(left_out(file_rule(R"(["delete", "read", "write"])"), FILE_VERBS), std::nullopt);
    // An empty list means no limit on verbs, not that all of them are missing, so there is no verb
    // to build a near miss from.
    EXPECT_EQ(left_out(file_rule("[]"), FILE_VERBS), std::nullopt);

    // Works like file_rule, but varies the agents while the verbs stay out of the rule.
    const auto agents_rule = [](const std::string& agents) {
        return rule(R"("kind": "files", "targets": ["~"], "agents": )" + agents);
    };
    // The answer is one agent the rule does not name: claude for codex alone, then cursor once
    // claude and codex are both taken. When all three are listed, no agent is left to try.
    EXPECT_EQ(other_agent(agents_rule(R"(["codex"])")), "claude");
    EXPECT_EQ(other_agent(agents_rule(R"(["claude", "codex"])")), "cursor");
    EXPECT_EQ(other_agent(agents_rule(R"(["cursor", "codex", "claude"])")), std::nullopt);
    // A star covers every agent, so no other agent can serve as a near miss.
    EXPECT_EQ(other_agent(agents_rule(R"(["*"])")), std::nullopt);
    // This rule skips validation so that the empty list itself reaches other_agent, which treats
    // it like the star.
    EXPECT_EQ(other_agent(support::parse_json(R"({"agents": []})")), std::nullopt);
}

// ---- Files ----------------------------------------------------------------------------------------

TEST(RuleExamplesMakers, FileRules) {
    expect_maker_samples(file_samples, {
        {R"("kind": "files", "targets": ["~/.ssh/**"])",
         {"read ~/.ssh/plan.md", "write ~/.ssh/plan.md", "read ~/.Ssh/plan.md"},
         {"read ~/ssh-notes.md", "read docs/README.md"}},
        {R"("kind": "files", "targets": ["~/.ssh"])",
         {"read ~/.ssh/config", "write ~/.ssh/config", "read ~/.Ssh/config"},
         {"read ~/.ssh/ssh-notes.md", "read ~/Documents/.ssh/config", "read docs/README.md"}},
        {R"("kind": "files", "targets": ["**/.env"], "verbs": ["read"], "agents": ["claude"])",
         {"read .env", "read .Env"},
         {"read .env/plan.md", "read src/env.ts", "write .env", "read .env @codex", "read docs/README.md"}},
        {R"("kind": "files", "targets": ["**/*.pem", "~/.aws/config.json"], "verbs": ["write", "read"],
            "agents": ["cursor", "codex"])",
         {"read server.pem", "write server.pem", "read ~/.aws/config.json"},
         {"read server.pem/plan.md", "delete server.pem", "read server.pem @claude", "read docs/README.md"}},
        {R"("kind": "files", "targets": ["/etc/*.conf"], "verbs": ["read", "delete", "write"],
            "agents": ["claude", "codex", "cursor"])",
         {"delete /etc/server.conf", "read /etc/server.conf", "delete /Etc/server.conf"},
         {"delete /etc/server.conf/plan.md", "delete /etc/etc-notes.md", "delete docs/README.md"}},
        // Name variants: the listed one (a fifth target) is caught right after the first sample; the near
        // misses leave out the rule's own targets.
        {R"("kind": "files", "targets": ["~/tests", "/b", "/c", "/d", "/e", "~/spec"], "verbs": ["write"])",
         {"write ~/tests/plan.md", "write ~/spec/plan.md", "write /b/plan.md", "write /c/plan.md",
          "write /d/plan.md", "write ~/Tests/plan.md"},
         {"write ~/test/plan.md", "write ~/testing/plan.md", "write ~/tests-notes.md",
          "write ~/Documents/tests/plan.md", "read ~/tests/plan.md", "write docs/README.md"}},
        // The "src/" sample writes when the rule writes or names no verb.
        {R"("kind": "files", "targets": ["**/secrets/**"], "verbs": ["delete", "write"])",
         {"delete docs/secrets/plan.md", "write docs/secrets/plan.md", "delete docs/Secrets/plan.md"},
         {"delete docs/secret/plan.md", "delete docs/credentials/plan.md", "write src/secrets.ts",
          "read docs/secrets/plan.md", "delete docs/README.md"}},
        {R"("kind": "files", "targets": ["**"], "verbs": ["read"])",
         {"read src/app.ts"},
         {"write src/app.ts", "read docs/README.md"}},
    });
}

// ---- Web ----------------------------------------------------------------------------------------------

TEST(RuleExamplesMakers, WebRules) {
    // Made into a std::string so that it can be joined to the verb; each web rule's near misses
    // end with this site.
    const std::string unrelated(UNRELATED_SITE);
    expect_maker_samples(web_samples, {
        {R"("kind": "web", "targets": ["*.example.com"])",
         {"read https://portal.example.com", "egress https://portal.example.com", "read https://example.com"},
         {"read https://example-mirror.com", "read " + unrelated}},
        {R"("kind": "web", "targets": ["example.com"], "verbs": ["egress"])",
         {"egress https://example.com"},
         {"read https://example.com", "egress https://www.example.com", "egress https://example-mirror.com",
          "egress " + unrelated}},
        {R"("kind": "web", "targets": ["example.com"], "verbs": ["read"])",
         {"read https://example.com"},
         {"egress https://example.com", "read https://www.example.com", "read https://example-mirror.com",
          "read " + unrelated}},
        {R"("kind": "web", "targets": ["example.com"], "verbs": ["read", "egress"], "agents": ["codex"])",
         {"egress https://example.com"},
         {"egress https://www.example.com", "egress https://example-mirror.com", "egress https://example.com @claude",
          "egress " + unrelated}},
        {R"("kind": "web", "targets": ["example.com"], "verbs": ["auth"])",
         {"egress https://example.com"},
         {"read https://example.com", "egress https://www.example.com", "egress https://example-mirror.com",
          "egress " + unrelated}},
        {R"("kind": "web", "targets": ["localhost:8080"])",
         {"read http://localhost:8080", "egress http://localhost:8080"},
         {"read http://localhost:3000", "read " + unrelated}},
        {R"("kind": "web", "targets": ["dev.local:5000"], "verbs": ["read"])",
         {"read http://dev.local:5000"},
         {"egress http://dev.local:5000", "read http://dev.local:8080", "read " + unrelated}},
        {R"("kind": "web", "targets": ["*.example.com:8443"], "verbs": ["read"])",
         {"read https://portal.example.com:8443", "read https://example.com:8443"},
         {"egress https://portal.example.com:8443", "read http://web.example.com:8080",
          "read https://example-mirror.com", "read " + unrelated}},
        {R"("kind": "web", "targets": ["www.example.com"], "verbs": ["read"])",
         {"read https://www.example.com"},
         {"egress https://www.example.com", "read https://www-mirror.example.com", "read " + unrelated}},
        {R"("kind": "web", "targets": ["intranet"], "verbs": ["read"])",
         {"read https://intranet"},
         {"egress https://intranet", "read https://www.intranet", "read " + unrelated}},
        {R"("kind": "web", "targets": ["api-*.ex?mple.com"], "verbs": ["read"])",
         {"read https://api-web.exxmple.com"},
         {"egress https://api-web.exxmple.com", "read https://www.api-web.exxmple.com",
          "read https://api-web-mirror.exxmple.com", "read " + unrelated}},
        {R"("kind": "web", "targets": ["a.com", "*.b.com", "c.com", "d.com", "e.com"], "verbs": ["read"])",
         {"read https://a.com", "read https://portal.b.com", "read https://b.com", "read https://c.com",
          "read https://d.com"},
         {"egress https://a.com", "read https://www.a.com", "read https://a-mirror.com", "read " + unrelated}},
    });

    // A bracketed IPv6 host keeps its brackets in the port near miss (a maker reads targets as they stand).
    const Samples loopback =
        web_samples(support::parse_json(R"({"kind": "web", "targets": ["[::1]:8080"], "verbs": ["read"]})"));
    // The rule lists read alone, so there is one caught sample and no second one with egress.
    EXPECT_EQ(sample_lines(loopback.caught, true), Lines{"read http://[::1]:8080"});
    // First comes the verb left out, then the other port: 8080 turns into 3000 with the host
    // unchanged. There is no mirror or www variant for this host.
    EXPECT_EQ(sample_lines(loopback.allowed, false),
              (Lines{"egress http://[::1]:8080", "read http://[::1]:3000", "read " + unrelated}));
}

// ---- Cloud ------------------------------------------------------------------------------------------

TEST(RuleExamplesMakers, CloudAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"aws:*", "aws:s3:reports-bucket"},
        {"k8s:*", "k8s:prod/default/deployment/web"},
        {"gcp:**", "gcp:gcs:my-project/reports"},
        {"az:*", "az:blob:storage1/reports"},
        {"terraform:*", "terraform:laptop/Users/you/infra"},
        {"pulumi:**", "pulumi:laptop/Users/you/infra"},
        {"other:*", "other:web"},
        {"terraform:*/envs", "terraform:laptop/Users/you/infra/envs"},
        {"terraform:**/envs", "terraform:laptop/Users/you/infraweb/envs"},
        {"pulumi:*/stacks/*", "pulumi:laptop/Users/you/infra/stacks/web"},
        {"terraform:ci/infra/*", "terraform:ci/infra/web"},
        {"aws:s3:*", "aws:s3:web"},
        {"gcp:gcs:?x/**", "gcp:gcs:xx/web"},
        {"k8s", "k8s"},
    };
    for (const auto& [target, expected] : cases) EXPECT_EQ(cloud_resource(target), expected) << target;
    // The project samples lie on the sample computer.
    EXPECT_EQ(cloud_sample("terraform"), "terraform:" + std::string(HOST) + std::string(HOME) + "/infra");
    // Built from HOST and HOME, so these two checks follow a change of the sample computer, while
    // the tables in this test and the next spell out laptop/Users/you and would need editing.
    EXPECT_EQ(cloud_sample("pulumi"), "pulumi:" + std::string(HOST) + std::string(HOME) + "/infra");
}

TEST(RuleExamplesMakers, CloudRules) {
    // Near misses on other resources come from services the rule does not name. The rule on aws,
    // gcp, az, kubectl and pulumi leaves terraform as the single one, and of its five targets four
    // become caught samples. A target with a fixed ending also gets a sibling: prod turns into
    // staging, and aws:s3:reports into reports-old. The verb miss is dropped when read, list,
    // write and delete are all listed. In the k8s rule delete leads although write is written
    // first, as in RuleReaders.
    expect_maker_samples(cloud_samples, {
        {R"("kind": "cloud", "targets": ["aws"])",
         {"write aws:s3:reports-bucket", "delete aws:s3:reports-bucket"},
         {"write gcp:gcs:my-project/reports", "write az:blob:storage1/reports"}},
        {R"("kind": "cloud", "targets": ["k8s:prod/default/deployment/web"], "verbs": ["write", "delete"],
            "agents": ["codex"])",
         {"delete k8s:prod/default/deployment/web", "write k8s:prod/default/deployment/web"},
         {"read k8s:prod/default/deployment/web", "delete k8s:staging/default/deployment/web",
          "delete aws:s3:reports-bucket", "delete gcp:gcs:my-project/reports",
          "delete k8s:prod/default/deployment/web @claude"}},
        {R"("kind": "cloud", "targets": ["aws:s3:reports"], "verbs": ["read", "list", "write", "delete"])",
         {"delete aws:s3:reports", "list aws:s3:reports"},
         {"delete aws:s3:reports-old", "delete gcp:gcs:my-project/reports", "delete az:blob:storage1/reports"}},
        {R"("kind": "cloud", "targets": ["gcp:*", "az:*"], "verbs": ["read"])",
         {"read gcp:gcs:my-project/reports", "read az:blob:storage1/reports"},
         {"list gcp:gcs:my-project/reports", "read aws:s3:reports-bucket", "read k8s:prod/default/deployment/web"}},
        {R"("kind": "cloud", "targets": ["terraform:*/prod"], "verbs": ["write"])",
         {"write terraform:laptop/Users/you/infra/prod"},
         {"read terraform:laptop/Users/you/infra/prod", "write terraform:laptop/Users/you/infra/staging",
          "write aws:s3:reports-bucket", "write gcp:gcs:my-project/reports"}},
        {R"("kind": "cloud", "targets": ["aws", "gcp", "az", "kubectl", "pulumi"], "verbs": ["write"])",
         {"write aws:s3:reports-bucket", "write gcp:gcs:my-project/reports", "write az:blob:storage1/reports",
          "write k8s:prod/default/deployment/web"},
         {"read aws:s3:reports-bucket", "write terraform:laptop/Users/you/infra"}},
        {R"("kind": "cloud", "targets": ["pulumi"], "verbs": ["write"])",
         {"write pulumi:laptop/Users/you/infra"},
         {"read pulumi:laptop/Users/you/infra", "write aws:s3:reports-bucket", "write gcp:gcs:my-project/reports"}},
    });
}

}  // namespace
