// The sentences of deploy platforms' programs: the project, environment,
// stage or app a command acts on, the team or app it runs under, the file it
// writes, and production deploys, destroyed apps and account reads.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/program_words.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// Turns the words of one deploy command into a Sentence. Each summariser first reads the words
// through Args with its program's table of value-taking options, so an option's value is not
// mistaken for a plain word, then builds the head and flags, and last adds targets, identity,
// written files and facts. The programs in DEPLOY_PLACE share one summariser and differ in the
// flags searched for a target. Names are matched against patterns before they are shown as
// targets, while accounts go into the identity.
inline constexpr std::string_view VERCEL_VALUED[] = {
    "--scope", "-S", "--token", "-t", "--environment", "-e", "--cwd", "-A", "--local-config", "--build-env", "--env",
    "-b", "--team", "--site", "--dir", "--alias"};
inline constexpr std::string_view FLY_VALUED[] = {
    "-a", "--app", "-c", "--config", "-r", "--region", "--strategy", "-i", "--image", "--vm-size", "--memory", "-e",
    "--env", "--build-arg", "-t", "--access-token", "--org", "-o", "--wait-timeout", "--dockerfile", "--count",
    "--select", "--vm-memory", "--vm-cpus", "--vm-cpu-kind"};
// Shared by the programs of deploy_cli_summary, which puts the program's own place flags in front.
// A flag such as "--stage" is therefore missing here on purpose: it takes a value just for the
// programs whose row names it.
inline constexpr std::string_view DEPLOY_COMMON_VALUED[] = {"--region", "-r",      "--config",  "-c",
                                                            "--only",   "--message", "-m",      "--name",
                                                            "--app",    "--compatibility-date", "--outdir", "-o"};
inline constexpr std::string_view EAS_VALUED[] = {"--branch", "--channel", "--message", "-m", "--platform",
                                                  "-p", "--profile", "-e", "--group", "--id", "--path",
                                                  "--runtime-version", "--limit"};
inline constexpr std::string_view HEROKU_VALUED[] = {"-a", "--app", "-r", "--remote", "--dyno", "-d", "--num", "-n",
                                                     "--tail"};

// The flags that name where a deploy goes, by program, in the order tried.
struct DeployPlace {
    std::string_view program;
    // A view of one of the static arrays below, not a copy, so the array must live as long as the
    // table.
    std::span<const std::string_view> flags;
};
inline constexpr std::string_view DEPLOY_STAGE_FLAGS[] = {"--stage", "-s"};
inline constexpr std::string_view DEPLOY_ENV_FLAGS[] = {"--env", "-e"};
inline constexpr std::string_view DEPLOY_PROJECT_FLAGS[] = {"--project", "-P"};
// The order matters: with both "--service api" and "--environment prod" given, the environment is
// tried first and becomes the target, wherever it stands in the command.
inline constexpr std::string_view DEPLOY_RAILWAY_FLAGS[] = {"--environment", "-e", "--service", "-s"};
inline constexpr std::string_view DEPLOY_PROFILE_FLAGS[] = {"--profile"};
// A program without a row still gets a sentence from deploy_cli_summary, but no target.
inline constexpr DeployPlace DEPLOY_PLACE[] = {
    {"serverless", DEPLOY_STAGE_FLAGS}, {"sls", DEPLOY_STAGE_FLAGS},         {"wrangler", DEPLOY_ENV_FLAGS},
    {"firebase", DEPLOY_PROJECT_FLAGS}, {"railway", DEPLOY_RAILWAY_FLAGS}, {"cdk", DEPLOY_PROFILE_FLAGS}};

// First subcommand words of vercel and netlify that take one more.
inline constexpr WordSet<10> VERCEL_GROUPS{
    {"env", "domains", "dns", "teams", "secrets", "project", "alias", "certs", "sites", "link"}};
