/*
 * Pins the one-line text shown for terraform, terragrunt, tofu and pulumi commands. Each case
 * passes through `terraform_text`, which fixes the host, working folder and home so that only the
 * command line and the call's environment vary. The tests cover the choice of target after the
 * arrow, the cloud identity taken from the environment, and the note about production or mixed
 * variables.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"

namespace quelt_local::summary {
namespace {

// The sentence of one stage run in /home/u/work/infra with the call's environment `variables`.
std::string terraform_text(const std::string& line, const resources::Environment& variables = {}) {
    // The fixed working folder is what "work/infra" in the expected texts comes from: its last two
    // parts are shown when the command offers no better target.
    return summary_testing::stage_text(
        line, resources::Context("devbox", "/home/u/work/infra", "/home/u", "", "", variables));
}

// A relative -chdir is resolved against the working folder: "../../.." from /home/u/work/infra
// climbs to /home. A plan file replaces the folder as target, and an AWS profile is then added
// after "@" instead of taking its place. Names with characters such as "!" are not shown as a
// stack or workspace.
TEST(TerraformSummary, Commands) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"terraform apply -auto-approve", "terraform apply -auto-approve → work/infra"},
        {"terraform plan -var env=prod -var-file=staging.tfvars -out plan.bin",
         "terraform plan → work/infra > plan.bin (mixed environment vars)"},
        {"terraform plan -var env=prod", "terraform plan → work/infra (production vars)"},
        {"terraform plan -var region=eu-west-1", "terraform plan → work/infra"},
        {"terraform workspace select prod", "terraform workspace select → prod"},
        {"terraform workspace new Staging", "terraform workspace new → Staging"},
        {"terraform workspace select Prod!", "terraform workspace → select"},
        {"terraform -chdir=infra/prod apply", "terraform apply → infra/prod"},
        {"terraform -chdir=/srv apply", "terraform apply → /srv"},
        {"terraform -chdir=../../.. plan", "terraform plan → /home"},
        {"terraform destroy -target=aws_s3_bucket.logs", "terraform destroy → work/infra"},
        {"terragrunt run-all apply", "terragrunt run-all → apply"},
        {"tofu apply plan.bin", "tofu apply → plan.bin"},
        {"pulumi up --stack prod -y", "pulumi up -y → prod"},
        {"pulumi stack select dev", "pulumi stack select → dev"},
        {"pulumi up -s 'bad stack!'", "pulumi up → work/infra"},
        {"AWS_PROFILE=ops terraform plan", "terraform plan → aws:ops"},
        {"AWS_PROFILE=ops terraform apply plan.bin", "terraform apply → plan.bin @ aws:ops"},
    };
    for (const auto& row : cases) EXPECT_EQ(terraform_text(row.line), row.expected) << row.line;
}

// A stack or workspace named on the command line wins over the profile in the environment; the
// profile only replaces the folder.
TEST(TerraformSummary, IdentityOfTheCall) {
    const resources::Environment aws{{"AWS_PROFILE", "prod"}};
    EXPECT_EQ(terraform_text("terraform apply -auto-approve", aws), "terraform apply -auto-approve → aws:prod");
    EXPECT_EQ(terraform_text("pulumi up --stack prod -y", aws), "pulumi up -y → prod");
    EXPECT_EQ(terraform_text("terraform workspace select prod", aws), "terraform workspace select → prod");
    const resources::Environment google{{"GOOGLE_CLOUD_PROJECT", "p"}, {"CLOUDSDK_CORE_PROJECT", "proj-1"}};
    EXPECT_EQ(terraform_text("terraform apply", google), "terraform apply → gcp:proj-1");
    // Without GOOGLE_CLOUD_PROJECT the same CLOUDSDK_CORE_PROJECT value gives no identity, so the
    // folder returns.
    EXPECT_EQ(terraform_text("terraform apply", {{"CLOUDSDK_CORE_PROJECT", "proj-1"}}), "terraform apply → work/infra");
}

// The environment word must stand alone between separators, in either case: "eu-prod-1" and
// "prd_db" count, "product" and "myprod" do not. For a variable file only its own name counts, so
// "prod/main.tfvars" adds nothing. A "qa" is silent alone but makes the note "mixed" beside
// "prod".
TEST(TerraformSummary, EnvironmentWords) {
    const struct {
        const char* variables;
        const char* fact;
    } cases[] = {
        {"-var x=PROD", " (production vars)"},
        {"-var x=eu-prod-1", " (production vars)"},
        {"-var-file=envs/prod.tfvars", " (production vars)"},
        {"-var x=prd_db", " (production vars)"},
        {"-var x=product", ""},
        {"-var x=myprod", ""},
        {"-var env=prod -var stage=qa", " (mixed environment vars)"},
        {"-var-file=envs/prod.tfvars -var-file=dev.tfvars", " (mixed environment vars)"},
        {"-var-file=prod/main.tfvars", ""},
        {"-var x=qa", ""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(terraform_text(std::string("terraform plan ") + row.variables),
                  std::string("terraform plan → work/infra") + row.fact)
            << row.variables;
    }
}

}  // namespace
}  // namespace quelt_local::summary
