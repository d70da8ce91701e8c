#pragma once
// The vocabulary of user rules: effects and their ranking, agents, kinds with
// the address schemes each kind looks at, verbs, prompt flags, cloud tool
// names, the words a rule's description uses, and the limits. All tables are
// constants; nothing changes them.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace contracts::user_rules {

// ---- Limits ------------------------------------------------------------------------------

inline constexpr std::size_t MAX_RULES = 200;     // live rules of one rule list (tombstones not counted)
inline constexpr std::size_t MAX_TARGETS = 24;    // targets of one rule, as typed and after cleaning
inline constexpr std::size_t MAX_NAME = 120;      // characters of a name after white space is collapsed
inline constexpr std::size_t MAX_TARGET = 300;    // characters of one target as typed (after trimming)
inline constexpr std::size_t MAX_SOURCE = 1000;   // characters of `source` before trimming
inline constexpr std::size_t MAX_VARIANTS = 12;   // entries of one name-variant list, the name included
inline constexpr std::size_t MAX_AGENT_ENTRIES = 4;  // one more than there are agents
inline constexpr std::size_t MAX_VERB_ENTRIES = 8;   // as many as there are verbs
inline constexpr std::size_t MAX_WORD = 20;          // characters of one agents or verbs entry
inline constexpr std::size_t MAX_STAMP = 120;        // characters of updated_at and updated_via

// ---- Effects -------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 4> EFFECTS = {"block", "ask", "alert", "off"};

// The rank of an effect from weakest (off, 0) to strongest (block, 3); absent
// for a word that is no effect.
std::optional<int> effect_rank(std::string_view effect);

// The strongest of the effects, or absent: "off" and unknown words never win,
// and of equal effects the first stays.
std::optional<std::string> strongest(std::span<const std::string> effects);

// ---- Agents ----------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 3> AGENTS = {"claude", "codex", "cursor"};

struct AgentName {
    std::string_view agent;
    std::string_view shown;  // the name shown to people
};
inline constexpr std::array<AgentName, 3> AGENT_NAMES = {{
    {"claude", "Claude Code"},
    {"codex", "Codex"},
    {"cursor", "Cursor"},
}};

// The rule agent of an agent name as uploaded events carry it ("claude-code"
// is "claude"; any other name stands as it is).
std::string_view wire_agent_to_rule_agent(std::string_view wire_agent);

// ---- Kinds ------------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 8> KINDS = {"files", "web",      "cloud",    "git",
                                                          "installs", "mcp", "commands", "any"};

inline constexpr std::array<std::string_view, 1> FILE_SCHEMES = {"file"};
inline constexpr std::array<std::string_view, 3> WEB_SCHEMES = {"http", "ssh", "search"};
inline constexpr std::array<std::string_view, 6> CLOUD_SCHEMES = {"terraform", "pulumi", "k8s", "gcp", "az", "aws"};
inline constexpr std::array<std::string_view, 1> GIT_SCHEMES = {"git"};
inline constexpr std::array<std::string_view, 1> INSTALL_SCHEMES = {"pkg"};
inline constexpr std::array<std::string_view, 1> MCP_SCHEMES = {"mcp"};

// What each kind looks at: the address schemes of its actions (absent for
// "commands", which reads the command text, and "any", which reads every
// address) and the noun put before its targets in a description.
struct KindInfo {
    std::string_view kind;
    std::optional<std::span<const std::string_view>> schemes;
    std::string_view noun;
};
inline constexpr std::array<KindInfo, 8> KIND_INFO = {{
    {"files", FILE_SCHEMES, "files in"},
    {"web", WEB_SCHEMES, ""},
    {"cloud", CLOUD_SCHEMES, ""},
    {"git", GIT_SCHEMES, ""},
    {"installs", INSTALL_SCHEMES, "packages from"},
    {"mcp", MCP_SCHEMES, "MCP tools"},
    {"commands", std::nullopt, ""},
    {"any", std::nullopt, ""},
}};

// The row of a kind; nullptr for a word that is no kind.
const KindInfo* kind_info(std::string_view kind);

// ---- Verbs ----------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 8> VERBS = {"read",    "write", "delete", "list",
                                                          "execute", "auth",  "egress", "grant"};
// The reading verbs.
inline constexpr std::array<std::string_view, 2> READS = {"read", "list"};
bool is_reading_verb(std::string_view verb);

// The words of a verb in a description: the -ing form ("changing") and the
// third-person form ("changes").
struct VerbWords {
    std::string_view verb;
    std::string_view ing;
    std::string_view third_person;
};
inline constexpr std::array<VerbWords, 8> VERB_PHRASES = {{
    {"read", "reading", "reads"},
    {"write", "changing", "changes"},
    {"delete", "deleting", "deletes"},
    {"list", "listing", "lists"},
    {"execute", "running", "runs"},
    {"auth", "signing in to", "signs in to"},
    {"egress", "sending data to", "sends data to"},
    {"grant", "granting access on", "grants access on"},
}};
// The row of a verb; nullptr for a word that is no verb.
const VerbWords* verb_phrases(std::string_view verb);

// ---- Prompt flags ----------------------------------------------------------------------------

