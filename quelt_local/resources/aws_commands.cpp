/*
 * Reads the arguments of an aws command line and names the resources it touches, each with a verb
 * such as read, write or delete. aws_actions first settles region and account, then picks out the
 * service and operation words and branches by service; high-level s3 commands go to s3_actions,
 * since they may name several buckets and local files. The other branches return one action, whose
 * address is built from option values and whose verb comes from aws_verb, except where a branch
 * sets it. Text that names no region or account becomes the unknown scope, so an address is still
 * produced.
 */
#include "quelt_local/resources/aws_commands.h"

#include <algorithm>
#include <exception>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/identity.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/tables.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// Command options whose values are skipped with the global ones when the
// service, operation and locations are read.
constexpr std::array<std::string_view, 15> COMMAND_VALUED = {
    "--bucket",    "--key",           "--role-name",         "--user-name", "--group-name",
    "--policy-arn", "--secret-id",    "--role-arn",          "--role-session-name", "--name",
    "--function-name", "--include",   "--exclude",           "--acl",       "--storage-class"};

// Joins both option lists into one array at compile time, sized from their lengths, so an option
// added to either list is picked up without another edit here.
constexpr auto positional_skips() {
    std::array<std::string_view, AWS_GLOBAL_VALUED.size() + COMMAND_VALUED.size()> skips{};
    std::copy(AWS_GLOBAL_VALUED.begin(), AWS_GLOBAL_VALUED.end(), skips.begin());
    std::copy(COMMAND_VALUED.begin(), COMMAND_VALUED.end(), skips.begin() + AWS_GLOBAL_VALUED.size());
    return skips;
}
constexpr auto POSITIONAL_SKIPS = positional_skips();

// The verb groups of an operation word, first match wins; the last catches the rest.
struct VerbGroup {
    std::string_view verb;
    Words prefixes;
};
constexpr std::array<std::string_view, 2> LIST_PREFIXES = {"list-", "describe-"};
// This group must stay ahead of the read group: "get-session-token" also begins with "get-" and
// would otherwise be reported as a read.
constexpr std::array<std::string_view, 6> AUTH_PREFIXES = {"assume-role",          "get-session-token",
                                                           "get-caller-identity",  "get-federation-token",
                                                           "get-login-password",   "get-authorization-token"};
constexpr std::array<std::string_view, 8> READ_PREFIXES = {"get-",    "head-", "download", "select-",
                                                           "batch-get", "scan", "query",   "export-"};
constexpr std::array<std::string_view, 11> DELETE_PREFIXES = {"delete-", "remove-", "terminate-", "deregister-",
                                                              "detach-", "revoke-", "purge-",     "disable-",
                                                              "stop-",   "rb",      "rm"};
// Mostly longer words than in the other groups, because the short form would take in plain writes:
// "put-role-policy" is a grant, while "put-object" matches nothing and ends as a write.
constexpr std::array<std::string_view, 13> GRANT_PREFIXES = {
    "attach-",           "put-role-policy",         "put-user-policy",   "put-group-policy",
    "add-user-to-group", "create-access-key",       "create-login-profile", "update-assume-role-policy",
    "authorize-",        "add-permission",          "put-bucket-policy", "put-key-policy",
    "create-grant"};
// "invoke" has no hyphen, so it matches the bare operation as well as longer words that begin with
// it.
constexpr std::array<std::string_view, 5> EXECUTE_PREFIXES = {"invoke", "start-", "run-", "execute-", "send-"};
constexpr std::array<VerbGroup, 6> VERB_GROUPS = {{
    {"list", LIST_PREFIXES},
    {"auth", AUTH_PREFIXES},
    {"read", READ_PREFIXES},
    {"delete", DELETE_PREFIXES},
    {"grant", GRANT_PREFIXES},
    {"execute", EXECUTE_PREFIXES},
}};

// Verbs of the high-level S3 operations; cp, mv and sync go by direction.
struct S3Verb {
    std::string_view operation;
    std::string_view verb;
};
// Compared by equality, not by prefix; an operation without a row keeps the "write" that
// s3_actions starts from.
constexpr std::array<S3Verb, 6> S3_VERBS = {{
    {"ls", "list"}, {"rm", "delete"}, {"mb", "write"}, {"rb", "delete"}, {"presign", "read"}, {"website", "write"},
}};

