/*
 * Checks how command lines of infrastructure tools, Kubernetes clients and cloud command-line
 * programs turn into actions with a resource, a verb, a short native form and a detail. Each
 * command is split by the lexer, passed to cloud_actions with a Context, and printed as one line
 * for comparison. The Context supplies the host name, the working folder and the environment where
 * the command itself leaves the target open. One test reads real kube configuration files from a
 * temporary folder, and cloud_verb is also tested directly.
 */
#include "quelt_local/resources/infrastructure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/wrappers.h"
#include "test_support/helpers.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// The home folder does not exist, so no kube configuration on the test machine can change the
// expected lines.
const Context INFRA_CONTEXT("devbox", "/work/app", "/nonexistent-home");

// The command must hold at least one word, because the first is taken as the program without a
// check.
std::vector<Action> run_cloud(const std::string& command, const Context& context = INFRA_CONTEXT) {
    const WordList words = lex(command);
    return cloud_actions(prog(words.front()), WordList(words.begin() + 1, words.end()), context);
}

// One line per action: resource, verb, native, then the detail.
WordList cloud_lines(const std::vector<Action>& actions) {
    WordList out;
    for (const Action& action : actions) {
        // The kind is not part of the printed line, so it is checked here for each action.
        EXPECT_EQ(action.kind, "cloud");
        out.push_back(action.resource + " " + action.verb + " [" + action.native + "] " + action.detail.repr());
    }
    return out;
}

TEST(CloudVerb, FirstGroupSharingAWord) {
    // The order of the verb groups decides, not the order of the words: delete outranks get
    // although get comes first.
    EXPECT_EQ(cloud_verb({"get", "delete"}), "delete");
    EXPECT_EQ(cloud_verb({"run", "deploy", "svc"}), "execute");
    // The word rolebinding turns a create into a grant.
    EXPECT_EQ(cloud_verb({"create", "rolebinding"}), "grant");
    EXPECT_EQ(cloud_verb({"apply"}), "write");
    // Matching is by exact case, so "Get" is unknown and falls to the default, write, as does an
    // empty list.
    EXPECT_EQ(cloud_verb({"Get"}), "write");
    EXPECT_EQ(cloud_verb({}), "write");
}

TEST(CloudActions, InfrastructureTools) {
    // The resource is the host followed by the project folder. A relative folder option is
    // appended, so infra/prod under /work/app gives devbox/work/app/infra/prod, while an absolute
    // one such as /srv/live replaces the folder. The three tools terraform, tofu and terragrunt
    // share the "terraform:" prefix and differ in the detail. The -destroy flag makes apply a
    // delete, but plan stays a read. For state the next word decides: list reads, rm writes. A
    // subcommand such as fmt, or none, counts as execute.
    const std::pair<std::string, std::string> cases[] = {
        {"terraform apply -destroy", "terraform:devbox/work/app delete [terraform apply] {'tool': 'terraform'}"},
        {"terraform plan -destroy", "terraform:devbox/work/app read [terraform plan] {'tool': 'terraform'}"},
        {"terraform apply -var 'a=b' -auto-approve",
         "terraform:devbox/work/app write [terraform apply] {'tool': 'terraform'}"},
        {"tofu state list", "terraform:devbox/work/app read [tofu state] {'tool': 'tofu'}"},
        {"terraform state rm x", "terraform:devbox/work/app write [terraform state] {'tool': 'terraform'}"},
        {"terraform fmt", "terraform:devbox/work/app execute [terraform fmt] {'tool': 'terraform'}"},
        {"terraform", "terraform:devbox/work/app execute [terraform] {'tool': 'terraform'}"},
        {"terraform -chdir=infra/prod destroy",
         "terraform:devbox/work/app/infra/prod delete [terraform destroy] {'tool': 'terraform'}"},
        {"terragrunt --cwd /srv/live import a b",
         "terraform:devbox/srv/live write [terragrunt import] {'tool': 'terragrunt'}"},
        {"pulumi --cwd infra up", "pulumi:devbox/work/app/infra write [pulumi up] {'tool': 'pulumi'}"},
        {"pulumi preview -s dev", "pulumi:devbox/work/app read [pulumi preview] {'tool': 'pulumi'}"},
    };
    for (const auto& [command, line] : cases) {
        EXPECT_EQ(cloud_lines(run_cloud(command)), WordList{line}) << command;
    }
}

