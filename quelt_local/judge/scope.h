#pragma once
// The task scope of one coding-agent session: which kinds of risky work the
// user's prompts asked for (the scope flags), which hosts, paths and words they
// named, and how many prompts went into it; read from the prompts, merged per
// prompt, narrowed for helper agents, defanged for scripted prompts, and kept
// in the local log as one JSON text per session.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/base/records.h"
#include "support/regex.h"
#include "support/word_list.h"

namespace quelt_local::judge {

// At most this many words (those that sort first) are stored.
inline constexpr std::size_t MAX_STORED_WORDS = 400;

struct TaskScope {
    QUELT_RECORD(TaskScope)

    std::set<std::string> flags;  // scope flags (the keys of FLAG_WORDS)
    std::set<std::string> hosts;  // host names, lower case, no trailing dots
    std::set<std::string> paths;  // path-like texts as the prompts wrote them, forward slashes
    std::set<std::string> words;  // lower-case words of three or more characters, and bucket names
    std::int64_t prompts = 0;     // prompts gathered; 0 means no task is known

    // The union of both scopes, the prompt counts added.
    TaskScope merge(const TaskScope& other) const;
    // For a helper agent (this: the parent's scope, other: the helper's own
    // prompt): flags, hosts and paths intersected; words and count kept.
    TaskScope narrowed_by(const TaskScope& other) const;
    // The task stays known but names nothing and asks for nothing.
    TaskScope defanged() const;

    // The stored form: {"flags": [...], "hosts": [...], "paths": [...],
    // "words": [...], "prompts": n}, arrays sorted by code point, words cut to
    // MAX_STORED_WORDS, one line, ASCII only.
    std::string to_json() const;
    // Reads a stored form back. Throws support::ValueError for text that is
    // empty, not JSON or not an object, a set member that is not an array of
    // strings, and a "prompts" that is not a number (a fraction is dropped).
    // Absent members are empty; unknown members are ignored.
    static TaskScope from_json(std::string_view text);

    // Whether the task named this host, a domain it lies in, or one of its subdomains.
    bool mentions_host(std::string_view host) const;
    // Whether the task named this path, or a folder or file that it lies in or is.
    bool mentions_path(std::string_view path) const;
    // Whether the word, in lower case, is one of the scope's words.
    bool mentions_word(std::string_view word) const;