// Makes an absent option and one with an empty value the same case, which the callers then test
// with empty().
std::string or_empty(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The first non-empty text of the candidates, else the empty text.
std::string first_set(std::initializer_list<std::string> candidates) {
    for (const std::string& candidate : candidates) {
        if (!candidate.empty()) return candidate;
    }
    return {};
}

std::string env_value(const Context& context, const char* name) {
    const auto found = context.env().find(name);
    return found == context.env().end() ? std::string() : found->second;
}

// Gives the index of the first copy of a word, or the size of the list when it is absent. The
// callers compare two such indexes to learn which word was written first.
std::ptrdiff_t first_position(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) - words.begin();
}

Detail service_detail(std::string_view service) {
    Detail detail;
    detail.set(detail_key::SERVICE, service);
    return detail;
}

// Fixes the kind to AWS and leaves the two optional arguments of Action unset; without a detail
// argument the action carries an empty one.
Action aws_action(std::string resource, std::string verb, const std::string& native, Detail detail = {}) {
    return Action(std::string(kind::AWS), std::move(resource), std::move(verb), native, std::nullopt, std::nullopt,
                  std::move(detail));
}

std::vector<Action> s3_actions(const std::vector<std::string>& args, const std::vector<std::string>& words,
                               const std::string& operation, const std::string& region, const std::string& account,
                               const std::string& native, const Context& context) {
    struct Location {
        std::string word;
        std::string bucket;
        std::string key;
    };
    std::vector<Location> locations;
    std::vector<std::string> locals;
    // Words 0 and 1 are the service and the operation, so locations start at index 2. A word that
    // s3_uri does not accept is kept as a local path.
    for (std::size_t index = 2; index < words.size(); ++index) {
        if (std::optional<std::pair<std::string, std::string>> uri = s3_uri(words[index])) {
            locations.push_back({words[index], std::move(uri->first), std::move(uri->second)});
        } else {
            locals.push_back(words[index]);
        }
    }
    const bool recursive = std::find(args.begin(), args.end(), "--recursive") != args.end();
    const bool by_direction = operation == "cp" || operation == "mv" || operation == "sync";

    std::vector<Action> actions;
    // A listing that names no bucket concerns the account, so the address stops before any bucket.
    if (operation == "ls" && locations.empty()) {
        actions.push_back(aws_action("aws:s3:" + region + ":" + account, "list", native));
    }
    for (std::size_t index = 0; index < locations.size(); ++index) {
        const Location& location = locations[index];
        std::string verb = "write";
        if (by_direction) {
            const bool last = index + 1 == locations.size();
            const bool local_before = !locals.empty() && first_position(words, locals.front()) <
                                                             first_position(words, location.word);
            verb = last && (locations.size() >= 2 || local_before) ? "write" : "read";
        } else {
            for (const S3Verb& row : S3_VERBS) {
                if (row.operation == operation) verb = row.verb;
            }
        }
        // These cases name a group of keys, not one object. s3_address then drops the empty
        // segment after a final slash, so "logs/" and "logs" give the same address.
        const bool prefix = operation == "ls" || operation == "sync" || recursive || location.key.ends_with("/") ||
                            location.key.empty();
        const std::string address = s3_address(region, account, location.bucket, location.key, prefix);
        Detail detail = service_detail("s3");
        detail.set(detail_key::RECURSIVE, recursive);
        actions.push_back(aws_action(address, verb, native, std::move(detail)));
        // A move removes its source after copying, so the location that is read gets a second
        // action; the destination has the verb "write" and is passed over.
        if (operation == "mv" && verb == "read") {
            actions.push_back(aws_action(address, "delete", native, service_detail("s3")));
        }
    }
    for (const std::string& word : locals) {
        // A word with a leading dash, such as "-" for a standard stream, is no file and gets no
        // action, though it still counted as a local word in the direction test above.
        if (word.starts_with("-")) continue;
        // A local path after the first location is the destination, one before it the source. With
        // no location at all each local path counts as read.
        const bool written =
            !locations.empty() && first_position(words, word) > first_position(words, locations.front().word);
        actions.push_back(file(word, written ? "write" : "read", context, native));
        // A move takes the local source away as well.
        if (operation == "mv" && !written) actions.push_back(file(word, "delete", context, native));
    }
    // Keeps the result from being empty when the words named neither a location nor a file: the
    // operation is then reported against the account.
    if (actions.empty()) actions.push_back(aws_action("aws:s3:" + region + ":" + account, aws_verb(operation), native));
    return actions;
}

}  // namespace