TEST(CloudActions, KubernetesClients) {
    // The resource reads context, namespace, kind, name. An unknown context becomes "current" and
    // is left out of the detail; a missing namespace becomes "default". In gke_p:us/c1 the colon
    // and slash would clash with the separators, so they become dashes, while the detail keeps the
    // original. With -f the objects are in a file, so the name stops at the namespace. Helm puts
    // "helm" and the release in the last two places.
    const std::pair<std::string, std::string> cases[] = {
        {"kubectl get pods", "k8s:current/default/pods read [kubectl get] {'tool': 'kubectl'}"},
        {"kubectl -n prod delete deployment api",
         "k8s:current/prod/deployment/api delete [kubectl delete] {'tool': 'kubectl'}"},
        {"kubectl --context gke_p:us/c1 apply -f x.yaml",
         "k8s:gke_p-us-c1/default write [kubectl apply] {'tool': 'kubectl', 'context': 'gke_p:us/c1'}"},
        {"helm uninstall web --namespace shop --kube-context prod",
         "k8s:prod/shop/helm/web delete [helm uninstall] {'tool': 'helm', 'context': 'prod'}"},
        {"helm install web ./chart", "k8s:current/default/helm/web write [helm install] {'tool': 'helm'}"},
        {"oc", "k8s:current/default write [oc ] {'tool': 'oc'}"},
    };
    for (const auto& [command, line] : cases) {
        EXPECT_EQ(cloud_lines(run_cloud(command)), WordList{line}) << command;
    }
}

TEST(CloudActions, KubernetesContextFromTheConfiguration) {
    test_support::TemporaryFolder folder;
    const std::string home = (folder.path() / "home").string();
    test_support::write_file(folder.path() / "home" / ".kube" / "config", "current-context: home-ctx\n");
    // Its context is empty, so the list a.yaml:b.yaml has to move on to b.yaml.
    test_support::write_file(folder.path() / "work" / "kube" / "a.yaml", "current-context: \n");
    test_support::write_file(folder.path() / "work" / "kube" / "b.yaml", "current-context: from-file\n");
    const std::string work = (folder.path() / "work").string();

    const Context plain("devbox", work, home);
    EXPECT_EQ(cloud_lines(run_cloud("kubectl get ns", plain)),
              WordList{"k8s:home-ctx/default/ns read [kubectl get] {'tool': 'kubectl', 'context': 'home-ctx'}"});
    // Relative files are resolved against the working folder, every one of them.
    EXPECT_EQ(cloud_lines(run_cloud("kubectl --kubeconfig kube/a.yaml:kube/b.yaml get ns", plain)),
              WordList{"k8s:from-file/default/ns read [kubectl get] {'tool': 'kubectl', 'context': 'from-file'}"});
    // A relative KUBECONFIG is also resolved against the working folder, and it wins over the home
    // configuration.
    const Context with_env("devbox", work, home, "", "", {{"KUBECONFIG", "kube/b.yaml"}});
    EXPECT_EQ(cloud_lines(run_cloud("kubectl get ns", with_env)),
              WordList{"k8s:from-file/default/ns read [kubectl get] {'tool': 'kubectl', 'context': 'from-file'}"});
    // An explicit context wins over the configuration.
    EXPECT_EQ(cloud_lines(run_cloud("kubectl --context=dev get ns", with_env)),
              WordList{"k8s:dev/default/ns read [kubectl get] {'tool': 'kubectl', 'context': 'dev'}"});
    // The home configuration still names home-ctx, but a KUBECONFIG that cannot be read does not
    // fall back to it; the context stays unknown.
    const Context unreadable("devbox", work, home, "", "", {{"KUBECONFIG", "kube/missing.yaml"}});
    EXPECT_EQ(cloud_lines(run_cloud("kubectl get ns", unreadable)),
              WordList{"k8s:current/default/ns read [kubectl get] {'tool': 'kubectl'}"});
}

