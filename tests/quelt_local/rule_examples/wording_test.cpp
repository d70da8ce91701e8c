// Examples in plain words.

#include "quelt_local/rule_examples/wording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_fixture.h"
#include "support/errors.h"
#include "support/json.h"

namespace {

using namespace quelt_local::rule_examples;
using rule_examples_test::rule;
using support::Json;
using Block = std::vector<std::string>;

TEST(RuleExamplesWording, Tables) {
    const std::vector<std::pair<std::string, std::string>> ing = {
        {"read", "reading"},   {"write", "editing"},         {"delete", "deleting"},
        {"list", "listing"},   {"execute", "running"},       {"auth", "signing in to"},
        {"egress", "sending data to"}, {"grant", "granting access on"},
    };
    ASSERT_EQ(ING_WORDS.size(), ing.size());
    for (std::size_t index = 0; index < ing.size(); ++index) {
        EXPECT_EQ(ING_WORDS[index].verb, ing[index].first);
        EXPECT_EQ(ING_WORDS[index].ing, ing[index].second);
    }
    const std::vector<std::pair<std::string, std::string>> clouds = {
        {"aws", "AWS"}, {"gcp", "Google Cloud"}, {"az", "Azure"},
        {"k8s", "Kubernetes"}, {"terraform", "Terraform"}, {"pulumi", "Pulumi"},
    };
    ASSERT_EQ(CLOUD_NAMES.size(), clouds.size());
    for (std::size_t index = 0; index < clouds.size(); ++index) {
        EXPECT_EQ(CLOUD_NAMES[index].scheme, clouds[index].first);
        EXPECT_EQ(CLOUD_NAMES[index].name, clouds[index].second);
    }
}

TEST(RuleExamplesWording, Headings) {
    struct HeadingCase {
        std::string effect;
        std::string covered;
        std::string not_covered;
    };
    const std::vector<HeadingCase> cases = {
        {"block", "Would be blocked", "Would be allowed"},
        {"ask", "Quelt would ask you first", "Would go ahead without asking"},
        {"alert", "Would run, and you'd be told", "Would run without telling you"},
        {"off", "Would be covered once you turn it on", "Would not be covered"},
        {"later", "Would be covered", "Not covered"},
        {"", "Would be covered", "Not covered"},
    };
    for (const HeadingCase& test : cases) {
        EXPECT_EQ(heading(test.effect, true), test.covered) << test.effect;
        EXPECT_EQ(heading(test.effect, false), test.not_covered) << test.effect;
    }
}

TEST(RuleExamplesWording, Phrases) {
    EXPECT_EQ(inline_code("npm test"), "`npm test`");
    EXPECT_EQ(inline_code("a`b``"), "`a'b''`");
    EXPECT_EQ(inline_code(""), "``");

    struct PhraseCase {
        std::string kind;
        Candidate sample;
        std::string text;
    };
    const auto as = [](std::string verb, std::string what, std::optional<std::string> agent = std::nullopt) {
        return Candidate{.verb = std::move(verb), .what = std::move(what), .want = true, .agent = std::move(agent)};
    };
    Candidate forced = as("write", "github.com/acme/web/main", "codex");
    forced.force = true;
    const std::vector<PhraseCase> cases = {
        {"commands", as("read", "npm test"), "running `npm test`"},
        {"commands", as("execute", "echo `id`"), "running `echo 'id'`"},
        {"files", as("read", "~/finance/plan.md"), "reading `~/finance/plan.md`"},
        {"files", as("write", "src/app.ts", "cursor"), "Cursor editing `src/app.ts`"},
        {"web", as("read", "https://example.com"), "opening `https://example.com`"},
        {"web", as("egress", "https://example.com"), "sending data to `https://example.com`"},
        {"git", as("write", "github.com/acme/web/main"), "pushing to `github.com/acme/web/main`"},
        {"git", forced, "Codex force-pushing to `github.com/acme/web/main`"},
        {"installs", as("write", "registry.npmjs.org/react"), "installing `react` from registry.npmjs.org"},
        {"installs", as("write", "left-pad"), "installing `left-pad`"},
        {"installs", as("write", "registry.npmjs.org/@types/node"), "installing `node` from registry.npmjs.org/@types"},
        {"installs", as("write", "pypi.org/"), "installing `pypi.org/` from pypi.org"},
        {"mcp", as("execute", "github/create_issue"), "using the `create_issue` tool of the github MCP server"},
        {"mcp", as("execute", "fs"), "using the `fs` tool of the fs MCP server"},
        {"mcp", as("execute", "fs/"), "using the `fs/` tool of the fs MCP server"},
        {"cloud", as("delete", "aws:s3:reports-bucket"), "deleting AWS `s3:reports-bucket`"},
        {"cloud", as("write", "terraform:laptop/Users/you/infra"), "editing Terraform `~/infra`"},
        {"any", as("delete", "k8s:prod/default/deployment/web"), "deleting Kubernetes `prod/default/deployment/web`"},
        {"any", as("read", "file:laptop/Users/you/notes"), "reading `file:laptop/Users/you/notes`"},
        {"any", as("grant", "gcp:iam:laptop/Users/you/laptop/Users/you"),
         "granting access on Google Cloud `iam:~/laptop/Users/you`"},
        {"any", as("stare", "other:x"), "stare `other:x`"},
        {"files", as("peek", "~/x", "gemini"), "gemini peek `~/x`"},
    };
    for (const PhraseCase& test : cases) {
        EXPECT_EQ(example_text(Json{{"kind", test.kind}}, test.sample), test.text) << test.sample;
    }
}

Example shown(std::string text) { return Example{.text = std::move(text)}; }

TEST(RuleExamplesWording, Lines) {
    Examples result;
    result.effect = "block";
    result.caught = {shown("running `terraform destroy`"), shown("running `cd app && terraform destroy`")};
    result.allowed = {shown("running `terraform plan`")};
    EXPECT_EQ(lines(result), (Block{
                                 "    What this rule will do (each example checked with your rule):",
                                 "      Would be blocked:",
                                 "        running `terraform destroy`",
                                 "        running `cd app && terraform destroy`",
                                 "      Would be allowed:",
                                 "        running `terraform plan`",
                             }));

    // Only covered examples: no other heading and no closing remark.
    result.effect = "off";
    result.allowed.clear();
    EXPECT_EQ(lines(result, "  "), (Block{
                                       "  What this rule will do (each example checked with your rule):",
                                       "    Would be covered once you turn it on:",
                                       "      running `terraform destroy`",
                                       "      running `cd app && terraform destroy`",
                                   }));

    // Only uncovered examples: the closing remark; a missing effect words them as block.
    result.effect = nullptr;
    result.caught.clear();
    result.allowed = {shown("running `npm test`")};
    EXPECT_EQ(lines(result), (Block{
                                 "    What this rule will do (each example checked with your rule):",
                                 "      Would be allowed:",
                                 "        running `npm test`",
                                 "      Quelt couldn't make an example this rule acts on: check its targets.",
                             }));
    result.effect = "";
    EXPECT_EQ(lines(result)[1], "      Would be allowed:");
    result.effect = "ask";
    EXPECT_EQ(lines(result)[1], "      Would go ahead without asking:");

    EXPECT_TRUE(lines(Examples{}).empty());
}

TEST(RuleExamplesWording, PromptFacts) {
    std::string targets;
    for (int index = 1; index <= 20; ++index) targets += (index > 1 ? ", \"t" : "\"t") + std::to_string(index) + "\"";
    const RuleFacts facts = prompt_facts(rule_examples_test::raw_rule(
        R"("kind": "commands", "targets": [)" + targets + R"(], "verbs": ["read", "execute"], "effect": "ask")"));
    EXPECT_EQ(facts.to_json(), support::parse_json(R"({"kind": "commands",
        "targets": ["t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11", "t12"],
        "verbs": ["execute", "read"], "effect": "ask", "force": false})"));
    EXPECT_EQ(facts.to_json().dump(), facts.to_json().dump());  // keys in their order
    EXPECT_EQ(facts.to_json().begin().key(), "kind");

    const RuleFacts git = prompt_facts(rule_examples_test::raw_rule(R"("kind": "git", "targets": ["*"], "force": true)"));
    EXPECT_TRUE(git.force);
    EXPECT_EQ(git.effect, "block");

    try {
        prompt_facts(support::parse_json(R"({"name": "x", "kind": "git", "targets": ["*"]})"));
        FAIL() << "a rule without an id passed";
    } catch (const support::ValueError& error) {
        EXPECT_EQ(std::string(error.what()), "id must look like r-1a2b3c4d");
    }
}

}  // namespace
