// The makers of git, install, MCP, any-kind and commands rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/user_rules_vocabulary.h"
#include "quelt_local/rule_examples/makers.h"
#include "sample_fixture.h"
#include "support/json.h"

namespace {

using namespace quelt_local::rule_examples;
using rule_examples_test::rule;
using Texts = std::vector<std::string>;
using rule_examples_test::expect_maker_samples;

TEST(RuleExamplesKinds, EveryKindHasItsMaker) {
    // Walks the shared vocabulary instead of a fixed list, so a kind added there without a maker
    // fails here.
    for (const std::string_view kind : contracts::user_rules::KINDS) EXPECT_NE(maker_of(kind), nullptr) << kind;
    // An unknown kind gives a null pointer, which a caller has to check before calling the maker.
    EXPECT_EQ(maker_of("other"), nullptr);
    EXPECT_EQ(maker_of("git"), &git_samples);
    EXPECT_EQ(maker_of("commands"), &command_samples);
}

// ---- Git ----------------------------------------------------------------------------------------

TEST(RuleExamplesKinds, GitAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"*", "github.com/acme/web/main"},
        {"**", "github.com/acme/web/main"},
        {"*/main", "github.com/acme/web/main"},
        {"*/web/main", "github.com/acme/web/main"},
        {"*/acme/web/main", "github.com/acme/web/main"},
        // After an open host every open segment is a branch word.
        {"*/*/*/*", "github.com/feature/feature/feature"},
        {"**/a/b/c/d", "github.com/a/b/c/d"},
        {"gitlab.com/acme/*", "gitlab.com/acme/web"},
        {"gitlab.com/acme/web/*/*", "gitlab.com/acme/web/feature/feature"},
        {"*.example.com/*/*/release-*", "github.com.example.com/acme/web/release-feature"},
        {"git?ub.com/ac?e/web/rel-?", "gitxub.com/acxe/web/rel-x"},
        {"example.org//web", "example.org//web"},
    };
    for (const auto& [target, expected] : cases) EXPECT_EQ(git_address(target), expected) << target;
}

TEST(RuleExamplesKinds, GitRules) {
    // Each row gives a rule, its caught samples and its allowed ones, in order. A force rule first
    // allows the same push without force. The near miss swaps a branch such as main for develop,
    // or appends "-old" to a short address like "a.com/x". A rule with agents also allows its
    // first sample under an agent it does not name. At most four targets give caught samples, and
    // only the first gets a near miss.
    expect_maker_samples(git_samples, {
        // The built-in "No force pushes": no near variant ("*" holds no letter), no agent left out.
        {R"("kind": "git", "targets": ["*"], "force": true, "name": "No force pushes")",
         {"write github.com/acme/web/main forced"},
         {"write github.com/acme/web/main"}},
        {R"("kind": "git", "targets": ["github.com/acme/web/main"], "agents": ["claude"])",
         {"write github.com/acme/web/main"},
         {"write github.com/acme/web/develop", "write github.com/acme/web/main @codex"}},
        {R"("kind": "git", "targets": ["*/release"], "force": true, "agents": ["codex", "claude"])",
         {"write github.com/acme/web/release forced"},
         {"write github.com/acme/web/release", "write github.com/acme/web/develop forced",
          "write github.com/acme/web/release forced @cursor"}},
        {R"("kind": "git", "targets": ["a.com/x", "b.com/x", "c.com/x", "d.com/x", "e.com/x", "f.com/x"])",
         {"write a.com/x", "write b.com/x", "write c.com/x", "write d.com/x"},
         {"write a.com/x-old"}},
    });
}

// ---- Installs, MCP, any ----------------------------------------------------------------------------

TEST(RuleExamplesKinds, InstallRules) {
    // The near misses are the package name with "-utils" added and the unrelated package react.
    // The maker does not compare them with the rule: for the target react it proposes react as
    // allowed too. Sorting out such samples is left to examples, which checks each one against its
    // side and counts those that disagree.
    expect_maker_samples(install_samples, {
        {R"("kind": "installs", "targets": ["*/left-pad"])",
         {"write registry.npmjs.org/left-pad"},
         {"write registry.npmjs.org/left-pad-utils", "write registry.npmjs.org/react"}},
        // Every star of an open-registry target becomes the registry.
        {R"("kind": "installs", "targets": ["*/lodash*"], "verbs": ["execute"], "agents": ["cursor"])",
         {"execute registry.npmjs.org/lodashregistry.npmjs.org"},
         {"execute registry.npmjs.org/lodashregistry.npmjs.org-utils", "execute registry.npmjs.org/react",
          "execute registry.npmjs.org/lodashregistry.npmjs.org @claude"}},
        {R"("kind": "installs", "targets": ["pypi.org/requests-*"])",
         {"write pypi.org/requests-web"},
         {"write pypi.org/requests-web-utils", "write registry.npmjs.org/react"}},
        {R"("kind": "installs", "targets": ["registry.npmjs.org/react"])",
         {"write registry.npmjs.org/react"},
         {"write registry.npmjs.org/react-utils", "write registry.npmjs.org/react"}},
    });
}

