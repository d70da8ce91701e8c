/*
 * Maps one command of an infrastructure, cluster or cloud client to "cloud" actions, each with an
 * address, a verb and the tool's name. cloud_actions picks the branch by program name; the branch
 * reads its options from the raw arguments and its subcommand from the positional words.
 * cloud_verb chooses the verb from word tables, except for the infrastructure tools, which have
 * rules of their own in infra_verb. A scope that cannot be found gets a placeholder such as
 * "default" or "current", so a handled program still yields an action.
 */
#include "quelt_local/resources/infrastructure.h"

#include <array>
#include <exception>
#include <optional>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/identity.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/pathnorm.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// One verb with the words that select it. The position of an entry in VERB_WORDS is its
// precedence.
struct VerbWords {
    std::string_view verb;
    Words words;
};
constexpr std::array<std::string_view, 7> DELETE_WORDS = {"remove",    "rm",    "destroy", "rb",
                                                          "uninstall", "purge", "delete"};
constexpr std::array<std::string_view, 11> READ_WORDS = {"get",  "list", "logs",     "status",   "output", "ls",
                                                         "plan", "show", "validate", "describe", "top"};
constexpr std::array<std::string_view, 7> EXECUTE_WORDS = {"run",          "call", "init",  "exec",
                                                           "port-forward", "ssh",  "invoke"};
constexpr std::array<std::string_view, 5> GRANT_WORDS = {"role", "rolebinding", "set-iam-policy",
                                                         "clusterrolebinding", "add-iam-policy-binding"};
// The order matters: cloud_verb takes the first group with a hit, so a command holding words of
// both "delete" and "read" is a delete.
constexpr std::array<VerbWords, 4> VERB_WORDS = {{
    {"delete", DELETE_WORDS},
    {"read", READ_WORDS},
    {"execute", EXECUTE_WORDS},
    {"grant", GRANT_WORDS},
}};

constexpr WordSet<4> INFRA_TOOLS{{"terraform", "tofu", "terragrunt", "pulumi"}};
constexpr WordSet<4> KUBE_CLIENTS{{"kubectl", "oc", "helm", "k9s"}};
constexpr WordSet<2> GOOGLE_CLIENTS{{"gcloud", "gsutil"}};

// This list and the three after it go to positionals() with the arguments. The branches read the
// resulting words by index, so an option value left among them would shift the subcommand and the
// names after it.
constexpr std::array<std::string_view, 7> INFRA_VALUED = {"-var", "-var-file", "-target", "-chdir",
                                                          "--cwd", "--stack",  "-s"};
constexpr std::array<std::string_view, 15> KUBE_VALUED = {
    "-n", "--namespace", "--context", "--kube-context", "-f", "--filename", "-o", "-l", "--selector", "-c",
    "--container", "--values", "--set", "--version", "--kubeconfig"};
constexpr std::array<std::string_view, 6> GOOGLE_VALUED = {"--project", "--region",  "--zone",
                                                           "--format",  "--account", "--configuration"};
constexpr std::array<std::string_view, 13> AZURE_VALUED = {
    "--subscription", "-g", "--resource-group", "-n", "--name", "--account-name", "--container-name", "-c",
    "--output", "-o", "--query", "--file", "-f"};

// These subcommands are judged apart from the tables above: "init" is a read here, while
// cloud_verb would call it execute.
constexpr WordSet<7> INFRA_READS{{"plan", "show", "output", "validate", "preview", "init", "refresh"}};
constexpr WordSet<3> STATE_READS{{"list", "show", "pull"}};

// The value of an option; an empty value counts as none.
std::optional<std::string> value_of(const std::vector<std::string>& args,
                                    std::initializer_list<std::string_view> names) {
    std::optional<std::string> value = opt(args, names);
    if (value && value->empty()) value.reset();
    return value;
}

// The count is clamped to the number of words, so a short or empty command is no special case for
// the callers.
std::vector<std::string> first_words(const std::vector<std::string>& words, std::size_t count) {
    return {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(count, words.size()))};
}

// Builds the action shape shared by the branches. The detail names the program; kube_actions adds
// the cluster context to it afterwards.
Action cloud_action(std::string resource, std::string verb, std::string native, std::string_view tool) {
    Detail detail;
    detail.set(detail_key::TOOL, tool);
    return Action(std::string(kind::CLOUD), std::move(resource), std::move(verb), std::move(native), std::nullopt,
                  std::nullopt, std::move(detail));
}