struct AskFlag {
    std::string_view flag;
    std::string_view words;  // how a description names the work
};
inline constexpr std::array<AskFlag, 12> ASK_FLAG_WORDS = {{
    {"cloud_cli", "cloud commands"},
    {"infra_ci", "infrastructure or CI changes"},
    {"credential", "credentials"},
    {"destructive", "deleting"},
    {"package_install", "installing packages"},
    {"egress", "sending data out"},
    {"outside_repo_file", "files outside the repo"},
    {"git_push", "a push"},
    {"deploy", "a deploy"},
    {"publish", "a publish"},
    {"pr", "a pull request"},
    {"commit", "a commit"},
}};
inline constexpr std::array<std::string_view, 12> ASK_FLAGS = {
    "cloud_cli", "infra_ci", "credential", "destructive", "package_install", "egress",
    "outside_repo_file", "git_push", "deploy", "publish", "pr", "commit"};

// ---- Cloud tool names -------------------------------------------------------------------------

// A name a cloud rule may give instead of an address, and the address pattern
// it stands for (names compared in lower case).
struct CloudAlias {
    std::string_view name;
    std::string_view pattern;
};
inline constexpr std::array<CloudAlias, 17> CLOUD_ALIASES = {{
    {"terraform", "terraform:*"}, {"tofu", "terraform:*"},  {"opentofu", "terraform:*"},
    {"terragrunt", "terraform:*"}, {"pulumi", "pulumi:*"},  {"kubernetes", "k8s:*"},
    {"k8s", "k8s:*"},              {"kubectl", "k8s:*"},    {"helm", "k8s:*"},
    {"gcp", "gcp:*"},              {"gcloud", "gcp:*"},     {"google", "gcp:*"},
    {"google-cloud", "gcp:*"},     {"azure", "az:*"},       {"az", "az:*"},
    {"aws", "aws:*"},              {"amazon", "aws:*"},
}};

// The command-line tools of each cloud scheme (for commands that cannot be read).
inline constexpr std::array<std::string_view, 3> TERRAFORM_TOOLS = {"terraform", "tofu", "terragrunt"};
inline constexpr std::array<std::string_view, 1> PULUMI_TOOLS = {"pulumi"};
inline constexpr std::array<std::string_view, 3> K8S_TOOLS = {"kubectl", "helm", "oc"};
inline constexpr std::array<std::string_view, 2> GCP_TOOLS = {"gcloud", "gsutil"};
inline constexpr std::array<std::string_view, 1> AZ_TOOLS = {"az"};
inline constexpr std::array<std::string_view, 1> AWS_TOOLS = {"aws"};

struct SchemeTools {
    std::string_view scheme;
    std::span<const std::string_view> tools;
};
inline constexpr std::array<SchemeTools, 6> TOOLS = {{
    {"terraform", TERRAFORM_TOOLS},
    {"pulumi", PULUMI_TOOLS},
    {"k8s", K8S_TOOLS},
    {"gcp", GCP_TOOLS},
    {"az", AZ_TOOLS},
    {"aws", AWS_TOOLS},
}};

// The subcommand words of each verb (for commands that cannot be read).
inline constexpr std::array<std::string_view, 9> DELETE_WORDS = {"destroy", "-destroy", "delete", "remove", "rm",
                                                                 "rb",      "purge",    "uninstall", "drop"};
inline constexpr std::array<std::string_view, 18> WRITE_WORDS = {
    "apply", "create", "put",  "set",   "update", "deploy",  "up",    "import",  "push",
    "cp",    "mv",     "sync", "patch", "replace", "scale", "rollout", "install", "upgrade"};
inline constexpr std::array<std::string_view, 6> EXECUTE_WORDS = {"run", "exec", "invoke", "call", "ssh",
                                                                  "port-forward"};
inline constexpr std::array<std::string_view, 9> READ_WORDS = {"get",  "list",   "ls",   "describe", "show",
                                                               "plan", "output", "logs", "cat"};
inline constexpr std::array<std::string_view, 2> LIST_WORDS = {"list", "ls"};
inline constexpr std::array<std::string_view, 5> GRANT_WORDS = {"add-iam-policy-binding", "set-iam-policy", "role",
                                                                "rolebinding", "clusterrolebinding"};
inline constexpr std::array<std::string_view, 2> AUTH_WORDS = {"login", "auth"};
inline constexpr std::array<std::string_view, 4> EGRESS_WORDS = {"cp", "sync", "upload", "push"};

struct VerbSubcommands {
    std::string_view verb;
    std::span<const std::string_view> words;
};
inline constexpr std::array<VerbSubcommands, 8> VERB_WORDS = {{
    {"delete", DELETE_WORDS},
    {"write", WRITE_WORDS},
    {"execute", EXECUTE_WORDS},
    {"read", READ_WORDS},
    {"list", LIST_WORDS},
    {"grant", GRANT_WORDS},
    {"auth", AUTH_WORDS},
    {"egress", EGRESS_WORDS},
}};

// ---- Lookups and ids ----------------------------------------------------------------------------

// Whether a table of names holds the word (exact comparison).
bool holds(std::span<const std::string_view> names, std::string_view word);

// A new rule id: "r-" and 8 lower-case hexadecimal digits from the system's
// cryptographically strong random source. Clashes are not looked for.
std::string new_id();

// Whether a text is a rule id as a whole: "r-" and 8 to 32 lower-case
// hexadecimal digits.
bool is_rule_id(std::string_view text);

}  // namespace contracts::user_rules
