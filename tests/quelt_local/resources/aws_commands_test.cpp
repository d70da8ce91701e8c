/*
 * Checks how an aws command line becomes a list of actions. A command is lexed, its program word
 * is dropped, aws_actions gets the remaining words with a context, and the result is compared as
 * text or field by field. The verb, ARN and S3 address helpers are also tested directly, so a
 * failure there can explain wrong text in the whole-command tests. Where lists are compared, the
 * order of the actions counts too. Tests of the fallbacks for region and account build their own
 * contexts instead of the shared one.
 */
#include "quelt_local/resources/aws_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "test_support/helpers.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// The arguments are host, working folder, home folder, account and region. The last two turn up in
// the expected addresses, and the home folder is a path not meant to exist, so that no profile
// file on the machine can influence a result.
const Context AWS_CONTEXT("devbox", "/work", "/nonexistent-home", "123456789012", "eu-west-1");

// The command must lex to at least one word, because the range starts one past the program name.
std::vector<Action> run_aws(const std::string& command, const Context& context = AWS_CONTEXT) {
    const WordList words = lex(command);
    return aws_actions(WordList(words.begin() + 1, words.end()), context);
}

// One line per action: kind, resource, verb, native, then the detail.
WordList aws_lines(const std::vector<Action>& actions) {
    WordList out;
    for (const Action& action : actions) {
        // The detail is compared through its printed form, so the order of its keys and spellings
        // such as False are part of each expectation.
        out.push_back(action.kind + " " + action.resource + " " + action.verb + " [" + action.native + "] " +
                      action.detail.repr());
    }
    return out;
}

TEST(AwsVerb, PrefixGroupsInOrder) {
    // Several rows pin which rule wins when more than one could apply. "ls" is a list but "lsx"
    // falls through to write, so that word is matched whole, while "rmdir-like" is a delete
    // because it begins with "rm". "get-login-password" is auth although "get-parameter" is read,
    // so the narrower names must be tried before the general "get-" group. An empty operation ends
    // at the write default.
    const std::pair<std::string, std::string> cases[] = {
        {"ls", "list"},           {"list-buckets", "list"},       {"describe-instances", "list"},
        {"lsx", "write"},         {"assume-role", "auth"},        {"get-login-password", "auth"},
        {"get-authorization-token", "auth"}, {"get-parameter", "read"}, {"scan", "read"},
        {"stop-instances", "delete"}, {"rm", "delete"},           {"rmdir-like", "delete"},
        {"attach-role-policy", "grant"}, {"put-bucket-policy", "grant"}, {"invoke", "execute"},
        {"send-command", "execute"}, {"create-bucket", "write"},  {"", "write"},
    };
    for (const auto& [operation, verb] : cases) {
        EXPECT_EQ(aws_verb(operation), verb) << operation;
    }
}

TEST(ArnAccount, AccountFieldOfDigits) {
    // The account is the fifth field between colons: arn, aws, iam, an empty region, then
    // 123456789012.
    EXPECT_EQ(arn_account("arn:aws:iam::123456789012:role/x"), "123456789012");
    // AWS-managed policies carry the word "aws" in the account field, which is not digits and so
    // gives no account.
    EXPECT_EQ(arn_account("arn:aws:iam::aws:policy/ReadOnlyAccess"), std::nullopt);
    EXPECT_EQ(arn_account("arn:aws:s3:::bucket"), std::nullopt);
    // Digits are enough; the length is not held to twelve.
    EXPECT_EQ(arn_account("arn:aws:iam::12"), "12");
    // Here the fifth field exists but is empty, which counts as no account.
    EXPECT_EQ(arn_account("arn:aws:iam::"), std::nullopt);
    EXPECT_EQ(arn_account("x:aws:iam::123:role"), std::nullopt);
    EXPECT_EQ(arn_account(""), std::nullopt);
    EXPECT_EQ(arn_account(std::nullopt), std::nullopt);
}

