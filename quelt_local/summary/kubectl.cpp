// The sentences of cluster clients. kubectl and oc: the subcommand with the
// resource kind and name, the context and namespace acted in, the command an
// exec runs, and the risks of reading a secret and dumping a container's
// environment. helm: subcommand, release and chart, and the context and
// namespace of the commands that change a cluster.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/identity.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/summary/dispatch.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/generic.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {

namespace {

// Client options that take the next word as their value.
inline constexpr std::array<std::string_view, 31> KUBE_VALUED{
    "--context", "-n",        "--namespace", "--kubeconfig", "-l",          "--selector",     "-o",
    "--output",  "-c",        "--container", "-f",           "--filename",  "--since",        "--tail",
    "-p",        "--patch",   "--type",      "--field-selector", "--sort-by", "--max-log-requests", "--timeout",
    "--replicas", "--image",  "--for",       "-L",           "--cluster",   "--user",         "--as",
    "--since-time", "--overrides", "-i"};

// Chart-manager options that take the next word as their value.
inline constexpr std::array<std::string_view, 16> HELM_VALUED{
    "-n",         "--namespace", "--kube-context", "--context",    "-f", "--values", "--set",     "--set-string",
    "--set-file", "--version",   "--repo",         "--kubeconfig", "-o", "--output", "--timeout", "--post-renderer"};

// Subcommands whose first operand is a subcommand word too.
inline constexpr std::string_view KUBE_TWO_WORD[] = {"rollout", "config", "auth", "create", "set", "top",
                                                      "cluster-info"};
// The second word is needed in `sub` so that it is not taken for a release or chart: in "repo add
// web", "add" is part of the command.
inline constexpr std::string_view HELM_TWO_WORD[] = {"repo", "dependency", "plugin", "registry", "get", "show",
                                                      "search"};
// Chart commands that never reach a cluster.
inline constexpr std::string_view HELM_WITHOUT_CLUSTER[] = {"repo", "search", "show", "lint", "template", "package"};

inline constexpr std::string_view KUBE_SECRET_KINDS[] = {"secret", "secrets"};
inline constexpr std::string_view KUBE_SECRET_PREFIXES[] = {"secret/", "secrets/"};
inline constexpr std::string_view KUBE_ENVIRONMENT_PRINTERS[] = {"env", "printenv"};

// Enough for a kind and a name, as in "get pod web".
inline constexpr std::size_t KUBE_NAMED_WORDS = 2;
inline constexpr std::size_t HELM_TARGET_WORDS = 2;

// Moves the first operand after the subcommand of a two-word command.
void kube_second_word(Args& args, std::span<const std::string_view> two_word) {
    // Changes nothing when there is no subcommand, no operand, or a subcommand outside the list.
    // "rollout restart deployment/web" becomes the subcommand words "rollout", "restart" and the
    // one operand "deployment/web".
    if (args.sub.empty() || args.rest.empty() || !is_one_of(two_word, args.sub.front())) return;
    args.sub.push_back(args.rest.front());
    args.rest.erase(args.rest.begin());
    // rest_at runs parallel to rest, so its first entry must go too, or the remaining positions
    // would belong to the wrong operands.
    args.rest_at.erase(args.rest_at.begin());
}

// Context "prod" with namespace "web" gives "k8s:prod/web". An absent or empty namespace gives
// "k8s:prod", with no trailing slash.
std::string kube_identity(const std::string& context, const std::optional<std::string>& name_space) {
    std::string identity = "k8s:" + context;
    if (name_space && !name_space->empty()) identity += "/" + *name_space;
    return identity;
}

// Catches the joined form "secret/db"; the form with separate words is tested by the caller.
bool kube_names_secret(const std::string& word) {
    return std::any_of(std::begin(KUBE_SECRET_PREFIXES), std::end(KUBE_SECRET_PREFIXES),
                       [&word](std::string_view prefix) { return word.starts_with(prefix); });
}

}  // namespace