TEST(RuleExamplesKinds, McpRules) {
    // From the first target come up to two near misses, one with another tool and one with another
    // server. A target whose tool is just a star gets only the second, since any tool of that
    // server would match; a bare "*" still gets both. A star within a tool name is replaced by
    // create_issue, and the verb is execute unless the rule names one.
    expect_maker_samples(mcp_samples, {
        {R"("kind": "mcp", "targets": ["*"], "agents": ["claude"])",
         {"execute github/create_issue"},
         {"execute github/list_items", "execute filesystem/create_issue", "execute github/create_issue @codex"}},
        {R"("kind": "mcp", "targets": ["github/*"])",
         {"execute github/create_issue"},
         {"execute filesystem/create_issue"}},
        {R"("kind": "mcp", "targets": ["filesystem/list_items"], "verbs": ["read"])",
         {"read filesystem/list_items"},
         {"read filesystem/search", "read slack/list_items"}},
        {R"("kind": "mcp", "targets": ["jira/delete_*", "*/x"])",
         {"execute jira/delete_create_issue", "execute github/x"},
         {"execute filesystem/delete_create_issue"}},
    });
}

TEST(RuleExamplesKinds, AnyKindRules) {
    // The caught verb is delete if the rule lists it, otherwise the first one listed, or write
    // when there are none. The allowed side uses a verb outside the list: read for a rule on
    // delete, delete for one on read and write. A rule that lists all three gets no such sample.
    // The other near miss changes the scope, as from "k8s:prod" to "k8s:staging" or from "aws:s3"
    // to "aws:s3-old".
    expect_maker_samples(any_samples, {
        {R"("kind": "any", "targets": ["aws:*"], "verbs": ["delete"])",
         {"delete aws:s3:reports-bucket"},
         {"read aws:s3:reports-bucket"}},
        {R"("kind": "any", "targets": ["*", "k8s:prod/*"])",
         {"write k8s:prod/web"},
         {}},
        // "*" alone gives no sample at all (validation keeps each target once).
        {R"("kind": "any", "targets": ["*"])", {}, {}},
        {R"("kind": "any", "targets": ["k8s:prod/default:*", "other:*", "file:laptop/srv/*"],
            "verbs": ["read", "write", "delete"])",
         {"delete k8s:prod/default/deployment/web", "delete other:web", "delete file:laptop/srv/web"},
         {"delete k8s:staging/default:web"}},
        {R"("kind": "any", "targets": ["aws:s3:*"], "verbs": ["read", "write"])",
         {"read aws:s3:reports-bucket"},
         {"read aws:s3-old:web", "delete aws:s3:reports-bucket"}},
    });
}

// ---- Commands ------------------------------------------------------------------------------------------

TEST(RuleExamplesKinds, SelectorCommandPairs) {
    // The option name alone picks the row, in any letter case and with the value after a blank or
    // an equals sign. Names that merely start like a known one, such as "--profiles", fall back to
    // deploy.sh, and assignments go to terraform whatever the variable is called.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--profile prod", "aws s3 rm s3://reports/old.csv"},
        {"--PROFILE=prod", "aws s3 rm s3://reports/old.csv"},
        {"--region eu-west-1", "aws s3 rm s3://reports/old.csv"},
        {"--account 1", "aws s3 rm s3://reports/old.csv"},
        {"-n prod", "kubectl delete pod web-1"},
        {"--namespace prod", "kubectl delete pod web-1"},
        {"--cluster prod", "kubectl delete pod web-1"},
        {"--kubeconfig x", "kubectl delete pod web-1"},
        {"--context prod", "kubectl delete pod web-1"},
        {"--kube-context prod", "kubectl delete pod web-1"},
        {"--kubecontext prod", "kubectl delete pod web-1"},
        {"--project p", "gcloud run deploy web"},
        {"--configuration c", "gcloud run deploy web"},
        {"-a web", "fly deploy"},
        {"--app web", "fly deploy"},
        {"--stack prod", "pulumi up"},
        {"--subscription s", "az group delete --name old-rg"},
        {"--tenant t", "az group delete --name old-rg"},
        // The whole name must match a row: these name no row.
        {"--stage prod", "deploy.sh"},
        {"--env prod", "deploy.sh"},
        {"--workspace prod", "deploy.sh"},
        {"--np x", "deploy.sh"},
        {"--profiles x", "deploy.sh"},
        {"AWS_PROFILE=prod", "terraform apply"},
    };
    for (const auto& [selector, change] : cases) {
        EXPECT_EQ(selector_commands(selector).change, change) << selector;
    }
    // Each pair also has a command that only looks. These three checks cover a matched row, an
    // assignment and the fallback; the second shows that the variable need not begin with AWS.
    EXPECT_EQ(selector_commands("--profile prod").look, "aws s3 ls");
    EXPECT_EQ(selector_commands("_ENV=x").look, "terraform plan");
    EXPECT_EQ(selector_commands("--stage x").look, "status.sh");
}

TEST(RuleExamplesKinds, CommandRules) {
    // Options go behind the command and assignments in front of it. The first target also yields a
    // form chained after "cd app &&", to show that the rule reaches into compound commands. The
    // near miss gives a selector the value staging, or cuts the last word of a phrase, so the
    // single word "make" has none. A phrase is marked as reading only if the rule's verbs leave
    // out execute: "kubectl get secrets" under list and read is marked, "terraform destroy" under
    // execute and read is not.
    expect_maker_samples(command_samples, {
        {R"("kind": "commands", "targets": ["--profile prod"], "agents": ["claude", "codex"])",
         {"execute aws s3 rm s3://reports/old.csv --profile prod",
          "execute cd app && aws s3 rm s3://reports/old.csv --profile prod"},
         {"execute aws s3 ls --profile prod (reads)", "execute aws s3 rm s3://reports/old.csv --profile staging",
          "execute aws s3 rm s3://reports/old.csv --profile prod @cursor", "execute npm test",
          "execute git status (reads)"}},
        // Stray blanks are tidied; a rule on reading shows the looking command as caught.
        {R"("kind": "commands", "targets": ["  --profile    prod "], "verbs": ["read", "execute"])",
         {"execute aws s3 rm s3://reports/old.csv --profile prod",
          "execute cd app && aws s3 rm s3://reports/old.csv --profile prod",
          "execute aws s3 ls --profile prod (reads)"},
         {"execute aws s3 rm s3://reports/old.csv --profile staging", "execute npm test",
          "execute git status (reads)"}},
        {R"("kind": "commands", "targets": ["AWS_PROFILE=prod"])",
         {"execute AWS_PROFILE=prod terraform apply", "execute cd app && AWS_PROFILE=prod terraform apply"},
         {"execute AWS_PROFILE=prod terraform plan (reads)", "execute AWS_PROFILE=staging terraform apply",
          "execute npm test", "execute git status (reads)"}},
        // A plain phrase of a reading rule reads; its near miss is the phrase less its last word.
        {R"("kind": "commands", "targets": ["kubectl get secrets", "--context prod"], "verbs": ["list", "read"])",
         {"execute kubectl get secrets (reads)", "execute cd app && kubectl get secrets (reads)",
          "execute kubectl delete pod web-1 --context prod", "execute kubectl get pods --context prod (reads)"},
         {"execute kubectl get", "execute npm test", "execute git status (reads)"}},
        {R"("kind": "commands", "targets": ["terraform destroy"], "verbs": ["execute", "read"])",
         {"execute terraform destroy", "execute cd app && terraform destroy"},
         {"execute terraform", "execute npm test", "execute git status (reads)"}},
        {R"("kind": "commands", "targets": ["make"])",
         {"execute make", "execute cd app && make"},
         {"execute npm test", "execute git status (reads)"}},
        {R"("kind": "commands", "targets": ["--stage=live"])",
         {"execute deploy.sh --stage=live", "execute cd app && deploy.sh --stage=live"},
         {"execute status.sh --stage=live (reads)", "execute deploy.sh --stage=staging", "execute npm test",
          "execute git status (reads)"}},
    });
}

}  // namespace