TEST(S3Address, KeysAndPrefixes) {
    EXPECT_EQ(s3_uri("s3://bucket/a/b"), (std::pair<std::string, std::string>{"bucket", "a/b"}));
    // The ARN form is accepted as well, and a bucket without a key gives an empty key rather than
    // no result.
    EXPECT_EQ(s3_uri("arn:aws:s3:::bucket"), (std::pair<std::string, std::string>{"bucket", ""}));
    // An empty bucket is refused even though a key follows, and the next case shows that the
    // scheme is matched with case.
    EXPECT_EQ(s3_uri("s3:///key"), std::nullopt);
    EXPECT_EQ(s3_uri("S3://bucket"), std::nullopt);
    // The last argument decides what a trailing slash means. With true the key is taken as a
    // prefix and the slash is dropped; with false the empty segment after the slash is kept and
    // written as "%".
    EXPECT_EQ(s3_address("r", "a", "b", "dir/", true), "aws:s3:r:a/b/dir");
    EXPECT_EQ(s3_address("r", "a", "b", "dir/", false), "aws:s3:r:a/b/dir/%");
    // An empty segment inside a key becomes "%" too, so "x//y" and "x/y" stay different addresses.
    EXPECT_EQ(s3_address("r", "a", "b", "x//y", false), "aws:s3:r:a/b/x/%/y");
    // A literal percent sign is written "%25", so it cannot be confused with the bare "%" that
    // stands for an empty segment.
    EXPECT_EQ(s3_address("r", "a", "b", "a b/#?%\\", false), "aws:s3:r:a/b/a%20b/%23%3F%25%5C");
    EXPECT_EQ(s3_address("r", "a", "b", "", true), "aws:s3:r:a/b");
    // A bucket word that is no real bucket name still gives an address that reads back.
    EXPECT_EQ(s3_address("r", "a", "prod-buck?t", "logs", false), "aws:s3:r:a/prod-buck%3Ft/logs");
    // An empty bucket also gets the "%" marker, which keeps "logs" from sliding into the bucket's
    // place.
    EXPECT_EQ(s3_address("r", "a", "", "logs", false), "aws:s3:r:a/%/logs");
}

TEST(AwsActions, BareCallAndRegion) {
    EXPECT_EQ(aws_lines(run_aws("aws --version")), (WordList{"aws aws:unknown:eu-west-1:123456789012 execute [aws] {}"}));
    // Both spellings of the option are read, and the later one wins.
    EXPECT_EQ(aws_lines(run_aws("aws --region us-east-1 --region=ap-south-1")),
              (WordList{"aws aws:unknown:ap-south-1:123456789012 execute [aws] {}"}));
    // With no region in the context, the environment variable supplies it, in lower case. The
    // empty account is shown as "unknown".
    const Context from_env("devbox", "/work", "/nonexistent-home", "", "", {{"AWS_DEFAULT_REGION", "US-West-2"}});
    EXPECT_EQ(aws_lines(run_aws("aws ec2 describe-instances", from_env)),
              (WordList{"aws aws:ec2:us-west-2:unknown list [aws ec2 describe-instances] {'service': 'ec2'}"}));
    const Context nothing("devbox", "/work", "/nonexistent-home");
    EXPECT_EQ(aws_lines(run_aws("aws lambda invoke --function-name f out.json", nothing)),
              (WordList{"aws aws:lambda:unknown:unknown execute [aws lambda invoke] {'service': 'lambda'}"}));
}

