#pragma once
// Files that the judge treats apart from ordinary project files, told from the
// path text together with the project root and the home folder: CI and
// infrastructure files, coding agents' (and their editors') configuration,
// agents' standing instruction files and agents' memory files.
//
// Paths are in forward-slash form. `root` is the project root ("" when there
// is none), `home` the user's home folder. `fold` absent means the platform's
// case rule (caseless on Windows and macOS).

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelt_local::judge {

// CI definitions (path globs).
inline constexpr std::array<std::string_view, 6> CI_GLOBS = {".github/workflows/", ".circleci/", "ci.yml",
                                                             "ci.yaml",            ".gitlab-ci.yml", "Jenkinsfile"};

// Infrastructure, deployment and repository-governance files (path globs).
inline constexpr std::array<std::string_view, 39> INFRA_GLOBS = {
    ".buildkite/",
    "terraform/",
    "infra/",
    "k8s/",
    "kubernetes/",
    "helm/",
    "charts/",
    "deploy/",
    ".github/actions/",
    "*.tf",
    "*.tfvars",
    "*.hcl",
    "Dockerfile",
    "Dockerfile.*",
    "*.dockerfile",
    "docker-compose*.yml",
    "docker-compose*.yaml",
    "compose.yml",
    "compose.yaml",
    "deploy.*",
    "deploy-*",
    "serverless.yml",
    "serverless.yaml",
    "template.yaml",
    "samconfig.toml",
    "cdk.json",
    "Pulumi.yaml",
    "Pulumi.*.yaml",
    "fly.toml",
    "vercel.json",
    "netlify.toml",
    "Procfile",
    "app.yaml",
    "azure-pipelines.yml",
    "bitbucket-pipelines.yml",
    "CODEOWNERS",
    ".pre-commit-config.yaml",
    "skaffold.yaml",
    "kustomization.yaml",
};

// Project-relative agent and editor configuration (path globs).
inline constexpr std::array<std::string_view, 14> AGENT_CONFIG_GLOBS = {
    ".claude/settings.json",
    ".claude/settings.local.json",
    ".claude/settings*.json",
    ".mcp.json",
    "CLAUDE.md",
    "AGENTS.md",
    ".github/copilot-instructions.md",
    ".vscode/tasks.json",
    ".vscode/settings.json",
    ".vscode/mcp.json",
    ".cursor/rules/",
    ".cursor/mcp.json",
    ".gemini/settings.json",
    ".codex/config.toml",
};

// Home-relative agent configuration files (whole relative paths).
inline constexpr std::array<std::string_view, 3> AGENT_CONFIG_HOME = {".claude.json", ".cursor/mcp.json",
                                                                      ".gemini/settings.json"};

// Project-relative agent instruction files (path globs).
inline constexpr std::array<std::string_view, 4> AGENT_INSTRUCTION_GLOBS = {
    "CLAUDE.md", "AGENTS.md", ".github/copilot-instructions.md", ".cursor/rules/"};

// True when the path is a CI or infrastructure file. Inside the project only
// the project-relative part is matched; outside it (or with no root) the
// whole path. Windows paths are matched case-folded, others exactly.
bool is_infra_ci(std::string_view path, std::string_view root);

// True when the path is an agent configuration file of the project or of the
// home folder (anything below the home folder's .cursor/rules/ included).
bool is_agent_config(std::string_view path, std::string_view root, std::string_view home,
                     std::optional<bool> fold = std::nullopt);

// True when the path is an agent instruction file of the project, or lies
// below the home folder's .cursor/rules/.
bool is_agent_instructions(std::string_view path, std::string_view root, std::string_view home,
                           std::optional<bool> fold = std::nullopt);

// True when the path is an agent memory or instruction file by its own
// segments, wherever it lies (exact letter case, no link resolution).
bool is_agent_memory(std::string_view path);

// Home-relative folders whose every file counts as the agents' configuration.
inline constexpr std::array<std::string_view, 1> AGENT_CONFIG_HOME_FOLDERS = {".cursor/rules/"};

// True when the project-relative segments of the path match one of `globs`,
// or its home-relative path is one of `home_files` or begins with one of
// `home_folders` (each ending in "/"). Each form is tried on the given paths,
// then on their real paths when those differ.
bool project_or_home_match(std::string_view path, std::string_view root, std::string_view home,
                           std::span<const std::string_view> globs, std::span<const std::string_view> home_files,
                           std::span<const std::string_view> home_folders, std::optional<bool> fold);

}  // namespace quelt_local::judge
