/*
 * Compares the English sentences that describe() makes from user rules with their exact expected
 * wording. Rules enter as JSON on two routes: sentence() validates them first, while the lambda in
 * RecordsAsTheyStand hands them over raw, which shows how missing or unknown members are treated.
 * The last two tests take the helpers for target and agent lists by themselves, with the same
 * grouping and joining that appear in the full sentences. Any change of wording has to be made
 * here as well.
 */
#include "contracts/user_rules_description.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "contracts/user_rules_validation.h"
#include "support/json.h"

namespace {

using namespace contracts::user_rules;
using support::Json;

// The sentence of a rule given by its JSON members (validated first, as the
// rules file holds rules).
std::string sentence(const std::string& members) {
    // The members are pasted in front of the closing brace, so they must come without braces or a
    // trailing comma. Validation can affect the sentence: a raw commands record without verbs gets
    // no remark about read-only commands, but the validated "--profile prod" rule does.
    return describe(validate_rule(support::parse_json(R"({"id":"r-1a2b3c4d","name":"n",)" + members + "}")));
}

// The effect picks both the opening and the form of the verb. For deleting, block gives "from
// deleting", ask gives "before ... deletes" and alert gives "when ... deletes"; off keeps the
// plain form behind "Off: would cover".
TEST(Describe, WorkedSentences) {
    struct Case {
        std::string rule;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {R"("effect":"block","kind":"git","targets":["*"],"force":true)",
         "Block any agent from force-pushing to any branch."},
        {R"("effect":"alert","kind":"git","targets":["*/main","*/master"])",
         "Tell me when any agent pushes to `*/main` or `*/master`."},
        {R"("effect":"ask","agents":["claude","codex"],"kind":"files","verbs":["delete","write"],"unless_asked":"infra_ci",
            "targets":["**/.github/workflows/**","**/.gitlab-ci.yml","**/.circleci/**","**/.buildkite/**","**/Jenkinsfile","**/azure-pipelines.yml"])",
         "Ask me before Claude Code or Codex deletes or changes files in `**/.github/workflows/**`, `**/.gitlab-ci.yml`, "
         "`**/.circleci/**`, `**/.buildkite/**` or 2 more, unless my prompt asked for it (infrastructure or CI changes)."},
        {R"("effect":"alert","agents":["cursor"],"kind":"files","verbs":["read"],
            "targets":["**/secrets/**","**/secret/**","**/credentials/**","**/creds/**","**/.env"])",
         "Tell me when Cursor reads files in `**/secrets/**` (and 3 similar spellings) or `**/.env`."},
        {R"("effect":"block","kind":"files","verbs":["write"],"targets":["**/credentials/**","**/secret/**"])",
         "Block any agent from changing files in `**/credentials/**` or `**/secret/**`."},
        {R"("effect":"block","kind":"cloud","verbs":["delete"],"targets":["aws:*","gcp:*","az:*","k8s:*"])",
         "Block any agent from deleting `aws:*`, `gcp:*`, `az:*` or `k8s:*`."},
        {R"("effect":"ask","agents":["claude","codex","cursor"],"kind":"cloud","verbs":["delete","write"],
            "targets":["terraform:*/prod"],"unless_asked":"cloud_cli")",
         "Ask me before Claude Code, Codex or Cursor deletes or changes `terraform:*/prod`, unless my prompt asked for it "
         "(cloud commands)."},
        {R"("effect":"ask","kind":"commands","targets":["vercel --prod","fly deploy"],"unless_asked":"deploy")",
         "Ask me before any agent runs a command containing `vercel --prod` or `fly deploy`, unless my prompt asked for "
         "it (a deploy). (Checked on the laptop only: commands never leave it.)"},
        {R"("effect":"block","kind":"commands","targets":["--profile prod"])",
         "Block any agent from running a command containing `--profile prod` that changes something (read-only "
         "commands don't count; add the verb read to include them). (Checked on the laptop only: commands never leave "
         "it.)"},
        {R"("effect":"ask","kind":"commands","verbs":["read"],"targets":["kubectl get secret"])",
         "Ask me before any agent runs a command containing `kubectl get secret` that only reads. (Checked on the "
         "laptop only: commands never leave it.)"},
        {R"("effect":"alert","kind":"commands","verbs":["write"],"targets":["terraform"])",
         "Tell me when any agent runs a command containing `terraform` that changes something (read-only commands "
         "don't count). (Checked on the laptop only: commands never leave it.)"},
        {R"("effect":"alert","kind":"commands","verbs":["read","write"],"targets":["kubectl delete"])",
         "Tell me when any agent runs a command containing `kubectl delete`. (Checked on the laptop only: commands "
         "never leave it.)"},
        {R"("effect":"alert","kind":"commands","verbs":["list","read"],"targets":["ls"])",
         "Tell me when any agent runs a command containing `ls` that only reads. (Checked on the laptop only: commands "
         "never leave it.)"},
        {R"("effect":"alert","kind":"web","verbs":["egress"],"targets":["paste-site","file-drop"])",
         "Tell me when any agent sends data to `paste-site` or `file-drop`."},
        {R"("effect":"block","kind":"web","verbs":["egress"],"targets":["paste-site"])",
         "Block any agent from sending data to `paste-site`."},
        {R"("effect":"block","kind":"web","verbs":["egress","read"],"targets":["paste-site"])",
         "Block any agent from reaching `paste-site`."},
        {R"("effect":"off","kind":"mcp","verbs":["execute"],"targets":["github/*"])",
         "Off: would cover any agent runs MCP tools `github/*`."},
        {R"("effect":"ask","kind":"any","targets":["prod:*"])", "Ask me before any agent touches `prod:*`."},
        {R"("effect":"block","kind":"files","verbs":["read"],
            "targets":["~/.aws","~/.ssh","~/.config/gcloud","~/.azure","~/.kube/config"])",
         "Block any agent from reading files in `~/.aws`, `~/.ssh`, `~/.config/gcloud`, `~/.azure` or 1 more."},
        {R"("effect":"alert","kind":"installs","verbs":["auth","grant"],"targets":["npm/*"])",
         "Tell me when any agent signs in to or grants access on packages from `npm/*`."},
        // A git rule's verbs are not mentioned.
        {R"("kind":"git","verbs":["write"],"targets":["*"])", "Block any agent from pushing to any branch."},
    };
    for (const Case& c : cases) EXPECT_EQ(sentence(c.rule), c.sentence) << c.rule;
}

TEST(Describe, RecordsAsTheyStand) {
    // Skips validate_rule on purpose, so describe() meets members that are missing, empty or
    // unknown.
    auto of = [](const std::string& text) { return describe(support::parse_json(text)); };
    // The deleted mark wins over everything else. This record has an unknown kind and no targets,
    // and missing targets would otherwise throw, as the cases at the end show.
    EXPECT_EQ(of(R"({"deleted":true,"kind":"nope"})"), "(deleted)");
    // No effect reads as block; agents missing, empty or with "*" are every agent.
    EXPECT_EQ(of(R"({"kind":"git","targets":["*"]})"), "Block any agent from pushing to any branch.");
    EXPECT_EQ(of(R"({"kind":"git","targets":["*"],"agents":[]})"), "Block any agent from pushing to any branch.");
    // A "*" anywhere in the list outweighs the agents named beside it.
    EXPECT_EQ(of(R"({"kind":"git","targets":["*"],"agents":["codex","*"]})"),
              "Block any agent from pushing to any branch.");
    // An agent without a display name appears under its raw name, and the order of the list is
    // kept.
    EXPECT_EQ(of(R"({"kind":"git","targets":["*"],"agents":["windsurf","claude"]})"),
              "Block windsurf or Claude Code from pushing to any branch.");
    // A flag without words stands as it is.
    EXPECT_EQ(of(R"({"effect":"alert","kind":"git","targets":["*"],"unless_asked":"weekend"})"),
              "Tell me when any agent pushes to any branch, unless my prompt asked for it (weekend).");
    // Double blanks collapse in address kinds only.
    EXPECT_EQ(of(R"({"kind":"any","targets":["a:b  c"]})"), "Block any agent from touching `a:b c`.");
    // Each pair of blanks becomes one in a single pass, so three blanks leave two. Repeating the
    // pass until nothing changes would alter this sentence.
    EXPECT_EQ(of(R"({"kind":"any","targets":["a:b   c"]})"), "Block any agent from touching `a:b  c`.");
    // Web and commands targets are compared text, not addresses, so their blanks stay as written.
    EXPECT_EQ(of(R"({"kind":"web","targets":["a  b"]})"), "Block any agent from reaching `a  b`.");
    EXPECT_EQ(of(R"({"kind":"commands","targets":["git  push"]})"),
              "Block any agent from running a command containing `git  push`. (Checked on the laptop only: commands "
              "never leave it.)");
    // An unknown kind is not an error; it falls back to the wording of "any".
    EXPECT_EQ(of(R"({"kind":"folders","targets":["x"]})"), "Block any agent from touching `x`.");
    // A missing kind, missing targets and an unknown verb do throw, and callers that pass
    // unvalidated records have to expect std::out_of_range.
    EXPECT_THROW(of(R"({"targets":["x"]})"), std::out_of_range);
    EXPECT_THROW(of(R"({"kind":"files"})"), std::out_of_range);
    EXPECT_THROW(of(R"({"kind":"files","verbs":["fly"],"targets":["/x"]})"), std::out_of_range);
}

TEST(TargetList, CountsAndGroups) {
    using Targets = std::vector<std::string>;
    EXPECT_EQ(target_list(Targets{"a"}), "`a`");
    EXPECT_EQ(target_list(Targets{"a", "b", "c", "d"}), "`a`, `b`, `c` or `d`");
    // Four is the limit for names: the fifth target is only counted.
    EXPECT_EQ(target_list(Targets{"a", "b", "c", "d", "e"}), "`a`, `b`, `c`, `d` or 1 more");
    // Four groups are all named although there are six targets.
    EXPECT_EQ(target_list(Targets{"secrets", "secret", "creds", "a", "b", "c"}, true),
              "`secrets` (and 2 similar spellings), `a`, `b` or `c`");
    // With true as second argument, similar spellings merge before the limit of four applies. That
    // is why the six targets above are all covered: three fold into `secrets`, which leaves four
    // groups. The remark switches to the singular for one extra spelling.
    EXPECT_EQ(target_list(Targets{"secrets", "secret"}, true), "`secrets` (and 1 similar spelling)");
    EXPECT_EQ(target_list(Targets{"secrets", "secret"}, false), "`secrets` or `secret`");
    // An empty list gives an empty text, without a stray "or".
    EXPECT_EQ(target_list(Targets{}), "");

    using Groups = std::vector<std::pair<std::string, std::size_t>>;
    // Each pair holds the first spelling met and the number of further ones folded into it, so the
    // count excludes the spelling shown.
    EXPECT_EQ(target_groups(Targets{"**/secret/**", "**/credentials/**"}), (Groups{{"**/secret/**", 1}}));
    EXPECT_EQ(target_groups(Targets{"**/credentials/**", "**/secret/**"}),
              (Groups{{"**/credentials/**", 0}, {"**/secret/**", 0}}));
}

TEST(Who, AgentNames) {
    using Agents = std::vector<std::string>;
    // No names means no restriction, so the empty list reads as every agent and not as none.
    EXPECT_EQ(who(Agents{}), "any agent");
    EXPECT_EQ(who(Agents{"cursor"}), "Cursor");
    EXPECT_EQ(who(Agents{"claude", "codex"}), "Claude Code or Codex");
    // Commas separate all but the last two names, which are joined by "or" without a comma.
    EXPECT_EQ(who(Agents{"claude", "codex", "cursor"}), "Claude Code, Codex or Cursor");
}

}  // namespace