// Expects a lower-cased operation. "get-object" passes the list and auth groups and stops at
// "get-" as a read; "put-object" reaches the end and becomes a write, so an unfamiliar operation
// counts as a change and not as a read.
std::string aws_verb(std::string_view operation) {
    if (operation == "ls") return "list";
    for (const VerbGroup& group : VERB_GROUPS) {
        for (const std::string_view prefix : group.prefixes) {
            if (operation.starts_with(prefix)) return std::string(group.verb);
        }
    }
    return "write";
}

std::optional<std::pair<std::string, std::string>> s3_uri(std::string_view word) {
    std::string_view rest;
    if (word.starts_with("s3://")) {
        // The offsets 5 and 13 are the lengths of the two prefixes just tested and must change
        // with them.
        rest = word.substr(5);
    } else if (word.starts_with("arn:aws:s3:::")) {
        rest = word.substr(13);
    } else {
        return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    std::string bucket(rest.substr(0, slash));
    std::string key = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1));
    if (bucket.empty()) return std::nullopt;
    return std::pair{std::move(bucket), std::move(key)};
}

std::string s3_address(std::string_view region, std::string_view account, std::string_view bucket,
                       std::string_view key, bool prefix) {
    // An empty key gives no segments here, so that a bucket alone does not end in an encoded empty
    // segment.
    std::vector<std::string> segments = key.empty() ? std::vector<std::string>() : support::split(key, "/");
    // At most one trailing empty segment goes, and never the sole one: as a prefix, the key "/"
    // still leaves one empty segment.
    if (prefix && segments.size() > 1 && segments.back().empty()) segments.pop_back();
    // Real bucket names need no encoding; a bucket word with "?", "#" or a
    // blank in it is encoded like a key segment, so that the address reads back.
    std::string address = "aws:s3:" + std::string(region) + ":" + std::string(account) + "/";
    if (!bucket.empty()) {
        address += seg(bucket);
    } else if (!segments.empty()) {
        // Holds the place of a missing bucket, since otherwise the first key segment would read as
        // the bucket.
        address += '%';
    }
    // Empty segments inside a key stay, because S3 treats "a//b" and "a/b" as different keys; the
    // first is written "a/%/b".
    for (const std::string& segment : segments) {
        address += '/';
        address += seg(segment);
    }
    return address;
}

