// The sentence of one aws stage: service and operation, S3 locations, the
// local files an S3 transfer reads or writes, named resources and roles, the
// profile and account it runs under, and the risks of a public ACL, of a
// removed public-access block and of printed credentials.

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/aws_commands.h"
#include "quelt_local/resources/identity.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {

namespace {

// Options that never take a value (every other "--" option takes the next word).
inline constexpr std::array<std::string_view, 18> AWS_BOOLEAN{
    "--recursive",         "--human-readable", "--summarize",        "--dryrun",       "--dry-run",
    "--force",             "--quiet",          "--only-show-errors", "--debug",        "--no-paginate",
    "--follow-symlinks",   "--delete",         "--exact-timestamps", "--no-progress",  "--no-confirm-changeset",
    "--no-cli-pager",      "--with-decryption", "--no-verify-ssl"};

// Options whose value names a resource the command acts on, in order.
inline constexpr std::string_view AWS_NAMED_RESOURCE[] = {
    "--bucket",     "--function-name", "--repository-name", "--secret-id", "--role-name", "--table-name",
    "--stack-name", "--cluster",       "--queue-url",       "--topic-arn", "--log-group-name", "--name"};

// A service and operation pair, compared by aws_is_operation with the first two subcommand words
// of a parsed stage.
struct AwsOperation {
    std::string_view service;
    std::string_view operation;
};
// The same operation name exists under two services, so both pairs are listed. A match here is
// only half the test: aws_summary also looks at the configuration value before it reports
// anything.
inline constexpr AwsOperation AWS_PUBLIC_ACCESS_BLOCK[] = {{"s3api", "put-public-access-block"},
                                                           {"s3control", "put-public-access-block"}};
inline constexpr AwsOperation AWS_PRINTS_CREDENTIALS[] = {{"ecr", "get-login-password"},
                                                          {"sts", "get-session-token"},
                                                          {"sts", "assume-role"},
                                                          {"ecr", "get-authorization-token"},
                                                          {"sts", "get-federation-token"}};

inline constexpr std::string_view AWS_S3_PREFIX = "s3://";
inline constexpr std::string_view AWS_ROLE_MARK = ":role/";
inline constexpr std::size_t AWS_LOCATION_LENGTH = 90;
inline constexpr std::size_t AWS_RESOURCE_LENGTH = 60;

// Needs both words: a stage with fewer than two subcommand words matches no pair, and the early
// return keeps sub[0] and sub[1] in range. The comparison is exact, so case and spelling count.
bool aws_is_operation(const Args& args, std::span<const AwsOperation> operations) {
    if (args.sub.size() < 2) return false;
    return std::any_of(operations.begin(), operations.end(), [&args](const AwsOperation& known) {
        return args.sub[0] == known.service && args.sub[1] == known.operation;
    });
}

// The text after the last `mark`; the whole value without one.
std::string_view aws_after_last(std::string_view value, std::string_view mark) {
    // With the mark ":role/", a value ending in ":role/team/deploy" gives "team/deploy", while a
    // plain "deploy" comes back whole. The result is a view into the caller's text and must not
    // outlive it.
    const std::size_t at = value.rfind(mark);
    return at == std::string_view::npos ? value : value.substr(at + mark.size());
}

// S3 locations are targets; a local path is a write when an S3 location
// comes before its first occurrence (a download), else a target.
void aws_positional(Sentence& sentence, const Args& args, const Where& where) {
    const std::vector<std::string>& words = args.rest;
    std::optional<std::size_t> first_location;
    // Maps a word to the index where it first occurs. The keys are views into args.rest, which
    // stays unchanged during the loop.
    std::map<std::string_view, std::size_t> first_seen;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        const std::size_t seen = first_seen.try_emplace(word, index).first->second;
        if (word.starts_with(AWS_S3_PREFIX)) {
            if (!first_location) first_location = index;
            sentence.target.push_back(short_value(word, AWS_LOCATION_LENGTH));
            continue;
        }
        if (!is_pathish(word) || word.starts_with("file")) continue;
        const bool downloaded = first_location && *first_location < seen;
        (downloaded ? sentence.writes : sentence.target).push_back(where.path(word));
    }
}

// Adds the named resources in table order, not in the order they were typed, and puts the role
// given by --role-arn last. Options that are absent or empty add nothing.
void aws_named(Sentence& sentence, const Args& args) {
    for (const std::string_view option : AWS_NAMED_RESOURCE) {
        const std::optional<std::string> value = args.val({option});
        if (!value || value->empty()) continue;
        // A queue URL is cut to what follows its last slash, so one ending in "/123/jobs" shows
        // "jobs". Other values lose only what stands up to a role mark, so a topic ARN stays whole
        // until it is shortened.
        const std::string_view name =
            option == "--queue-url" ? aws_after_last(*value, "/") : aws_after_last(*value, AWS_ROLE_MARK);
        sentence.target.push_back(short_value(name, AWS_RESOURCE_LENGTH));
    }
    const std::optional<std::string> role = args.val({"--role-arn"});
    if (!role || role->empty()) return;
    // A role ARN is reduced to "role/" and its name; text without the mark is shown as given,
    // shortened to the resource length.
    if (role->find(AWS_ROLE_MARK) != std::string::npos) {
        sentence.target.push_back("role/" + std::string(aws_after_last(*role, AWS_ROLE_MARK)));
    } else {
        sentence.target.push_back(short_value(*role, AWS_RESOURCE_LENGTH));
    }
}

}  // namespace

std::optional<Sentence> aws_summary(std::string_view, const std::vector<std::string>& args, const Where& where,
                                    Assignments& env, int) {
    // Since long options take the next word by default, a flag absent from AWS_BOOLEAN would
    // swallow the path or location after it, and aws_positional would no longer see that word.
    const Args reading(args, {.depth = 2,
                              .valued = resources::AWS_GLOBAL_VALUED,
                              .bools = AWS_BOOLEAN,
                              .long_valued = true,
                              .prog = "aws"});
    Sentence sentence(reading.head("aws"));
    sentence.flags = reading.shown();
    aws_positional(sentence, reading, where);
    aws_named(sentence, reading);

    // The option wins over AWS_PROFILE from the assignments, and an empty value in either place
    // counts as not given. With neither set, aws_identity receives no profile and has only the
    // context to go by.
    std::optional<std::string> profile = reading.val({"--profile"});
    if (!profile || profile->empty()) {
        const auto assigned = env.find("AWS_PROFILE");
        profile = assigned != env.end() && !assigned->second.empty() ? std::optional(assigned->second) : std::nullopt;
    }
    sentence.ident = resources::aws_identity(where.context(), profile);

    // The prefix covers both public-read and public-read-write.
    if (reading.val({"--acl"}).value_or("").starts_with("public-")) sentence.facts.emplace_back("public ACL");
    if (aws_is_operation(reading, AWS_PUBLIC_ACCESS_BLOCK) &&
        found_in(AWS_UNBLOCK, reading.val({"--public-access-block-configuration"}).value_or(""))) {
        sentence.facts.emplace_back("unblocks public access");
    }
    if (aws_is_operation(reading, AWS_PRINTS_CREDENTIALS)) sentence.facts.emplace_back("prints credentials");
    return sentence;
}

}  // namespace quelt_local::summary
