/*
 * Checks the second pass over cloud command actions, which adds a "secret" mark to commands that
 * print credentials and settles the verb of some cluster and chart commands. The helper marked()
 * repeats the two steps in their required order: a builder makes the actions from the words, then
 * aws_secret or cloud_secret changes that same list in place. secret_of() reduces the list to the
 * one mark its actions must share, and the tables compare it with the expected command name or
 * with no mark. The last test covers an empty list.
 */
#include "quelt_local/resources/cloud_secrets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/aws_commands.h"
#include "quelt_local/resources/infrastructure.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/wrappers.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// Account and region are filled in and the home folder is a path not meant to exist, so no profile
// file has a part in the results.
const Context CLOUD_CONTEXT("devbox", "/work", "/nonexistent-home", "123456789012", "eu-west-1");

// The actions of a stage after the secret marks, as the dispatcher runs them.
std::vector<Action> marked(const std::string& command) {
    const WordList words = lex(command);
    // The program name picks the branch, so the command must lex to at least one word.
    const std::string program = prog(words.front());
    const WordList args(words.begin() + 1, words.end());
    if (program == "aws") {
        std::vector<Action> actions = aws_actions(args, CLOUD_CONTEXT);
        // The marks go onto actions that already exist, so this call has to follow the builder.
        aws_secret(args, actions);
        return actions;
    }
    std::vector<Action> actions = cloud_actions(program, args, CLOUD_CONTEXT);
    cloud_secret(program, args, actions);
    return actions;
}

std::optional<std::string> secret_of(const std::string& command) {
    const std::vector<Action> actions = marked(command);
    // An empty list gives a text that no table row expects. Rows expecting no mark therefore also
    // prove that the command produced at least one action.
    if (actions.empty()) return "(no actions)";
    std::optional<std::string> secret;
    // The lookup gives a pointer that is null when the key is absent, which leaves the result
    // empty.
    if (const std::string* text = actions.front().detail.text("secret")) secret = *text;
    // The first action's mark is the reference, and the others must agree with it. A command whose
    // actions were only partly marked would fail here, inside the helper.
    for (const Action& action : actions) {
        const std::string* text = action.detail.text("secret");
        EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, secret) << command;
    }
    return secret;
}

TEST(AwsSecret, MarksSecretPrintingCalls) {
    // The mark holds only the program, service and operation, without options or names. For
    // get-parameter it is set with or without --with-decryption, while get-parameters-by-path
    // without that option gets none.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"aws secretsmanager get-secret-value --secret-id prod/db", "aws secretsmanager get-secret-value"},
        {"aws ssm get-parameter --name /x", "aws ssm get-parameter"},
        {"aws ssm get-parameter --name /x --with-decryption", "aws ssm get-parameter"},
        {"aws ssm get-parameters-by-path --path /x", std::nullopt},
        {"aws ecr get-login-password", "aws ecr get-login-password"},
        {"aws sts assume-role --role-arn arn:aws:iam::1:role/x", "aws sts assume-role"},
        {"aws s3 ls", std::nullopt},
        // Valued global options before the service are skipped with their value.
        {"aws --region us-east-1 ssm get-parameter --name x", "aws ssm get-parameter"},
        {"aws --profile dev --output json sts get-session-token", "aws sts get-session-token"},
    };
    for (const auto& [command, secret] : cases) {
        EXPECT_EQ(secret_of(command), secret) << command;
    }
    // Everything but the mark stays as the builder made it.
    std::vector<Action> before = aws_actions({"ssm", "get-parameter", "--name", "x"}, CLOUD_CONTEXT);
    std::vector<Action> after = before;
    aws_secret({"ssm", "get-parameter", "--name", "x"}, after);
    ASSERT_EQ(after.size(), before.size());
    // With the mark erased, the two lists must be equal, which shows that this pass touched
    // nothing else.
    after[0].detail.erase("secret");
    EXPECT_EQ(after, before);
}

