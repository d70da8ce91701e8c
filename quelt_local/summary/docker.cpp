// The sentence of one docker or podman stage: the subcommand (a group
// command with its own subcommand), the flags worth showing, and the image,
// tag, container or build folder acted on, or for a push the registry the
// image goes to. Option values (ports, mounts, variables, passwords) never
// show, but for the tag.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/publishing.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// Engine options that take the next word as their value.
inline constexpr std::array<std::string_view, 34> DOCKER_VALUED{
    "-f",          "--file",     "--env-file", "-t",        "--tag",     "-e",         "--env",
    "-p",          "--publish",  "--name",     "-v",        "--volume",  "--platform", "--format",
    "-w",          "--workdir",  "--network",  "--project-name", "-u",   "--user",     "--entrypoint",
    "--build-arg", "--target",   "--label",    "--tail",    "--filter",  "--mount",    "--profile",
    "-H",          "--host",     "--context",  "--secret",  "--username", "--password"};

// Commands that take a subcommand of their own.
inline constexpr std::string_view DOCKER_GROUPS[] = {"compose", "image",  "container", "buildx",
                                                      "volume",  "network", "system",   "context"};

inline constexpr std::size_t DOCKER_TARGET_WORDS = 2;
inline constexpr std::size_t DOCKER_REFERENCE_LENGTH = 90;

// The reading of a group command completed from a second reading of the
// words after the group word.
void docker_group(Args& reading, const std::vector<std::string>& args, const ArgsOptions& options) {
    if (reading.sub.empty() || reading.rest.empty() || !is_one_of(DOCKER_GROUPS, reading.sub.front())) return;
    const auto group = std::find(args.begin(), args.end(), reading.sub.front());
    const Args second(std::vector<std::string>(group + 1, args.end()), options);
    std::vector<std::string> sub{reading.sub.front()};
    sub.insert(sub.end(), second.sub.begin(), second.sub.end());
    reading.sub = std::move(sub);
    reading.rest = second.rest;
    reading.rest_at.clear();
    for (const std::string& flag : second.flags) {
        if (std::find(reading.flags.begin(), reading.flags.end(), flag) == reading.flags.end()) {
            reading.flags.push_back(flag);
        }
    }
    for (const auto& [name, value] : second.vals) reading.vals[name] = value;
    reading.took.insert(second.took.begin(), second.took.end());
}

bool docker_is_push(const Args& reading) {
    if (reading.sub.empty()) return false;
    return reading.sub[0] == "push" ||
           (reading.sub.size() >= 2 && reading.sub[0] == "image" && reading.sub[1] == "push");
}

// The registry an image reference is pushed to: its first part when that
// names a host (a dot, a port or localhost), else the default registry.
std::string docker_registry(std::string_view image) {
    const std::size_t slash = image.find('/');
    const std::string_view first = slash == std::string_view::npos ? std::string_view() : image.substr(0, slash);
    const bool names_host = first.find_first_of(".:") != std::string_view::npos || first == "localhost";
    return !first.empty() && names_host ? support::lower(first) : std::string(resources::CONTAINER_REGISTRY);
}

bool docker_is_substitution(const std::string& word) { return word.starts_with(resources::SUBST_PLACEHOLDER); }

}  // namespace

std::optional<Sentence> docker_summary(std::string_view prog, const std::vector<std::string>& args,
                                       const Where&, Assignments&, int) {
    const ArgsOptions options{.depth = 1, .valued = DOCKER_VALUED, .prog = prog};
    Args reading(args, options);
    docker_group(reading, args, options);
    Sentence sentence(reading.head(prog));
    sentence.flags = reading.shown();

    if (docker_is_push(reading)) {
        const auto image = std::find_if_not(reading.rest.begin(), reading.rest.end(), docker_is_substitution);
        if (image != reading.rest.end() && !image->empty()) sentence.target.push_back(docker_registry(*image));
        return sentence;
    }
    const std::string tag = reading.val({"-t", "--tag"}).value_or("");
    if (!tag.empty()) sentence.target.push_back(short_value(tag, DOCKER_REFERENCE_LENGTH));
    for (std::size_t index = 0; index < reading.rest.size() && index < DOCKER_TARGET_WORDS; ++index) {
        const std::string& word = reading.rest[index];
        if (matches_whole(IMAGE_REFERENCE, word) && !docker_is_substitution(word)) {
            sentence.target.push_back(short_value(word, DOCKER_REFERENCE_LENGTH));
        }
    }
    return sentence;
}

}  // namespace quelt_local::summary
