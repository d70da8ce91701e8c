/*
 * Checks the one-line sentence made from a single aws command: its service and operation, its
 * targets after an arrow, the identity in use, and notes in parentheses. Rows go through aws_text,
 * which builds a new context for folder /srv/app and passes it with the line to stage_text. The
 * table test leaves the call's environment empty, so a profile there comes from the line. The
 * second test brings identity in from the environment and from a config file in a temporary home.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

// The sentence of one aws stage run with the call's environment `variables`, "" for none.
std::string aws_text(const std::string& line, const resources::Environment& variables = {},
                     const std::string& home = "/home/u") {
    // The variables travel in the context, apart from assignments typed before the command, so
    // AWS_PROFILE can arrive by either way. The fixed folder is why /srv/app/out/a.csv is expected
    // as out/a.csv.
    return summary_testing::stage_text(line, resources::Context("devbox", "/srv/app", home, "", "", variables));
}

TEST(AwsSummary, Commands) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"aws s3 rm s3://b/k --recursive --profile prod", "aws s3 rm --recursive → s3://b/k @ aws:prod"},
        {"aws s3 cp s3://bucket/data.csv data.csv --acl public-read",
         "aws s3 cp → s3://bucket/data.csv > data.csv (public ACL)"},
        {"aws s3 cp report.csv s3://bucket/report.csv --acl private", "aws s3 cp → report.csv, s3://bucket/report.csv"},
        {"aws s3 cp /srv/app/out/a.csv s3://b/a.csv", "aws s3 cp → out/a.csv, s3://b/a.csv"},
        {"aws s3 cp a.csv s3://b/a.csv a.csv b.csv", "aws s3 cp → a.csv, s3://b/a.csv > b.csv"},
        {"aws sts assume-role --role-arn arn:aws:iam::123456789012:role/Deploy --role-session-name s",
         "aws sts assume-role → role/Deploy (prints credentials)"},
        {"aws sts get-session-token", "aws sts get-session-token (prints credentials)"},
        {"aws ecr get-login-password --region us-east-1", "aws ecr get-login-password (prints credentials)"},
        {"aws configure set region eu-west-1", "aws configure set"},
        {"aws configure set aws_secret_access_key wJalrXUtnFEMI", "aws configure set"},
        {"aws s3api put-public-access-block --bucket b --public-access-block-configuration BlockPublicAcls=false",
         "aws s3api put-public-access-block → b (unblocks public access)"},
        {"aws s3control put-public-access-block --public-access-block-configuration '{\"BlockPublicPolicy\": False}'",
         "aws s3control put-public-access-block (unblocks public access)"},
        {"aws s3api put-public-access-block --bucket b --public-access-block-configuration "
         "BlockPublicAcls=true,IgnorePublicAcls=true",
         "aws s3api put-public-access-block → b"},
        {"aws s3api put-bucket-policy --bucket b --policy x=false", "aws s3api put-bucket-policy → b"},
        {"aws sqs send-message --queue-url https://sqs.us-east-1.amazonaws.com/123456789012/jobs --message-body hi",
         "aws sqs send-message → jobs"},
        {"aws lambda invoke --function-name fn --cli-binary-format raw-in-base64-out out.json",
         "aws lambda invoke → out.json, fn"},
        {"aws iam attach-role-policy --role-name arn:aws:iam::1:role/Admin --policy-arn p",
         "aws iam attach-role-policy → Admin"},
        {"aws cloudformation deploy --cli-input-json file://in.json --stack-name web",
         "aws cloudformation deploy → web"},
        {"aws s3 sync . s3://b --size-only --delete", "aws s3 sync → ., s3://b"},
        {"aws s3 sync s3://b ./backup --delete", "aws s3 sync --delete → s3://b > backup"},
        {"AWS_PROFILE=dev aws s3 ls", "aws s3 ls → aws:dev"},
        {"AWS_PROFILE=dev aws s3 ls --profile ops", "aws s3 ls → aws:ops"},
        {"aws", "aws"},
    };
    // EXPECT_EQ lets the loop go on after a failure, and the streamed line tells which row failed.
    for (const auto& row : cases) EXPECT_EQ(aws_text(row.line), row.expected) << row.line;
}

TEST(AwsSummary, IdentityFromTheCallAndTheConfiguration) {
    // Without a target the identity itself follows the arrow; with a target, as in the rm case
    // below, it moves behind "@".
    EXPECT_EQ(aws_text("aws", {{"AWS_PROFILE", "ci"}}), "aws → aws:ci");
    EXPECT_EQ(aws_text("aws s3 ls", {{"AWS_DEFAULT_PROFILE", "ci"}}), "aws s3 ls → aws:ci");
    test_support::TemporaryFolder home;
    // The account number in the expected text comes from this section, so the file has to be
    // written before the summary is asked for and its section name has to match --profile prod.
    test_support::write_file(home.path() / ".aws" / "config", "[profile prod]\nsso_account_id = 123456789012\n");
    EXPECT_EQ(aws_text("aws s3 rm s3://b/k --recursive --profile prod", {}, home.path().string()),
              "aws s3 rm --recursive → s3://b/k @ aws:prod (123456789012)");
}

}  // namespace
}  // namespace quelt_local::summary
