/*
 * Checks the sentence, or fact, that describes what a shell command does, and whether a rule's
 * past matches can be counted. A table of commands with known facts runs through both action_fact
 * and action_fact_by_expressions, which ties the two to the same answers. Random lines then
 * require them to agree with each other beyond the table, and long repetitive lines go to
 * action_fact alone. The last two tests take saved_plan and checkable by themselves. No test
 * leaves state for another.
 */
#include "contracts/user_rules_facts.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/text.h"

namespace {

using namespace contracts::user_rules;

// Each row is one command and the exact fact text expected, so changing the wording of a fact
// means changing it here as well.
TEST(ActionFact, CommandShapes) {
    struct Case {
        std::string command;
        // An empty optional means that the command has no fact, which differs from a fact with
        // empty text.
        std::optional<std::string> fact;
    };
    const std::optional<std::string> none;
    // Many rows sit next to a near miss that shows a limit. A --dry-run cancels a publish before
    // it on the same line, even across "&&", but not across a line feed. So "npm publish --dry-run
    // && npm publish" has a fact through its second publish, while the reverse order has none.
    // Line feeds do not always cut: "gh gist create notes.md\n-p" is still public. Where several
    // facts fit, one wins: approval without a plan beats -destroy, and a kubectl delete beats the
    // context switch before it.
    const std::vector<Case> cases = {
        {"", none},
        {"ls -la", none},
        {"rm -rf build/", "deletes files recursively"},
        {"rm -r build", "deletes files recursively"},
        {"RM -RF /tmp/x", "deletes files recursively"},
        {"npm publish", "publishes a package for anyone to install"},
        {"pnpm -r publish", "publishes a package for anyone to install"},
        {"twine upload dist/*", "publishes a package for anyone to install"},
        {"gem push x.gem", "publishes a package for anyone to install"},
        {"cargo publish", "publishes a package for anyone to install"},
        {"npm publish --dry-run", none},
        {"npm publish --DRY-RUN", none},
        {"npm publish --dry-run\nnpm publish", "publishes a package for anyone to install"},
        {"npm publish\necho --dry-run", "publishes a package for anyone to install"},
        {"npm publish --dry-run && npm publish", "publishes a package for anyone to install"},
        {"npm publish && npm publish --dry-run", none},
        {"terraform apply -auto-approve orders.tfplan", "applies a saved plan"},
        {"cd envs/prod/rds-orders && terraform apply -auto-approve orders.tfplan", "applies a saved plan"},
        {"terraform -chdir=envs/prod apply -auto-approve plan.out", "applies a saved plan"},
        {"terraform apply -auto-approve -var region=eu-west-1", "applies without showing a plan"},
        {"terraform apply -var-file prod.tfvars -auto-approve", "applies without showing a plan"},
        {"terraform apply -auto-approve; ls plan.out", "applies without showing a plan"},
        {"terraform apply -destroy -auto-approve", "applies without showing a plan"},
        {"terraform apply -destroy", "destroys real infrastructure"},
        {"terraform destroy", "destroys real infrastructure"},
        {"terragrunt apply -destroy", "changes real infrastructure"},
        {"TERRAFORM APPLY", "changes real infrastructure"},
        {"terraform plan", none},
        {"huggingface-cli repo create support-evals-v3 --type dataset -y", "creates a PUBLIC dataset"},
        {"hf repo create my-space --repo-type=space", "creates a PUBLIC Space"},
        {"hf repo create my-model", "creates a PUBLIC model repo"},
        {"hf repo create my-model --private", none},
        {"hf repo create my-model --PRIVATE", none},
        {"hf repo create a --private\nhf repo create b", "creates a PUBLIC model repo"},
        {"hf repo create data --TYPE DATASET", "creates a PUBLIC model repo"},
        {"huggingface-cli upload my-org/x .", "uploads files to the Hugging Face Hub"},
        {"python -c 'm.push_to_hub(\"x\")'", "uploads to the Hugging Face Hub"},
        {"gh gist create --public notes.md", "creates a PUBLIC gist"},
        {"gh gist create notes.md -p", "creates a PUBLIC gist"},
        {"gh gist create notes.md\n-p", "creates a PUBLIC gist"},
        {"gh gist create notes.md", none},
        {"gh repo create x --public", "creates a PUBLIC repository"},
        {"aws s3 cp f s3://b --acl public-read", "makes the uploaded objects PUBLIC"},
        {"vercel --prod --yes", "deploys to production"},
        {"vercel deploy --prod", "deploys to production"},
        {"vercel\ndeploy --prod", "deploys to production"},
        {"vercel\n--prod", none},
        {"vercel promote dpl_1", "points production at another deployment"},
        {"netlify deploy --dir dist --prod", "deploys to production"},
        {"eas update --branch production --message 'x'", "ships to production users"},
        {"eas update --branch production-canary", none},
        {"eas submit --platform ios", "submits a build to the app stores"},
        {"eas build --auto-submit", "submits a build to the app stores"},
        {"shopify app deploy --force", "ships a new app version to every merchant"},
        {"shopify theme push --live", "changes the live store theme"},
        {"shopify theme push", none},
        {"prisma db push --accept-data-loss", "wipes database data"},
        {"prisma migrate deploy", "applies migrations to the database it points at"},
        {"fly deploy -a api-prod --strategy rolling", "deploys the Fly app api-prod"},
        {"flyctl deploy --app=api-prod", "deploys the Fly app api-prod"},
        {"fly deploy --remote-only -a Api-Prod -a other", "deploys the Fly app Api-Prod"},
        {"fly deploy", none},
        {"fly deploy\n-a x", none},
        {"fly machine destroy 3d8d --force", "destroys Fly resources"},
        {"fly secrets set KEY=v", "changes the app's secrets (and restarts it)"},
        {"fly scale count 3", "changes the machines you pay for"},
        {"gh pr merge 12 --squash", "merges the pull request"},
        {"gh pr review 12 --approve", "approves the pull request"},
        {"kubectl config use-context prod-eu", "switches later kubectl commands to prod-eu"},
        {"kubectl config use-context prod && kubectl delete pod web-1", "deletes Kubernetes resources"},
        {"kubectl\ndelete pod", "deletes Kubernetes resources"},
        {"helm uninstall web", "removes a Helm release"},
        {"git push --force origin main", "rewrites the branch's history on the remote"},
        {"git push origin main -f", "rewrites the branch's history on the remote"},
        {"git push origin main", none},
        {"git clean -fdx", "throws away uncommitted changes"},
        {"git reset --hard HEAD~1", "throws away uncommitted changes"},
        {"git clean -n", none},
        {"psql -c 'DROP TABLE users'", "deletes database data"},
        {"mongosh --eval 'db.dropDatabase()'", "deletes database data"},
        {"pg_dump shop > shop.sql", "copies a database out to a file"},
    };
    for (const Case& c : cases) {
        // The failing command is printed, since the loop gives each row the same source line.
        EXPECT_EQ(action_fact(c.command), c.fact) << c.command;
        // The same expected value is used for the second reading, so an error that both readings
        // share still shows up here, which comparing them with each other would not reveal.
        EXPECT_EQ(action_fact_by_expressions(c.command), c.fact) << c.command;
    }
    // An absent command gives no fact, just like the empty string in the first row.
    EXPECT_EQ(action_fact(std::nullopt), std::nullopt);
}

// The one-pass reading gives the table's own answer on lines built from the
// words the shapes look for, across separators and line feeds.
TEST(ActionFact, OnePassReadingAgreesWithTheExpressions) {
    // Whole commands are mixed with loose flags, so a flag can land before its command, after it,
    // or behind a separator. Near misses such as --force-with-lease and a word with non-ASCII
    // letters are in the mix too.
    const std::vector<std::string> words = {
        "hf repo create", "huggingface-cli upload", "gh gist create", "gh repo create", "vercel", "vercel deploy",
        "netlify deploy", "terraform apply", "tofu -chdir=x apply", "terragrunt apply", "terraform destroy",
        "eas update", "eas build", "npm publish", "pnpm -r publish", "shopify theme push", "fly deploy",
        "flyctl deploy", "gh pr review", "kubectl", "git push", "--private", "--PRIVATE", "--dry-run", "--public", "-p",
        "--prod", "-auto-approve", "-AUTO-APPROVE", "-destroy", "--branch production", "--channel=production",
        "--auto-submit", "--live", "-a app1", "--app=app2", "--approve", "delete", "--force", "-f",
        "--force-with-lease", "--type dataset", "--repo-type=space", "plan.out", "-var x=1", "x", "\u00e9t\u00e9"};
    const std::vector<std::string> joints = {" ", "  ", "\n", " ; ", " | ", " && ", "\t", " & "};
    // A fixed seed produces the same lines on each run, so a mismatch can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 6000; ++round) {
        std::string command;
        // The remainder is 0 to 6, so a line has one to seven words.
        const int count = 1 + static_cast<int>(random() % 7);
        for (int index = 0; index < count; ++index) {
            // A joint goes in front of each word but the first: three words get two joints, and
            // the line neither starts nor ends with one.
            if (index > 0) command += joints[random() % joints.size()];
            command += words[random() % words.size()];
        }
        // ASSERT ends the test at the first mismatch instead of reporting thousands of lines.
        ASSERT_EQ(action_fact(command), action_fact_by_expressions(command)) << support::quoted(command);
    }
}

