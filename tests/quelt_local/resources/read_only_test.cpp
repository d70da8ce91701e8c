/*
 * Tables of single command stages, each with the answer expected from stage_reads_only: true when
 * the stage only reads. A stage is given as its split words plus the targets its redirections
 * write to, so no shell text is parsed here. The tests group the rows by what decides the answer,
 * such as redirections, words that name secrets, programs that can run or edit things, cloud
 * clients, and tools with known reading subcommands. Similar rows with opposite answers mark where
 * each rule ends.
 */
#include "quelt_local/resources/read_only.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// argv holds the words with quotes already removed, and writes holds the redirection targets,
// which are not repeated in argv.
struct ReadCase {
    WordList argv;
    WordList writes;
    bool reads;
};

// Uses EXPECT so that one wrong row does not hide the rest; the message prints the words and
// targets, as the rows have no names.
void expect_cases(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        EXPECT_EQ(stage_reads_only(c.argv, c.writes), c.reads)
            << testing::PrintToString(c.argv) << " writes " << testing::PrintToString(c.writes);
    }
}

// A write to a file decides the answer even for ls or for a stage with no words, while /dev/null
// and the standard streams do not count as writes. Words that only set variables are harmless, but
// "--x=2" is an option and not an assignment, so that stage is refused.
TEST(StageReadsOnly, RedirectionsEmptyStagesAndAssignments) {
    expect_cases({
        {{}, {}, true},
        {{}, {"out.txt"}, false},
        {{"ls", "-la"}, {}, true},
        {{"ls", "-la"}, {"out.txt"}, false},
        {{"ls", "-la"}, {"/dev/null"}, true},
        {{"ls"}, {"/dev/stderr", "/dev/stdout"}, true},
        {{"FOO=1", "BAR=2"}, {}, true},
        {{"FOO=1", "--x=2"}, {}, false},
    });
}

// The bare word secret or secrets refuses a stage in any letter case, even as a grep pattern,
// whereas "secrets/" does not match. For kubectl and oc the resource word is split further, so
// "secret/db", "pods,secrets" and "secrets.v1" are found too. Options before the verb are skipped
// together with their value: "--context prod get" is still a get.
TEST(StageReadsOnly, SecretWordsAndKubernetesSecrets) {
    expect_cases({
        {{"grep", "-r", "secret", "."}, {}, false},
        {{"cat", "SECRETS"}, {}, false},
        {{"cat", "secrets/"}, {}, true},
        {{"kubectl", "get", "pods", "-n", "prod"}, {}, true},
        {{"kubectl", "get", "secret/db"}, {}, false},
        {{"kubectl", "get", "pods,secrets"}, {}, false},
        {{"oc", "get", "secrets.v1"}, {}, false},
        {{"kubectl", "auth", "can-i", "list", "pods"}, {}, true},
        {{"kubectl", "config", "view", "--raw"}, {}, false},
        {{"kubectl", "rollout", "restart", "deploy/web"}, {}, false},
        {{"kubectl", "exec", "-it", "web", "--", "sh"}, {}, false},
        {{"kubectl", "--context", "prod", "get", "pods"}, {}, true},
        {{"fly", "secrets", "list"}, {}, false},
    });
}

// These programs read or change things depending on their arguments. An awk script with ">" is
// refused even where it is a comparison, as in "$3 > 100", because awk also writes files with that
// sign. In sed the w and e commands count as much as -i, and perl's -i is found inside the cluster
// -pi. kubectx lists or shows with no argument or -c, but a name or "-" switches the context.
TEST(StageReadsOnly, ProgramsThatRunCommandsOrEditInPlace) {
    expect_cases({
        {{"awk", "{print $1}", "f"}, {}, true},
        {{"awk", "$3 > 100", "f"}, {}, false},
        {{"awk", "{system(\"x\")}"}, {}, false},
        {{"gawk", "{print}"}, {}, false},
        {{"sed", "-n", "1,5p", "f"}, {}, true},
        {{"sed", "-i", "s/a/b/", "f"}, {}, false},
        {{"sed", "s/a/b/w out", "f"}, {}, false},
        {{"sed", "1e date", "f"}, {}, false},
        {{"sort", "-o", "out", "f"}, {}, false},
        {{"sort", "f"}, {}, true},
        {{"perl", "-pi", "-e", "s/a/b/", "f"}, {}, false},
        {{"perl", "-ne", "print", "f"}, {}, true},
        {{"yq", "-i", ".a = 1", "f.yaml"}, {}, false},
        {{"find", ".", "-name", "*.py"}, {}, true},
        {{"find", ".", "-delete"}, {}, false},
        {{"find", ".", "-exec", "rm", "{}", "+"}, {}, false},
        {{"kubectx"}, {}, true},
        {{"kubectx", "-c"}, {}, true},
        {{"kubectx", "prod"}, {}, false},
        {{"kubectx", "-"}, {}, false},
        {{"kubens", "web"}, {}, false},
    });
}