// Picks the verb by exact subcommand. "state list" is a read, while "state rm" and a bare "state"
// are writes; an unknown or absent subcommand is execute.
std::string infra_verb(const std::string& subcommand, const std::vector<std::string>& args,
                       const std::vector<std::string>& words) {
    if (subcommand == "destroy") return "delete";
    if (subcommand == "apply") {
        // The flag is looked for in the raw arguments because it is an option, not a positional
        // word. It must match exactly, and it turns an apply into a delete.
        return std::find(args.begin(), args.end(), "-destroy") != args.end() ? "delete" : "write";
    }
    if (subcommand == "import" || subcommand == "up") return "write";
    if (INFRA_READS.contains(subcommand)) return "read";
    if (subcommand == "state") return words.size() > 1 && STATE_READS.contains(words[1]) ? "read" : "write";
    return "execute";
}

std::vector<Action> infra_actions(std::string_view program, const std::vector<std::string>& args,
                                  const Context& context) {
    // Two separate lookups make "-chdir" win over "--cwd" wherever they stand on the command line.
    // With neither, the folder is the call's working folder.
    std::optional<std::string> folder = value_of(args, {"-chdir"});
    if (!folder) folder = value_of(args, {"--cwd"});
    const std::string absolute = abspath(folder.value_or("."), context);
    const std::string address = file_resource(context.host(), absolute);
    // terraform, tofu and terragrunt share one scheme, so the same folder has the same address
    // whichever of them runs.
    const std::string scheme = program == "pulumi" ? "pulumi:" : "terraform:";
    const std::vector<std::string> words = positionals(args, Words(INFRA_VALUED));
    const std::string subcommand = words.empty() ? std::string() : words[0];
    // The first five characters of the file address give way to the tool's scheme. Trimming
    // removes the space left at the end when there is no subcommand.
    return {cloud_action(scheme + address.substr(5), infra_verb(subcommand, args, words),
                         support::trim(std::string(program) + " " + subcommand), program)};
}

// The current context of the kubeconfig files the command or its environment names.
std::optional<std::string> configured_context(const std::vector<std::string>& args, const Context& context) {
    try {
        std::optional<std::string> files = value_of(args, {"--kubeconfig"});
        // The option takes precedence over the environment variable, and an empty value of either
        // counts as not given.
        if (!files) {
            const auto found = context.env().find("KUBECONFIG");
            if (found != context.env().end() && !found->second.empty()) files = found->second;
        }
        if (!files) return kube_context(context);
        const std::string separator(1, kubeconfig_separator());
        std::string joined;
        // Relative entries are made absolute against the call's context, since opening them as
        // written would look in this process's own folder. Empty entries are dropped: "a::b" split
        // at ":" leaves two files. If nothing is left, the joined list is empty and kube_context
        // falls back to the file under the home folder.
        for (const std::string& piece : support::split(*files, separator)) {
            if (piece.empty()) continue;
            if (!joined.empty()) joined += separator;
            joined += abspath(piece, context);
        }
        // kube_context takes its file list from the environment, so the rebuilt list is passed in
        // a copy and the caller's context stays unchanged.
        Environment env = context.env();
        env["KUBECONFIG"] = joined;
        const Context lookup(context.host(), context.cwd(), context.home(), context.aws_account(),
                             context.aws_region(), std::move(env));
        return kube_context(lookup);
    } catch (const std::exception&) {  // a stop of the time budget is no std::exception and passes
        return std::nullopt;
    }
}

// An explicit context option names the cluster without reading a file; the kubeconfig files are
// consulted only when it is missing.
std::vector<Action> kube_actions(std::string_view program, const std::vector<std::string>& args,
                                 const Context& context) {
    const std::string name_space = value_of(args, {"-n", "--namespace"}).value_or("default");
    std::optional<std::string> cluster = value_of(args, {"--context", "--kube-context"});
    if (!cluster) cluster = configured_context(args, context);
    if (cluster && cluster->empty()) cluster.reset();
    // When no context is known the address says "current", and the detail below is then left out.
    // Otherwise the address carries the scoped name and the detail the name as found.
    const std::string head = "k8s:" + (cluster ? scope(*cluster) : std::string("current"));
    const std::vector<std::string> words = positionals(args, Words(KUBE_VALUED));
    const std::string first = words.empty() ? std::string() : words[0];
    std::vector<std::string> path{name_space};
    // For helm the second word is kept: "upgrade web chart" in namespace prod gives the path prod,
    // helm, web. For the others up to two words follow the subcommand: "delete pod api" gives
    // prod, pod, api, and further names are not part of the address.
    if (program == "helm") {
        path.emplace_back("helm");
        if (words.size() > 1) path.push_back(words[1]);
    } else {
        for (std::size_t index = 1; index < words.size() && index < 3; ++index) path.push_back(words[index]);
    }
    // Only the subcommand decides the verb. In "get pod delete" the last word is a name, and
    // matching it would turn the read into a delete.
    Action action = cloud_action(join(head, std::span<const std::string>(path)),
                                 cloud_verb(first_words(words, 1)), std::string(program) + " " + first, program);
    if (cluster) action.detail.set(detail_key::CONTEXT, *cluster);
    return {std::move(action)};
}

