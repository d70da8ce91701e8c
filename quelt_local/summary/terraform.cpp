// The sentence of one terraform, tofu, terragrunt or pulumi stage: the
// subcommand, a plan file or folder argument, a workspace or stack, else the
// folder the tool runs in; the plan file it writes; the cloud identity it
// deploys with; and whether its variables name a production environment,
// alone or mixed with others.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/identity.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// The only options that take the next word as their value.
inline constexpr std::array<std::string_view, 9> TERRAFORM_VALUED{
    "-var", "-var-file", "-target", "-chdir", "--stack", "-s", "-lock-timeout", "-parallelism", "-out"};
inline constexpr std::string_view TERRAFORM_WORKSPACE_ACTIONS[] = {"select", "new"};
inline constexpr std::string_view GOOGLE_CLOUD_PROJECT = "GOOGLE_CLOUD_PROJECT";

std::optional<std::string> terraform_assigned(const Assignments& env, const std::string& name) {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
}

// The last two pieces of a folder ("work/infra" of "/home/u/work/infra").
std::string terraform_place(std::string_view folder) {
    while (folder.ends_with("/")) folder.remove_suffix(1);
    const std::size_t last = folder.rfind('/');
    if (last == std::string_view::npos || last == 0) return std::string(folder);
    const std::size_t before = folder.rfind('/', last - 1);
    return std::string(before == std::string_view::npos ? folder : folder.substr(before + 1));
}

std::vector<std::string> terraform_values(const Args& args, const std::string& flag) {
    const auto found = args.multi.find(flag);
    return found == args.multi.end() ? std::vector<std::string>{} : found->second;
}

// The variable values the environment test reads: each -var's value, then
// each -var-file's file name.
std::vector<std::string> terraform_variables(const Args& args) {
    std::vector<std::string> values;
    for (const std::string& assignment : terraform_values(args, "-var")) {
        const std::size_t equals = assignment.find('=');
        values.push_back(equals == std::string::npos ? assignment : assignment.substr(equals + 1));
    }
    for (const std::string& file : terraform_values(args, "-var-file")) {
        const std::size_t slash = file.rfind('/');
        values.push_back(slash == std::string::npos ? file : file.substr(slash + 1));
    }
    return values;
}

std::optional<std::string> terraform_identity(const Where& where, const Assignments& env) {
    const resources::Context& context = where.context();
    if (std::optional<std::string> aws = resources::aws_identity(context, terraform_assigned(env, "AWS_PROFILE"))) {
        return aws;
    }
    const auto project = context.env().find(std::string(GOOGLE_CLOUD_PROJECT));
    if (project != context.env().end() && !project->second.empty()) return resources::gcloud_identity(context);
    return std::nullopt;
}

// "mixed environment vars" when the values name both a production and
// another environment, "production vars" for production alone, else absent.
std::optional<std::string> terraform_env_words(const std::vector<std::string>& values) {
    bool production = false;
    bool other = false;
    for (const std::string& value : values) {
        production = production || found_in(PROD_WORD, value);
        other = other || found_in(STAGE_WORD, value);
    }
    if (production && other) return "mixed environment vars";
    if (production) return "production vars";
    return std::nullopt;
}

}  // namespace

std::optional<Sentence> terraform_summary(std::string_view prog, const std::vector<std::string>& args,
                                          const Where& where, Assignments& env, int) {
    const bool pulumi = prog == "pulumi";
    const Args reading(args, {.depth = pulumi ? std::size_t{2} : std::size_t{1}, .valued = TERRAFORM_VALUED,
                              .prog = prog});
    Sentence sentence(reading.head(prog));
    sentence.flags = reading.shown();

    std::vector<std::string> plan;
    for (const std::string& word : reading.rest) {
        if (is_pathish(word) || matches_at_start(PLAIN_WORD, word)) plan.push_back(word);
    }
    const std::string out = reading.val({"-out"}).value_or("");
    if (!out.empty()) sentence.writes.push_back(where.path(out));
    const std::optional<std::string> ident = terraform_identity(where, env);

    const std::string chdir = reading.val({"-chdir"}).value_or("");
    const resources::Context& context = where.context();
    const std::string folder =
        chdir.empty() ? where.cwd()
                      : resources::abspath(chdir, resources::Context(context.host(), where.cwd(), context.home()));
    const std::string place = folder.empty() ? std::string() : terraform_place(folder);

    const std::vector<std::string>& positional = reading.rest;
    if (!reading.sub.empty() && reading.sub.front() == "workspace" && positional.size() >= 2 &&
        is_one_of(TERRAFORM_WORKSPACE_ACTIONS, positional[0]) &&
        matches_at_start(PLAIN_WORD, support::lower(positional[1]))) {
        sentence.head += " " + positional[0];
        sentence.target = {positional[1]};
        return sentence;
    }

    const std::string stack = pulumi ? reading.val({"--stack", "-s"}).value_or("") : std::string();
    if (std::optional<std::string> fact = terraform_env_words(terraform_variables(reading))) {
        sentence.facts.push_back(std::move(*fact));
    }
    if (!stack.empty() && matches_whole(STACK_NAME, stack)) {
        sentence.target = {stack};
    } else if (ident) {
        sentence.ident = ident;
        if (!plan.empty()) sentence.target = {plan.front()};
    } else if (!plan.empty()) {
        sentence.target = {plan.front()};
    } else if (!place.empty()) {
        sentence.target = {place};
    }
    return sentence;
}

}  // namespace quelt_local::summary
