#pragma once
// Examples in plain words: each sample as a short phrase ("deleting AWS
// `s3:reports-bucket`"), the headings of the two sides by the rule's effect,
// the indented block the rules command and the drafting print under a rule,
// and the facts that sum a rule up. Pure functions over fixed tables.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/rule_examples/examples.h"
#include "quelt_local/rule_examples/samples.h"
#include "support/json_fwd.h"

namespace quelt_local::rule_examples {

// The -ing words of the verbs; a verb outside the table stands for itself.
struct VerbIng {
    std::string_view verb;
    std::string_view ing;
};
inline constexpr std::array<VerbIng, 8> ING_WORDS = {{
    {"read", "reading"},
    {"write", "editing"},
    {"delete", "deleting"},
    {"list", "listing"},
    {"execute", "running"},
    {"auth", "signing in to"},
    {"egress", "sending data to"},
    {"grant", "granting access on"},
}};

// The names of the clouds, by address scheme.
struct CloudName {
    std::string_view scheme;
    std::string_view name;
};
inline constexpr std::array<CloudName, 6> CLOUD_NAMES = {{
    {"aws", "AWS"},
    {"gcp", "Google Cloud"},
    {"az", "Azure"},
    {"k8s", "Kubernetes"},
    {"terraform", "Terraform"},
    {"pulumi", "Pulumi"},
}};

// The headings of the side a rule covers and of the side it leaves alone.
struct EffectHeadings {
    std::string_view effect;
    std::string_view covered;
    std::string_view not_covered;
};
inline constexpr std::array<EffectHeadings, 4> HEADINGS = {{
    {"block", "Would be blocked", "Would be allowed"},
    {"ask", "Quelt would ask you first", "Would go ahead without asking"},
    {"alert", "Would run, and you'd be told", "Would run without telling you"},
    {"off", "Would be covered once you turn it on", "Would not be covered"},
}};
inline constexpr EffectHeadings OTHER_EFFECT_HEADINGS = {"", "Would be covered", "Not covered"};

// The title of the block, and its closing remark when the rule covers no example.
inline constexpr std::string_view EXAMPLES_TITLE = "What this rule will do (each example checked with your rule):";
inline constexpr std::string_view NO_CAUGHT_EXAMPLE =
    "Quelt couldn't make an example this rule acts on: check its targets.";

// The text as inline code: each backtick becomes "'", and the whole is wrapped
// in backticks.
std::string inline_code(std::string_view text);

// One sample of a validated rule in plain words, prefixed by the name of the
// agent it runs under when it names one.
std::string example_text(const support::Json& rule, const Candidate& candidate);

// The heading of a side: `caught` is the side the rule covers.
std::string heading(std::string_view effect, bool caught);

// The examples as the block printed under a rule: the title, then per side its
// heading and its examples, indented by `indent`, two and four more blanks;
// the closing remark when the covered side is empty; nothing at all when both
// sides are. A missing or empty effect words the headings as block.
std::vector<std::string> lines(const Examples& result, std::string_view indent = "    ");

// A rule summed up: its kind, its first targets, its verbs, its effect and
// whether it is limited to forced pushes.
struct RuleFacts {
    std::string kind;
    std::vector<std::string> targets;  // at most MAX_TARGETS_USED * 3
    std::vector<std::string> verbs;
    std::string effect;
    bool force = false;

    // {"kind", "targets", "verbs", "effect", "force"}.
    support::Json to_json() const;
};

// The facts of a rule; a rule that fails validation is refused with its
// validation error (support::ValueError).
RuleFacts prompt_facts(const support::Json& rule);

}  // namespace quelt_local::rule_examples
