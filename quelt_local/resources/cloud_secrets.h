#pragma once
// Marks of cloud and cluster commands that print a secret or a short-lived
// credential (detail "secret" naming the command), and the verbs of cluster
// and chart commands that only read or fetch. Both change the actions of one
// stage in place: only their verb and their "secret" detail.

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// For an "aws" stage: `args` are the words after the program, `actions` what
// aws_actions made of them.
void aws_secret(const std::vector<std::string>& args, std::vector<Action>& actions);

// For a stage of an infrastructure, cluster or cloud client (kubectl, oc,
// helm and gcloud are looked at): `program` as prog() gives it, `args` the
// words after it, `actions` what cloud_actions made of them.
void cloud_secret(std::string_view program, const std::vector<std::string>& args, std::vector<Action>& actions);

}  // namespace quelt_local::resources
