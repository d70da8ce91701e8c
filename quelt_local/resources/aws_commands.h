#pragma once
// AWS command-line calls turned into actions on exact AWS addresses
// (aws:<service>:<region>:<account>/...): S3 buckets and keys, IAM principals,
// STS roles and Secrets Manager secrets, with the verb of the operation and
// the local files an S3 transfer reads, writes or moves away.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// Global options of the AWS client that take a value.
inline constexpr std::array<std::string_view, 10> AWS_GLOBAL_VALUED = {
    "--region",           "--profile",             "--output", "--endpoint-url", "--query",
    "--cli-read-timeout", "--cli-connect-timeout", "--color",  "--ca-bundle",    "--cli-binary-format"};

// The actions of one "aws" stage; `args` are the words after the program.
// Never empty; missing pieces of an address read "unknown".
std::vector<Action> aws_actions(const std::vector<std::string>& args, const Context& context);

// The verb of an operation word (lower-cased): list, auth, read, delete,
// grant, execute, else write.
std::string aws_verb(std::string_view operation);

// The bucket and key of "s3://bucket/key" or "arn:aws:s3:::bucket/key";
// absent for any other form or an empty bucket.
std::optional<std::pair<std::string, std::string>> s3_uri(std::string_view word);

// The S3 address of a key; `prefix` says the key names a folder-like prefix,
// so that a trailing "/" makes no empty last segment.
std::string s3_address(std::string_view region, std::string_view account, std::string_view bucket,
                       std::string_view key, bool prefix);

// The account field of an ARN when it is made of digits only; absent otherwise.
std::optional<std::string> arn_account(std::optional<std::string_view> arn);

// The twelve-digit account behind the AWS profile a command uses (the named
// profile, else the environment's); absent when it cannot be told.
std::optional<std::string> profile_account(const Context& context, std::optional<std::string> profile);

}  // namespace quelt_local::resources