// Reported as the written file when "env pull" names none.
inline constexpr std::string_view VERCEL_PULLED_FILE = ".env.local";
// Limits the names taken from plain words; a value of "--environment" is added after them, so
// "env" commands can show four targets.
inline constexpr std::size_t VERCEL_MOST_NAMES = 3;
inline constexpr std::string_view EAS_TARGET_FLAGS[] = {"--branch", "--channel", "--profile", "-e"};

// Lowers the case before matching, so capitals alone do not rule a name out. The match is anchored
// at the start and need not cover the whole word.
bool deploy_plain(std::string_view word) { return matches_at_start(PLAIN_WORD, support::lower(word)); }

// The value of the first of `flags` (in their order, not the command's) that
// has one matching `name` whole becomes the one target.
void deploy_first_name(Sentence& sentence, const Args& read, std::span<const std::string_view> flags,
                       const support::Regex& name) {
    // A value that fails the pattern does not end the search: the next flag is tried, and the
    // sentence gets no target when none fits.
    for (const std::string_view flag : flags) {
        // Asking for one flag at a time is what makes the table's order decide.
        const std::optional<std::string> value = read.val({flag});
        if (value && matches_whole(name, *value)) {
            sentence.target.push_back(*value);
            return;
        }
    }
}

}  // namespace

std::optional<Sentence> vercel_summary(std::string_view prog, const std::vector<std::string>& args,
                                       const Where& where, Assignments&, int) {
    // Not const, because a group's second word is moved from rest to sub below.
    Args read(args, {.depth = 1, .valued = VERCEL_VALUED, .prog = prog});
    // For "vercel env pull out.env", sub goes from "env" to "env pull" and rest keeps "out.env".
    // Without the move, "pull" would be taken for the file, and the tests of the second subcommand
    // word below would fail.
    if (!read.sub.empty() && VERCEL_GROUPS.contains(read.sub.front()) && !read.rest.empty() &&
        matches_at_start(PLAIN_WORD, read.rest.front())) {
        read.sub.push_back(read.rest.front());
        read.rest.erase(read.rest.begin());
    }
    // Must follow the move above, so that the head is built from the completed subcommand.
    Sentence sentence = head_and_flags(prog, read);
    const std::optional<std::string> environment = read.val({"--environment", "-e"});
    std::vector<std::string> tail;
    // Drops words that begin with the substitution placeholder, since they hold no real name, host
    // or path to show.
    for (const std::string& word : read.rest) {
        if (!word.starts_with(resources::SUBST_PLACEHOLDER)) tail.push_back(word);
    }
    if (sub_word_is(read, 0, "env") && sub_word_is(read, 1, "pull")) {
        // The first remaining word is resolved through where.path; the default name is used as it
        // is.
        sentence.writes.push_back(tail.empty() ? std::string(VERCEL_PULLED_FILE) : where.path(tail.front()));
        if (given(environment)) sentence.target.push_back(*environment);
    } else if (sub_word_is(read, 0, "env")) {
        // The limit counts accepted names, so a word that fails DEPLOY_NAME is passed over without
        // using up a place.
        for (const std::string& word : tail) {
            if (sentence.target.size() == VERCEL_MOST_NAMES) break;
            if (matches_whole(DEPLOY_NAME, word)) sentence.target.push_back(word);
        }
        if (given(environment)) sentence.target.push_back(*environment);
    } else {
        // Looks for a host in any word first. Failing that, just the first word is considered as a
        // name, so later words cannot become the target.
        std::optional<std::string> first_host;
        for (const std::string& word : tail) {
            first_host = host(word);
            if (given(first_host)) break;
        }
        if (given(first_host)) {
            sentence.target.push_back(*first_host);
        } else if (!tail.empty() && matches_whole(DEPLOY_NAME, tail.front())) {
            sentence.target.push_back(tail.front());
        }
    }
    if (const std::optional<std::string> team = read.val({"--scope", "-S", "--team"}); given(team)) {
        // "vercel --scope acme" gives the identity "vercel:acme".
        sentence.ident = std::string(prog) + ":" + *team;
    }
    // An absent environment compares unequal to "production", so the optional needs no check of
    // its own.
    if (read.has({"--prod", "--production"}) || environment == "production") sentence.facts.emplace_back("production");
    if (sub_word_is(read, 0, "whoami")) {
        // Relies on "teams" being one of VERCEL_GROUPS for the "ls" or "list" checked below to be
        // the second subcommand word.
        sentence.facts.emplace_back("reads the signed-in account");
    } else if (sub_word_is(read, 0, "teams") && (sub_word_is(read, 1, "ls") || sub_word_is(read, 1, "list"))) {
        sentence.facts.emplace_back("lists teams");
    }
    return sentence;
}

