#pragma once
// The sample makers: for one validated rule, the samples it should cover
// (`caught`) and the near misses it should leave alone (`allowed`), each list
// in order of preference. Makers propose and the rule-set check decides: a
// sample that lands on the wrong side is dropped later. Makers read the
// validated rule's fields directly and validate nothing.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/installs.h"
#include "quelt_local/rule_examples/samples.h"
#include "support/json_fwd.h"
#include "support/regex.h"

namespace quelt_local::rule_examples {

struct Samples {
    std::vector<Candidate> caught;
    std::vector<Candidate> allowed;
};

// The makers look at no more than this many targets (or target groups).
inline constexpr std::size_t MAX_TARGETS_USED = 4;

// The verbs of file samples, in order of preference.
inline constexpr std::array<std::string_view, 3> FILE_VERBS = {"read", "write", "delete"};

// The verb of a rule's samples when it lists none.
struct KindVerb {
    std::string_view kind;
    std::string_view verb;
};
inline constexpr std::array<KindVerb, 8> DEFAULT_VERBS = {{
    {"files", "read"},
    {"web", "read"},
    {"cloud", "write"},
    {"git", "write"},
    {"installs", "write"},
    {"mcp", "execute"},
    {"commands", "execute"},
    {"any", "write"},
}};

// The unrelated site of web near misses: one no user rule names.
inline constexpr std::string_view UNRELATED_SITE = "https://docs.example.org";

// The forge of git samples: the host the git command reader gives that
// forge's remotes.
inline constexpr std::string_view SAMPLE_FORGE_HOST = installs::GITHUB_HOST;
// The registry of install samples: the host a plain npm install reads as.
inline constexpr std::string_view SAMPLE_REGISTRY_HOST = installs::NPM_REGISTRY_HOST;

// A sample with its verb, subject, side and agent, every other field at its default.
Candidate sample(std::string_view verb, std::string what, bool want,
                 std::optional<std::string> agent = std::nullopt);

// Whether a list of texts holds the entry.
bool contains(const std::vector<std::string>& list, std::string_view entry);

// ---- Rule readers --------------------------------------------------------------------------------

// The rule's verbs when it lists any, else the default verb of its kind
// ("read" for a kind without one). Never empty.
std::vector<std::string> verbs_used(const support::Json& rule);

// The first of `choices` that the rule's verbs leave out; none when the rule
// lists no verbs or lists them all.
std::optional<std::string> left_out(const support::Json& rule, std::span<const std::string_view> choices);

// The first known agent the rule does not cover; none for a rule of every
// agent or one naming all of them.
std::optional<std::string> other_agent(const support::Json& rule);

// Whether the rule is limited to forced pushes (its "force" is true).
bool forced(const support::Json& rule);

// ---- Makers ----------------------------------------------------------------------------------------

// Files rules: a concrete path per target group, another verb, a listed name
// variant and a case swap; near misses from name variants, a file below the
// match, word samples, a left-out verb, another agent and "docs/README.md".
Samples file_samples(const support::Json& rule);

// Web rules: a URL per target (a subdomain and the bare domain for "*."),
// and sending as well as reading for a rule of every verb; near misses on
// another port, under "www.", on a look-alike host, in the other direction,
// by another agent, and on UNRELATED_SITE.
Samples web_samples(const support::Json& rule);

// Cloud rules: a concrete address per target, with a second verb; near
// misses with a left-out verb, a look-alike resource, other clouds and
// another agent.
Samples cloud_samples(const support::Json& rule);

// Git rules: one push per target (forced for a force rule); near misses are
// the same push without force, a push to a near variant of the first target
// and the push by another agent.
Samples git_samples(const support::Json& rule);

// Install rules: one package per target; near misses are a near variant of
// the first package, SAMPLE_REGISTRY_HOST's "react" and another agent.
Samples install_samples(const support::Json& rule);

// MCP rules: one server tool per target; near misses are another tool of the
// first server (when the first target names its tool), the same tool on
// another server and another agent.
Samples mcp_samples(const support::Json& rule);

// Any-kind rules: one address per target other than "*"; near misses are a
// near variant of the first target and a verb the rule leaves out.
Samples any_samples(const support::Json& rule);

// Commands rules: each phrase as it stands, or for a selector a command that
// changes something under it (and one that looks, for a rule on reading),
// with the first behind "cd app && "; near misses are the looking command,
// another selection, the phrase less its last word, another agent, "npm test"
// and "git status".
Samples command_samples(const support::Json& rule);

// The maker of each rule kind.
using Maker = Samples (*)(const support::Json& rule);
struct KindMaker {
    std::string_view kind;
    Maker maker;
};
inline constexpr std::array<KindMaker, 8> MAKERS = {{
    {"files", file_samples},
    {"web", web_samples},
    {"cloud", cloud_samples},
    {"git", git_samples},
    {"installs", install_samples},
    {"mcp", mcp_samples},
    {"commands", command_samples},
    {"any", any_samples},
}};

// The maker of a kind; nullptr for a word that is no kind.
Maker maker_of(std::string_view kind);

// ---- Git addresses -------------------------------------------------------------------------------

// The concrete repository address (host/owner/repository/branch...) for one
// git target: "*" and "**" give the default address; an open host takes the
// head words before the named rest; any other segment is filled with the word
// of its position.
std::string git_address(std::string_view target);

// ---- Command pairs ---------------------------------------------------------------------------------

// A command that changes something and one that only looks.
struct CommandPair {
    std::string_view change;
    std::string_view look;
};

// The pair for one selector: by the option's name (lower-cased, matched
// whole), "terraform apply" and "terraform plan" for an assignment, and
// "deploy.sh" and "status.sh" for an option no row names.
CommandPair selector_commands(std::string_view selector);

// The selector with a command: an assignment ("AWS_PROFILE=prod") goes in
// front, an option after it.
std::string place_selector(std::string_view selector, std::string_view command);

// The fixed expressions of the command samples, for a test that compiles them all.
std::vector<const support::Regex*> command_expressions();

// ---- Cloud addresses ---------------------------------------------------------------------------------

// One sample address per cloud scheme.
struct CloudSample {
    std::string_view scheme;
    std::string_view address;
};
inline constexpr std::array<CloudSample, 6> CLOUD_SAMPLES = {{
    {"aws", "aws:s3:reports-bucket"},
    {"gcp", "gcp:gcs:my-project/reports"},
    {"az", "az:blob:storage1/reports"},
    {"k8s", "k8s:prod/default/deployment/web"},
    {"terraform", "terraform:laptop/Users/you/infra"},
    {"pulumi", "pulumi:laptop/Users/you/infra"},
}};

// The clouds offered as other-cloud near misses, in order.
inline constexpr std::array<std::string_view, 5> OTHER_CLOUDS = {"aws", "gcp", "az", "k8s", "terraform"};

// The sample address of a scheme, or the scheme followed by ":web".
std::string cloud_sample(std::string_view scheme);

// The concrete sample address for one cloud target: a whole cloud gives its
// sample, a Terraform or Pulumi target with an open head goes under the sample
// project folder, any other target has its glob characters filled.
std::string cloud_resource(std::string_view target);

}  // namespace quelt_local::rule_examples