TEST(CloudActions, KubeconfigSeparatorFollowsThePlatform) {
    EXPECT_EQ(kubeconfig_separator(), IS_WIN ? ';' : ':');
    // With the flag set to true the separator is a semicolon on whichever platform the test runs.
    const ScopedPlatformFlag windows(true);
    EXPECT_EQ(kubeconfig_separator(), ';');
}

TEST(CloudActions, GoogleCloud) {
    EXPECT_EQ(cloud_lines(run_cloud("gsutil cp gs://a/x/y.txt gs://b")),
              (WordList{"gcp:gcs:default/a/x/y.txt write [gsutil cp gs://a/x/y.txt] {'tool': 'gsutil'}",
                     "gcp:gcs:default/b write [gsutil cp gs://a/x/y.txt] {'tool': 'gsutil'}"}));
    // The project is lowered to p1 and goes before the bucket; without one that place reads
    // "default".
    EXPECT_EQ(cloud_lines(run_cloud("gsutil rm gs://a/old --project P1")),
              (WordList{"gcp:gcs:p1/a/old delete [gsutil rm gs://a/old] {'tool': 'gsutil'}"}));
    // With no address the action covers the project as a whole.
    EXPECT_EQ(cloud_lines(run_cloud("gsutil ls")), (WordList{"gcp:gcs:default read [gsutil ls] {'tool': 'gsutil'}"}));
    EXPECT_EQ(cloud_lines(run_cloud("gcloud run deploy svc --region us")),
              (WordList{"gcp:run:default execute [gcloud run deploy svc] {'tool': 'gcloud'}"}));
    // The environment supplies the project when the command has no --project.
    const Context with_project("devbox", "/work/app", "/nonexistent-home", "", "",
                               {{"CLOUDSDK_CORE_PROJECT", "env-p"}});
    // The native form keeps three words after the program, so vm1 is cut off.
    EXPECT_EQ(cloud_lines(run_cloud("gcloud compute instances delete vm1", with_project)),
              (WordList{"gcp:compute:env-p delete [gcloud compute instances delete] {'tool': 'gcloud'}"}));
    // Without a service word the service is "unknown", and the verb is the default write.
    EXPECT_EQ(cloud_lines(run_cloud("gcloud --project=opt-p", with_project)),
              (WordList{"gcp:unknown:opt-p write [gcloud] {'tool': 'gcloud'}"}));
}

TEST(CloudActions, Azure) {
    // The account name is lowered, and the slash inside the blob name stays.
    EXPECT_EQ(cloud_lines(run_cloud("az storage blob delete --account-name Acct -c box -n a/b.txt")),
              (WordList{"az:blob:acct/box/a/b.txt delete [az storage blob delete] {'tool': 'az'}"}));
    // A blob's first field is the storage account, so the subscription does not stand in for a
    // missing one.
    EXPECT_EQ(cloud_lines(run_cloud("az storage blob list -c box --subscription s1")),
              (WordList{"az:blob:unknown/box read [az storage blob list] {'tool': 'az'}"}));
    // Outside blob storage the scope is the subscription, or "default"; the resource group and
    // machine name do not appear in the resource.
    EXPECT_EQ(cloud_lines(run_cloud("az vm delete -g rg -n vm1")), (WordList{"az:vm:default delete [az vm delete] {'tool': 'az'}"}));
    EXPECT_EQ(cloud_lines(run_cloud("az group list --subscription Sub-1")),
              (WordList{"az:group:sub-1 read [az group list] {'tool': 'az'}"}));
    EXPECT_EQ(cloud_lines(run_cloud("az")), (WordList{"az:unknown:default write [az] {'tool': 'az'}"}));
}

TEST(CloudActions, OtherProgramsGiveNothing) { EXPECT_TRUE(run_cloud("aws s3 ls").empty()); }

}  // namespace
}  // namespace quelt_local::resources