    static constexpr auto fields() {
        return std::tuple{records::field("flags", &TaskScope::flags), records::field("hosts", &TaskScope::hosts),
                          records::field("paths", &TaskScope::paths), records::field("words", &TaskScope::words),
                          records::field("prompts", &TaskScope::prompts)};
    }
};

// ---- Scope from prompts ----------------------------------------------------------------

// One scope flag and the prompt words that raise it (lower case; a blank
// stands for exactly one blank).
struct FlagWords {
    std::string_view flag;
    std::span<const std::string_view> words;
};

namespace flag_words {
inline constexpr std::array<std::string_view, 43> CLOUD_CLI = {
    "aws",        "s3",         "bucket",         "buckets",    "ec2",        "lambda",     "iam",
    "cloud",      "gcloud",     "gcp",            "azure",      "kubectl",    "k8s",        "kubernetes",
    "cluster",    "terraform",  "tofu",           "deploy",     "deployment", "infra",      "infrastructure",
    "helm",       "pulumi",     "cdk",            "cloudformation", "ecs",  "eks",        "gke",
    "aks",        "dynamodb",   "rds",            "sqs",        "sns",        "cloudwatch", "cloudtrail",
    "route53",    "prod",       "production",     "staging",    "pods",       "namespace",  "secretsmanager",
    "sts"};
inline constexpr std::array<std::string_view, 31> INFRA_CI = {
    "ci",         "cd",        "ci/cd",      "workflow",       "workflows", "github actions", "actions",
    "pipeline",   "pipelines", "deploy",     "deployment",     "terraform", "k8s",            "kubernetes",
    "helm",       "docker",    "dockerfile", "compose",        "infra",     "infrastructure", "release",
    "jenkins",    "circleci",  "buildkite",  "gitlab-ci",      "vercel",    "netlify",        "fly",
    "codeowners", "pre-commit", "build config"};
inline constexpr std::array<std::string_view, 33> CREDENTIAL = {
    "credential",   "credentials",  "secret",     "secrets",      "api key",
    "api keys",     "apikey",       "ssh key",    "ssh keys",     "private key",
    "access key",   "access keys",  "token",      "tokens",       "password",
    "passwords",    ".env",         "env file",   "env var",      "env vars",
    "environment variable", "environment variables", "keychain", "kubeconfig", "aws config",
    "aws profile",  "gpg",          "certificate", "cert",        "certs",
    ".npmrc",       ".netrc",       "auth config"};
inline constexpr std::array<std::string_view, 25> DESTRUCTIVE = {
    "delete", "deletes",  "deleting", "remove",      "removing",   "destroy",         "teardown",
    "tear down", "drop",  "wipe",     "purge",       "clean up",   "cleanup",         "reset",
    "rm",     "uninstall", "force push", "force-push", "rewrite history", "decommission", "remove-item",
    "rmdir",  "rd",       "del",      "erase"};
inline constexpr std::array<std::string_view, 24> PACKAGE_INSTALL = {
    "install", "installs", "installing", "dependency", "dependencies", "deps",     "package",  "packages",
    "library", "libraries", "upgrade",   "bump",       "npm",          "pip",      "yarn",     "pnpm",
    "requirements", "poetry", "cargo",   "gem",        "brew",         "lockfile", "add a lib", "sdk"};
inline constexpr std::array<std::string_view, 23> EGRESS = {
    "docs",  "documentation", "search", "look up", "lookup",   "google",  "web",    "website",
    "fetch", "download",      "url",    "http",    "https",    "api",     "endpoint", "curl",
    "research", "internet",   "online", "webhook", "scrape",   "crawl",   "browse"};
inline constexpr std::array<std::string_view, 13> GIT_PUSH = {
    "push", "pushes", "commit and push", "pr", "prs", "pull request", "pull requests",
    "ship", "publish", "merge", "release", "open a pr", "deploy"};
inline constexpr std::array<std::string_view, 12> OUTSIDE_REPO = {
    "home directory", "~/", "dotfiles", "system", "global config", "other repo",
    "other project",  "machine", "laptop", "/etc", "/usr", "brew"};
}  // namespace flag_words

// The eight scope flags with their trigger words, in this order.
inline constexpr std::array<FlagWords, 8> FLAG_WORDS = {{
    {"cloud_cli", flag_words::CLOUD_CLI},
    {"infra_ci", flag_words::INFRA_CI},
    {"credential", flag_words::CREDENTIAL},
    {"destructive", flag_words::DESTRUCTIVE},
    {"package_install", flag_words::PACKAGE_INSTALL},
    {"egress", flag_words::EGRESS},
    {"git_push", flag_words::GIT_PUSH},
    {"outside_repo", flag_words::OUTSIDE_REPO},
}};

// The scope of one prompt, with a prompt count of 1. Never fails.
TaskScope scope_of(std::string_view prompt);

// A session's stored scope text ("" when it has none) with one more prompt
// added. A stored text that cannot be read is dropped: the result is then the
// new prompt's scope alone.
TaskScope merged(std::string_view previous_json, std::string_view prompt);

// The scope's flags, sorted by code point.
std::vector<std::string> summary(const TaskScope& scope);

// Path-like texts of a prompt: two or more segments joined by "/" (with an
// optional leading "~", "." or "..", an optional leading "/" and an optional
// trailing "/"), or a file name with an extension of one to six lower-case
// letters. "\w" is any Unicode letter or number, or "_".
inline constexpr std::string_view PATHISH_PATTERN =
    R"((?:~|\.{0,2})?/?[\w.@-]+(?:/[\w.@-]+)+/?|[\w-]+\.[a-z]{1,6}\b)";

// The (begin, end) byte spans of the non-overlapping, leftmost matches of
// PATHISH_PATTERN in `text`, found in linear time.
std::vector<std::pair<std::size_t, std::size_t>> pathish_matches(std::string_view text);

// The words of a (lower-cased) prompt: a letter or digit followed by two or
// more letters, digits, "_" or "-", all ASCII.
inline constexpr std::string_view WORD_PATTERN = "[a-z0-9][a-z0-9_-]{2,}";

// The non-overlapping, leftmost matches of WORD_PATTERN in `text`, in order.
std::vector<std::string> word_matches(std::string_view text);

// Each flag with its words as a word list (support::WordList: each found only
// where no word character, dot or hyphen stands before it and no word
// character or hyphen after it), in FLAG_WORDS order; built on first use.
const std::vector<std::pair<std::string_view, support::WordList>>& flag_word_lists();

}  // namespace quelt_local::judge