// The verb usually decides, but a reading verb is not enough when the answer can carry credentials
// or a file is written: get-parameters-by-path, print-access-token and s3api get-object are
// refused. Global options come before the service, so "--region eu-west-1" is skipped. In the last
// row "list" stands too deep to be taken as the verb.
TEST(StageReadsOnly, CloudClients) {
    expect_cases({
        {{"aws", "s3", "ls"}, {}, true},
        {{"aws", "s3", "rm", "s3://b/k"}, {}, false},
        {{"aws", "--region", "eu-west-1", "ec2", "describe-instances"}, {}, true},
        {{"aws", "sts", "get-caller-identity"}, {}, true},
        {{"aws", "lambda", "get-function", "--function-name", "f"}, {}, false},
        {{"aws", "lambda", "get-function-configuration"}, {}, false},
        {{"aws", "s3api", "get-object", "--bucket", "b", "--key", "k", "out"}, {}, false},
        {{"aws", "ssm", "get-parameters-by-path"}, {}, false},
        {{"aws", "logs", "tail", "grp"}, {}, true},
        {{"aws", "ec2", "run-instances"}, {}, false},
        {{"aws", "ec2", "wait", "instance-running"}, {}, true},
        {{"aws", "help"}, {}, true},
        {{"aws", "sts"}, {}, true},
        {{"aws", "ec2"}, {}, false},
        {{"aws"}, {}, false},
        {{"gcloud", "compute", "instances", "list"}, {}, true},
        {{"gcloud", "config", "set", "project", "p"}, {}, false},
        {{"gcloud", "auth", "print-access-token"}, {}, false},
        {{"gcloud", "container", "clusters", "get-credentials", "c"}, {}, false},
        {{"az", "vm", "list"}, {}, true},
        {{"gcloud", "run", "deploy", "svc"}, {}, false},
        {{"gcloud", "a", "b", "c", "d", "list"}, {}, false},
    });
}

// Whole words have to match, so "git statusx" is not "git status". Further words can turn a
// reading form into a writing one: "git branch" lists but "git branch new" creates, and "npm
// audit" reports but "npm audit fix" installs, also with an option in front. The opposite happens
// with "terraform fmt", which rewrites files unless -check is given.
TEST(StageReadsOnly, ReadOnlyForms) {
    expect_cases({
        {{"git", "status"}, {}, true},
        {{"git", "push"}, {}, false},
        {{"git", "remote", "-v"}, {}, true},
        {{"git", "remote", "show", "origin"}, {}, true},
        {{"git", "remote", "add", "o", "url"}, {}, false},
        {{"git", "branch", "-a"}, {}, true},
        {{"git", "branch"}, {}, true},
        {{"git", "branch", "-D", "old"}, {}, false},
        {{"git", "branch", "new"}, {}, false},
        {{"git", "config", "--get", "user.name"}, {}, true},
        {{"git", "config", "user.name", "x"}, {}, false},
        {{"git", "tag", "-l"}, {}, true},
        {{"git", "tag", "release"}, {}, false},
        {{"git", "stash", "list"}, {}, true},
        {{"git", "stash", "pop"}, {}, false},
        {{"git", "statusx"}, {}, false},
        {{"terraform", "plan"}, {}, true},
        {{"tofu", "apply"}, {}, false},
        {{"terraform", "fmt"}, {}, false},
        {{"terraform", "fmt", "-check"}, {}, true},
        {{"terragrunt", "state", "list"}, {}, true},
        {{"terraform", "state", "rm", "x"}, {}, false},
        {{"helm", "-n", "web", "status", "app"}, {}, true},
        {{"helm", "upgrade", "web", "chart"}, {}, false},
        {{"docker", "compose", "ps"}, {}, true},
        {{"docker", "compose", "up"}, {}, false},
        {{"eas", "build:list"}, {}, true},
        {{"npm", "ls"}, {}, true},
        {{"npm", "install"}, {}, false},
        {{"npm", "audit"}, {}, true},
        {{"npm", "audit", "--json"}, {}, true},
        {{"npm", "audit", "fix"}, {}, false},
        {{"npm", "audit", "fix", "--force"}, {}, false},
        {{"npm", "--force", "audit", "fix"}, {}, false},
        {{"prisma", "migrate", "status"}, {}, true},
        {{"prisma", "migrate", "reset"}, {}, false},
        {{"make", "build"}, {}, false},
        {{"kubectl"}, {}, false},
    });
}

}  // namespace
}  // namespace quelt_local::resources