std::vector<Action> google_actions(std::string_view program, const std::vector<std::string>& args,
                                   const Context& context) {
    std::optional<std::string> project = value_of(args, {"--project"});
    if (!project) {
        const auto found = context.env().find("CLOUDSDK_CORE_PROJECT");
        if (found != context.env().end() && !found->second.empty()) project = found->second;
    }
    const std::string scoped_project = scope(project.value_or("default"));
    const std::vector<std::string> words = positionals(args, Words(GOOGLE_VALUED));
    // gcloud puts the verb after its command groups, so up to four words are examined: in "compute
    // instances delete vm" the third one decides.
    const std::string verb = cloud_verb(first_words(words, 4));

    std::vector<Action> actions;
    for (const std::string& word : words) {
        if (!word.starts_with("gs://")) continue;
        const std::string_view location = std::string_view(word).substr(5);
        const std::size_t slash = location.find('/');
        std::vector<std::string> path{std::string(location.substr(0, slash))};
        if (slash != std::string_view::npos) {
            for (std::string& piece : support::split(location.substr(slash + 1), "/")) path.push_back(std::move(piece));
        }
        actions.push_back(cloud_action(join("gcp:gcs:" + scoped_project, std::span<const std::string>(path)), verb,
                                       std::string(program) + " " + join_first(words, 2), program));
    }
    // The address of service and project is used only when no word named a location, so a command
    // never yields both kinds.
    if (!actions.empty()) return actions;
    const std::string service =
        program == "gsutil" ? std::string("gcs") : scope(words.empty() ? std::string() : words[0]);
    actions.push_back(cloud_action("gcp:" + service + ":" + scoped_project, verb,
                                   support::trim(std::string(program) + " " + join_first(words, 3)), program));
    return actions;
}

// Blob storage commands are addressed by account, container and blob; other commands by their
// first word and the subscription.
std::vector<Action> azure_actions(const std::vector<std::string>& args) {
    const std::string subscription = scope(value_of(args, {"--subscription"}).value_or("default"));
    const std::vector<std::string> words = positionals(args, Words(AZURE_VALUED));
    const std::string verb = cloud_verb(first_words(words, 4));
    if (words.size() >= 2 && words[0] == "storage" && words[1] == "blob") {
        // A blob command without an account name gets the UNKNOWN marker in its address in place
        // of a guess from the subscription.
        const std::string account = value_of(args, {"--account-name"}).value_or(std::string(UNKNOWN));
        std::vector<std::string> path;
        // The container goes before the blob to keep the path in hierarchy order. An absent one is
        // skipped without a placeholder, so the first path element may be the blob.
        if (std::optional<std::string> container = value_of(args, {"-c", "--container-name"})) {
            path.push_back(std::move(*container));
        }
        if (std::optional<std::string> blob = value_of(args, {"-n", "--name"})) path.push_back(std::move(*blob));
        return {cloud_action(join("az:blob:" + scope(account), std::span<const std::string>(path)), verb,
                             "az " + join_first(words, 3), "az")};
    }
    return {cloud_action("az:" + scope(words.empty() ? std::string() : words[0]) + ":" + subscription, verb,
                         support::trim("az " + join_first(words, 3)), "az")};
}

}  // namespace

char kubeconfig_separator() { return is_win() ? ';' : ':'; }

// The groups are the outer loop, so precedence goes by verb and not by word position: "list"
// followed by "remove" is a delete. Words in no group, or no words at all, give "write".
std::string cloud_verb(const std::vector<std::string>& words) {
    for (const VerbWords& group : VERB_WORDS) {
        for (const std::string& word : words) {
            if (contains(group.words, word)) return std::string(group.verb);
        }
    }
    return "write";
}

std::vector<Action> cloud_actions(std::string_view program, const std::vector<std::string>& args,
                                  const Context& context) {
    if (INFRA_TOOLS.contains(program)) return infra_actions(program, args, context);
    if (KUBE_CLIENTS.contains(program)) return kube_actions(program, args, context);
    if (GOOGLE_CLIENTS.contains(program)) return google_actions(program, args, context);
    if (program == "az") return azure_actions(args);
    return {};
}

}  // namespace quelt_local::resources
