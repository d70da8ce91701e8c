// The sentence of one gcloud or gsutil stage: the command group and command
// with the resource name they take, the buckets, objects, resources and
// images acted on, the project or configuration it runs under, and the risks
// of a storage ACL opened to all users and of a printed token.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/identity.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {

namespace {

// Options that take the next word as their value (every other "--" option
// does too, but for the booleans below and "--no-" options).
inline constexpr std::array<std::string_view, 23> GCLOUD_VALUED{
    "--project",        "--region",        "--zone",          "--format",       "--configuration",
    "--account",        "--image",         "--tag",           "--filter",       "--freshness",
    "--limit",          "--to-tags",       "--to-revisions",  "--role",         "--member",
    "--service-account", "--source",       "--platform",      "--memory",       "--set-env-vars",
    "--env-vars-file",  "--update-env-vars", "--impersonate-service-account"};
inline constexpr std::array<std::string_view, 7> GCLOUD_BOOLEAN{
    "--quiet", "--recursive", "--async", "--no-traffic", "--allow-unauthenticated", "--no-allow-unauthenticated",
    "--use-container"};

// Subcommand words of the SDK client, and of the storage client.
inline constexpr std::size_t GCLOUD_DEPTH = 3;
inline constexpr std::size_t GSUTIL_DEPTH = 1;

inline constexpr std::string_view GCLOUD_ACL_GROUPS[] = {"acl", "iam", "defacl"};
inline constexpr std::string_view GCLOUD_ACL_ACTIONS[] = {"ch", "set"};
inline constexpr std::string_view GCLOUD_TOKEN_COMMANDS[] = {"print-access-token", "print-identity-token"};

inline constexpr std::string_view GCLOUD_STORAGE_PREFIX = "gs://";
inline constexpr std::size_t GCLOUD_TARGET_WORDS = 2;
inline constexpr std::size_t GCLOUD_LOCATION_LENGTH = 80;
inline constexpr std::size_t GCLOUD_IMAGE_LENGTH = 90;

bool gcloud_sub_is(const Args& args, std::string_view first, std::string_view second) {
    return args.sub.size() >= 2 && args.sub[0] == first && args.sub[1] == second;
}

// The storage ACL form: "ch"/"set" in the head, the bucket or object as the
// target, and whether an entry opens it to all users.
void gcloud_storage_acl(Sentence& sentence, const Args& args, const std::vector<std::string>& words) {
    if (!args.rest.empty() && is_one_of(GCLOUD_ACL_ACTIONS, args.rest.front())) {
        sentence.head += " " + args.rest.front();
    }
    sentence.target.clear();
    const auto location = std::find_if(args.rest.begin(), args.rest.end(), [](const std::string& word) {
        return word.starts_with(GCLOUD_STORAGE_PREFIX);
    });
    if (location != args.rest.end()) sentence.target.push_back(short_value(*location, GCLOUD_LOCATION_LENGTH));
    if (std::any_of(words.begin(), words.end(), [](const std::string& word) { return found_in(PUBLIC_ACL, word); })) {
        sentence.facts.emplace_back("public ACL");
    }
}

}  // namespace

std::optional<Sentence> gcloud_summary(std::string_view prog, const std::vector<std::string>& args,
                                       const Where& where, Assignments&, int) {
    const Args reading(args, {.depth = prog == "gcloud" ? GCLOUD_DEPTH : GSUTIL_DEPTH,
                              .valued = GCLOUD_VALUED,
                              .bools = GCLOUD_BOOLEAN,
                              .long_valued = true,
                              .prog = prog});
    Sentence sentence(reading.head(prog));
    sentence.flags = reading.shown();
    for (std::size_t index = 0; index < reading.rest.size() && index < GCLOUD_TARGET_WORDS; ++index) {
        const std::string& word = reading.rest[index];
        if (word.starts_with(GCLOUD_STORAGE_PREFIX)) {
            sentence.target.push_back(short_value(word, GCLOUD_LOCATION_LENGTH));
        } else if (matches_whole(CLOUD_RESOURCE, word)) {
            sentence.target.push_back(word);
        }
    }
    const std::string image = reading.val({"--image", "--tag"}).value_or("");
    if (!image.empty()) sentence.target.push_back(short_value(image, GCLOUD_IMAGE_LENGTH));
    if (prog == "gsutil" && !reading.sub.empty() && is_one_of(GCLOUD_ACL_GROUPS, reading.sub.front())) {
        gcloud_storage_acl(sentence, reading, args);
    }
    if (gcloud_sub_is(reading, "config", "configurations")) return sentence;

    sentence.ident =
        resources::gcloud_identity(where.context(), reading.val({"--configuration"}), reading.val({"--project"}));
    if (reading.sub.size() >= 2 && reading.sub[0] == "auth" && is_one_of(GCLOUD_TOKEN_COMMANDS, reading.sub[1])) {
        sentence.facts.emplace_back("prints a token");
    }
    return sentence;
}

}  // namespace quelt_local::summary
