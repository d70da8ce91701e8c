/*
 * Checks the sentences produced for kubectl, oc and helm command lines, in particular the cluster
 * and namespace shown as the target and the description of a command run inside a pod. The fixture
 * offers two home folders, one with a cluster configuration and one without, and a test picks
 * between them through configured() and unconfigured(). The last test goes through the full call
 * summary with a very long command instead of a single stage.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"
#include "quelt_local/summary/call_summary.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

// The sentence of one stage run with `home` as the user's home folder.
std::string cluster_text(const std::string& line, const std::string& home) {
    return summary_testing::stage_text(line, resources::Context("devbox", "/srv/app", home));
}

// Both folders are fresh for each test, so the developer's own cluster configuration cannot change
// a result.
class ClusterSummary : public ::testing::Test {
protected:
    ClusterSummary() {
        // The context name is quoted in the file, while the expected sentences have it without
        // quotes.
        test_support::write_file(configured_.path() / ".kube" / "config",
                                 "apiVersion: v1\ncurrent-context: \"minikube\"\nkind: Config\n");
    }
    std::string configured(const std::string& line) const { return cluster_text(line, configured_.path().string()); }
    std::string unconfigured(const std::string& line) const { return cluster_text(line, bare_.path().string()); }

private:
    test_support::TemporaryFolder configured_;
    test_support::TemporaryFolder bare_;
};

// A context named on the line wins over minikube from the file, and a namespace follows it after a
// slash. For helm the deciding flag is --kube-context: with --context the target stays minikube.
// Commands such as `helm template` and `kubectl config view` get no cluster at all.
TEST_F(ClusterSummary, Kubectl) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"kubectl delete ns x --context prod", "kubectl delete ns x → k8s:prod"},
        {"kubectl get secret db-pass -n prod -o yaml",
         "kubectl get secret db-pass → k8s:minikube/prod (reads a secret)"},
        {"kubectl get secrets", "kubectl get secrets → k8s:minikube (reads a secret)"},
        {"kubectl describe secret/db-pass", "kubectl describe secret/db-pass → k8s:minikube (reads a secret)"},
        {"kubectl get pods --namespace=web", "kubectl get pods → k8s:minikube/web"},
        {"kubectl config use-context staging", "kubectl config use-context staging → k8s:staging"},
        {"kubectl config view", "kubectl config view"},
        {"kubectl rollout restart deployment/api -n web", "kubectl rollout restart deployment/api → k8s:minikube/web"},
        {"kubectl apply -f deploy.yaml", "kubectl apply → k8s:minikube"},
        {"kubectl exec -it pod -- printenv", "kubectl exec pod → k8s:minikube (runs printenv; dumps the environment)"},
        {"kubectl exec pod -c app -- nginx -s reload", "kubectl exec pod → k8s:minikube (runs nginx -s)"},
        {"oc get pods", "oc get pods → k8s:minikube"},
        {"helm uninstall r -n n", "helm uninstall → r @ k8s:minikube/n"},
        {"helm upgrade --install api charts/api -n prod --kube-context prod-eu -f values-prod.yaml",
         "helm upgrade --install → api, charts/api @ k8s:prod-eu/prod"},
        {"helm install web ./charts/web --context other", "helm install → web, charts/web @ k8s:minikube"},
        {"helm repo update", "helm repo update"},
        {"helm repo add bitnami https://charts.bitnami.com/bitnami",
         "helm repo add → bitnami, https://charts.bitnami.com/bitnami"},
        {"helm template r charts/r", "helm template → r, charts/r"},
        {"helm get values r", "helm get values → r @ k8s:minikube"},
    };
    for (const auto& row : cases) EXPECT_EQ(configured(row.line), row.expected) << row.line;
}

// With no context in the file or on the line, the target is left out entirely instead of being
// shown empty. The command in the pod is still described, and /usr/bin/env is treated like env.
TEST_F(ClusterSummary, WithoutACurrentContext) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"kubectl exec -it pod -- env", "kubectl exec pod (runs env; dumps the environment)"},
        {"kubectl exec -it pod -- /usr/bin/env", "kubectl exec pod (runs env; dumps the environment)"},
        {"kubectl get pods", "kubectl get pods"},
        {"helm uninstall r", "helm uninstall → r"},
        // The command after "--" is read two levels deep at most.
        {"kubectl exec a -- kubectl exec b -- kubectl exec c -- ls",
         "kubectl exec a (runs kubectl exec b (runs kubectl exec c))"},
    };
    for (const auto& row : cases) EXPECT_EQ(unconfigured(row.line), row.expected) << row.line;
}

// Guards the depth limit against a huge input: however long the chain, the sentence describes the
// outer command and two levels inside it.
TEST(ClusterRegression, LongExecChainThroughTheCallSummary) {
    std::string command;
    while (command.size() < 65000) command += "kubectl exec p -- ";
    // Each link has 18 characters, so the loop stops after 3612 of them at 65016, and this ending
    // brings the command to 65018.
    command += "ls";
    hook::HookCall call("claude", "PreToolUse", "pre", "s1", "/srv/app");
    call.tool = "Bash";
    // The command travels as JSON tool input here, as in a real hook call, and not as a ready-made
    // stage.
    call.tool_input = support::JsonBox(support::Json{{"command", command}});
    // An empty home means no current context, so the expected sentence has no cluster in it.
    test_support::TemporaryFolder home;
    const std::optional<std::string> line =
        for_call(call, resources::Context("devbox", "/srv/app", home.path().string()));
    // Stops the test if no sentence came back, because the next line dereferences the optional.
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "kubectl exec p (runs kubectl exec p (runs kubectl exec p))");
}

}  // namespace
}  // namespace quelt_local::summary
