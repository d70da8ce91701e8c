#pragma once
// Infrastructure-as-code tools (terraform, tofu, terragrunt, pulumi),
// Kubernetes clients (kubectl, oc, helm), Google Cloud clients (gcloud,
// gsutil) and the Azure client turned into "cloud" actions on the working
// folder of the code, the cluster context and namespace, the project, bucket
// and object, or the subscription, storage account, container and blob.

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {

// The separator of the file list in KUBECONFIG: ";" on Windows, ":" elsewhere.
char kubeconfig_separator();

// The actions of one stage whose program is an infrastructure, cluster or
// cloud client; `program` is the name prog() gives, `args` the words after
// it. One action, or one per "gs://" location for the Google Cloud clients;
// empty for a program no branch handles.
std::vector<Action> cloud_actions(std::string_view program, const std::vector<std::string>& args,
                                  const Context& context);

// The verb of a subcommand's words: delete, read, execute, grant, else write.
std::string cloud_verb(const std::vector<std::string>& words);

}  // namespace quelt_local::resources