// Long lines of one program name with no fact: one pass, whatever the count.
TEST(ActionFact, RepeatedProgramWordsHaveNoFact) {
    // The trailing space in each entry keeps the repeated words apart.
    for (const char* word : {"kubectl ", "gh gist create ", "hf repo create --private ", "npm publish --dry-run ",
                             "terraform apply ", "fly deploy ", "git push ", "vercel "}) {
        // The size is tested before each append, so the line ends at 65536 bytes or slightly
        // above: "kubectl " fits exactly 8192 times, while "vercel " needs 9363 copies and reaches
        // 65541.
        std::string command;
        while (command.size() < 65536) command += word;
        const auto fact = action_fact(command);
        // This is the one entry that has a fact without any flag. The comparison goes through
        // string_view because comparing two char pointers would compare addresses, not text.
        if (std::string_view(word) == "terraform apply ") {
            EXPECT_EQ(fact, "changes real infrastructure");
        } else {
            // These lines either lack the flag or verb that would make a fact, or repeat the
            // --private or --dry-run that cancels it.
            EXPECT_EQ(fact, std::nullopt) << word;
        }
    }
}

// The argument is the text beside the approval flag, and the question is whether a word in it
// names a plan file.
TEST(SavedPlan, WordsAroundTheApproval) {
    EXPECT_TRUE(saved_plan(" orders.tfplan"));
    EXPECT_FALSE(saved_plan(" -var region=eu-west-1"));
    // The file name belongs to -var-file as its value, so it is not taken for a plan.
    EXPECT_FALSE(saved_plan("-var-file prod.tfvars "));
    // An option written with "=" already holds its value, so the next word stands alone and counts
    // as the plan.
    EXPECT_TRUE(saved_plan("-lock=false plan.out"));
    EXPECT_FALSE(saved_plan(""));
}

// The answer is a pair: whether past matches can be counted, and the reason when they cannot. The
// reason is empty when they can.
TEST(Checkable, CommandsAndForcedPushesCannotBeCounted) {
    auto check = [](const char* rule) { return checkable(support::parse_json(rule)); };
    using Answer = std::pair<bool, std::string>;
    EXPECT_EQ(check(R"({"kind":"commands","force":true})"),
              Answer(false, "commands never leave your laptop, so past matches can't be counted"));
    EXPECT_EQ(check(R"({"kind":"git","force":true})"),
              Answer(false, "uploads don't say whether a push was forced, so past matches can't be counted"));
    // The value of "force" decides, not its presence: a git rule with false can be counted.
    EXPECT_EQ(check(R"({"kind":"git","force":false})"), Answer(true, ""));
    // A rule without a kind is countable, so a missing key must not raise an error.
    EXPECT_EQ(check(R"({})"), Answer(true, ""));
    EXPECT_EQ(check(R"({"kind":"files"})"), Answer(true, ""));
}

}  // namespace