std::optional<Sentence> fly_summary(std::string_view prog, const std::vector<std::string>& args, const Where&,
                                    Assignments&, int) {
    const Args read(args, {.depth = 2, .valued = FLY_VALUED, .prog = prog});
    Sentence sentence = head_and_flags(prog, read);
    const std::optional<std::string> app = read.val({"-a", "--app"});
    // The flag wins over a plain word. When its value is absent or not plain, "fly apps destroy
    // shop" can still give "shop" from the first word after the subcommand.
    if (app && deploy_plain(*app)) {
        sentence.target.push_back(*app);
    } else if (sub_word_is(read, 0, "apps") && sub_word_is(read, 1, "destroy") && !read.rest.empty() &&
               deploy_plain(read.rest.front())) {
        sentence.target.push_back(read.rest.front());
    }
    // Searches the whole subcommand, so both "destroy" and "apps destroy" are marked.
    if (std::find(read.sub.begin(), read.sub.end(), "destroy") != read.sub.end()) {
        sentence.facts.emplace_back("destroys");
    }
    return sentence;
}

std::optional<Sentence> deploy_cli_summary(std::string_view prog, const std::vector<std::string>& args, const Where&,
                                           Assignments&, int) {
    // Stays empty for a program without a row; the search for a target then has no flags to try.
    std::span<const std::string_view> place_flags;
    for (const DeployPlace& row : DEPLOY_PLACE) {
        if (row.program == prog) place_flags = row.flags;
    }
    // Place flags must be listed as value-taking too, or the "prod" of "--stage prod" would be
    // read as a plain word.
    std::vector<std::string_view> valued(place_flags.begin(), place_flags.end());
    valued.insert(valued.end(), std::begin(DEPLOY_COMMON_VALUED), std::end(DEPLOY_COMMON_VALUED));
    const Args read(args, {.depth = 1, .valued = valued, .prog = prog});
    Sentence sentence = head_and_flags(prog, read);
    deploy_first_name(sentence, read, place_flags, DEPLOY_NAME);
    return sentence;
}

// Ignores the name it was called by and uses "eas" for both the reading and the head.
std::optional<Sentence> eas_summary(std::string_view, const std::vector<std::string>& args, const Where&,
                                    Assignments&, int) {
    const Args read(args, {.depth = 1, .valued = EAS_VALUED, .prog = "eas"});
    Sentence sentence = head_and_flags("eas", read);
    // "--channel beta --branch main" gives "main", because "--branch" comes first in
    // EAS_TARGET_FLAGS.
    deploy_first_name(sentence, read, EAS_TARGET_FLAGS, EXPO_NAME);
    return sentence;
}

std::optional<Sentence> heroku_summary(std::string_view prog, const std::vector<std::string>& args, const Where&,
                                       Assignments&, int) {
    const Args read(args, {.depth = 1, .valued = HEROKU_VALUED, .prog = prog});
    Sentence sentence = head_and_flags(prog, read);
    // The app is shown as the identity, not as a target: "-a shop" gives "heroku:shop", with a
    // fixed prefix whatever prog is.
    if (const std::optional<std::string> app = read.val({"-a", "--app"}); given(app)) sentence.ident = "heroku:" + *app;
    return sentence;
}

}  // namespace quelt_local::summary
