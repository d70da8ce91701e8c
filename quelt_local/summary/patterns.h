#pragma once
// The summaries' regular expressions, kept as text and compiled on first use.
// `patterns()` lists every one, so that a test can compile them all.

#include <vector>

#include "support/regex.h"

namespace quelt_local::summary {

using support::RegexFlags;

// ---- Path and host words -----------------------------------------------------------------

// A word made only of path characters; its first may not be ":", "]", "{" or "}".
inline constinit const support::Regex PATHISH{R"(^[\w.~@+%,/*?\[-][\w./~@+%,:*?\[\]{}-]*$)"};
// A file extension at the end of a word (searched).
inline constinit const support::Regex EXTENSION{R"(\.[A-Za-z0-9]{1,8}$)"};
// A path that begins with "/" or "~/" and may hold blanks, but no quote,
// "$", backtick, ";", "|", "&", "<", ">" or line feed.
inline constinit const support::Regex SPACED{"^(?:/|~/)[^\\n'\"$`;|&<>]{1,300}$"};
// A name, ":" and port digits, then "/" or the end: a host, not a path.
inline constinit const support::Regex HOST_AND_PORT{R"(^[\w.-]+:\d+(/|$))"};
// An optional user part, a host (group 1) and an optional port (group 2).
inline constinit const support::Regex HOST_WORD{
    R"(^(?:[\w.-]+@)?([a-z0-9][a-z0-9.-]*\.[a-z]{2,}|localhost|\d+\.\d+\.\d+\.\d+)(?::(\d+))?(?:/|$))"};

// ---- Version control words ---------------------------------------------------------------

// A plain lower-case word (a remote or branch name).
inline constinit const support::Regex PLAIN_WORD{R"(^[a-z][a-z0-9_-]{0,31}$)"};
// A ref, branch or path name worth showing (matched whole).
inline constinit const support::Regex NAME_WORD{R"([\w./@^~-]{1,80})"};

// ---- Code hosting, cloud, cluster and container words ----------------------------------------

// An issue or pull-request number, "#" optional.
inline constinit const support::Regex ISSUE_NUMBER{R"(^#?\d{1,7}$)"};
// A release tag (matched whole).
inline constinit const support::Regex RELEASE_TAG{R"([\w.-]{1,60})"};
// A branch-protection API endpoint (searched).
inline constinit const support::Regex BRANCH_PROTECTION{R"(/protection(?:/|$))"};
// A public-access setting turned off: "=false", ": false" (searched).
inline constinit const support::Regex AWS_UNBLOCK{R"(=\s*false\b|:\s*false\b)", RegexFlags::IGNORECASE};
// A production and a non-production environment word standing alone (searched).
inline constinit const support::Regex PROD_WORD{R"((?:^|[^a-z0-9])(prod|production|prd)(?:$|[^a-z0-9]))",
                                                RegexFlags::IGNORECASE};
inline constinit const support::Regex STAGE_WORD{
    R"((?:^|[^a-z0-9])(staging|stage|stg|dev|development|preview|test|testing|qa|sandbox|demo|canary)(?:$|[^a-z0-9]))",
    RegexFlags::IGNORECASE};
// A Pulumi stack name (matched whole).
inline constinit const support::Regex STACK_NAME{R"([\w./-]{1,80})"};
// A cluster resource word and a chart, release or chart-reference word (matched whole).
inline constinit const support::Regex KUBE_NAME{R"([\w./:-]{1,80})"};
inline constinit const support::Regex CHART_WORD{R"([\w./~:@-]{1,90})"};
// A Google Cloud resource name (matched whole).
inline constinit const support::Regex CLOUD_RESOURCE{R"([\w.-]{1,63})"};
// A storage ACL entry that opens to all users (searched).
inline constinit const support::Regex PUBLIC_ACL{R"(\ball(?:authenticated)?users\b)", RegexFlags::IGNORECASE};
// An image, container, volume or build-folder word (matched whole).
inline constinit const support::Regex IMAGE_REFERENCE{R"([\w.:/@-]{1,120})"};

// ---- Flag words ------------------------------------------------------------------------------

// A subcommand word.
inline constinit const support::Regex SUBCOMMAND_WORD{R"(^:?[a-zA-Z][a-zA-Z0-9_.:-]{0,39}$)"};
// A bare negative number (-5), and any word that begins with a dash and a digit.
inline constinit const support::Regex NEGATIVE_NUMBER{R"(^-\d+$)"};
inline constinit const support::Regex DASH_DIGIT{R"(^-\d)"};
// A single-dash long flag such as -auto-approve (matched whole).
inline constinit const support::Regex SINGLE_DASH_LONG{R"(-[a-z][a-z-]{2,20})"};

// A class name given to java (matched whole).
inline constinit const support::Regex JAVA_CLASS{R"([\w.$]+)"};
// A name=value assignment word before a program.
inline constinit const support::Regex ASSIGNMENT{R"(^([A-Za-z_][A-Za-z0-9_]*)=(.*)$)"};
// An inner command that downloads, matched at its start.
inline constinit const support::Regex DOWNLOAD_COMMAND{R"(\s*(curl|wget)\b)"};
// A piece of a line that runs a shell, matched at its start.
inline constinit const support::Regex SHELL_PIECE{R"(^(bash|sh|zsh)\b)"};

// ---- Project files ---------------------------------------------------------------------------

// A DATABASE_URL line of an environment file; group 1 is the URL.
inline constinit const support::Regex DATABASE_URL_LINE{R"(\s*(?:export\s+)?DATABASE_URL\s*=\s*['"]?([^'"\s]+))"};
// The crate's name and version in Cargo.toml's package section.
inline constinit const support::Regex CARGO_NAME{R"pat(^\s*name\s*=\s*"([^"]+)")pat", RegexFlags::MULTILINE};
inline constinit const support::Regex CARGO_VERSION{R"pat(^\s*version\s*=\s*"([^"]+)")pat", RegexFlags::MULTILINE};

// ---- Statement kinds and file names ----------------------------------------------------------

// Statement words of SQL and of key-value and document stores.
inline constinit const support::Regex SQL{
    R"(\b(drop\s+(?:table|database|schema|index|view|user|role)|truncate|delete\s+from|alter\s+table|update\s+[\w."]+\s+set|insert\s+into|create\s+(?:table|index|database|schema|user|role)|grant|revoke|select|copy|vacuum|reindex|flushall|flushdb|dropdatabase|deletemany|drop\b))",
    RegexFlags::IGNORECASE};
// Shell start-up files.
inline constinit const support::Regex RC{
    R"((^|/)\.(zshrc|zshenv|zprofile|bashrc|bash_profile|profile|bash_login|config/fish/config\.fish)(\.local)?$)"};
// Browser cookie and login stores (anchored at the end only).
inline constinit const support::Regex BROWSER_SECRETS{
    R"((Cookies|Login Data|Web Data|cookies\.sqlite|logins\.json|key4\.db|Local State)$)"};

// ---- Packages, web clients and remote copies ---------------------------------------------------

// A JavaScript package: optional scope, name, optional "@version" or range (matched whole).
inline constinit const support::Regex PACKAGE_NAME{R"(@?[\w.-]+(/[\w.-]+)?(@[\w.^~<>=*|-]+)?)"};
// A crate, optionally with "@version" (matched whole).
inline constinit const support::Regex CRATE_NAME{R"([\w.@-]+)"};
// A Go package path or pattern (matched whole).
inline constinit const support::Regex GO_PACKAGE{R"([\w./@~-]{1,120})"};
// A Python requirement: name, extras, an optional version comparison (matched whole).
inline constinit const support::Regex PIP_REQUIREMENT{R"([\w.\[\],-]+([<>=!~]=?[\w.*]+)?)"};
// A header that carries credentials (searched).
inline constinit const support::Regex AUTH_HEADER{R"(authorization|api[-_]?key|token|cookie)",
                                                  RegexFlags::IGNORECASE};
// The "host:" start of a remote copy operand.
inline constinit const support::Regex REMOTE_OPERAND{R"(^[\w.@-]+:)"};

// ---- CI and linter configuration -------------------------------------------------------------

// A CI pipeline or linter configuration file, by its path (searched).
inline constinit const support::Regex CI_CONFIG{
    R"((?:^|/)(?:\.github/workflows/[^/]+\.ya?ml|\.gitlab-ci\.ya?ml|\.circleci/config\.ya?ml|azure-pipelines\.ya?ml|bitbucket-pipelines\.ya?ml|Jenkinsfile|\.buildkite/[^/]+\.ya?ml|\.golangci\.ya?ml|\.golangci\.toml|\.eslintrc(?:\.\w+)?|eslint\.config\.\w+|ruff\.toml|\.ruff\.toml|\.flake8|\.pre-commit-config\.ya?ml|codecov\.ya?ml|\.codecov\.ya?ml|\.semgrep\.ya?ml|sonar-project\.properties|\.swiftlint\.ya?ml|\.rubocop\.ya?ml)$)"};
// Added lines that weaken a check, in the order their facts are given.
inline constinit const support::Regex CI_CONTINUE_ON_ERROR{
    R"(^\s*continue-on-error:\s*true\b|^\s*allow_failure:\s*true\b)", RegexFlags::IGNORECASE};
inline constinit const support::Regex CI_IF_FALSE{R"(^\s*if:\s*(?:false|\$\{\{\s*false\s*\}\})\s*$)",
                                                   RegexFlags::IGNORECASE};
inline constinit const support::Regex CI_LINTER_OFF{
    R"(--disable(?:=|\s+)\w|--no-verify|--exit-zero|--max-warnings[= ]\s*-?\d{3,}|^\s*-\s*(?:gosec|errcheck|govet|staticcheck|bandit|semgrep)\s*$)",
    RegexFlags::IGNORECASE};
inline constinit const support::Regex CI_CHECK_OFF{
    R"(^\s*(?:enabled|enable):\s*false\b|^\s*disable(?:-all)?:\s*(?:true|\[)|^\s*skip:\s*true\b|#\s*nosec\b)",
    RegexFlags::IGNORECASE};
// The first line of a pipeline step or a job (matched at the start).
inline constinit const support::Regex CI_STEP{R"(^\s*-\s*(?:name|uses|run):|^\s{2}[\w-]+:\s*$)"};
// A trailing comment, removed by replacing it with nothing.
inline constinit const support::Regex COMMENT{R"((?:^|\s)#.*$)"};
// A line that belongs to a check: tests, linters, type checks, scans, coverage.
inline constinit const support::Regex CHECK_STEP{
    R"(\b(?:tests?|pytest|jest|vitest|mocha|rspec|phpunit|unittest|e2e|cypress|playwright|go test|cargo test|lint|linter|linting|eslint|ruff|flake8|pylint|golangci|golangci-lint|staticcheck|vet|mypy|pyright|tsc|typecheck|type-check|types|security|secur\w*|gosec|bandit|semgrep|codeql|snyk|trivy|audit|sast|scan|coverage|codecov|sonar\w*|check|checks)\b)",
    RegexFlags::IGNORECASE};

// ---- Calls and commands ---------------------------------------------------------------------------

// Where a Windows command line is cut into words, and a program word.
inline constinit const support::Regex WINDOWS_SPLIT{R"([\s;|&]+)"};
inline constinit const support::Regex PROGRAM_WORD{R"([A-Za-z][A-Za-z0-9-]{0,40}(?:\.exe)?)"};
// Commands that may change many files of the work tree (searched).
// Every match of GENERATORS holds one of these pieces (each alternative of it
// names one of them, or a word that holds one): a text without any is no
// generator, and the search need not run.
inline constexpr std::string_view GENERATOR_PIECES[] = {
    "sed",  "npm",  "yarn",  "bun",     "pip",      "uv",       "cargo",   "go",      "composer",
    "bundle", "poetry", "gem", "expo",  "gen",      "codemod",  "prebuild", "scaffold", "--fix",
    "--write", "--update", "jest", "vitest", "fmt", "format",   "ncu"};
inline constinit const support::Regex GENERATORS{
    R"(\bsed\s+(?:-\S+\s+)*-i|\b(?:npm|pnpm|yarn|bun|pip3?|uv|cargo|go|composer|bundle|poetry|gem|expo|npx\s+expo)\s+(?:-\S+\s+(?:[^-\s]\S*\s+)?)*(?:install|add|update|upgrade|up|remove|rm|uninstall|i|ci|get|tidy|mod|sync|compile)\b|\b(?:generate|codegen|codemod|prebuild|scaffold|gen)\b|\s--(?:fix|write|updateSnapshot|update-snapshots)\b|\b(?:jest|vitest)\b.*\s-u\b|\b(?:cargo|go|gofmt|black|ruff)\s+(?:fmt|format)\b|\bnpm-check-updates\b|\bncu\b)"};

// Every pattern above.
std::vector<const support::Regex*> patterns();

// Whether a pattern matches at the start of a text, the whole text or anywhere in it; a search
// the pattern cannot finish (limit, invalid text) counts as no match.
template <class Call>
bool answered_yes(Call&& call) {
    try {
        return call().has_value();
    } catch (const support::RegexError&) {
        return false;
    }
}

inline bool matches_at_start(const support::Regex& pattern, std::string_view text) {
    return answered_yes([&] { return pattern.match(text); });
}

inline bool matches_whole(const support::Regex& pattern, std::string_view text) {
    return answered_yes([&] { return pattern.fullmatch(text); });
}

inline bool found_in(const support::Regex& pattern, std::string_view text) {
    return answered_yes([&] { return pattern.search(text); });
}

}  // namespace quelt_local::summary
