/*
 * Refines the actions already made for one stage of an AWS, cluster, chart or gcloud client, in
 * place. Each path takes the operands with positionals(), under that client's table of options
 * that take a value, and matches the leading words against fixed tables. A match either puts the
 * command's text in the secret detail of all the stage's actions or replaces their verb. No action
 * is added or removed, so an empty list stays empty, and a command that matches nothing leaves the
 * actions as they came.
 */
#include "quelt_local/resources/cloud_secrets.h"

#include <array>
#include <algorithm>

#include "quelt_local/resources/aws_commands.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// Service and operation pairs of the AWS client that print a secret.
struct AwsSecretCall {
    std::string_view service;
    std::string_view operation;
};
constexpr std::array<AwsSecretCall, 9> AWS_SECRET_CALLS = {{
    {"ecr", "get-login-password"},
    {"ecr", "get-authorization-token"},
    {"sts", "get-session-token"},
    {"sts", "assume-role"},
    {"sts", "get-federation-token"},
    {"sts", "assume-role-with-web-identity"},
    {"secretsmanager", "get-secret-value"},
    {"ssm", "get-parameter"},
    {"ssm", "get-parameters"},
}};

// Global options of gcloud that take a value, skipped with their value when
// the command group is read (so `gcloud --project p secrets versions access`
// is still seen).
constexpr std::array<std::string_view, 12> GCLOUD_GLOBAL_VALUED = {
    "--project",       "--account",     "--configuration", "--format",      "--verbosity", "--billing-project",
    "--flags-file",    "--flatten",     "--impersonate-service-account",    "--trace-token", "--region", "--zone"};

// A value-taking option has to be listed for its value to be left out of the operands: in "-n prod
// get secret" the word "prod" would otherwise stand where "get" is looked for.
constexpr std::array<std::string_view, 9> KUBE_SECRET_VALUED = {
    "-n", "--namespace", "--context", "-o", "--output", "-l", "--selector", "-c", "--container"};
constexpr std::array<std::string_view, 7> HELM_SECRET_VALUED = {"-n",    "--namespace", "--kube-context", "-f",
                                                                "--values", "--set",    "--version"};

constexpr WordSet<3> KUBE_READ_GROUPS{{"config", "rollout", "auth"}};
// Looked up apart from KUBE_READ_GROUPS, not as pairs: a word added here counts as a read after
// "config", "rollout" and "auth" alike.
constexpr WordSet<9> KUBE_READ_SECOND{{"get-contexts", "current-context", "view", "get-clusters", "status",
                                       "history", "can-i", "whoami", "get-users"}};
// The commands whose verb is replaced, not only plain reads: "repo" and "dependency" are in the
// set too, but cloud_secret gives them "execute".
constexpr WordSet<15> HELM_READS{{"template", "lint", "show", "search", "list", "ls", "status", "history", "get",
                                  "version", "env", "verify", "dependency", "repo", "diff"}};
constexpr WordSet<3> GCLOUD_AUTH_SECRETS{{"print-access-token", "print-identity-token", "application-default"}};

void mark_secret(std::vector<Action>& actions, const std::string& command) {
    for (Action& action : actions) action.detail.set(detail_key::SECRET, command);
}

void set_verb(std::vector<Action>& actions, std::string_view verb) {
    for (Action& action : actions) action.verb = std::string(verb);
}

// The type/name form of a resource, as in "secret/db". The slash is part of the prefix, so a type
// that merely begins with "secret" does not match.
bool names_secret(const std::string& word) {
    return word.starts_with("secret/") || word.starts_with("secrets/");
}

// The second and third operands are both tested because get accepts several type/name words: "get
// pod/a secret/b" names its secret in the third. A bare "secret" or "secrets" counts only as the
// second, where the type stands.
void kube_secret(const std::vector<std::string>& args, std::vector<Action>& actions) {
    const std::vector<std::string> words = positionals(args, Words(KUBE_SECRET_VALUED));
    if (words.empty()) return;
    if (words[0] == "get" &&
        ((words.size() > 1 && (words[1] == "secret" || words[1] == "secrets" || names_secret(words[1]))) ||
         (words.size() > 2 && names_secret(words[2])))) {
        mark_secret(actions, "kubectl get secret");
    } else if (words[0] == "exec") {
        // The inner command is found in the raw words, just after the first "--". The second test
        // keeps a trailing "--" with nothing behind it from being read past the end.
        const auto dashes = std::find(args.begin(), args.end(), "--");
        if (dashes != args.end() && dashes + 1 != args.end()) {
            const std::string inner = prog(*(dashes + 1));
            if (inner == "env" || inner == "printenv") mark_secret(actions, "kubectl exec env");
        }
    }
    // Both words must match: "rollout status" becomes a read, while "rollout restart" keeps the
    // verb it came with.
    if (KUBE_READ_GROUPS.contains(words[0]) && words.size() > 1 && KUBE_READ_SECOND.contains(words[1])) {
        set_verb(actions, "read");
    }
}

}  // namespace

void aws_secret(const std::vector<std::string>& args, std::vector<Action>& actions) {
    const std::vector<std::string> words = positionals(args, Words(AWS_GLOBAL_VALUED));
    if (words.size() < 2) return;
    const std::string service = support::lower(words[0]);
    const std::string operation = support::lower(words[1]);
    // Service and operation must match within one entry, so an operation listed for one service
    // does not count under another. Both were lower-cased above, hence entries of the table must
    // be in lower case.
    for (const AwsSecretCall& call : AWS_SECRET_CALLS) {
        if (call.service == service && call.operation == operation) {
            mark_secret(actions, "aws " + service + " " + operation);
            return;
        }
    }
}

void cloud_secret(std::string_view program, const std::vector<std::string>& args, std::vector<Action>& actions) {
    if (program == "kubectl" || program == "oc") {
        kube_secret(args, actions);
    } else if (program == "helm") {
        const std::vector<std::string> words = positionals(args, Words(HELM_SECRET_VALUED));
        if (!words.empty() && HELM_READS.contains(words[0])) {
            // "helm repo add" therefore becomes "execute" and "helm lint" becomes "read"; a
            // command outside HELM_READS, such as "install", keeps its verb.
            set_verb(actions, words[0] == "repo" || words[0] == "dependency" ? "execute" : "read");
        }
    } else if (program == "gcloud") {
        const std::vector<std::string> words = positionals(args, Words(GCLOUD_GLOBAL_VALUED));
        const bool auth = words.size() >= 2 && words[0] == "auth" && GCLOUD_AUTH_SECRETS.contains(words[1]);
        const bool secret_version =
            words.size() >= 3 && words[0] == "secrets" && words[1] == "versions" && words[2] == "access";
        if (!auth && !secret_version) return;
        std::string command = "gcloud";
        // At most three words go into the detail, so "gcloud secrets versions access latest" is
        // recorded as "gcloud secrets versions access", without the version asked for.
        for (std::size_t index = 0; index < words.size() && index < 3; ++index) command += " " + words[index];
        mark_secret(actions, command);
    }
}

}  // namespace quelt_local::resources