std::optional<std::string> arn_account(std::optional<std::string_view> arn) {
    if (!arn || arn->empty() || !arn->starts_with("arn:")) return std::nullopt;
    const std::vector<std::string> fields = support::split(*arn, ":");
    // Field 4 of an ARN is the account: "arn:aws:iam::111122223333:role/ci" has an empty region in
    // field 3 and the digits in field 4. S3 bucket ARNs leave it empty, and AWS-managed policies
    // hold "aws" there, which the digit test refuses; callers then use the command's own account.
    if (fields.size() <= 4 || fields[4].empty()) return std::nullopt;
    if (!std::all_of(fields[4].begin(), fields[4].end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return fields[4];
}

std::optional<std::string> profile_account(const Context& context, std::optional<std::string> profile) {
    std::optional<std::string> identity;
    try {
        identity = aws_identity(context, profile);
    } catch (const std::exception&) {  // a stop of the time budget is no std::exception and passes
        return std::nullopt;
    }
    // Takes twelve digits in parentheses at the very end of the identity text, so "dev
    // (111122223333)" gives "111122223333". Text of another form, a missing identity and a failed
    // search all end in no account.
    static const support::Regex pattern(R"(\((\d{12})\)$)");
    const std::string text = identity.value_or(std::string());
    try {
        if (const std::optional<support::Match> match = pattern.search(text)) return std::string(match->group(1));
    } catch (const support::RegexError&) {
    }
    return std::nullopt;
}

std::vector<Action> aws_actions(const std::vector<std::string>& args, const Context& context) {
    // The order is the precedence: the option on the command line, the context's region, then the
    // two environment variables. When all are empty, scope turns the empty text into the unknown
    // scope.
    const std::string region = scope(first_set({or_empty(opt(args, {"--region"})), context.aws_region(),
                                                env_value(context, "AWS_REGION"),
                                                env_value(context, "AWS_DEFAULT_REGION")}));
    std::string account = context.aws_account();
    // The profile lookup runs only when the context has no account, since it may fail and its
    // failure just leaves the account empty.
    if (account.empty()) account = or_empty(profile_account(context, opt(args, {"--profile"})));
    account = scope(account);

    // Option values have to be skipped before words are counted: in "--region eu-west-1 s3 ls" the
    // service must be "s3", not "eu-west-1".
    const std::vector<std::string> words = positionals(args, Words(POSITIONAL_SKIPS));
    if (words.empty()) {
        return {aws_action("aws:" + std::string(UNKNOWN) + ":" + region + ":" + account, "execute", "aws")};
    }
    const std::string service = support::lower(words[0]);
    const std::string operation = words.size() > 1 ? support::lower(words[1]) : std::string();
    // Holds just the service and operation, none of the option values; the trim removes the blank
    // left when there is no operation.
    const std::string native = support::trim("aws " + service + " " + operation);

    if (service == "s3") return s3_actions(args, words, operation, region, account, native, context);

    if (service == "s3api") {
        // Shares the address form and the "s3" detail with the high-level commands, so an object
        // has the same address through either. Without --bucket, as in "list-buckets", the address
        // stays at the account.
        const std::string bucket = or_empty(opt(args, {"--bucket"}));
        const std::string key = or_empty(opt(args, {"--key"}));
        const std::string address = bucket.empty() ? "aws:s3:" + region + ":" + account
                                                   : s3_address(region, account, bucket, key,
                                                                operation.starts_with("list"));
        return {aws_action(address, aws_verb(operation), native, service_detail("s3"))};
    }

    if (service == "iam") {
        const std::string owner =
            scope(arn_account(opt(args, {"--policy-arn"})).value_or(account));
        // IAM is global, so the region is fixed and the same role keeps one address whatever
        // --region says.
        const std::string head = "aws:iam:us-east-1:" + owner;
        std::string address = head;
        const std::pair<std::string_view, std::string_view> principals[] = {
            {"role", "--role-name"}, {"user", "--user-name"}, {"group", "--group-name"}};
        // The first option with a value wins, in the order role, user, group: "add-user-to-group"
        // with both names is reported on the user. With none of them the address stays at the
        // owner.
        for (const auto& [word, option] : principals) {
            const std::string value = or_empty(opt(args, {option}));
            if (value.empty()) continue;
            address = join(head, {word, std::string_view(value)});
            break;
        }
        return {aws_action(address, aws_verb(operation), native, service_detail("iam"))};
    }

    if (service == "sts") {
        const std::string role_arn = or_empty(opt(args, {"--role-arn"}));
        // The role may belong to another account, so the account in its ARN goes before the
        // caller's.
        const std::string head = "aws:sts:" + region + ":" + scope(arn_account(role_arn).value_or(account));
        std::string address = head;
        // The 6 added below is the length of ":role/". For
        // "arn:aws:iam::111122223333:role/ops/deploy" the path becomes "role", "ops", "deploy",
        // each its own segment of the address; text without the marker leaves the address at the
        // account.
        if (const std::size_t marker = role_arn.find(":role/"); marker != std::string::npos) {
            std::vector<std::string> path{"role"};
            for (std::string& piece : support::split(std::string_view(role_arn).substr(marker + 6), "/")) {
                path.push_back(std::move(piece));
            }
            address = join(head, std::span<const std::string>(path));
        }
        return {aws_action(address, "auth", native, service_detail("sts"))};
    }

    if (service == "secretsmanager") {
        std::string secret = or_empty(opt(args, {"--secret-id"}));
        if (secret.empty()) secret = or_empty(opt(args, {"--name"}));
        // Must come before the ARN is cut down below, because the account is read from the full
        // text.
        const std::string head =
            "aws:secretsmanager:" + region + ":" + scope(arn_account(secret).value_or(account));
        if (secret.starts_with("arn:")) {
            if (const std::size_t marker = secret.find(":secret:"); marker != std::string::npos) {
                // Skips the 8 characters of ":secret:" and keeps the rest whole, so slashes in the
                // secret's name become segment breaks in join.
                secret = secret.substr(marker + 8);
            }
        }
        const std::string address = secret.empty() ? head : join(head, {std::string_view(secret)});
        const std::string verb = operation == "get-secret-value" ? "read" : aws_verb(operation);
        return {aws_action(address, verb, native, service_detail("secretsmanager"))};
    }

    // Other services get an account-wide address, because no option naming a resource is read for
    // them: "ec2 terminate-instances" is a "delete" on the ec2 scope of that region and account.
    return {aws_action("aws:" + scope(service) + ":" + region + ":" + account, aws_verb(operation), native,
                       service_detail(service))};
}

}  // namespace quelt_local::resources