TEST(AwsActions, S3Transfers) {
    EXPECT_EQ(aws_lines(run_aws("aws s3 ls")), (WordList{"aws aws:s3:eu-west-1:123456789012 list [aws s3 ls] {}"}));
    // Service and operation are matched without case and reported in lower case, and the trailing
    // slash of the prefix is dropped.
    EXPECT_EQ(aws_lines(run_aws("aws S3 LS s3://b/logs/")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/b/logs list [aws s3 ls] {'service': 's3', "
                     "'recursive': False}"}));
    EXPECT_EQ(aws_lines(run_aws("aws s3 cp s3://a/x s3://b/y")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/a/x read [aws s3 cp] {'service': 's3', 'recursive': False}",
                     "aws aws:s3:eu-west-1:123456789012/b/y write [aws s3 cp] {'service': 's3', 'recursive': False}"}));
    // A move is a read of the source, a delete of the source and a write of the target, in that
    // order. Only the read and the write carry the recursive flag.
    EXPECT_EQ(aws_lines(run_aws("aws s3 mv s3://a/x s3://b/y")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/a/x read [aws s3 mv] {'service': 's3', 'recursive': False}",
                     "aws aws:s3:eu-west-1:123456789012/a/x delete [aws s3 mv] {'service': 's3'}",
                     "aws aws:s3:eu-west-1:123456789012/b/y write [aws s3 mv] {'service': 's3', 'recursive': False}"}));
    // The S3 action comes first although the local file is the first word of the command.
    EXPECT_EQ(aws_lines(run_aws("aws s3 cp report.csv s3://b/in/")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/b/in write [aws s3 cp] {'service': 's3', 'recursive': False}",
                     "file file:devbox/work/report.csv read [aws s3 cp] {}"}));
    EXPECT_EQ(aws_lines(run_aws("aws s3 cp s3://b/in/report.csv ./out/")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/b/in/report.csv read [aws s3 cp] {'service': 's3', "
                     "'recursive': False}",
                     "file file:devbox/work/out write [aws s3 cp] {}"}));
    // A dash stands for standard input, so no file action appears beside the write.
    EXPECT_EQ(aws_lines(run_aws("aws s3 cp - s3://b/stream.txt")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/b/stream.txt write [aws s3 cp] {'service': 's3', "
                     "'recursive': False}"}));
    // A move of a local file takes the file away.
    EXPECT_EQ(aws_lines(run_aws("aws s3 mv report.csv s3://b/in/report.csv")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/b/in/report.csv write [aws s3 mv] {'service': 's3', "
                     "'recursive': False}",
                     "file file:devbox/work/report.csv read [aws s3 mv] {}",
                     "file file:devbox/work/report.csv delete [aws s3 mv] {}"}));
    EXPECT_EQ(aws_lines(run_aws("aws s3 rm --recursive s3://b/old/logs/")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/b/old/logs delete [aws s3 rm] {'service': 's3', "
                     "'recursive': True}"}));
    // The detail mirrors the --recursive option itself, so a sync without that option reports
    // False.
    EXPECT_EQ(aws_lines(run_aws("aws s3 sync ./site s3://b")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/b write [aws s3 sync] {'service': 's3', 'recursive': False}",
                     "file file:devbox/work/site read [aws s3 sync] {}"}));
    // "s3://" without a bucket is a local word like any other.
    EXPECT_EQ(aws_lines(run_aws("aws s3 cp s3:// x")),
              (WordList{"file file:devbox/work/s3: read [aws s3 cp] {}", "file file:devbox/work/x read [aws s3 cp] {}"}));
    EXPECT_EQ(aws_lines(run_aws("aws s3 mb")), (WordList{"aws aws:s3:eu-west-1:123456789012 write [aws s3 mb] {}"}));
}