// Reads the options first, then the named resource, the inner command and the cluster identity.
// The facts keep that order: what runs inside, then a secret read, then an environment dump.
std::optional<Sentence> kubectl_summary(std::string_view prog, const std::vector<std::string>& args,
                                        const Where& where, Assignments& env, int depth) {
    Args reading(args, {.depth = 1, .valued = KUBE_VALUED, .prog = prog});
    // Has to run before the head and the operands are used, since it moves a word from one to the
    // other.
    kube_second_word(reading, KUBE_TWO_WORD);
    std::vector<std::string> named;
    // The limit is on operands looked at, not on words kept: if the second fails the name test,
    // the third does not take its place.
    for (std::size_t index = 0; index < reading.rest.size() && index < KUBE_NAMED_WORDS; ++index) {
        if (matches_whole(KUBE_NAME, reading.rest[index])) named.push_back(reading.rest[index]);
    }
    Sentence sentence(reading.head(prog));
    for (const std::string& word : named) sentence.head += " " + word;
    sentence.flags = reading.shown();

    // The command an exec runs, summarised no deeper than a nested command line.
    const std::vector<std::string>& inner_words = reading.after_dashes;
    // With a limit of 2, levels 0 and 1 summarise the inner command and level 2 leaves it out,
    // which ends the recursion through stage().
    if (!inner_words.empty() && depth < MAX_NESTED_LEVEL) {
        // The inner command gets a copy, so variables it sets do not leak into the rest of the
        // outer command line.
        Assignments inner_env = env;
        if (const std::optional<Sentence> inner = stage(inner_words, where, inner_env, depth + 1)) {
            sentence.facts.push_back("runs " + inner->text());
        }
    }

    // Empty when there is no subcommand, so the comparisons below need no further test.
    const std::string first = reading.sub.empty() ? std::string() : reading.sub.front();
    std::optional<std::string> context_name = reading.val({"--context"});
    // An empty --context counts as not given. "config use-context prod" then supplies "prod",
    // which is the first named word because "use-context" was moved to the subcommand words above.
    if (!context_name || context_name->empty()) {
        context_name = std::nullopt;
        if (reading.sub.size() >= 2 && first == "config" && reading.sub[1] == "use-context" && !named.empty()) {
            context_name = named.front();
        }
    }
    std::optional<std::string> in_effect;
    // Other config commands, given no context, get no identity. For the remaining subcommands an
    // absent name is passed on, and kube_context is left to find the context.
    if (first != "config" || context_name) in_effect = resources::kube_context(where.context(), context_name);
    if (in_effect) sentence.ident = kube_identity(*in_effect, reading.val({"-n", "--namespace"}));

    // Two spellings count: "get secret db", where the kind is the first named word, and
    // "secret/db" as either named word.
    const bool reads_secret = (first == "get" && !named.empty() && is_one_of(KUBE_SECRET_KINDS, named.front())) ||
                              std::any_of(named.begin(), named.end(), kube_names_secret);
    if (reads_secret) sentence.facts.emplace_back("reads a secret");
    // The empty test protects front(). The word goes through resources::prog first, so the
    // comparison is with a program name and not with the raw word.
    if (first == "exec" && !inner_words.empty() &&
        is_one_of(KUBE_ENVIRONMENT_PRINTERS, resources::prog(inner_words.front()))) {
        sentence.facts.emplace_back("dumps the environment");
    }
    return sentence;
}

// Unlike the kubectl sentence, this one puts the operands in the target and not in the head, and
// runs no inner summary.
std::optional<Sentence> helm_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                     Assignments&, int) {
    Args reading(args, {.depth = 1, .valued = HELM_VALUED, .prog = prog});
    kube_second_word(reading, HELM_TWO_WORD);
    Sentence sentence(reading.head(prog));
    sentence.flags = reading.shown();
    // The first two operands are usually the release and the chart, as in "upgrade web ./chart".
    // One that fails the test still uses up its place.
    for (std::size_t index = 0; index < reading.rest.size() && index < HELM_TARGET_WORDS; ++index) {
        const std::string& word = reading.rest[index];
        if (!matches_whole(CHART_WORD, word)) continue;
        // The first character tells a chart on disk from one in a repository: "./chart" is
        // resolved as a path, while "stable/web" stays as typed despite its slash.
        const bool local = word.starts_with("/") || word.starts_with("~") || word.starts_with(".");
        sentence.target.push_back(local ? where.path(word) : word);
    }
    const std::optional<std::string> in_effect =
        resources::kube_context(where.context(), reading.val({"--kube-context"}));
    // False when there is no subcommand, so a bare call can still carry an identity.
    const bool without_cluster = !reading.sub.empty() && is_one_of(HELM_WITHOUT_CLUSTER, reading.sub.front());
    // The identity has the same form as kubectl's, so both clients name a cluster alike. Commands
    // such as "lint" and "template" get none, even when a context is in effect.
    if (in_effect && !without_cluster) sentence.ident = kube_identity(*in_effect, reading.val({"-n", "--namespace"}));
    return sentence;
}

}  // namespace quelt_local::summary
