#pragma once
// The word tables of the program dispatch and the stage reader: which
// programs have a summariser, how many subcommand words a generic head keeps,
// the interpreters, package runners and managers, the tools they start, and
// the shell words that get no sentence. The scrubbing of stored lines reads
// the handler table, the interpreters and the depths as well.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "quelt_local/resources/tables.h"

namespace quelt_local::summary {

using resources::WordSet;

// Interpreters and shells ("Rscript" as well as "rscript").
inline constexpr WordSet<23> INTERPRETERS{{"Rscript", "bash", "bun", "dash", "deno", "fish", "java", "node", "nodejs",
                                           "osascript", "perl", "php", "powershell", "pwsh", "python", "python2",
                                           "python3", "rscript", "ruby", "sh", "ts-node", "tsx", "zsh"}};

// Shell words and builtins that never get a sentence.
inline constexpr WordSet<32> QUIET{{"do",    "done",  "then",  "else",   "fi",    "if",       "for",   "in",
                                    "while", "until", "case",  "esac",   "{",     "}",        "[",     "[[",
                                    ":",     "true",  "false", "test",   "set",   "shift",    "local", "read",
                                    "return", "exit", "break", "continue", "sleep", "wait",   "pwd",   "clear"}};

// Programs that only filter the output of the stage before them.
inline constexpr WordSet<25> FILTERS{{"cat", "head", "tail", "less", "more", "grep", "egrep", "fgrep", "rg",
                                      "sed", "awk",  "cut",  "tr",   "sort", "uniq", "wc",    "nl",    "tac",
                                      "rev", "fmt",  "fold", "column", "jq", "yq",   "xargs"}};

// Package runners, package managers with a run word, and those run words.
inline constexpr WordSet<3> RUNNERS{{"npx", "bunx", "pnpx"}};
inline constexpr WordSet<4> PACKAGE_MANAGERS{{"npm", "pnpm", "yarn", "bun"}};
inline constexpr WordSet<3> RUN_WORDS{{"exec", "dlx", "x"}};
// Runner flags followed by a value.
inline constexpr WordSet<4> RUNNER_VALUED{{"-p", "--package", "-c", "--call"}};

// Project runners and their run words.
inline constexpr WordSet<7> PROJECT_RUNNERS{{"bundle", "poetry", "pipenv", "uv", "rye", "pdm", "hatch"}};
inline constexpr WordSet<2> PROJECT_RUN_WORDS{{"exec", "run"}};

// The interpreter names of the "-m" form and the modules it hands on.
inline constexpr WordSet<3> MODULE_INTERPRETERS{{"python", "python2", "python3"}};
inline constexpr WordSet<17> PYTHON_MODULES{{"pip", "pytest", "venv", "http.server", "unittest", "mypy", "black",
                                             "ruff", "flake8", "build", "twine", "uvicorn", "flask", "django",
                                             "jupyter", "notebook", "pre_commit"}};
inline constexpr std::string_view HTTP_SERVER_MODULE = "http.server";
inline constexpr std::string_view HTTP_SERVER_PROGRAM = "python -m http.server";

// Package-manager flags that take a value, in order.
inline constexpr std::string_view PM_VALUED[] = {"-C",          "--dir",      "--filter", "-F",    "--prefix",
                                                 "-w",          "--workspace", "--registry", "--tag", "--access",
                                                 "--otp",       "--cwd",      "--reporter", "--loglevel"};
// Folder and filter flags read before a run word, in order.
inline constexpr std::string_view PM_PLACE_FLAGS[] = {"-C", "--dir", "--filter", "-F", "--prefix", "--cwd"};

// Package-manager subcommands, never read as a tool name.
inline constexpr WordSet<53> PM_SUBS{{"add",     "audit",   "bin",    "cache",   "ci",       "config",  "create",
                                      "dedupe",  "deploy",  "dlx",    "doctor",  "env",      "exec",    "fetch",
                                      "i",       "import",  "info",   "init",    "install",  "licenses", "link",
                                      "list",    "login",   "logout", "ls",      "outdated", "pack",    "patch",
                                      "prune",   "publish", "rebuild", "remove", "restart",  "rm",      "root",
                                      "run",     "run-script", "setup", "start", "stop",     "store",   "t",
                                      "test",    "un",      "uninstall", "unlink", "up",     "update",  "upgrade",
                                      "version", "view",    "whoami", "why"}};

// Tools a runner or package manager may start, dispatched under their own name.
inline constexpr WordSet<54> BINS{{"ava",        "biome",       "c8",         "cdk",          "changeset",
                                   "cypress",    "depcheck",    "drizzle-kit", "eas",         "esbuild",
                                   "eslint",     "expo",        "firebase",   "jest",         "knex",
                                   "knip",       "lerna",       "lighthouse", "madge",        "mocha",
                                   "ncu",        "netlify",     "next",       "nodemon",      "npm-check-updates",
                                   "nx",         "nyc",         "oxlint",     "playwright",   "pod-install",
                                   "prettier",   "prisma",      "react-native", "rollup",     "semantic-release",
                                   "sequelize",  "sequelize-cli", "serverless", "sls",        "sst",
                                   "storybook",  "stylelint",   "supabase",   "tap",          "ts-node",
                                   "tsc",        "tsx",         "turbo",      "typeorm",      "vercel",
                                   "vite",       "vitest",      "webpack",    "wrangler"}};

// Disk tools other than the "mkfs" family.
inline constexpr WordSet<3> DISK_TOOLS{{"dd", "diskutil", "fdisk"}};
// Build wrapper scripts.
inline constexpr std::string_view BUILD_WRAPPERS[] = {"mvnw", "gradlew"};

// Subcommand words a generic head keeps, by program (130 programs).
inline constexpr WordSet<15> DEPTH_0{{"php", "xcodebuild", "ansible-playbook", "sops", "gpg", "ssh-keygen",
                                      "codesign", "duckdb", "sqlite3", "redis-cli", "mongosh", "ghp-import",
                                      "rubocop", "buf.build", "semantic-release"}};
inline constexpr WordSet<77> DEPTH_1{{"git",       "kubectl",    "helm",      "docker",    "podman",   "terraform",
                                      "tofu",      "terragrunt", "pulumi",    "npm",       "pnpm",     "yarn",
                                      "bun",       "cargo",      "go",        "pip",       "pip3",     "poetry",
                                      "brew",      "vercel",     "netlify",   "drizzle-kit", "huggingface-cli",
                                      "wandb",     "stripe",     "expo",      "op",        "security", "composer",
                                      "sam",       "gsutil",     "systemctl", "launchctl", "buf",      "rails",
                                      "bundle",    "swift",      "pod",       "dotnet",    "mix",      "conda",
                                      "alembic",   "knex",       "sequelize", "typeorm",   "flyway",   "liquibase",
                                      "goose",     "dbmate",     "migrate",   "sqitch",    "jupyter",  "tailscale",
                                      "ngrok",     "railway",    "render",    "kustomize", "skaffold", "minikube",
                                      "colima",    "vagrant",    "packer",    "infisical", "aws-vault", "twine",
                                      "gem",       "swiftlint",  "golangci-lint", "k6",    "turbo",    "lerna",
                                      "changeset", "cdk",        "serverless", "sls",      "ollama",   "hugo"}};
inline constexpr WordSet<30> DEPTH_2{{"gh",    "aws",    "uv",        "prisma", "supabase", "kaggle", "hf",
                                      "heroku", "eas",   "adb",       "flyctl", "fly",      "wrangler", "make",
                                      "rustup", "atlas", "rake",      "linode-cli", "argocd", "flux",   "kind",
                                      "k3d",   "nomad",  "consul",    "vault",  "doppler",  "xcrun",  "nx",
                                      "firebase", "amplify"}};
inline constexpr WordSet<8> DEPTH_3{{"gcloud", "fastlane", "az", "mvn", "mvnw", "gradle", "gradlew", "doctl"}};

// Every program of the depth table, each once (the build fails otherwise).
inline constexpr WordSet<130> DEPTH_PROGRAMS{resources::tables::detail::merge_words<130, 4>(
    {DEPTH_0.words(), DEPTH_1.words(), DEPTH_2.words(), DEPTH_3.words()})};

// Whether `word` is one of `words`.
inline bool is_one_of(std::span<const std::string_view> words, std::string_view word) {
    for (const std::string_view candidate : words) {
        if (candidate == word) return true;
    }
    return false;
}

// The subcommand depth of a program in the table; absent when it has no row.
std::optional<std::size_t> depth_of(std::string_view prog);

// The head length of a generic summary: the table's depth, else 0 for a
// name that begins with "." or "/", else 1.
std::size_t generic_depth(std::string_view prog);

}  // namespace quelt_local::summary