TEST(CloudSecret, KubernetesSecretsAndEnvironments) {
    // The resource may be singular, plural, joined to a name by a slash, or come after another
    // resource such as "pods". For exec, the program counts only after "--" and by its last path
    // part: "/usr/bin/printenv" is marked, while "exec pod env" is not. The oc program shares the
    // kubectl marks.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"kubectl get secret db -o yaml", "kubectl get secret"},
        {"kubectl get secrets", "kubectl get secret"},
        {"kubectl -n prod get secret/db", "kubectl get secret"},
        {"kubectl get -o yaml pods secrets/x", "kubectl get secret"},
        {"oc get secret x", "kubectl get secret"},
        {"kubectl get pods", std::nullopt},
        {"kubectl exec -it pod -- env", "kubectl exec env"},
        {"kubectl exec pod -- /usr/bin/printenv", "kubectl exec env"},
        {"kubectl exec pod -- ls", std::nullopt},
        {"kubectl exec pod env", std::nullopt},
        {"kubectl exec pod --", std::nullopt},
    };
    for (const auto& [command, secret] : cases) {
        EXPECT_EQ(secret_of(command), secret) << command;
    }
}

TEST(CloudSecret, ReadOnlyClusterAndChartCommands) {
    // The subcommand decides, not the first word alone: "config view" reads but "config
    // use-context" writes, and a bare "config" stays a write. Options with a value before the
    // subcommand, as in "helm -n ns status rel", must be skipped together with that value.
    const std::pair<std::string, std::string> cases[] = {
        {"kubectl config view", "read"},
        {"kubectl rollout status deploy/x", "read"},
        {"kubectl auth can-i get pods", "read"},
        {"kubectl config use-context x", "write"},
        {"kubectl rollout restart deploy/x", "write"},
        {"kubectl config", "write"},
        {"helm list", "read"},
        {"helm -n ns status rel", "read"},
        {"helm get values x", "read"},
        {"helm repo add x u", "execute"},
        {"helm dependency update", "execute"},
        {"helm install x y", "write"},
        {"helm upgrade x y", "write"},
    };
    for (const auto& [command, verb] : cases) {
        const std::vector<Action> actions = marked(command);
        // An ASSERT, because the next check reads the first element.
        ASSERT_EQ(actions.size(), 1u) << command;
        EXPECT_EQ(actions[0].verb, verb) << command;
    }
}

TEST(CloudSecret, GoogleCloudTokensAndSecrets) {
    // Global options are skipped in both forms, "--project p" as two words and "--verbosity=debug"
    // as one. The mark stops at the operation, so the version "latest" is not in it. A path that
    // merely contains "secrets", as in the gsutil row, sets no mark.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"gcloud auth print-access-token", "gcloud auth print-access-token"},
        {"gcloud auth application-default print-access-token",
         "gcloud auth application-default print-access-token"},
        {"gcloud auth application-default login", "gcloud auth application-default login"},
        {"gcloud secrets versions access latest --secret=x", "gcloud secrets versions access"},
        {"gcloud auth login", std::nullopt},
        {"gcloud --project p secrets versions access 1", "gcloud secrets versions access"},
        {"gcloud --verbosity=debug auth print-identity-token", "gcloud auth print-identity-token"},
        {"gsutil cat gs://b/secrets/x", std::nullopt},
        {"az keyvault secret show --name x", std::nullopt},
    };
    for (const auto& [command, secret] : cases) {
        EXPECT_EQ(secret_of(command), secret) << command;
    }
}

TEST(CloudSecret, NoActionsStayNone) {
    std::vector<Action> none;
    // These words would earn a mark if there were an action to carry it. With an empty list, both
    // functions must add nothing and not reach for a first element.
    cloud_secret("kubectl", {"get", "secret"}, none);
    aws_secret({"ssm", "get-parameter"}, none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace quelt_local::resources