TEST(AwsActions, LowLevelS3) {
    // A put names one exact object, so the key "dir/" keeps its empty last segment as "%". The
    // list call after it reads the same word as a prefix and drops the slash.
    EXPECT_EQ(aws_lines(run_aws("aws s3api put-object --bucket b --key dir/")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/b/dir/% write [aws s3api put-object] {'service': 's3'}"}));
    EXPECT_EQ(aws_lines(run_aws("aws s3api list-objects-v2 --bucket b --key dir/")),
              (WordList{"aws aws:s3:eu-west-1:123456789012/b/dir list [aws s3api list-objects-v2] {'service': 's3'}"}));
    // Without a bucket the address stops at the account.
    EXPECT_EQ(aws_lines(run_aws("aws s3api list-buckets")),
              (WordList{"aws aws:s3:eu-west-1:123456789012 list [aws s3api list-buckets] {'service': 's3'}"}));
}

TEST(AwsActions, IamStsAndSecrets) {
    // IAM is a global service, so its address has us-east-1 even when --region says otherwise. The
    // policy ARN has "aws" as its account, so the context's account stays, and the role name is
    // chosen over the user name.
    EXPECT_EQ(aws_lines(run_aws("aws iam attach-role-policy --role-name app --user-name bob --policy-arn "
                        "arn:aws:iam::aws:policy/ReadOnlyAccess --region eu-central-1")),
              (WordList{"aws aws:iam:us-east-1:123456789012/role/app grant [aws iam attach-role-policy] "
                     "{'service': 'iam'}"}));
    // The account in an ARN replaces the one from the context, even when the ARN belongs to a
    // policy and the resource is the user.
    EXPECT_EQ(aws_lines(run_aws("aws iam delete-user --user-name bob --policy-arn arn:aws:iam::999999999999:policy/p")),
              (WordList{"aws aws:iam:us-east-1:999999999999/user/bob delete [aws iam delete-user] {'service': 'iam'}"}));
    EXPECT_EQ(aws_lines(run_aws("aws sts get-caller-identity")),
              (WordList{"aws aws:sts:eu-west-1:123456789012 auth [aws sts get-caller-identity] {'service': 'sts'}"}));
    // Both the account and the whole role path, "team/deploy", come from the role ARN.
    EXPECT_EQ(aws_lines(run_aws("aws sts assume-role --role-arn arn:aws:iam::210987654321:role/team/deploy "
                        "--role-session-name s")),
              (WordList{"aws aws:sts:eu-west-1:210987654321/role/team/deploy auth [aws sts assume-role] "
                     "{'service': 'sts'}"}));
    // Only the account and the secret name are taken from this ARN. The region stays eu-west-1
    // from the context, not us-east-2.
    EXPECT_EQ(aws_lines(run_aws("aws secretsmanager get-secret-value --secret-id "
                        "arn:aws:secretsmanager:us-east-2:210987654321:secret:prod/db-AbCdEf")),
              (WordList{"aws aws:secretsmanager:eu-west-1:210987654321/prod/db-AbCdEf read "
                     "[aws secretsmanager get-secret-value] {'service': 'secretsmanager'}"}));
    EXPECT_EQ(aws_lines(run_aws("aws secretsmanager create-secret --name 'team key'")),
              (WordList{"aws aws:secretsmanager:eu-west-1:123456789012/team%20key write "
                     "[aws secretsmanager create-secret] {'service': 'secretsmanager'}"}));
}

TEST(AwsActions, GenericServices) {
    const std::pair<std::string, std::string> cases[] = {
        {"aws ecr get-login-password", "auth"},
        {"aws codeartifact get-authorization-token --domain d", "auth"},
        {"aws ssm get-parameter --name /x", "read"},
        {"aws lambda invoke --function-name f out.json", "execute"},
        {"aws ec2 stop-instances --instance-ids i-1", "delete"},
        {"aws ec2 describe-instances", "list"},
    };
    for (const auto& [command, verb] : cases) {
        const std::vector<Action> actions = run_aws(command);
        // This has to be an ASSERT, since the next check reads the first element and an empty list
        // would make that undefined.
        ASSERT_EQ(actions.size(), 1u) << command;
        EXPECT_EQ(actions[0].verb, verb) << command;
    }
}

TEST(AwsActions, AccountFromTheProfile) {
    test_support::TemporaryFolder home;
    // The second profile has an account id that is not made of digits, to show that such a value
    // is not used.
    test_support::write_file(home.path() / ".aws" / "config",
                             "[profile dev]\nsso_account_id = 210987654321\n[profile odd]\nsso_account_id = x\n");
    // The empty account is what lets the profile lookup come into play.
    const Context no_account("devbox", "/work", home.path().string(), "", "eu-west-1");
    EXPECT_EQ(run_aws("aws s3 ls --profile dev", no_account)[0].resource, "aws:s3:eu-west-1:210987654321");
    EXPECT_EQ(run_aws("aws s3 ls --profile odd", no_account)[0].resource, "aws:s3:eu-west-1:unknown");
    // No profile is named here, and the file has no default section, so the account remains
    // unknown.
    EXPECT_EQ(run_aws("aws s3 ls", no_account)[0].resource, "aws:s3:eu-west-1:unknown");
    // The configured account wins over any profile.
    const Context with_account("devbox", "/work", home.path().string(), "123456789012", "eu-west-1");
    EXPECT_EQ(run_aws("aws s3 ls --profile dev", with_account)[0].resource, "aws:s3:eu-west-1:123456789012");
    EXPECT_EQ(profile_account(no_account, "dev"), "210987654321");
}

}  // namespace
}  // namespace quelt_local::resources
